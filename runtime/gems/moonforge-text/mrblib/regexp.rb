# Regexp and MatchData: the parts of the API that need no byte-level work.
# Searching, compiling and offsets are native (src/regexp.cpp); matches
# work in bytes internally and report characters, as Ruby does.
class Regexp
  def self.last_match(group = nil)
    match = $~
    group.nil? || match.nil? ? match : match[group]
  end

  def self.union(*patterns)
    patterns = patterns[0] if patterns.size == 1 && patterns[0].is_a?(Array)
    return Regexp.new("(?!)") if patterns.empty?
    if patterns.size == 1
      only = patterns[0]
      return only.is_a?(Regexp) ? only : Regexp.new(Regexp.escape(String.__to_str(only)))
    end
    Regexp.new(patterns.map { |p| p.is_a?(Regexp) ? p.to_s : Regexp.escape(String.__to_str(p)) }.join("|"))
  end

  def self.try_convert(obj)
    obj.is_a?(Regexp) ? obj : nil
  end

  def source
    @source
  end

  def casefold?
    options & IGNORECASE != 0
  end

  def names
    __names.sort_by { |_, groups| groups[0] }.map { |name, _| name }
  end

  def named_captures
    result = {}
    __names.sort_by { |_, groups| groups[0] }.each { |name, groups| result[name] = groups }
    result
  end

  def ==(other)
    other.is_a?(Regexp) && source == other.source && options == other.options
  end
  alias eql? ==

  def hash
    source.hash ^ options
  end

  def ~
    self =~ $_
  end

  def to_s
    flags = ""
    flags << "m" if options & MULTILINE != 0
    flags << "i" if options & IGNORECASE != 0
    flags << "x" if options & EXTENDED != 0
    off = "mix".delete(flags)
    "(?#{flags}#{off.empty? ? '' : "-#{off}"}:#{source})"
  end

  def inspect
    text = "/"
    escaped = false
    source.each_char do |c|
      if escaped
        text << c
        escaped = false
      elsif c == "\\"
        text << c
        escaped = true
      elsif c == "/"
        text << "\\/"
      elsif c == "\n"
        text << "\\n"
      else
        text << c
      end
    end
    text << "/"
    text << "m" if options & MULTILINE != 0
    text << "i" if options & IGNORECASE != 0
    text << "x" if options & EXTENDED != 0
    text
  end
end

class MatchData
  def names
    regexp.names
  end

  def to_a
    (0...size).map { |i| __group_text(i) }
  end

  def captures
    (1...size).map { |i| __group_text(i) }
  end

  def named_captures
    result = {}
    names.each { |name| result[name] = __group_text(name) }
    result
  end

  def values_at(*indexes)
    indexes.flat_map do |index|
      index.is_a?(Range) ? to_a.values_at(index) : [self[index]]
    end
  end

  def pre_match
    string.byteslice(0, __byte_range(0)[0])
  end

  def post_match
    finish = __byte_range(0)[1]
    text = string
    text.byteslice(finish, text.bytesize - finish)
  end

  def offset(group)
    [self.begin(group), self.end(group)]
  end

  def to_s
    __group_text(0)
  end

  def ==(other)
    other.is_a?(MatchData) && string == other.string && regexp == other.regexp &&
      (0...size).all? { |i| __byte_range(i) == other.__byte_range(i) }
  end
  alias eql? ==

  def inspect
    labels = Array.new(size) { |i| i.to_s }
    regexp.__names.each { |name, groups| groups.each { |g| labels[g] = name } }
    text = "#<MatchData #{self[0].inspect}"
    (1...size).each { |i| text << " #{labels[i]}:#{self[i].inspect}" }
    text << ">"
  end
end

# These read their caller's $~, as the native matching methods do.
Regexp.__match_pass_through((class << Regexp; self; end), :last_match)
Regexp.__match_pass_through(Regexp, :~)
