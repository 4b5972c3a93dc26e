# Numeric extensions. Integer division yields a Float in this interpreter
# (7 / 2 == 3.5), so integer division is spelled `idiv`: the floor of the
# quotient, as an Integer.
class Integer
  def idiv(other)
    div(other)
  end
end

class Float
  def idiv(other)
    div(other)
  end
end

class Numeric
  # Float quotient whatever the operands: 1.fdiv(0) is Infinity.
  def fdiv(other)
    to_f / other
  end

  # A square of this size (deprecated, see Geometry.to_square).
  def to_square(x, y, anchor_x = 0.5, anchor_y = nil)
    ORB::Geometry.to_square(self, x, y, anchor_x, anchor_y)
  end
end

class Float
  # An infinite value becomes value with the same sign; a finite one, or a
  # nil value, stays as it is.
  def replace_infinity(value)
    return self if value.nil? || !infinite?
    self > 0 ? value : value * -1
  end
end

module ORB
  # Largest magnitude a Float may have and still convert to an Integer.
  WHOLE_NUMBER_LIMIT = 9.2e18

  # Ticks, counts and indexes handed to the runtime's services. Because `/`
  # gives a Float, `Kernel.tick_count + 60 / 2` is 30.0 more than the count:
  # a whole-valued Float counts as the equal Integer, so it names the same
  # Hash key or Array slot. Anything else raises ArgumentError instead of
  # being stored under a key that never matches.
  def self.whole_number(value, name)
    return value if value.is_a?(Integer)
    if value.is_a?(Float) && value.finite? && value.abs < WHOLE_NUMBER_LIMIT && value == value.floor
      return value.to_i
    end
    raise ArgumentError, "#{name} must be a whole number (an Integer, or a Float without a fraction such as 30.0), " \
                         "not #{value.inspect}."
  end
end

class Integer
  # Games expect these; this interpreter's Integer has neither.
  def even?
    self % 2 == 0
  end

  def odd?
    self % 2 != 0
  end
end

class Integer
  # Largest power of ten that fits an Integer: rounding to more digits than
  # this gives 0 (or overflows, when the answer is itself too large).
  MAX_TEN_EXPONENT = 18

  # Bit reference: 5[0] is 1, 6[1, 2] and 6[1..2] are the two bits from
  # bit 1 up (3). Bits beyond the 64 stored ones repeat the sign.
  def [](index, length = nil)
    if index.is_a?(Range)
      from = index.begin || 0
      return __shift_right__(from) if index.end.nil?
      length = index.end - from + (index.exclude_end? ? 0 : 1)
      index = from
      return 0 if length <= 0
    end
    value = __shift_right__(index)
    return value & 1 unless length
    raise ArgumentError, "negative length #{length}" if length < 0
    length >= 63 ? value : value & ((1 << length) - 1)
  end

  # self ** exponent, or modulo modulus without overflowing on the way
  # (the answer takes the modulus's sign, as `%` does).
  def pow(exponent, modulus = nil)
    return self**exponent if modulus.nil?
    unless exponent.is_a?(Integer) && modulus.is_a?(Integer)
      raise TypeError, "Integer#pow() 2nd argument not allowed unless all arguments are integers"
    end
    raise RangeError, "Integer#pow() 1st argument cannot be negative when 2nd argument specified" if exponent < 0
    raise ZeroDivisionError, "divided by 0" if modulus == 0

    m = modulus.abs
    result = 1 % m
    base = self % m
    while exponent > 0
      result = __mulmod__(result, base, m) if exponent.odd?
      base = __mulmod__(base, base, m)
      exponent >>= 1
    end
    modulus < 0 && result > 0 ? result - m : result
  end

  # Digits from the least significant: 255.digits(16) is [15, 15].
  def digits(base = 10)
    raise TypeError, "wrong argument type #{base.class} (expected Integer)" unless base.is_a?(Integer)
    raise Math::DomainError, "out of domain" if self < 0
    raise ArgumentError, "negative radix" if base < 0
    raise ArgumentError, "invalid radix #{base}" if base < 2
    return [0] if zero?

    out = []
    n = self
    while n > 0
      out << n % base
      n = n.div(base)
    end
    out
  end

  # Bits needed to write the number without its sign bit.
  def bit_length
    n = self < 0 ? ~self : self
    length = 0
    while n > 0
      n >>= 1
      length += 1
    end
    length
  end

  def pred
    self - 1
  end

  # Bytes of the machine representation.
  def size
    8
  end

  def gcd(other)
    raise TypeError, "not an integer" unless other.is_a?(Integer)
    a = abs
    b = other.abs
    a, b = b, a % b while b != 0
    a
  end

  def lcm(other)
    raise TypeError, "not an integer" unless other.is_a?(Integer)
    return 0 if zero? || other.zero?
    abs.div(gcd(other)) * other.abs
  end

  def gcdlcm(other)
    [gcd(other), lcm(other)]
  end

  # The largest Integer whose square is at most n.
  def self.sqrt(n)
    n = Integer(n)
    raise Math::DomainError, 'Numerical argument is out of domain - "isqrt"' if n < 0
    root = Math.sqrt(n).to_i
    root -= 1 while root * root > n
    root += 1 while root < 3_037_000_499 && (root + 1) * (root + 1) <= n
    root
  end

  # With negative digits, rounds to tens, hundreds, ...: 1250.round(-2) is
  # 1300 (half away from zero, or as `half:` says: :up, :even, :down).
  def round(ndigits = 0, half: nil)
    mode = Float.__rounding_mode__(half)
    return self if ndigits >= 0
    return 0 if -ndigits > MAX_TEN_EXPONENT

    unit = 10**-ndigits
    q, r = abs.divmod(unit)
    twice = r * 2
    q += 1 if twice > unit || (twice == unit && (mode == :up || (mode == :even && q.odd?)))
    self < 0 ? -(q * unit) : q * unit
  end

  def floor(ndigits = 0)
    return self if ndigits >= 0
    return 0 if -ndigits > MAX_TEN_EXPONENT && self >= 0
    self - self % 10**-ndigits
  end

  def ceil(ndigits = 0)
    return self if ndigits >= 0
    return 0 if -ndigits > MAX_TEN_EXPONENT && self <= 0
    r = self % 10**-ndigits
    r == 0 ? self : self + (10**-ndigits - r)
  end

  def truncate(ndigits = 0)
    self < 0 ? -(-self).floor(ndigits) : floor(ndigits)
  end

  private

  def __shift_right__(count)
    return self < 0 ? -1 : 0 if count >= 64
    return self << -count if count < 0
    self >> count
  end

  # a * b % m for 0 <= a, b < m, adding by doubling where the product
  # would overflow.
  def __mulmod__(a, b, m)
    return a * b % m if a < 3_037_000_499 && b < 3_037_000_499
    result = 0
    while b > 0
      result = result >= m - a ? result - (m - a) : result + a if b.odd?
      a = a >= m - a ? a - (m - a) : a + a
      b >>= 1
    end
    result
  end
end

class Float
  alias __round_half_up__ round

  # round(ndigits, half: mode): ties away from zero (:up, the default),
  # to the even neighbour (:even) or toward zero (:down). The engine's
  # Float#round comes here only when `half:` is given.
  def __round_half__(ndigits, half)
    mode = Float.__rounding_mode__(half)
    return __round_half_up__(ndigits) if mode == :up || !finite?

    scale = 10.0**ndigits
    x = abs * scale
    # Beyond 2**52 a Float has no fraction left to round.
    return __round_half_up__(ndigits) if x >= 4_503_599_627_370_496.0
    low = x.floor
    # A tie is a Float that reads as the decimal halfway value (2.675 is
    # the halfway value between 2.67 and 2.68 for 2 digits).
    whole = if (low + 0.5) / scale == abs
              mode == :even && low.odd? ? low + 1 : low
            else
              x.__round_half_up__
            end
    whole = -whole if self < 0
    ndigits > 0 ? whole / scale : (whole / scale).__round_half_up__
  end

  def self.__rounding_mode__(half)
    case half
    when nil, :up, "up" then :up
    when :even, "even" then :even
    when :down, "down" then :down
    else raise ArgumentError, "invalid rounding mode: #{half}"
    end
  end
end

module Comparable
  # clamp(min, max), or clamp(range) where either end may be open. The
  # engine clamps Integers and Floats between two numbers natively.
  def clamp(min, max = nil)
    if max.nil? && min.is_a?(Range)
      range = min
      raise ArgumentError, "cannot clamp with an exclusive range" if range.exclude_end? && !range.end.nil?
      min = range.begin
      max = range.end
    end
    if !min.nil? && !max.nil? && __compare__(min, max) > 0
      raise ArgumentError, "min argument must be smaller than max argument"
    end
    return min if !min.nil? && __compare__(self, min) < 0
    return max if !max.nil? && __compare__(self, max) > 0
    self
  end

  # Asks <=>, so values that do not compare (a NaN) raise ArgumentError.
  def between?(min, max)
    low = self <=> min
    high = self <=> max
    return low >= 0 && high <= 0 if low && high
    __compare__(self, low ? max : min)
  end
end

module Comparable
  alias __comparable_clamp__ clamp
end

# Rational numbers (Rational(1, 3), 3r, Integer#to_r): the interpreter
# gives arithmetic and comparison; these are the conversions games use.
class Rational
  def floor
    numerator.div(denominator)
  end

  def ceil
    -(-numerator).div(denominator)
  end

  def truncate
    numerator < 0 ? ceil : floor
  end

  alias to_i truncate

  # Ties away from zero, or as `half:` says (:up, :even, :down).
  def round(half: nil)
    mode = Float.__rounding_mode__(half)
    q, r = numerator.abs.divmod(denominator)
    twice = r * 2
    q += 1 if twice > denominator || (twice == denominator && (mode == :up || (mode == :even && q.odd?)))
    numerator < 0 ? -q : q
  end

  def abs
    numerator < 0 ? -self : self
  end

  def zero?
    numerator == 0
  end

  def positive?
    numerator > 0
  end

  def **(other)
    return to_f**other unless other.is_a?(Integer)
    return Rational(numerator**other, denominator**other) if other >= 0
    raise ZeroDivisionError, "divided by 0" if numerator == 0
    Rational(denominator**-other, numerator**-other)
  end

  def fdiv(other)
    to_f / other
  end

  def hash
    [numerator, denominator].hash
  end

  def eql?(other)
    other.is_a?(Rational) && self == other
  end
end

module Math
  class << self
    alias_method :__libm_cbrt, :cbrt

    # glibc's cbrt misses some exact cubes by one unit in the last place
    # (27 gives 3.0000000000000004); one Newton step rounds them right, as
    # desktop Ruby does.
    def cbrt(x)
      f = x.to_f
      r = __libm_cbrt(f)
      return r unless r.finite? && !(f == 0.0 && r == 0.0)
      (2.0 * r + f / r / r) / 3.0
    end
  end
end
