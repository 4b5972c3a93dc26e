# Kernel extensions: the two tick counters every part of the runtime and
# every game reads, the output functions (`puts`, `print`, `p`, `require`)
# that game code uses, routed through the engine log and the runtime's
# reload protocol, and `exit`/`exit!` as the runtime's orderly quit.

# Raised by `exit` and `exit!` once the quit has been requested, so that the
# game's code stops where it called them; the runtime lets it pass without
# an error report. `rescue => e` (StandardError) does not catch it.
class SystemExit < Exception
  attr_reader :status

  def initialize(status = 0, message = "exit")
    super(message)
    @status = status
  end

  def success?
    @status == 0
  end
end

module Kernel
  @tick_count = -1
  @global_tick_count = -1

  class << self
    # Game ticks: -1 while booting, frozen while the game is paused.
    attr_reader :tick_count

    # Engine steps: advances whenever the runtime is running, never reset
    # by the game.
    attr_reader :global_tick_count

    # The counters stay Integers (60 / 2 is 30.0), or every Hash keyed by
    # a tick would miss.
    def tick_count=(value)
      @tick_count = value.is_a?(Integer) ? value : ORB.whole_number(value, "Kernel.tick_count")
    end

    def global_tick_count=(value)
      @global_tick_count = value.is_a?(Integer) ? value : ORB.whole_number(value, "Kernel.global_tick_count")
    end

    # `exit` and `exit!`: the runtime's orderly quit with the status as the
    # process's exit status, then SystemExit unwinds the code that called it.
    def __exit__(status, skip_shutdown_hook)
      code = __exit_status__(status)
      runtime = $orb
      runtime.request_quit(code, skip_shutdown_hook: skip_shutdown_hook) if runtime
      raise SystemExit.new(code)
    end

    def __exit_status__(status)
      return 0 if status == true
      return 1 if status == false
      unless status.is_a?(Integer) || status.is_a?(Float)
        raise TypeError, "no implicit conversion of #{status.class} into Integer (exit status)"
      end
      ORB.whole_number(status, "The exit status")
    end
  end

  # Ends the game in order instead of ending the process on the spot: the
  # engine finishes the current step, runs the game's `shutdown` hook,
  # writes the console history, flushes the log and exits with the status
  # (true is 0, false is 1). The code after `exit` does not run.
  def exit(status = true)
    Kernel.__exit__(status, false)
  end

  # Like `exit`, but the game's `shutdown` hook is skipped; the default
  # status is 1.
  def exit!(status = false)
    Kernel.__exit__(status, true)
  end

  def puts(*objs)
    ORB::Log.__puts__(objs)
    nil
  end

  def print(*objs)
    ORB::Log.__print__(objs)
    nil
  end

  def p(*objs)
    ORB::Log.__p__(objs)
    case objs.length
    when 0 then nil
    when 1 then objs[0]
    else objs
    end
  end

  def require(path)
    runtime = $orb
    raise "cannot load such file -- #{path}" unless runtime
    runtime.require(path)
  end

  alias __integer__ Integer
  alias __float__ Float

  # Integer() and Float() with Ruby's messages, and `exception: false` to
  # answer nil instead of raising.
  def Integer(value, *base, exception: true)
    __integer__(value, *base)
  rescue ArgumentError, TypeError => e
    return nil unless exception
    raise e unless e.is_a?(ArgumentError) && value.is_a?(String)
    raise ArgumentError, "invalid value for Integer(): #{value.inspect}"
  end

  def Float(value, exception: true)
    __float__(value)
  rescue ArgumentError, TypeError => e
    return nil unless exception
    raise e unless e.is_a?(ArgumentError) && value.is_a?(String)
    raise ArgumentError, "invalid value for Float(): #{value.inspect}"
  end

  # Every object compares with itself and with what it equals, and with
  # nothing else.
  def <=>(other)
    equal?(other) || self == other ? 0 : nil
  end

  private

  # a <=> b, or ArgumentError in Ruby's words where they do not compare
  # (the right side shown by value when it is a plain number, nil or a
  # Symbol, else by class).
  def __compare__(a, b)
    c = a <=> b
    return c unless c.nil?
    plain = b.nil? || b == true || b == false || b.is_a?(Integer) || b.is_a?(Float) || b.is_a?(Symbol)
    raise ArgumentError, "comparison of #{a.class} with #{plain ? b.inspect : b.class} failed"
  end

  # Ruby's functions, whether the interpreter, its libraries or this file
  # define them: private (`puts "x"` and `self.puts` work, `1.puts` raises
  # NoMethodError and respond_to?(:puts) is false), with a public copy on
  # Kernel itself for `Kernel.format` and the like.
  functions = %i[
    Array Complex Float Hash Integer Rational String __method__ abort at_exit binding
    block_given? caller catch eval exit exit! fail format gets global_variables iterator?
    lambda load local_variables loop open p pp print printf proc putc puts raise rand
    readline readlines require require_relative select sleep spawn sprintf srand system
    test throw trace_var trap untrace_var warn
  ]
  module_function(*functions.select { |name| public_method_defined?(name) })
end
