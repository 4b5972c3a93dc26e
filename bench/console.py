#!/usr/bin/env python3
"""Cost per step of the developer console: open over a full log, and taking 100 log lines a step.

Usage: python3 bench/console.py [path/to/moonforge]

Runs the engine once (dummy SDL drivers, a temporary copy of the executable
and its font) on a generated game. At tick 30 the game fills the console's
log to its 1000-line cap with lines of every colour rule (some long enough
to wrap), then drives the runtime's whole engine step (__sdl_tick__, 16 ms
apart; the game's own tick does nothing) in batches, timed with Time.now
inside the engine:

  closed   the console hidden (the baseline step)
  open     the console open and fully slid down over the full log
  lines    open, plus 100 new log lines a step through the runtime's
           new_log_entry (the path every engine log entry takes)

Each phase runs 600 steps. It prints, per step, the simulation thread's CPU
time over the phase (from /proc; resolution one clock tick over the phase)
and the 10th percentile and median of the steps' wall times, then the
console's share (open - closed, lines - closed) of the CPU time and its
ratio to the 1 ms goal. CPU time is the figure to trust on a busy machine:
wall times include the time other processes held the CPU. The C++ outputs
walk of the console's primitives is not part of __sdl_tick__ and is not
included.
"""

import os
import re
import statistics
import sys

from engine_run import run_game

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
GOAL_US = 1000.0
TIMEOUT = 300.0

GAME = r'''
STEPS = 600

# CPU time (user + system, in clock ticks) of the simulation thread, read
# from /proc by a child shell (the engine is its parent): unlike wall time it
# does not count the time other processes held the CPU.
def sim_cpu_ticks
  $orb.exec("cat /proc/$PPID/task/*/stat").split("\n").each do |line|
    next unless line.include?("(simulation)")
    fields = line.split(") ")[1].split(" ")
    return fields[11].to_i + fields[12].to_i
  end
  -1
end

def phase(name, ms, lines_per_step)
  times = []
  cpu0 = sim_cpu_ticks
  STEPS.times do |s|
    t0 = Time.now
    lines_per_step.times do |i|
      $orb.new_log_entry(2, 0, "Game", "step #{s} line #{i}: position x=#{i * 3} y=#{s * 7} velocity 12.5 state :running")
    end
    ms += 16
    $orb.__sdl_tick__(ms)
    t1 = Time.now
    times << (t1.to_i - t0.to_i) * 1_000_000 + (t1.usec - t0.usec)
  end
  cpu1 = sim_cpu_ticks
  times.sort!
  puts "R #{name} cpu_ticks=#{cpu1 - cpu0} steps=#{STEPS} p10=#{times[STEPS / 10]} median=#{times[STEPS / 2]}"
  ms
end

def fill_log(console)
  kinds = ["* INFO: a header line", "** second header", "plain text of a log line",
           "* EXCEPTION: undefined method 'x' for nil", "# a comment", ":a_symbol",
           "| a | table | row |", "=> {:x=>1, :y=>2}"]
  1200.times do |i|
    text = "#{kinds[i % kinds.length]} #{i}"
    text = text + " and a long tail" * 12 if i % 10 == 0
    console.add_text(text, i % 6)
  end
end

def run_benchmark
  console = $console
  ms = 1_000_000_000
  fill_log(console)
  puts "R log_lines=#{console.log.length}"
  ms = phase("closed", ms, 0)
  console.show
  70.times { ms += 16; $orb.__sdl_tick__(ms) }
  puts "R ready=#{console.ready?}"
  ms = phase("open", ms, 0)
  ms = phase("lines", ms, 100)
  puts "R log_after=#{console.log.length}"
end

def tick args
  return if $bench_running
  return unless Kernel.tick_count == 30
  $bench_running = true
  begin
    run_benchmark
  rescue Exception => e
    puts "R bench_error=#{e.class}: #{e.message}"
  end
  $orb.request_quit
end
'''


def run(binary):
    return run_game(binary, {"app/main.rb": GAME}, timeout=TIMEOUT)


def ints(text):
    return [int(x) for x in re.findall(r"-?\d+", text)]


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build", "moonforge"))
    if not os.path.isfile(binary):
        sys.exit("moonforge executable not found at %s" % binary)
    rc, out, err = run(binary)
    error = re.search(r"R bench_error=(.*)", out)
    phases = {m.group(1): (int(m.group(2)), int(m.group(3)), int(m.group(4)), int(m.group(5)))
              for m in re.finditer(r"R (\w+) cpu_ticks=(-?\d+) steps=(\d+) p10=(\d+) median=(\d+)", out)}
    if error or set(phases) != {"closed", "open", "lines"}:
        sys.stderr.write("benchmark did not complete (exit status %r)\n%s\n--- stdout ---\n%s\n--- stderr ---\n%s\n"
                         % (rc, error.group(1) if error else "", out[-6000:], err[-3000:]))
        sys.exit(1)
    tick_us = 1_000_000 / os.sysconf("SC_CLK_TCK")

    def cpu_per_step(name):
        ticks, steps, _, _ = phases[name]
        return ticks * tick_us / steps

    log_lines = re.search(r"R log_lines=(\d+)", out)
    log_after = re.search(r"R log_after=(\d+)", out)
    print("Console benchmark (%s)" % binary)
    print("  log lines held: %s (cap 1000), after the run: %s"
          % (log_lines.group(1) if log_lines else "?", log_after.group(1) if log_after else "?"))
    print("  per engine step              CPU time   wall p10  wall median")
    labels = {"closed": "console closed", "open": "open, full log", "lines": "open + 100 lines"}
    for name in ("closed", "open", "lines"):
        _, _, p10, median = phases[name]
        print("  %-24s %9.1f us %8d us %9d us" % (labels[name], cpu_per_step(name), p10, median))
    base = cpu_per_step("closed")
    for name in ("open", "lines"):
        share = cpu_per_step(name) - base
        print("  console's share, %-16s %7.1f us CPU  goal %4.0f us  ratio %.2f"
              % (labels[name] + ":", share, GOAL_US, share / GOAL_US))
    if "R ready=true" not in out:
        print("  WARNING: the console had not finished sliding down")
    if rc != 0:
        print("  (engine exit status %d)" % rc)


if __name__ == "__main__":
    main()
