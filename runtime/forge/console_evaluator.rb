# ORB::ConsoleEvaluator: the object in which console commands run. Each
# command is wrapped so that the local variables it assigns are kept in
# `locals` and redeclared before the next command. `exit` and `exit!` here
# ask the runtime for an orderly quit instead of ending the process from the
# simulation thread.
module ORB
  class ConsoleEvaluator
    @locals = {}

    class << self
      attr_reader :locals

      def args
        $args
      end

      def orb
        $orb
      end

      def state
        $state
      end

      def wizards
        $wizards
      end

      def docs
        ORB::Help.docs
      end

      def docs_search(words = nil)
        "* No results found."
      end

      def search(words = nil)
        docs_search(words)
      end

      def export_docs!
        "* Documentation is not part of this build."
      end

      def exit(*_status)
        $orb.request_quit if $orb
        :console_silent_eval
      end

      def exit!(*_status)
        exit
      end

      # Its methods, the game's top-level methods (private methods of
      # Object) and the locals kept from earlier commands.
      def autocomplete_methods
        (@locals.keys + singleton_methods + public_methods + Object.private_instance_methods(false))
          .map(&:to_s).uniq.sort
      end

      # The source text that runs a command with the kept locals.
      def source_for(command)
        text = ""
        @locals.each_key do |name|
          text << "#{name} = locals[:#{name}]\n"
        end
        text << "\n"
        text << "locals[:args] ||= $args\n"
        text << "locals[:orb]  ||= $orb\n"
        text << "\n"
        text << "begin\n"
        text << "  _ = begin\n"
        text << "    #{command}\n"
        text << "  end\n"
        text << "ensure\n"
        text << "  local_variables.each do |name|\n"
        text << "    locals[name] = eval(name.to_s) unless name.to_s.start_with?(\"__\")\n"
        text << "  end\n"
        text << "end\n"
        text
      end

      # Runs a command; its own locals (only `__source__`) are left out of
      # the kept locals by their "__" prefix.
      def __evaluate__(__source__)
        instance_eval(__source__)
      end
    end
  end
end
