# Tests of the interpreter's fast paths for game logic: element assignment
# stored in place, Symbol keys, constant look-ups remembered between runs of
# the same code, and the method cache after remove_method. Each must give
# what a plain method call and a fresh look-up would.

class InterpreterTestHash < Hash
  def []=(key, value)
    super(key, value * 10)
  end
end

class InterpreterTestArray < Array
  def []=(index, value)
    super(index, value.to_s)
  end
end

def test_interpreter_element_assignment args, assert
  h = { a: 1 }
  assert.equal! (h[:a] = 5), 5, "the expression's value is the assigned value"
  h["k"] = 2
  h[1] = 3
  h[1.5] = 4
  assert.equal! h, { a: 5, "k" => 2, 1 => 3, 1.5 => 4 }

  key = "mutable"
  h[key] = 1
  key << "!"
  assert.equal! h["mutable"], 1, "a String key is copied, as Hash#[]= does"

  a = [1, 2, 3]
  a[1] = :b
  a[-1] = :c
  a[5] = :f
  assert.equal! a, [1, :b, :c, nil, nil, :f]

  # Subclasses and singleton methods keep their own []=.
  sub_h = InterpreterTestHash.new
  sub_h[:x] = 2
  assert.equal! sub_h[:x], 20
  sub_a = InterpreterTestArray.new
  sub_a[0] = 7
  assert.equal! sub_a[0], "7"
  single = {}
  def single.[]=(key, value)
    super(key, -value)
  end
  single[:y] = 3
  assert.equal! single[:y], -3

  errors = [[{}.freeze, :k], [{ k: 1 }.freeze, :k], [[].freeze, 0], [[1], -5]].map do |target, index|
    begin
      target[index] = 1
      nil
    rescue => e
      e.class
    end
  end
  assert.equal! errors, [FrozenError, FrozenError, FrozenError, IndexError]

  # Existing Symbol keys are stored in place, in small and large Hashes; the
  # new values must survive collections that find the Hash already marked.
  small = { k: nil, other: 1 }
  large = {}
  40.times { |i| large["s#{i}".to_sym] = i }
  GC.start
  50.times do |i|
    small[:k] = "value #{i}"
    large[:s39] = "large #{i}"
    Array.new(200) { "garbage" * 4 }
    GC.step if GC.respond_to?(:step)
  end
  GC.start
  assert.equal! [small[:k], large[:s39], small.length, large.length], ["value 49", "large 49", 2, 40]
end

def test_interpreter_symbol_keys args, assert
  h = { x: 1, y: 2, "x" => 3, 4 => 5 }
  assert.equal! [h[:x], h[:y], h["x"], h[4], h[:z]], [1, 2, 3, 5, nil]
  big = {}
  40.times { |i| big["k#{i}".to_sym] = i }
  assert.equal! big[:k39], 39, "a Symbol key in a large Hash"
  h.delete(:x)
  assert.equal! h[:x], nil, "a deleted Symbol key is gone"
  h[:x] = 9
  assert.equal! h.keys, [:y, "x", 4, :x]
end

module InterpreterTestOuter
  LIMIT = 1
  def self.limit
    LIMIT
  end
end

module InterpreterTestMixin
  SHADOW = :from_mixin
end

class InterpreterTestBase
  SHADOW = :from_base
end

class InterpreterTestDerived < InterpreterTestBase
  def self.shadow
    SHADOW
  end
end

def test_interpreter_constants_follow_changes args, assert
  limits = []
  3.times { limits << InterpreterTestOuter.limit }
  InterpreterTestOuter.send(:remove_const, :LIMIT)
  InterpreterTestOuter.const_set(:LIMIT, 2)
  limits << InterpreterTestOuter.limit
  assert.equal! limits, [1, 1, 1, 2], "a redefined constant is seen at once"

  seen = [InterpreterTestDerived.shadow]
  InterpreterTestDerived.const_set(:SHADOW, :from_derived)
  seen << InterpreterTestDerived.shadow
  InterpreterTestDerived.send(:remove_const, :SHADOW)
  seen << InterpreterTestDerived.shadow
  InterpreterTestDerived.send(:include, InterpreterTestMixin)
  seen << InterpreterTestDerived.shadow
  assert.equal! seen, [:from_base, :from_derived, :from_base, :from_mixin], "an included module comes first"

  missing = begin
    InterpreterTestOuter.module_eval { NOT_DEFINED_ANYWHERE }
  rescue NameError => e
    e.class
  end
  assert.equal! missing, NameError, "a missing constant still raises"

  # Constants in blocks made anew each time (procs come and go with the GC).
  sums = 3.times.map do
    total = 0
    [1, 2, 3].each { |v| total += v * InterpreterTestOuter::LIMIT + InterpreterTestOuter.limit }
    GC.start
    total
  end
  assert.equal! sums, [18, 18, 18]
end

class InterpreterTestRemoved
  def value
    :from_class
  end
end

def test_interpreter_removed_method_is_not_called args, assert
  obj = InterpreterTestRemoved.new
  obj.singleton_class.send(:define_method, :value) { :from_singleton }
  first = 3.times.map { obj.value }
  obj.singleton_class.send(:remove_method, :value)
  GC.start
  2000.times { Object.new }
  assert.equal! first + [obj.value], [:from_singleton] * 3 + [:from_class]
end

class InterpreterTestRedefined
  def value
    :first
  end
end

module InterpreterTestPrepended
  def value
    :prepended
  end
end

# Cached look-ups after every kind of change that must invalidate them,
# and singleton classes freed by the GC between calls.
def test_interpreter_method_cache_follows_changes args, assert
  obj = InterpreterTestRedefined.new
  seen = [obj.value, obj.value]
  InterpreterTestRedefined.class_eval { def value = :second }
  seen << obj.value
  InterpreterTestRedefined.send(:prepend, InterpreterTestPrepended)
  seen << obj.value
  obj.singleton_class.send(:define_method, :value) { :singleton }
  seen << obj.value
  assert.equal! seen, [:first, :first, :second, :prepended, :singleton]

  kinds = 200.times.map do |i|
    o = Object.new
    o.singleton_class.send(:define_method, :kind) { i }
    GC.start if i % 50 == 0
    o.kind
  end
  assert.equal! kinds, (0...200).to_a, "each new singleton class answers its own method"
end
