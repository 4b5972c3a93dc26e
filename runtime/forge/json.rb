# JSON in Ruby's conventions: JSON.parse, JSON.generate, JSON.pretty_generate
# and to_json on the core classes, over the engine's native reader and
# writer (FFI::Misc). A text that does not parse raises JSON::ParserError
# naming the line, the column and the reason; $orb.parse_json keeps
# answering nil and $orb.parse_json_error says why.
module JSON
  class JSONError < StandardError; end

  # line and column (1-based, columns in characters) are where the reader
  # stopped; reason is what it found wrong there.
  class ParserError < JSONError
    attr_reader :line, :column, :reason

    def initialize(message = nil, line = nil, column = nil, reason = nil)
      super(message)
      @line = line
      @column = column
      @reason = reason
    end
  end

  class NestingError < ParserError; end

  class GeneratorError < JSONError; end

  class << self
    # symbolize_names: true gives Symbol keys. Numbers written with a
    # fraction or an exponent are Floats (3.0 stays 3.0, unlike
    # $orb.parse_json). Other options of Ruby's JSON.parse are accepted
    # and ignored.
    def parse(source, symbolize_names: false, **_options)
      unless source.is_a?(String)
        raise TypeError, "no implicit conversion of #{source.class} into String"
      end
      misc = __misc__
      value = misc.parse_json(source, symbolize_names ? true : false, true)
      return value unless value.nil?
      error = misc.parse_json_error
      return nil if error.nil?   # the text was null
      line, column, reason = error
      raise ParserError.new("#{reason} (line #{line}, column #{column})", line, column, reason)
    end

    # Compact JSON of a Hash, Array, String, Symbol, number, true, false
    # or nil (nested in any way). Floats are written in the shortest form
    # that reads back the same; NaN and infinities raise GeneratorError.
    def generate(value, _options = nil)
      __misc__.generate_json(value, false)
    end

    def dump(value)
      generate(value)
    end

    # The same, indented by two spaces per level.
    def pretty_generate(value, _options = nil)
      __misc__.generate_json(value, true)
    end

    def __misc__
      runtime = $orb
      misc = runtime.ffi_misc if runtime
      misc || (@misc ||= FFI::Misc.new)
    end
  end
end

module JSONConvertible
  def to_json(*_args)
    JSON.generate(self)
  end
end

[Hash, Array, String, Symbol, Integer, Float, TrueClass, FalseClass, NilClass].each do |klass|
  klass.include(JSONConvertible)
end
