# Method names offered by the console's Tab completion. Every object answers
# `autocomplete_methods` (nil included); the runtime leaves out what every
# Object has so its own services stand out.
class Object
  def autocomplete_methods
    public_methods.map(&:to_s).uniq.sort
  end
end

module ORB
  class Runtime
    module Autocomplete
      def autocomplete_methods
        (public_methods - Object.instance_methods).map(&:to_s).sort
      end
    end
  end
end
