#!/usr/bin/env python3
"""Text processing with patterns, in the engine against CRuby 3.1 on the same input.

Usage: python3 bench/text.py [path/to/moonforge] [--instructions [--scale N]]

One Ruby program (below) builds its input deterministically, times each
workload with Time.now (the median of several rounds) and prints the
seconds. It runs once in the engine (`--no-tick --eval`, dummy SDL drivers,
a temporary copy of the executable and of the "basic" test fixture) and once
in Debian's `ruby`. This script prints both times and their ratio per
workload (goal: at most 1.5), and the ratio of each_line over 16 MB to 8 MB
in the engine (goal: at most 2.2, linear time).

With --instructions, each workload runs once under callgrind, in the engine
and in ruby, on inputs a tenth the size (--scale); its count is the run's
total less that of a run of the set-up alone. The counts do not depend on
the machine's load, so their ratios can be judged on a busy machine.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from engine_run import run_game

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
TIMEOUT = 900.0
RATIO_GOAL = 1.5
LINES_GOAL = 2.2

# Sizes are divided by SCALE; ONLY names the one workload to run (nil: all,
# "": none, for the instruction counts of the set-up alone).
BENCH_RB = r'''
def now_s
  t = Time.now
  t.to_i + t.usec / 1_000_000.0
end

def median_s(rounds)
  rounds = 1 if ONLY
  times = Array.new(rounds) do
    t0 = now_s
    yield
    now_s - t0
  end
  times.sort[rounds.div(2)]
end

$seed = 12345
def rnd(n)
  $seed = ($seed * 1103515245 + 12345) % 2147483648
  $seed % n
end

WORDS = %w(ogre sword shield potion gold dragon cave north south east west the a of to and héros château)
def words(n)
  Array.new(n) { WORDS[rnd(WORDS.size)] }.join(" ")
end

config = Array.new(20_000 / SCALE) { |i| i % 10 == 0 ? "# section #{i}" : "key_#{i} = #{words(3)}" }
csv = Array.new(20_000 / SCALE) { |i| "#{i}, #{WORDS[rnd(WORDS.size)]},  #{rnd(1000)}.#{rnd(100)}, \"#{words(2)}\"" }
chat = Array.new(20_000 / SCALE) { |i| ["/give Bob #{rnd(9)} sword", "/say #{words(6)}", "hello there #{i}", "/go north"][rnd(4)] }
prose = words(200_000 / SCALE)
line = "tick 1234: player moved to 10, 20 héros\n"
eight = line * (8 * 1024 * 1024 / SCALE / line.bytesize)
sixteen = eight + eight

results = {}
workloads = {
  "key: value lines (match)" => [5, -> { config.each { |line| line =~ /^(\w+)\s*=\s*(.*)$/ && [$1, $2] } }],
  "CSV rows (split)" => [5, -> { csv.each { |row| row.split(/,\s*/) } }],
  "chat commands (match, captures)" => [5, -> {
    chat.each do |line|
      if (m = line.match(/\A\/(\w+)(?:\s+(.*))?\z/))
        [m[1], m[2]]
      end
    end
  }],
  "whitespace (gsub)" => [5, -> { prose.gsub(/\s+/, " ") }],
  "words with a block (gsub)" => [3, -> { prose.gsub(/\b(\w)(\w*)/) { "#{$2}#{$1}" } }],
  "words (scan)" => [5, -> { prose.scan(/\w+/) }],
  "word wrap at 40 (scan)" => [5, -> { prose.scan(/\S.{0,38}(?=\s|\z)/) }],
  "each_line 8 MB" => [3, -> { n = 0; eight.each_line { n += 1 } }],
  "each_line 16 MB" => [3, -> { n = 0; sixteen.each_line { n += 1 } }],
}
workloads.each do |name, (rounds, work)|
  next if ONLY && ONLY != name
  results[name] = median_s(rounds) { work.call }
end

results.each { |name, s| puts "R #{name}=#{s}" }
puts "R done=1"
'''

WORKLOADS = ["key: value lines (match)", "CSV rows (split)", "chat commands (match, captures)", "whitespace (gsub)",
             "words with a block (gsub)", "words (scan)", "word wrap at 40 (scan)", "each_line 8 MB",
             "each_line 16 MB"]


def program(scale=1, only=None):
    only_rb = "nil" if only is None else '"%s"' % only
    return "SCALE = %d\nONLY = %s\n%s" % (scale, only_rb, BENCH_RB)


def parse(text):
    found = {}
    for name, value in re.findall(r"R ([^=\n]+)=([0-9.e+-]+)", text):
        found[name] = float(value)
    return found


def run_engine(binary, source, wrap=()):
    rc, out, err = run_game(binary, {"bench.rb": source}, args=("game", "--no-tick", "--eval", "bench.rb"),
                            timeout=TIMEOUT, wrap=wrap)
    found = parse(out)
    if "done" not in found:
        sys.exit("the engine did not finish the benchmark (exit status %r)\n%s\n%s" % (rc, out[-4000:], err[-2000:]))
    return found


def run_ruby(source, wrap=()):
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    ruby = subprocess.run(list(wrap) + ["ruby", "--disable-gems", "-e", source], capture_output=True, text=True,
                          env=env, timeout=TIMEOUT)
    found = parse(ruby.stdout)
    if "done" not in found:
        sys.exit("ruby did not finish the benchmark\n%s" % ruby.stderr[-2000:])
    return found


def callgrind_total(path):
    """The instruction count callgrind wrote into its output file."""
    with open(path) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    sys.exit("no instruction total in %s" % path)


def instructions(run, source):
    """Instructions executed by one run of the program, under callgrind."""
    with tempfile.TemporaryDirectory(prefix="mf-text-cg-") as tmp:
        out = os.path.join(tmp, "callgrind.out")
        run(source, ("valgrind", "--tool=callgrind", "--callgrind-out-file=" + out))
        return callgrind_total(out)


def main_instructions(binary, scale):
    """Instruction counts per workload: one run with the workload once less one
    run of the set-up alone, for the engine and for ruby, on inputs 1/scale the
    size of the timed runs."""
    if shutil.which("valgrind") is None:
        sys.exit("valgrind not found (scripts/deps.sh installs it)")
    sides = {"moonforge": lambda src, wrap: run_engine(binary, src, wrap),
             "ruby": lambda src, wrap: run_ruby(src, wrap)}
    counts = {}
    for side, run in sides.items():
        base = instructions(run, program(scale, ""))
        counts[side] = {name: instructions(run, program(scale, name)) - base for name in WORKLOADS}
    print("Text benchmark, instructions (callgrind; inputs 1/%d of the timed runs; %s against ruby %s)" % (
        scale, binary, ruby_version()))
    print("  %-34s %14s %14s %7s" % ("workload", "moonforge", "ruby", "ratio"))
    for name in WORKLOADS:
        ours, theirs = counts["moonforge"][name], counts["ruby"][name]
        print("  %-34s %14d %14d %7.2f" % (name, ours, theirs, ours / theirs))
    print("  goal: ratio at most %.1f" % RATIO_GOAL)
    lines = counts["moonforge"]["each_line 16 MB"] / counts["moonforge"]["each_line 8 MB"]
    print("  each_line 16 MB / 8 MB (at 1/%d) in the engine: %.2f (goal at most %.1f)" % (scale, lines, LINES_GOAL))


def ruby_version():
    return subprocess.run(["ruby", "-e", "print RUBY_VERSION"], capture_output=True, text=True).stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", default=os.path.join(REPO, "build", "moonforge"))
    parser.add_argument("--instructions", action="store_true",
                        help="count instructions under callgrind instead of timing (independent of load)")
    parser.add_argument("--scale", type=int, default=10,
                        help="with --instructions, divide the input sizes by this (default 10)")
    opts = parser.parse_args()
    binary = os.path.abspath(opts.binary)
    if not os.path.isfile(binary):
        sys.exit("moonforge executable not found at %s" % binary)
    if opts.instructions:
        main_instructions(binary, opts.scale)
        return
    ours = run_engine(binary, program())
    theirs = run_ruby(program())

    print("Text benchmark (%s against %s)" % (binary, "ruby " + ruby_version()))
    print("  %-34s %10s %10s %7s" % ("workload", "moonforge", "ruby", "ratio"))
    for name in WORKLOADS:
        s = ours[name]
        print("  %-34s %8.1f ms %8.1f ms %7.2f" % (name, s * 1000, theirs[name] * 1000, s / theirs[name]))
    print("  goal: ratio at most %.1f" % RATIO_GOAL)
    lines = ours["each_line 16 MB"] / ours["each_line 8 MB"]
    print("  each_line 16 MB / 8 MB in the engine: %.2f (goal at most %.1f)" % (lines, LINES_GOAL))
    print("  wall-clock times depend on the machine's load; --instructions counts instructions instead")


if __name__ == "__main__":
    main()
