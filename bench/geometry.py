#!/usr/bin/env python3
"""Cost of the native geometry functions against the same work in plain Ruby.

Usage: python3 bench/geometry.py [path/to/moonforge]

Runs the engine once (dummy SDL drivers, a temporary copy of the executable
and of the "basic" test fixture) with `--no-tick --eval bench.rb`. The Ruby
program below times, inside that one run, each native function and a plain
Ruby version of the same work over the same rects, and prints the median
microseconds of several rounds. This script prints the figures, the speed-up
of the native version and the ratio measured / goal (below 1.00 meets it).
"""

import os
import re
import sys

from engine_run import run_game

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
TIMEOUT = 900.0

BENCH_RB = r'''
def now_us
  t = Time.now
  t.to_i * 1_000_000 + t.usec
end

# Median microseconds of rounds runs of the block.
def time_us(rounds)
  times = Array.new(rounds) do
    t0 = now_us
    yield
    now_us - t0
  end
  times.sort[rounds.idiv(2)]
end

$seed = 12345
def rnd
  $seed = ($seed * 1103515245 + 12345) % 2147483648
  $seed / 2147483648
end

def plain_overlap?(a, b, t = 0.1)
  al = a.x - a.w * (a.anchor_x || 0)
  ab = a.y - a.h * (a.anchor_y || 0)
  bl = b.x - b.w * (b.anchor_x || 0)
  bb = b.y - b.h * (b.anchor_y || 0)
  bl + t <= al + a.w - t && al + t <= bl + b.w - t && bb + t <= ab + a.h - t && ab + t <= bb + b.h - t
end

def plain_touch?(a, b)
  a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h
end

# Sort and sweep along x: the first other rect touching each rect.
def plain_collisions(rects)
  sorted = rects.sort_by(&:x)
  found = {}
  sorted.each_with_index do |a, i|
    j = i + 1
    while j < sorted.length && sorted[j].x <= a.x + a.w
      b = sorted[j]
      if plain_touch?(a, b)
        found[a] ||= b
        found[b] ||= a
      end
      j += 1
    end
  end
  found
end

def report(name, us)
  puts "B #{name}=#{us}"
end

N = 10_000
rects = Array.new(N) { |i| { x: rnd * 1272, y: rnd * 712, w: 8, h: 8, i: i } }
probe = { x: 600, y: 300, w: 40, h: 40 }

calls = 20_000
report("intersect_native", time_us(5) { i = 0; while i < calls; Geometry.intersect_rect?(probe, rects[i % N]); i += 1; end })
report("intersect_ruby", time_us(5) { i = 0; while i < calls; plain_overlap?(probe, rects[i % N]); i += 1; end })
report("intersect_calls", calls)

report("find_all_native", time_us(21) { Geometry.find_all_intersect_rect(probe, rects) })
report("find_all_ruby", time_us(5) { rects.select { |r| plain_overlap?(probe, r) } })

moving = rects.map { |r| r.merge(vx: rnd * 4 - 2, vy: rnd * 4 - 2) }
step = lambda do
  moving.each do |r|
    r[:x] = (r[:x] + r[:vx]) % 1272
    r[:y] = (r[:y] + r[:vy]) % 712
  end
end
native_steps = Array.new(15) { step.call; t0 = now_us; Geometry.find_collisions(moving); now_us - t0 }
report("collisions_native", native_steps.sort[7])
report("collisions_ruby", time_us(3) { plain_collisions(moving) })
report("collisions_found", Geometry.find_collisions(moving).length)

# Sparse: 10,000 bullets of 3 by 3, most of which touch nothing.
sparse = Array.new(N) { |i| { x: rnd * 1277, y: rnd * 717, w: 3, h: 3, vx: rnd * 4 - 2, vy: rnd * 4 - 2, i: i } }
sparse_steps = Array.new(15) do
  sparse.each { |r| r[:x] = (r[:x] + r[:vx]) % 1277; r[:y] = (r[:y] + r[:vy]) % 717 }
  t0 = now_us
  Geometry.find_collisions(sparse)
  now_us - t0
end
report("sparse_native", sparse_steps.sort[7])
report("sparse_ruby", time_us(3) { plain_collisions(sparse) })
report("sparse_found", Geometry.find_collisions(sparse).length)

one = rects.first(1000)
two = rects.last(1000).map { |r| r.merge(x: r[:x] * 0.5, y: r[:y] * 0.5) }
pairs = 0
report("each_native", time_us(5) { pairs = 0; Geometry.each_intersect_rect(one, two) { |_a, _b| pairs += 1 } })
report("each_ruby", time_us(1) { n = 0; one.each { |a| two.each { |b| n += 1 if !a.equal?(b) && plain_touch?(a, b) } } })
report("each_pairs", pairs)

tree = nil
report("tree_build", time_us(3) { tree = Geometry.quadtree_create(rects) })
report("tree_query", time_us(51) { Geometry.find_all_intersect_rect_quad_tree(probe, tree) })
report("tree_first", time_us(51) { Geometry.find_intersect_rect_quad_tree(probe, tree) })
puts "B done=1"
'''

GOALS = {
    "find_all_native": 500.0,       # under 0.5 ms over 10,000 rects
    "collisions_native": 5000.0,    # under 5 ms over 10,000 moving rects
}
SPEEDUP_GOAL = 20.0


def run(binary):
    return run_game(binary, {"bench.rb": BENCH_RB}, args=("game", "--no-tick", "--eval", "bench.rb"),
                    timeout=TIMEOUT)


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build", "moonforge"))
    if not os.path.isfile(binary):
        sys.exit("moonforge executable not found at %s" % binary)
    rc, out, err = run(binary)
    v = {m.group(1): float(m.group(2)) for m in re.finditer(r"B (\w+)=([-\d.e]+)", out)}
    if "done" not in v:
        sys.exit("benchmark did not finish (exit status %r)\n%s\n%s" % (rc, out[-4000:], err[-2000:]))

    def line(label, native, ruby, per=1, unit="us", goal=None):
        text = "%-44s native %10.2f %s   plain Ruby %10.2f %s   native %6.1fx faster" % (
            label, native / per, unit, ruby / per, unit, ruby / native)
        if goal is not None:
            text += "   goal %g %s: ratio %.2f" % (goal / per, unit, native / goal)
        print(text)

    calls = v["intersect_calls"]
    line("intersect_rect? per call", v["intersect_native"] * 1000, v["intersect_ruby"] * 1000, calls, "ns")
    line("find_all_intersect_rect, 10,000 rects", v["find_all_native"], v["find_all_ruby"],
         goal=GOALS["find_all_native"])
    line("  per element", v["find_all_native"] * 1000, v["find_all_ruby"] * 1000, 10000, "ns")
    line("find_collisions, 10,000 moving rects", v["collisions_native"], v["collisions_ruby"],
         goal=GOALS["collisions_native"])
    print("%-44s (plain Ruby: sort and sweep on x; %d rects collide)" % ("", v["collisions_found"]))
    line("  per element", v["collisions_native"] * 1000, v["collisions_ruby"] * 1000, 10000, "ns")
    line("find_collisions, 10,000 sparse 3x3 bullets", v["sparse_native"], v["sparse_ruby"],
         goal=GOALS["collisions_native"])
    print("%-44s (%d rects collide)" % ("", v["sparse_found"]))
    line("each_intersect_rect, 1,000 x 1,000", v["each_native"], v["each_ruby"])
    print("%-44s (%d pairs; plain Ruby: nested loops)" % ("", v["each_pairs"]))
    print("%-44s %10.2f us (script quadtree_create)" % ("quad tree build, 10,000 rects", v["tree_build"]))
    line("quad tree query (all) vs linear find_all", v["tree_query"], v["find_all_ruby"])
    print("%-44s %10.2f us" % ("quad tree query (first)", v["tree_first"]))
    speedup = v["find_all_ruby"] / v["find_all_native"]
    print("find_all_intersect_rect speed-up %.1fx, goal %gx: ratio %.2f" % (
        speedup, SPEEDUP_GOAL, SPEEDUP_GOAL / speedup))


if __name__ == "__main__":
    main()
