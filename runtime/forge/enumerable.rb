# Enumerable, Array, Hash and Range methods that Ruby games expect and this
# interpreter lacks or answers differently: sum, min/max of n, min_by and
# max_by with any comparable key, chunk, chunk_while and slice_when,
# Array#* with a separator, Hash#to_h with a block, Range#cover? of a
# Range, Range#step, % and bsearch.
module Enumerable
  def sum(init = 0, &block)
    to_a.sum(init, &block)
  end

  def min(n = nil, &block)
    return __extreme__(-1, &block) if n.nil?
    __sorted_for__(n, 1, &block)
  end

  def max(n = nil, &block)
    return __extreme__(1, &block) if n.nil?
    __sorted_for__(n, -1, &block)
  end

  def min_by(n = nil, &block)
    return to_enum(:min_by, n) unless block
    return __sorted_by__(n, 1, &block) if n
    __extreme_by__(-1, &block)
  end

  def max_by(n = nil, &block)
    return to_enum(:max_by, n) unless block
    return __sorted_by__(n, -1, &block) if n
    __extreme_by__(1, &block)
  end

  # Array#max and #min without arguments are native; with n or a block
  # they come here.
  alias __enumerable_max__ max
  alias __enumerable_min__ min

  # Runs of consecutive items with the same block value, as [value, items].
  def chunk(&block)
    return to_enum(:chunk) unless block
    source = self
    Enumerator.new do |out|
      key = nil
      run = nil
      source.each do |*item|
        item = item.__svalue
        k = block.call(item)
        if run && k == key
          run << item
        else
          out << [key, run] if run
          key = k
          run = [item]
        end
      end
      out << [key, run] if run
    end
  end

  def each_entry(&block)
    return to_enum(:each_entry) unless block
    each { |*item| block.call(item.__svalue) }
    self
  end

  # Splits between neighbours for which the block is false.
  def chunk_while(&block)
    raise ArgumentError, "no block given" unless block
    __slices__ { |a, b| !block.call(a, b) }
  end

  # Splits between neighbours for which the block is true.
  def slice_when(&block)
    raise ArgumentError, "no block given" unless block
    __slices__(&block)
  end

  private

  # The element whose comparison with every other has the sign wanted
  # (1: largest, -1: smallest); the first of equals wins.
  def __extreme__(sign, &block)
    found = false
    best = nil
    each do |*item|
      item = item.__svalue
      if !found
        best = item
        found = true
      elsif (block ? block.call(item, best) : __compare__(item, best)) * sign > 0
        best = item
      end
    end
    best
  end

  def __extreme_by__(sign, &block)
    found = false
    best = nil
    best_key = nil
    each do |*item|
      key = block.call(*item)
      if !found || __compare__(key, best_key) * sign > 0
        best = item.__svalue
        best_key = key
        found = true
      end
    end
    best
  end

  def __sorted_for__(n, sign, &block)
    raise ArgumentError, "negative size (#{n})" if n < 0
    sorted = to_a.sort { |a, b| (block ? block.call(a, b) : __compare__(a, b)) * sign }
    sorted.first(n)
  end

  def __sorted_by__(n, sign, &block)
    raise ArgumentError, "negative size (#{n})" if n < 0
    keyed = []
    each_with_index { |item, i| keyed << [block.call(item), i, item] }
    keyed.sort! { |a, b| c = __compare__(a[0], b[0]) * sign; c == 0 ? a[1] <=> b[1] : c }
    keyed.first(n).map(&:last)
  end

  def __slices__(&split)
    source = self
    Enumerator.new do |out|
      slice = nil
      source.each do |*item|
        item = item.__svalue
        if slice.nil?
          slice = [item]
        elsif split.call(slice.last, item)
          out << slice
          slice = [item]
        else
          slice << item
        end
      end
      out << slice if slice
    end
  end
end

class Array
  alias __repeat__ *

  # [1, 2] * ", " joins, as Array#join does.
  def *(times_or_separator)
    times_or_separator.is_a?(String) ? join(times_or_separator) : __repeat__(times_or_separator)
  end
end

class Hash
  # to_h { |key, value| [new_key, new_value] } builds a new Hash.
  def to_h(&block)
    return (instance_of?(Hash) ? self : Hash[self]) unless block
    result = {}
    each do |key, value|
      pair = block.call(key, value)
      raise TypeError, "wrong element type #{pair.class} (expected array)" unless pair.is_a?(Array)
      raise ArgumentError, "element has wrong array length (expected 2, was #{pair.size})" unless pair.size == 2
      result[pair[0]] = pair[1]
    end
    result
  end
end

class Range
  alias __cover_value__ cover?
  alias __range_min__ min
  alias __range_max__ max

  # cover? of a Range is true when every value of it lies within this one.
  def cover?(value)
    return __cover_value__(value) unless value.is_a?(Range)
    first = value.begin
    last = value.end
    return false if (!self.end.nil? && last.nil?) || (!self.begin.nil? && first.nil?)
    if !first.nil? && !last.nil?
      c = first <=> last
      return false if c.nil? || c > (value.exclude_end? ? -1 : 0)
    end
    return false if !first.nil? && !__cover_value__(first)
    return true if self.end.nil?
    c = self.end <=> last
    return false if c.nil?
    return c >= 0 if exclude_end? == value.exclude_end?
    return c > 0 if exclude_end?
    return true if c >= 0
    # An exclusive Integer range ends one before its end.
    last.is_a?(Integer) && (self.end <=> last - 1) >= 0
  end

  def sum(init = 0, &block)
    first = self.begin
    last = self.end
    if block.nil? && first.is_a?(Integer) && last.is_a?(Integer)
      last -= 1 if exclude_end?
      return init if last < first
      return init + (first + last) * (last - first + 1).div(2) if (last - first + 1).even?
      return init + (first + last).div(2) * (last - first + 1)
    end
    super
  end

  def min(n = nil, &block)
    n ? to_a.min(n, &block) : __range_min__(&block)
  end

  def max(n = nil, &block)
    n ? to_a.max(n, &block) : __range_max__(&block)
  end

  # Every step-th value from the beginning: numbers add the step (Floats
  # count steps, so 0.1 steps do not drift), other values skip.
  def step(n = 1, &block)
    return to_enum(:step, n) unless block
    raise ArgumentError, "step can't be 0" if n == 0
    first = self.begin
    last = self.end
    if first.is_a?(Float) || last.is_a?(Float) || (first.is_a?(Numeric) && n.is_a?(Float))
      __float_step__(first.to_f, last, n.to_f, &block)
    elsif first.is_a?(Numeric)
      # A negative step walks down, from a range such as 10..1.
      value = first
      while last.nil? || (c = value <=> last) * (n <=> 0) < 0 || (c == 0 && !exclude_end?)
        block.call(value)
        value += n
      end
    else
      raise ArgumentError, "step can't be negative" if n < 0
      each_with_index { |value, i| block.call(value) if i % n == 0 }
    end
    self
  end

  def %(n)
    step(n)
  end

  # Binary search over an Integer range, in find-minimum mode (the block
  # answers true or false) or find-any mode (it answers a number).
  def bsearch(&block)
    return to_enum(:bsearch) unless block
    low = self.begin
    high = self.end
    raise TypeError, "can't do binary search for #{low.class}" unless low.is_a?(Integer) && high.is_a?(Integer)
    high -= 1 if exclude_end?
    found = nil
    while low <= high
      mid = low + (high - low).div(2)
      answer = block.call(mid)
      if answer == true
        found = mid
        high = mid - 1
      elsif answer.nil? || answer == false
        low = mid + 1
      elsif answer.is_a?(Numeric)
        return mid if answer == 0
        answer > 0 ? low = mid + 1 : high = mid - 1
      else
        raise TypeError, "wrong argument type #{answer.class} (must be numeric, true, false or nil)"
      end
    end
    found
  end

  private

  def __float_step__(first, last, unit, &block)
    if last.nil?
      i = 0
      loop do
        block.call(first + i * unit)
        i += 1
      end
    end
    last = last.to_f
    steps = (last - first) / unit
    err = (first.abs + last.abs + (last - first).abs) / unit.abs * Float::EPSILON
    err = 0.5 if err > 0.5
    return if steps < 0 || (exclude_end? && steps <= 0)
    count = exclude_end? ? (steps - err).floor : (steps + err).floor
    i = 0
    while i <= count
      value = first + i * unit
      beyond = unit > 0 ? value >= last : value <= last
      break if exclude_end? && beyond
      block.call(beyond ? last : value)
      i += 1
    end
  end
end
