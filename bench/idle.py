#!/usr/bin/env python3
"""Idle CPU and step-start jitter of a running engine, optionally against a
second build in the same run.

Usage: python3 bench/idle.py [path/to/moonforge] [--compare path/to/other/moonforge] [--seconds S]

For each executable (dummy SDL drivers, a temporary copy, the "basic"
fixture): CPU time of every thread over S seconds of an idle game, as a
percentage of one core (from /proc), and the jitter of step starts: a game
records the engine's own clock at the start of 600 consecutive ticks, and
the script reports the spread of the intervals around 1/60 s (standard
deviation, 99th percentile and largest deviation). With --compare, the
ratios this build / other build are printed, so one run shows before and
after. Goals: idle under 10% of one core; jitter no worse than before.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup import Setup, measure_idle  # noqa: E402

IDLE_GOAL_PERCENT = 10.0
PERIOD_MS = 1000.0 / 60.0

JITTER_GAME = r'''
def tick args
  t = Time.now
  if Kernel.tick_count >= 60 && Kernel.tick_count < 661
    ($stamps ||= []) << (t.to_i * 1_000_000 + t.usec)
  end
  if Kernel.tick_count == 661
    $stamps.each_slice(60) { |slice| puts "STAMPS #{slice.join(' ')}" }
    $orb.request_quit
  end
end
'''


def measure_jitter(binary):
    setup = Setup(binary)
    try:
        with open(os.path.join(setup.dir, "game", "app", "main.rb"), "w") as f:
            f.write(JITTER_GAME)
        out = subprocess.run(["./moonforge", "game"], cwd=setup.dir, env=setup.env, capture_output=True,
                             text=True, timeout=120).stdout
    finally:
        setup.cleanup()
    stamps = [int(x) for text in re.findall(r"STAMPS ([\d ]+)", out) for x in text.split()]
    if len(stamps) < 100:
        raise SystemExit("the jitter game did not report:\n" + out[-2000:])
    intervals = [(b - a) / 1000.0 for a, b in zip(stamps, stamps[1:])]
    deviations = sorted(abs(i - PERIOD_MS) for i in intervals)
    return {
        "stdev": statistics.pstdev(intervals),
        "p99": deviations[int(len(deviations) * 0.99) - 1],
        "max": deviations[-1],
    }


def measure(binary, seconds):
    setup = Setup(binary)
    try:
        # The start-up notice fades out over the first 5 seconds; an idle
        # game is one whose picture no longer changes.
        _, rows = measure_idle(setup, seconds, settle=6.0)
    finally:
        setup.cleanup()
    total = sum(p for _, p in rows)
    return total, rows, measure_jitter(binary)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "build", "moonforge"))
    parser.add_argument("--compare", help="a second build to measure in the same run")
    parser.add_argument("--seconds", type=float, default=5.0)
    opts = parser.parse_args()

    builds = [("this build", opts.binary)] + ([("other build", opts.compare)] if opts.compare else [])
    results = {}
    for label, binary in builds:
        total, rows, jitter = measure(binary, opts.seconds)
        results[label] = (total, jitter)
        print("%s (%s)" % (label, binary))
        print("  idle CPU %.1f%% of one core  goal < %.0f%%  ratio %.2f"
              % (total, IDLE_GOAL_PERCENT, total / IDLE_GOAL_PERCENT))
        for name, percent in rows:
            if percent >= 0.05:
                print("    %-26s %5.1f%%" % (name, percent))
        print("  step-start jitter: stdev %.3f ms, 99th percentile %.3f ms, largest %.3f ms"
              % (jitter["stdev"], jitter["p99"], jitter["max"]))
    if opts.compare:
        (total_a, jit_a), (total_b, jit_b) = results["this build"], results["other build"]
        print("ratios this / other: idle CPU %.2f, jitter stdev %.2f, 99th percentile %.2f"
              % (total_a / max(total_b, 1e-9), jit_a["stdev"] / max(jit_b["stdev"], 1e-9),
                 jit_a["p99"] / max(jit_b["p99"], 1e-9)))


if __name__ == "__main__":
    main()
