# String and Symbol methods that take a pattern. A String pattern stands for
# itself (scan, sub, gsub, partition) or is read as a pattern (match, match?),
# as Ruby does. Searches run on a frozen copy of the subject, so a block that
# changes the string cannot move text under the loop. String#index, rindex,
# [], slice, split and start_with? stay native for String arguments and reach
# the __*_pattern methods below only with a Regexp (src/regexp.cpp).
class String
  alias __slice_without_pattern! slice!
  alias __partition_without_pattern partition
  alias __rpartition_without_pattern rpartition

  def self.__to_str(obj)
    return obj if obj.is_a?(String)
    raise TypeError, "no implicit conversion of #{obj.nil? ? 'nil' : obj.class} into String" unless obj.respond_to?(:to_str)
    obj.to_str
  end

  def __pattern(pattern, quote)
    return pattern if pattern.is_a?(Regexp)
    text = String.__to_str(pattern)
    Regexp.compile(quote ? Regexp.escape(text) : text)
  rescue TypeError
    raise TypeError, "wrong argument type #{pattern.class} (expected Regexp)"
  end

  def match(pattern, pos = 0, &block)
    __pattern(pattern, false).match(self, pos, &block)
  end

  def match?(pattern, pos = 0)
    __pattern(pattern, false).match?(self, pos)
  end

  def scan(pattern, &block)
    re = __pattern(pattern, true)
    return re.__scan(self) unless block
    re.__scan(self, &block)
    self
  end

  # One or every replacement of +pattern+; nil when nothing matched.
  def __substitute(pattern, replacement, block, global)
    re = __pattern(pattern, true)
    return re.__substitute(self, nil, global, &block) if replacement.nil?
    replacement = String.__to_str(replacement) unless replacement.is_a?(Hash)
    re.__substitute(self, replacement, global)
  end

  def sub(pattern, replacement = nil, &block)
    raise ArgumentError, "wrong number of arguments (given 1, expected 2)" if replacement.nil? && !block
    __substitute(pattern, replacement, block, false) || dup
  end

  def gsub(pattern, replacement = nil, &block)
    return to_enum(:gsub, pattern) if replacement.nil? && !block
    __substitute(pattern, replacement, block, true) || dup
  end

  def sub!(pattern, replacement = nil, &block)
    raise ArgumentError, "wrong number of arguments (given 1, expected 2)" if replacement.nil? && !block
    result = __substitute(pattern, replacement, block, false)
    result && replace(result)
  end

  def gsub!(pattern, replacement = nil, &block)
    return to_enum(:gsub!, pattern) if replacement.nil? && !block
    result = __substitute(pattern, replacement, block, true)
    result && replace(result)
  end

  def __index_pattern(re, pos = 0)
    pos += length if pos < 0
    byte = pos < 0 ? nil : Regexp.__byte_offset(self, pos)
    m = byte && re.__search(self, byte)
    $~ = m
    m && m.begin(0)
  end

  def __rindex_pattern(re, pos = length)
    pos += length if pos < 0
    return ($~ = nil) if pos < 0
    pos = length if pos > length
    m = re.__search(self, Regexp.__byte_offset(self, pos) || bytesize, false, true)
    $~ = m
    m && m.begin(0)
  end

  def __aref_pattern(re, group = 0)
    m = re.match(self)
    m && m[group]
  end

  def slice!(*args)
    return __slice_without_pattern!(*args) unless args[0].is_a?(Regexp)
    m = args[0].match(self)
    return nil unless m
    group = args.size > 1 ? args[1] : 0
    range = m.__byte_range(group)
    return nil unless range
    removed = m[group]
    replace(byteslice(0, range[0]) + byteslice(range[1], bytesize - range[1]))
    removed
  end

  def __start_with_pattern?(*prefixes)
    prefixes.any? do |prefix|
      if prefix.is_a?(Regexp)
        !prefix.__match_start(self).nil?
      else
        __start_with_without_pattern?(prefix)
      end
    end
  end

  def partition(sep)
    return __partition_without_pattern(sep) unless sep.is_a?(Regexp)
    m = sep.match(self)
    m ? [m.pre_match, m[0], m.post_match] : [dup, "", ""]
  end

  def rpartition(sep)
    return __rpartition_without_pattern(sep) unless sep.is_a?(Regexp)
    at = rindex(sep)
    return ["", "", dup] unless at
    m = $~
    [m.pre_match, m[0], m.post_match]
  end

  def __split_pattern(re, limit = 0)
    raise TypeError, "no implicit conversion of #{limit.class} into Integer" unless limit.is_a?(Integer)
    re.__split(self, limit)
  end
end

class NilClass
  def =~(other)
    nil
  end
end

class Symbol
  def =~(obj)
    to_s =~ obj
  end

  def match(pattern, pos = 0, &block)
    to_s.match(pattern, pos, &block)
  end

  def match?(pattern, pos = 0)
    to_s.match?(pattern, pos)
  end
end

# The pattern methods written in Ruby set and read their caller's $~, as the
# native ones do: a method's matches stay its own, a block shares its method's.
Regexp.__match_pass_through(String, :match, :match?, :scan, :__substitute, :sub, :gsub, :sub!, :gsub!,
                            :__index_pattern, :__rindex_pattern, :__aref_pattern, :slice!,
                            :__start_with_pattern?, :partition, :rpartition, :__split_pattern)
Regexp.__match_pass_through(Symbol, :=~, :match, :match?)
