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
