#!/usr/bin/env python3
"""Text processing with patterns, in the engine against CRuby 3.1 on the same input.

Usage: python3 bench/text.py [path/to/moonforge]

One Ruby program (below) builds its input deterministically, times each
workload with Time.now (the median of several rounds) and prints the
seconds. It runs once in the engine (`--no-tick --eval`, dummy SDL drivers,
a temporary copy of the executable and of the "basic" test fixture) and once
in Debian's `ruby`. This script prints both times and their ratio per
workload (goal: at most 1.5), and the ratio of each_line over 16 MB to 8 MB
in the engine (goal: at most 2.2, linear time).
"""

import os
import re
import subprocess
import sys

from engine_run import run_game

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
TIMEOUT = 900.0
RATIO_GOAL = 1.5
LINES_GOAL = 2.2

BENCH_RB = r'''
def now_s
  t = Time.now
  t.to_i + t.usec / 1_000_000.0
end

def median_s(rounds)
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

config = Array.new(20_000) { |i| i % 10 == 0 ? "# section #{i}" : "key_#{i} = #{words(3)}" }
csv = Array.new(20_000) { |i| "#{i}, #{WORDS[rnd(WORDS.size)]},  #{rnd(1000)}.#{rnd(100)}, \"#{words(2)}\"" }
chat = Array.new(20_000) { |i| ["/give Bob #{rnd(9)} sword", "/say #{words(6)}", "hello there #{i}", "/go north"][rnd(4)] }
prose = words(200_000)

results = {}
results["key: value lines (match)"] = median_s(5) do
  config.each { |line| line =~ /^(\w+)\s*=\s*(.*)$/ && [$1, $2] }
end
results["CSV rows (split)"] = median_s(5) do
  csv.each { |row| row.split(/,\s*/) }
end
results["chat commands (match, captures)"] = median_s(5) do
  chat.each do |line|
    if (m = line.match(/\A\/(\w+)(?:\s+(.*))?\z/))
      [m[1], m[2]]
    end
  end
end
results["whitespace (gsub)"] = median_s(5) { prose.gsub(/\s+/, " ") }
results["words with a block (gsub)"] = median_s(3) { prose.gsub(/\b(\w)(\w*)/) { "#{$2}#{$1}" } }
results["words (scan)"] = median_s(5) { prose.scan(/\w+/) }
results["word wrap at 40 (scan)"] = median_s(5) { prose.scan(/\S.{0,38}(?=\s|\z)/) }

line = "tick 1234: player moved to 10, 20 héros\n"
eight = line * (8 * 1024 * 1024 / line.bytesize)
sixteen = eight + eight
results["each_line 8 MB"] = median_s(3) { n = 0; eight.each_line { n += 1 } }
results["each_line 16 MB"] = median_s(3) { n = 0; sixteen.each_line { n += 1 } }

results.each { |name, s| puts "R #{name}=#{s}" }
puts "R done=1"
'''


def parse(text):
    found = {}
    for name, value in re.findall(r"R ([^=\n]+)=([0-9.e+-]+)", text):
        found[name] = float(value)
    return found


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build", "moonforge"))
    if not os.path.isfile(binary):
        sys.exit("moonforge executable not found at %s" % binary)
    rc, out, err = run_game(binary, {"bench.rb": BENCH_RB}, args=("game", "--no-tick", "--eval", "bench.rb"),
                            timeout=TIMEOUT)
    ours = parse(out)
    if "done" not in ours:
        sys.exit("the engine did not finish the benchmark (exit status %r)\n%s\n%s" % (rc, out[-4000:], err[-2000:]))
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    ruby = subprocess.run(["ruby", "--disable-gems", "-e", BENCH_RB], capture_output=True, text=True, env=env,
                          timeout=TIMEOUT)
    theirs = parse(ruby.stdout)
    if "done" not in theirs:
        sys.exit("ruby did not finish the benchmark\n%s" % ruby.stderr[-2000:])

    print("Text benchmark (%s against %s)" % (binary, "ruby " + subprocess.run(
        ["ruby", "-e", "print RUBY_VERSION"], capture_output=True, text=True).stdout))
    print("  %-34s %10s %10s %7s" % ("workload", "moonforge", "ruby", "ratio"))
    for name, s in ours.items():
        if name == "done":
            continue
        print("  %-34s %8.1f ms %8.1f ms %7.2f" % (name, s * 1000, theirs[name] * 1000, s / theirs[name]))
    print("  goal: ratio at most %.1f" % RATIO_GOAL)
    lines = ours["each_line 16 MB"] / ours["each_line 8 MB"]
    print("  each_line 16 MB / 8 MB in the engine: %.2f (goal at most %.1f)" % (lines, LINES_GOAL))


if __name__ == "__main__":
    main()
