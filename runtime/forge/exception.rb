# Kernel and core-class methods that games reach for when they handle
# errors and objects: public_send, Exception#full_message, KeyError#key and
# #receiver, Struct.new with keyword_init: true and Struct#each without a
# block.

module Kernel
  # send that keeps private and protected methods to themselves: an
  # object's public methods and whatever its method_missing answers.
  def public_send(name, *args, **options, &block)
    if !respond_to?(name) && respond_to?(name, true)
      kind = protected_methods.include?(name.to_sym) ? "protected" : "private"
      raise NoMethodError.new("#{kind} method '#{name}' called for #{__describe_receiver__}", name.to_sym)
    end
    options.empty? ? __send__(name, *args, &block) : __send__(name, *args, **options, &block)
  end

  private

  def __describe_receiver__
    return "nil" if nil?
    return to_s if equal?(true) || equal?(false)
    return "class #{inspect}" if is_a?(Class)
    return "module #{inspect}" if is_a?(Module)
    "an instance of #{self.class}"
  end
end

class Exception
  # The report Ruby prints for an uncaught exception: the first backtrace
  # line, the message and class, then the other lines as "from" lines.
  def full_message(highlight: false, order: :top)
    lines = backtrace || []
    text = message.to_s
    text = self.class.name if text.empty?
    head = highlight ? "\e[1m#{text} (\e[1;4m#{self.class}\e[m\e[1m)\e[m" : "#{text} (#{self.class})"
    head = "#{lines.first}: #{head}" unless lines.empty?
    rest = lines.drop(1).map { |line| "\tfrom #{line}" }
    rest = rest.reverse if order == :bottom
    (order == :bottom ? rest + [head] : [head] + rest).join("\n") + "\n"
  end
end

class Struct
  alias __each_member__ each
  alias __each_member_pair__ each_pair

  def each(&block)
    return to_enum(:each) unless block
    __each_member__(&block)
  end

  def each_pair(&block)
    return to_enum(:each_pair) unless block
    __each_member_pair__(&block)
  end

  class << self
    alias __define_struct__ new

    # keyword_init: true makes the new class take its members as keywords.
    def new(*members, keyword_init: nil, &block)
      klass = __define_struct__(*members, &block)
      if keyword_init
        klass.class_eval do
          # The C constructor hands the keywords over as one positional Hash.
          def initialize(*args)
            values = args.size == 1 && args[0].is_a?(Hash) ? args[0] : nil
            raise ArgumentError, "wrong number of arguments (given #{args.size}, expected 0)" unless values || args.empty?
            values ||= {}
            unknown = values.keys - self.class.members
            raise ArgumentError, "unknown keywords: #{unknown.join(', ')}" unless unknown.empty?
            super(*self.class.members.map { |m| values[m] })
          end
        end
        klass.define_singleton_method(:keyword_init?) { true }
      end
      klass
    end
  end
end

class KeyError
  attr_reader :key, :receiver

  def initialize(message = "key not found", receiver: nil, key: nil)
    super(message)
    @receiver = receiver
    @key = key
  end
end

class Hash
  # fetch's KeyError names the key and the Hash, as Ruby's does.
  def fetch(key, *default, &block)
    raise ArgumentError, "wrong number of arguments (given #{default.size + 1}, expected 1..2)" if default.size > 1
    return self[key] if key?(key)
    return block.call(key) if block
    return default[0] unless default.empty?
    raise KeyError.new("key not found: #{key.inspect}", receiver: self, key: key)
  end
end
