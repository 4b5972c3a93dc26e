#!/usr/bin/env python3
"""Replay speed: how fast a recorded session replays at speed 1, 4 and 60.

Usage: python3 bench/replay.py [path/to/moonforge] [--ticks 1200] [--big 36000] [--huge 300000]

A synthetic replay file of --ticks game ticks (a mouse move every tick, a key
pressed and released every 30 ticks, text every 60) is replayed by a game
that moves 200 sprites after the mouse. The game measures the wall time
from its first replayed tick to the completion callback, which gives game
ticks per second and the speed-up over real time (60 ticks per second). A
second file of --big mouse moves (ten minutes of constant movement) measures
the time to parse a large file (`ORB::Recording.parse_replay`, timed inside
the engine). Last, the start-up of a replay of --huge entries against that
of the --ticks file: wall time from starting the engine with --replay to the
game's first replayed tick.

Runs under the dummy SDL drivers in a temporary folder; figures depend on
the machine and its load.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_run import install_engine  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

GAME = r'''
def tick args
  if Kernel.tick_count == 1 && $recording.is_replaying?
    $bench_t0 = Time.now.to_f
    $recording.on_replay_completed_successfully do
      puts "BENCH seconds=#{Time.now.to_f - $bench_t0}"
      $orb.request_quit
    end
  end
  args.state.sprites ||= 200.times.map { |i| { x: i, y: i % 720, w: 8, h: 8, path: :pixel } }
  mx = args.inputs.mouse.x
  my = args.inputs.mouse.y
  args.state.sprites.each do |s|
    s.x += (mx - s.x) * 0.01 + rand(3) - 1
    s.y += (my - s.y) * 0.01
  end
  args.outputs.sprites << args.state.sprites
end
'''


STARTED = r'''
def tick args
  if $recording.is_replaying? && Kernel.tick_count == 1
    puts "BENCH started"
    $orb.request_quit
  end
end
'''


PARSE = r'''
text = $orb.read_file("big.txt")
t0 = Time.now.to_f
ORB::Recording.parse_replay("big.txt", text)
puts "BENCH seconds=#{Time.now.to_f - t0}"
'''


def replay_text(ticks, key_every=30, text_every=60):
    lines = ["replay_version 2.1", "stopped_at %d" % (ticks + 1), "seed 5", "recorded_at bench"]
    n = 1
    for t in range(1, ticks + 1):
        lines.append("[:mouse_move, %d, %d, 2, %d, %d]" % (t % 1280, (t * 7) % 720, n, t))
        n += 1
        if key_every and t % key_every == 0:
            lines.append("[:key_down_raw, 97, 0, 2, %d, %d]" % (n, t))
            lines.append("[:key_up_raw, 97, 0, 2, %d, %d]" % (n + 1, t + 1))
            n += 2
        if text_every and t % text_every == 0:
            lines.append('[:textinput, "a, \\"b\\"", nil, 1, %d, %d]' % (n, t))
            n += 1
    return "\n".join(lines) + "\n"


def run(exe_dir, args, env):
    """Runs the engine to its exit; answers the seconds the game measured itself."""
    try:
        out = subprocess.run(["./moonforge"] + args, cwd=exe_dir, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=600).stdout
    except subprocess.TimeoutExpired:
        raise SystemExit("replay did not finish: %r" % args)
    for line in out.decode("utf-8", "replace").splitlines():
        if "BENCH seconds=" in line:
            return float(line.split("BENCH seconds=")[1])
    raise SystemExit("no measurement from %r:\n%s" % (args, out.decode("utf-8", "replace")))


def seconds_to_first_tick(exe_dir, args, env):
    """Wall time from starting the engine to the game's line at its first replayed tick."""
    t0 = time.monotonic()
    proc = subprocess.Popen(["./moonforge"] + args, cwd=exe_dir, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    try:
        for line in proc.stdout:
            if b"BENCH started" in line:
                return time.monotonic() - t0
        raise SystemExit("the replay never started: %r" % args)
    finally:
        proc.kill()
        proc.wait()


def main():
    argv = sys.argv[1:]
    exe = os.path.join(SOURCE, "build", "moonforge")
    ticks = 1200
    big = 36000
    huge = 300000
    i = 0
    while i < len(argv):
        if argv[i] == "--ticks":
            ticks = int(argv[i + 1])
            i += 2
        elif argv[i] == "--big":
            big = int(argv[i + 1])
            i += 2
        elif argv[i] == "--huge":
            huge = int(argv[i + 1])
            i += 2
        else:
            exe = argv[i]
            i += 1
    root = tempfile.mkdtemp(prefix="mf-bench-replay-")
    try:
        install_engine(exe, root)
        game = os.path.join(root, "game")
        shutil.copytree(os.path.join(SOURCE, "tests", "fixtures", "basic"), game)
        with open(os.path.join(game, "app", "main.rb"), "w") as f:
            f.write(GAME)
        with open(os.path.join(game, "session.txt"), "w") as f:
            f.write(replay_text(ticks))
        with open(os.path.join(game, "big.txt"), "w") as f:
            f.write(replay_text(big, key_every=0, text_every=0))
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                   HOME=root, XDG_DATA_HOME=root)
        env.pop("DISPLAY", None)

        with open(os.path.join(game, "parse.rb"), "w") as f:
            f.write(PARSE)
        print("Replay of %d ticks (200 sprites follow the mouse), wall time from the first tick to completion:" % ticks)
        base = None
        for speed in (1, 4, 60):
            seconds = run(root, ["game", "--replay", "session.txt", "--speed", str(speed)], env)
            rate = (ticks - 1) / seconds
            base = base or rate
            print("  speed %2d: %6.2f s  %7.0f ticks/s  %5.1fx real time  %5.1fx speed 1"
                  % (speed, seconds, rate, rate / 60.0, rate / base))
        parse = run(root, ["game", "--eval", "parse.rb", "--no-tick"], env)
        print("Reading and parsing %d entries: %.0f ms (%.1f us per entry)" % (big, parse * 1000, parse * 1e6 / big))

        with open(os.path.join(game, "app", "main.rb"), "w") as f:
            f.write(STARTED)
        with open(os.path.join(game, "huge.txt"), "w") as f:
            f.write(replay_text(huge, key_every=0, text_every=0))
        small_start = seconds_to_first_tick(root, ["game", "--replay", "session.txt"], env)
        huge_start = seconds_to_first_tick(root, ["game", "--replay", "huge.txt"], env)
        print("Start-up to the first replayed tick: %d entries %.2f s, %d ticks %.2f s (ratio %.2f)"
              % (huge, huge_start, ticks, small_start, huge_start / small_start))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
