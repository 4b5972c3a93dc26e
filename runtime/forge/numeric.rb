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
