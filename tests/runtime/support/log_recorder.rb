# Stands in for the engine's log in runtime tests: keeps every entry the
# runtime logs, [subsystem, level, text], instead of printing it.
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
