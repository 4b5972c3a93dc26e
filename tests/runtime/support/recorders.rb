# Stand-ins for the runtime's native bindings in runtime tests, and the
# helper that swaps one in for the length of a block.

# Stands in for the engine's log: keeps every entry the runtime logs,
# [subsystem, level, text], instead of printing it.
class TestLogRecorder
  attr_reader :entries

  def initialize
    @entries = []
  end

  def log(subsystem, level, text)
    @entries << [subsystem, level, text]
    nil
  end

  def texts
    @entries.map { |e| e[2] }
  end

  # How many logged texts start with prefix.
  def count(prefix)
    texts.count { |t| t.start_with?(prefix) }
  end
end

# Records every call made on it, [name, *args]; answers nil.
class TestCallRecorder
  attr_reader :calls

  def initialize
    @calls = []
  end

  def method_missing(name, *args)
    @calls << [name, *args]
    nil
  end

  def respond_to_missing?(_name, _include_all = false)
    true
  end

  def names
    @calls.map { |c| c[0] }
  end
end

# Runs the block with the runtime's binding ivar replaced, and puts the old
# one back however the block ends.
def support_swap_binding(ivar, replacement)
  saved = $orb.instance_variable_get(ivar)
  $orb.instance_variable_set(ivar, replacement)
  yield replacement
ensure
  $orb.instance_variable_set(ivar, saved)
end
