# Strings are UTF-8 text: Encoding exists for code that asks, and
# force_encoding keeps the text as it is (there is no binary String; the
# byte methods serve binary data).
class Encoding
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
    Encoding::UTF_8
  end

  def force_encoding(encoding)
    Encoding.find(encoding)
    self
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
