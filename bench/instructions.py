#!/usr/bin/env python3
"""Instruction counts of the interpreter's hot paths, this build against an older one.

Runs both builds under valgrind's callgrind, which counts the instructions a
program executes whatever else the machine is doing, so the ratios are
exact on a loaded machine where wall-clock figures are not:

  bunnymark tick   instructions inside game_tick() of bench_outputs moving
                   N bunnies (bench/bunnymark), per bunny and step, for each
                   mode (warm-up and timed steps together)
  empty step       instructions of the runtime's whole engine step
                   (__sdl_tick__ with a tick that returns at once), per step:
                   game_tick() of a run that drives N steps at tick 30 less
                   that of a run that drives none (the least of three runs each)
  start-up         instructions of `moonforge game --eval app/empty.rb --no-tick`
                   from exec to exit: start-up, one evaluation and the quit

    python3 bench/instructions.py [path/to/build] --baseline path/to/older/build
        [--modes hash,object,array] [--count 10000] [--warmup 3] [--steps 5]
        [--engine-steps 500]

A build is a folder holding moonforge and bench_outputs (the CMake build
folder). Needs valgrind (scripts/deps.sh installs it). Prints one row per
figure with both counts and the ratio this / baseline.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
from bunnymark import GAME as BUNNYMARK, bunny_pixel  # noqa: E402
from engine_run import install_engine  # noqa: E402
from png import write_png  # noqa: E402

STEP_GAME = """\
# Drives the runtime's engine step $steps times at tick 30, then quits.
def tick args
  return unless Kernel.tick_count == 30
  ms = 1_000_000_000
  $steps.times do
    ms += 16
    $orb.__sdl_tick__(ms)
  end
  $orb.request_quit
end
"""


def totals(path):
    """The event total of a callgrind output file."""
    with open(path) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise RuntimeError("no totals in %s" % path)


def environment(root):
    env = dict(os.environ)
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_RENDER_DRIVER"):
        env.pop(key, None)
    home = os.path.join(root, "home")
    os.makedirs(home, exist_ok=True)
    env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=home, XDG_DATA_HOME=home)
    return env


def callgrind(out, options):
    return ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + options


def bunnymark_tick(build, root, mode, args):
    """Instructions in game_tick() over all steps of one bunnymark case."""
    game = os.path.join(root, "bunnymark")
    if not os.path.isdir(game):
        shutil.copytree(BUNNYMARK, game)
        os.makedirs(os.path.join(game, "sprites"), exist_ok=True)
        write_png(os.path.join(game, "sprites", "bunny.png"), 32, 32, bunny_pixel)
    write_dir = tempfile.mkdtemp(dir=root)
    out = os.path.join(root, "tick-%s.out" % mode)
    # The input benchmark that follows the cases calls no game_tick(): the
    # profile is dumped when it starts and the program is stopped there.
    cmd = callgrind(out, ["--toggle-collect=game_tick()", "--dump-before=input_step*"]) + [
        os.path.join(build, "bench_outputs"), game, write_dir, "--counts", str(args.count), "--modes", mode,
        "--warmup", str(args.warmup), "--steps", str(args.steps), "--no-search", "--draw-ms", "0"]
    proc = subprocess.Popen(cmd, cwd=root, env=environment(root), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    dumped = out + ".1"
    try:
        while proc.poll() is None:
            if os.path.exists(dumped) and any(line.startswith("totals:") for line in open(dumped)):
                break
            time.sleep(0.5)
    finally:
        if proc.poll() is None:
            proc.terminate()
        proc.wait()
    if not os.path.exists(dumped):
        raise RuntimeError("bench_outputs (%s) stopped before its input benchmark" % mode)
    return totals(dumped)


def run_engine(build, root, name, files, args, options):
    """Total instructions of one moonforge run on a game made of files."""
    engine_dir = os.path.join(root, name)
    os.makedirs(engine_dir)
    install_engine(os.path.join(build, "moonforge"), engine_dir)
    game = os.path.join(engine_dir, "game")
    shutil.copytree(os.path.join(REPO, "tests", "fixtures", "basic"), game)
    for rel, text in files.items():
        with open(os.path.join(game, rel), "w") as f:
            f.write(text)
    out = os.path.join(root, name + ".out")
    subprocess.run(callgrind(out, options) + ["./moonforge", "game"] + args, cwd=engine_dir,
                   env=environment(root), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=3600, check=True)
    return totals(out)


def measure(build, args):
    figures = {}
    with tempfile.TemporaryDirectory(prefix="mf-instructions-") as root:
        for mode in args.modes.split(","):
            ticks = bunnymark_tick(build, root, mode, args)
            figures["bunnymark tick, %s (per bunny and step)" % mode] = ticks / (args.count * (args.warmup + args.steps))
        # Work paced by the wall clock, which runs slowly under callgrind,
        # makes single runs differ by several percent: the least of three
        # runs is kept.
        step = {}
        for steps in (0, args.engine_steps):
            main = STEP_GAME.replace("$steps", str(steps))
            step[steps] = min(run_engine(build, root, "step-%d-%d" % (steps, i), {"app/main.rb": main}, [],
                                         ["--toggle-collect=game_tick()"]) for i in range(3))
        figures["empty engine step (per step)"] = (step[args.engine_steps] - step[0]) / args.engine_steps
        figures["start-up to exit"] = run_engine(build, root, "startup", {"app/empty.rb": ""},
                                                 ["--eval", "app/empty.rb", "--no-tick"], [])
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default=os.path.join(REPO, "build"))
    parser.add_argument("--baseline", required=True, help="build folder of the older build")
    parser.add_argument("--modes", default="hash,object,array")
    parser.add_argument("--count", type=int, default=10000, help="bunnies")
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--steps", type=int, default=5)
    parser.add_argument("--engine-steps", type=int, default=500)
    args = parser.parse_args()
    if not shutil.which("valgrind"):
        sys.exit("valgrind not found (scripts/deps.sh installs it)")
    for build in (args.build, args.baseline):
        for name in ("moonforge", "bench_outputs"):
            if not os.access(os.path.join(build, name), os.X_OK):
                sys.exit("%s not found in %s" % (name, build))

    print("== instructions (callgrind), %s against %s ==" % (args.build, args.baseline))
    print("bunnymark: %d bunnies, %d warm-up and %d timed steps; empty step: %d steps" %
          (args.count, args.warmup, args.steps, args.engine_steps))
    sys.stdout.flush()
    new = measure(os.path.abspath(args.build), args)
    old = measure(os.path.abspath(args.baseline), args)
    print("%-44s %16s %16s %7s" % ("", "baseline", "this build", "ratio"))
    for name in new:
        print("%-44s %16.1f %16.1f %7.3f" % (name, old[name], new[name], new[name] / old[name]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
