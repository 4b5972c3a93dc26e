# Vectors and matrices: Vec2, Vec3, Vec4 hold their components under :x,
# :y, :z, :w; Mat2, Mat3, Mat4 hold row vectors of their size under 0..N-1.
# They are plain Hashes, so they print, serialise and compare as such. The
# module MatrixFunctions makes them (vec2..mat4, here) and operates on them
# (mul, add, dot, cross, distance, normalize, determinant, inverse,
# transpose; native, added when the bindings are installed). Each function
# is both a module function and an instance method for classes that include
# the module.
class Vec2 < Hash
end

class Vec3 < Hash
end

class Vec4 < Hash
end

class Mat2 < Hash
end

class Mat3 < Hash
end

class Mat4 < Hash
end

module MatrixFunctions
  VECTOR_KEYS = [:x, :y, :z, :w].freeze

  def self.__vector__(cls, name, count, values)
    raise ArgumentError, "~#{name}~ must be given #{count} arguments." unless values.length == count
    v = cls.new
    values.each_with_index { |value, i| v[VECTOR_KEYS[i]] = value }
    v
  end

  def self.__matrix__(cls, row_cls, name, size, values)
    raise ArgumentError, "~#{name}~ must be given #{size * size} arguments." unless values.length == size * size
    m = cls.new
    size.times do |row|
      v = row_cls.new
      size.times { |col| v[VECTOR_KEYS[col]] = values[row * size + col] }
      m[row] = v
    end
    m
  end

  def self.vec2(*values)
    __vector__(Vec2, "vec2", 2, values)
  end

  def self.vec3(*values)
    __vector__(Vec3, "vec3", 3, values)
  end

  def self.vec4(*values)
    __vector__(Vec4, "vec4", 4, values)
  end

  def self.mat2(*values)
    __matrix__(Mat2, Vec2, "mat2", 2, values)
  end

  def self.mat3(*values)
    __matrix__(Mat3, Vec3, "mat3", 3, values)
  end

  def self.mat4(*values)
    __matrix__(Mat4, Vec4, "mat4", 4, values)
  end

  [:vec2, :vec3, :vec4, :mat2, :mat3, :mat4].each do |name|
    define_method(name) { |*values| MatrixFunctions.__send__(name, *values) }
  end
end
