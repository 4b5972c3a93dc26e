# Strings are UTF-8 text or binary data (ASCII-8BIT): `b` and
# force_encoding switch between them, and a binary string counts, indexes
# and iterates by bytes. Other encodings are known by name only: their text
# stays UTF-8.
class EncodingError < StandardError
end

class Encoding
  class CompatibilityError < EncodingError
  end

  class UndefinedConversionError < EncodingError
  end

  class InvalidByteSequenceError < EncodingError
  end

  class ConverterNotFoundError < EncodingError
  end

  attr_reader :name

  def initialize(name, *aliases)
    @name = name
    @names = [name, *aliases]
  end

  def names
    @names.dup
  end

  def to_s
    @name
  end

  def inspect
    "#<Encoding:#{@name}>"
  end

  UTF_8 = new("UTF-8", "CP65001")
  ASCII_8BIT = new("ASCII-8BIT", "BINARY")
  BINARY = ASCII_8BIT
  US_ASCII = new("US-ASCII", "ASCII", "ANSI_X3.4-1968", "646")

  def self.list
    [ASCII_8BIT, UTF_8, US_ASCII]
  end

  def self.find(name)
    return name if name.is_a?(Encoding)
    key = name.to_s.upcase
    found = list.find { |e| e.names.any? { |n| n.upcase == key } }
    raise ArgumentError, "unknown encoding name - #{name}" unless found
    found
  end

  def self.default_external
    UTF_8
  end

  def self.default_internal
    nil
  end
end

# String methods Ruby has and the interpreter lacked.
class String
  def encoding
    __binary? ? Encoding::ASCII_8BIT : Encoding::UTF_8
  end

  def force_encoding(encoding)
    self.__binary = Encoding.find(encoding) == Encoding::ASCII_8BIT
    self
  end

  alias __initialize initialize

  # String.new with no text is an empty binary buffer; with text it takes
  # the text's encoding, or the one given.
  def initialize(str = nil, encoding: nil, capacity: nil)
    str.nil? ? __initialize : __initialize(str)
    if encoding
      force_encoding(encoding)
    elsif str.nil?
      self.__binary = true
    end
  end

  # Converts between UTF-8 text and bytes (ASCII-8BIT, US-ASCII). A
  # character the target cannot hold raises Encoding::UndefinedConversionError
  # and bytes that are not UTF-8 Encoding::InvalidByteSequenceError, unless
  # undef: :replace or invalid: :replace put the replacement there instead.
  def encode(to = nil, from = nil, **options)
    invalid, undefined, replace = options.values_at(:invalid, :undef, :replace)
    source = from ? Encoding.find(from) : encoding
    target = to ? String.__encode_target(source, to) : source
    if target == source || ascii_only?
      text = invalid == :replace && source == Encoding::UTF_8 ? scrub(replace || "\uFFFD") : dup
      return text.force_encoding(target == Encoding::ASCII_8BIT ? target : Encoding::UTF_8)
    end
    out = "".b
    if source == Encoding::UTF_8
      each_char do |c|
        if c.bytesize == 1 && c.getbyte(0) < 0x80
          out << c
        elsif !c.valid_encoding?
          raise Encoding::InvalidByteSequenceError, "#{c.b.inspect} on UTF-8" unless invalid == :replace
          out << (replace || "?")
        else
          raise Encoding::UndefinedConversionError, format("U+%04X from UTF-8 to %s", c.ord, target) unless undefined == :replace
          out << (replace || "?")
        end
      end
    else
      unicode = target == Encoding::UTF_8
      each_byte do |b|
        if b < 0x80
          out << b
        else
          raise Encoding::UndefinedConversionError, "#{b.chr.inspect} from #{source} to #{target}" unless undefined == :replace
          out << (replace || (unicode ? "\uFFFD" : "?")).b
        end
      end
    end
    out.force_encoding(target == Encoding::ASCII_8BIT ? target : Encoding::UTF_8)
  end

  def self.__encode_target(source, name)
    Encoding.find(name)
  rescue ArgumentError
    raise Encoding::ConverterNotFoundError, "code converter not found (#{source} to #{name})"
  end

  def each_grapheme_cluster(&block)
    return to_enum(:each_grapheme_cluster) unless block
    grapheme_clusters.each(&block)
    self
  end

  UNDUMP_ESCAPES = { "n" => "\n", "r" => "\r", "t" => "\t", "f" => "\f", "v" => "\v",
                     "b" => "\b", "a" => "\a", "e" => "\e", "\"" => "\"", "\\" => "\\", "#" => "#" }.freeze

  UNDUMP_UNWRAPPED = "invalid dumped string; not wrapped with '\"' nor '\"...\".force_encoding(\"...\")' form"

  # The text a dump wrote: \xHH bytes, \uXXXX and \u{X Y} characters and
  # the usual one-letter escapes; any other escape stays as written.
  def undump
    raise RuntimeError, UNDUMP_UNWRAPPED unless bytesize >= 2 && start_with?("\"") && end_with?("\"")
    raise RuntimeError, "non-ASCII character detected" unless ascii_only?
    body = byteslice(1, bytesize - 2)
    out = "".b
    hex = unicode = false
    i = 0
    while i < body.bytesize
      c = body.byteslice(i, 1)
      i += 1
      raise RuntimeError, UNDUMP_UNWRAPPED if c == "\""
      if c != "\\"
        out << c
        next
      end
      e = body.byteslice(i, 1)
      i += 1
      if e == "x" && (digits = body.byteslice(i, 2)) =~ /\A\h\h\z/
        raise RuntimeError, "hex escape and Unicode escape are mixed" if unicode
        hex = true
        out << digits.to_i(16)
        i += 2
      elsif e == "u"
        raise RuntimeError, "hex escape and Unicode escape are mixed" if hex
        unicode = true
        if body.byteslice(i, 1) == "{"
          close = body.index("}", i) or raise RuntimeError, "unterminated Unicode escape"
          points = body.byteslice(i + 1, close - i - 1).split(" ")
          i = close + 1
          valid = /\A\h{1,6}\z/
        else
          points = [body.byteslice(i, 4)]
          i += 4
          valid = /\A\h{4}\z/
        end
        points.each do |h|
          raise RuntimeError, "invalid Unicode escape" unless h =~ valid
          raise RuntimeError, "invalid Unicode codepoint (too large)" if h.to_i(16) > 0x10ffff
          out << h.to_i(16).chr(Encoding::UTF_8).b
        end
      elsif (plain = UNDUMP_ESCAPES[e])
        out << plain
      else
        out << "\\" << e
      end
    end
    out.force_encoding(encoding)
  end

  def unicode_normalize!(form = :nfc)
    replace(unicode_normalize(form))
  end

  def unicode_normalized?(form = :nfc)
    unicode_normalize(form) == self
  end

  # An unfrozen string: self when it may be changed, else a copy.
  def +@
    frozen? ? dup : self
  end

  # A frozen string: self when frozen, else a frozen copy.
  def -@
    frozen? ? self : dup.freeze
  end
  alias dedup -@
end
