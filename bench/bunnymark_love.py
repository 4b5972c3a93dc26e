#!/usr/bin/env python3
"""Side-by-side bunnymark: the moonforge engine against LÖVE 11.4.

Runs the same bunnymark (N bunnies with gravity inside 1280x720, a 32x32
sprite each, moved every step; bench/bunnymark in its Hash mode and
bench/love_bunnymark) in both engines one after the other, inside one
private Xvfb server, on the OpenGL renderer (Mesa llvmpipe here) with vsync
off, and prints both engines' figures and their ratios:

  - frames drawn and simulation steps per second at each N,
  - the largest N that still holds 60 frames and 60 steps a second,
  - render-thread CPU per frame, from /proc/<pid>/task/<tid>/stat (this
    leaves out llvmpipe's rasterising threads),
  - game logic per bunny (the Ruby tick against LÖVE's love.update),
  - start-up to the first frame that shows the game (median of several runs),
  - peak memory (VmHWM).

    python3 bench/bunnymark_love.py [path/to/moonforge] [--counts 1000,5000,10000,20000,30000]
        [--seconds 4] [--warmup 2] [--startup-runs 7] [--no-search] [--baseline path/to/older/moonforge]

With --baseline, another build of the engine (an older one, kept for
comparison) runs the same cases in the same run, and the table adds its rows
and the ratios this build / baseline: render-thread CPU per frame and logic
per bunny against the build the work started from.

The machine is shared: the engines alternate (which one goes first flips
with every case) and every ratio comes from this one run. LÖVE is installed
with apt-get when it is missing (as root). This compares builds and engines;
it is not a test.
"""
import argparse
import os
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
from png import write_png  # noqa: E402
from bunnymark import bunny_pixel  # noqa: E402
from draw import start_xvfb  # noqa: E402
from engine_run import install_engine  # noqa: E402

HOLD = 57.0          # a case "holds 60" when both rates reach this (5% for a noisy machine)
TIMEOUT = 60.0
CLK_TCK = os.sysconf("SC_CLK_TCK")


def ensure_love():
    love = shutil.which("love")
    if love:
        return love
    print("love is not installed: installing Debian's love package")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    for _ in range(10):  # the apt lock may be held by another installer
        if subprocess.run(["apt-get", "install", "-y", "-q", "love"], env=env).returncode == 0:
            break
        time.sleep(10)
    love = shutil.which("love")
    if not love:
        sys.exit("bunnymark_love: could not install LÖVE (apt-get install love)")
    return love


def thread_cpu(pid):
    """{tid: (name, cpu seconds)} of every thread of pid."""
    out = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        out[int(tid)] = (name, (int(fields[11]) + int(fields[12])) / CLK_TCK)
    return out


def vm_hwm_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Lines:
    """Non-blocking line reader over a child's pipe."""

    def __init__(self, stream):
        self.fd = stream.fileno()
        os.set_blocking(self.fd, False)
        self.buf = b""

    def read(self, timeout):
        lines = []
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if ready:
            try:
                chunk = os.read(self.fd, 65536)
            except BlockingIOError:
                chunk = b""
            if chunk:
                self.buf += chunk
                *done, self.buf = self.buf.split(b"\n")
                lines = [d.decode("utf-8", "replace") for d in done]
        return lines


MF_MAIN = """\

# Appended by bench/bunnymark_love.py: Hash mode with a fixed count, the tick
# timed and reported every 15 steps.
$bunnymark_mode = :hash
$bunnymark_count = %(count)d

def tick args
  t0 = Time.now
  mark = $bunnymark
  unless mark
    mark = $bunnymark = Bunnymark.new(:hash, %(count)d)
    mark.start args
  end
  mark.tick args
  t1 = Time.now
  $logic_s = ($logic_s || 0.0) + (t1 - t0)
  $steps = ($steps || 0) + 1
  if $steps %% 15 == 0
    rt = $orb
    puts "stats #{t1.to_i} #{t1.usec} #{$steps} #{($logic_s * 1_000_000).round} #{rt.current_framerate_render} #{rt.current_framerate}"
  end
end
"""


class Bench:
    def __init__(self, moonforge, love, display, baseline=None):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="mf-bunnylove-"))
        self.moonforge = moonforge
        self.love = love
        self.engine_dir = os.path.join(self.root, "engine")
        os.makedirs(self.engine_dir)
        install_engine(moonforge, self.engine_dir)
        self.baseline_dir = None
        if baseline:
            self.baseline_dir = os.path.join(self.root, "baseline")
            os.makedirs(self.baseline_dir)
            install_engine(baseline, self.baseline_dir)
        pixels = bunny_pixel
        self.love_dir = os.path.join(self.root, "love_bunnymark")
        shutil.copytree(os.path.join(HERE, "love_bunnymark"), self.love_dir)
        os.makedirs(os.path.join(self.love_dir, "sprites"))
        write_png(os.path.join(self.love_dir, "sprites", "bunny.png"), 32, 32, pixels)
        self.pixels = pixels
        self.games = {}
        home = os.path.join(self.root, "home")
        os.makedirs(home)
        self.env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=home, XDG_CONFIG_HOME=home,
                        SDL_RENDER_DRIVER="opengl", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null",
                        vblank_mode="0", MOONFORGE_TRACE_STARTUP="1")
        self.env.pop("WAYLAND_DISPLAY", None)

    def game(self, count):
        """A copy of bench/bunnymark that runs Hash mode with count bunnies."""
        path = self.games.get(count)
        if path:
            return path
        path = os.path.join(self.root, "game%d" % count)
        shutil.copytree(os.path.join(HERE, "bunnymark"), path)
        with open(os.path.join(path, "app", "main.rb"), "a") as f:
            f.write(MF_MAIN % {"count": count})
        os.makedirs(os.path.join(path, "sprites"), exist_ok=True)
        write_png(os.path.join(path, "sprites", "bunny.png"), 32, 32, self.pixels)
        self.games[count] = path
        return path

    def spawn(self, engine, count):
        if engine != "love":
            cmd = ["./moonforge", self.game(count), "--set", "renderer.vsync", "false",
                   "--set", "renderer.background_sleep", "0"]
            cwd = self.baseline_dir if engine == "baseline" else self.engine_dir
        else:
            cmd = [self.love, self.love_dir, str(count)]
            cwd = self.root
        t0 = time.monotonic_ns()
        proc = subprocess.Popen(cmd, cwd=cwd, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return proc, t0

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def startup(self, engine):
        """{phase: ms after spawn} up to the first frame that shows the game."""
        proc, t0 = self.spawn(engine, 1000)
        readers = [Lines(proc.stdout), Lines(proc.stderr)]
        phases = {}
        want = "first_game_frame" if engine != "love" else "first_frame"
        deadline = time.monotonic() + TIMEOUT
        try:
            while want not in phases and time.monotonic() < deadline and proc.poll() is None:
                for r in readers:
                    for line in r.read(0.05):
                        m = re.search(r"startup-trace (\w+) (\d+)(?: tick=(-?\d+))?", line)
                        if m:
                            phases[m.group(1)] = ((int(m.group(2)) - t0) / 1e6, m.group(3))
        finally:
            self.stop(proc)
        if want not in phases:
            raise RuntimeError("%s: no first frame within %.0f s" % (engine, TIMEOUT))
        phases["total"] = phases[want]
        return phases

    def measure(self, engine, count, warmup, seconds):
        """Rates, CPU and memory of one engine over a window after warm-up."""
        proc, _ = self.spawn(engine, count)
        readers = [Lines(proc.stdout), Lines(proc.stderr)]
        samples = []    # (t seconds, steps, logic us, frames or render fps, sim fps)
        start = None
        end = None
        deadline = time.monotonic() + TIMEOUT + warmup + seconds
        try:
            while time.monotonic() < deadline:
                if proc.poll() is not None:
                    raise RuntimeError("%s exited with status %s at N=%d" % (engine, proc.returncode, count))
                for r in readers:
                    for line in r.read(0.02):
                        s = self.parse(engine, line)
                        if s:
                            samples.append(s)
                if not samples:
                    continue
                if start is None and samples[-1][0] - samples[0][0] >= warmup:
                    start = (time.monotonic(), thread_cpu(proc.pid), len(samples))
                elif start and time.monotonic() - start[0] >= seconds:
                    end = (time.monotonic(), thread_cpu(proc.pid), len(samples))
                    break
            if not end:
                raise RuntimeError("%s: no figures within the time-out at N=%d" % (engine, count))
            hwm = vm_hwm_kib(proc.pid)
        finally:
            self.stop(proc)
        # The lines that arrived before each /proc snapshot bound the window.
        a, b = samples[start[2] - 1], samples[end[2] - 1]
        span = b[0] - a[0]
        steps = b[1] - a[1]
        if engine != "love":
            window = samples[start[2]:end[2]]
            frames = statistics.mean(s[3] for s in window) * span if window else 0.0
        else:
            frames = b[3] - a[3]
        cpu0, cpu1 = start[1], end[1]
        wall = end[0] - start[0]
        threads = {}
        for tid, (name, c1) in cpu1.items():
            c0 = cpu0.get(tid, (name, 0.0))[1]
            key = "main" if tid == proc.pid else re.sub(r"\d+$", "N", name)
            threads[key] = threads.get(key, 0.0) + (c1 - c0)
        main_cpu = threads.get("main", 0.0) / wall * span   # seconds over the stats window
        logic_s = (b[2] - a[2]) / 1e6
        render_cpu = main_cpu if engine != "love" else max(0.0, main_cpu - logic_s)
        return {
            "fps": frames / span, "sps": steps / span,
            "render_cpu_ms": 1000.0 * render_cpu / frames if frames else float("nan"),
            "logic_ns": 1e9 * logic_s / steps / count if steps and count else float("nan"),
            "cpu_total": 100.0 * sum(threads.values()) / wall,
            "threads": {k: 100.0 * v / wall for k, v in sorted(threads.items(), key=lambda kv: -kv[1])},
            "hwm_mib": hwm / 1024.0,
        }

    @staticmethod
    def parse(engine, line):
        if engine != "love":
            m = re.search(r"stats (\d+) (\d+) (\d+) (\d+) (\d+) (\d+)", line)
            if m:
                v = [int(g) for g in m.groups()]
                return (v[0] + v[1] / 1e6, v[2], v[3], v[4], v[5])
        else:
            m = re.match(r"stats (\d+) (\d+) (\d+) (\d+)", line)
            if m:
                v = [int(g) for g in m.groups()]
                return (v[0] / 1e9, v[2], v[3] / 1000.0, v[1], 0)
        return None

    def holds(self, engine, count, warmup, seconds):
        r = self.measure(engine, count, warmup, seconds)
        return r["fps"] >= HOLD and r["sps"] >= HOLD

    def largest(self, engine, warmup, seconds):
        """Doubling from 1,000, then bisection to within 5%."""
        lo, hi = 0, 1000
        while self.holds(engine, hi, warmup, seconds):
            lo, hi = hi, hi * 2
            if hi > 512000:
                return lo
        while hi - lo > max(100, lo // 20):
            mid = (lo + hi) // 2 // 100 * 100
            if self.holds(engine, mid, warmup, seconds):
                lo = mid
            else:
                hi = mid
        return lo

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def ratio(a, b):
    return a / b if b else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("moonforge", nargs="?", default=os.path.join(REPO, "build", "moonforge"))
    parser.add_argument("--counts", default="1000,5000,10000,20000,30000", help="N of the fixed cases (empty: none)")
    parser.add_argument("--seconds", type=float, default=4.0, help="measured window per case")
    parser.add_argument("--warmup", type=float, default=2.0, help="seconds of the game's clock before the window")
    parser.add_argument("--startup-runs", type=int, default=7)
    parser.add_argument("--no-search", action="store_true", help="skip the largest-N search")
    parser.add_argument("--baseline", help="another moonforge build measured at the same N, for before/after ratios")
    args = parser.parse_args()
    counts = [int(c) for c in args.counts.split(",") if c]

    love = ensure_love()
    xvfb, display = start_xvfb()
    if not xvfb:
        sys.exit("bunnymark_love: Xvfb is needed (scripts/deps.sh installs it)")
    bench = Bench(os.path.abspath(args.moonforge), love, display,
                  os.path.abspath(args.baseline) if args.baseline else None)
    names = {"moonforge": "moonforge", "love": "LÖVE", "baseline": "baseline"}
    engines = ("moonforge", "love")
    try:
        with open("/proc/loadavg") as f:
            print("== bunnymark: moonforge against %s, OpenGL renderer under Xvfb %s, vsync off ==" %
                  (subprocess.run([love, "--version"], capture_output=True, text=True).stdout.strip(), display))
            print("load average before: %s" % " ".join(f.read().split()[:3]))
        print("engines alternate; ratio = moonforge / LÖVE (for fps: above 1 is better; for costs: below 1)")

        print("\nStart-up to the first frame that shows the game (N = 1,000), median of %d runs:" % args.startup_runs)
        runs = {e: [] for e in engines}
        for i in range(args.startup_runs):
            for e in (engines if i % 2 == 0 else engines[::-1]):
                runs[e].append(bench.startup(e))
        med = {e: statistics.median(r["total"][0] for r in runs[e]) for e in engines}
        phases = [p for p in runs["moonforge"][0] if p not in ("total", "first_game_frame")]
        phases.sort(key=lambda p: runs["moonforge"][0][p][0])
        print("  moonforge phases (ms after spawn, median): " +
              ", ".join("%s %.1f" % (p, statistics.median(r[p][0] for r in runs["moonforge"] if p in r))
                        for p in phases))
        ticks = sorted({r["first_game_frame"][1] for r in runs["moonforge"]})
        print("  moonforge first game frame shows global tick %s" % ", ".join(str(t) for t in ticks))
        print("  %-10s %8.1f ms" % ("moonforge", med["moonforge"]))
        print("  %-10s %8.1f ms" % ("LÖVE", med["love"]))
        print("  ratio %.2f (goal: below 1.00)" % ratio(med["moonforge"], med["love"]))

        # No bunnies: a game whose picture does not change. The start-up
        # notice fades out over the first 5 seconds, so the window starts later.
        print("\nIdle game (N = 0, window of %.0f s from 6 s on), CPU of all threads in percent of one core:" %
              args.seconds)
        idle = {}
        for e in engines:
            idle[e] = r = bench.measure(e, 0, max(args.warmup, 6.0), args.seconds)
            print("  %-10s %5.1f frames/s %6.1f%%  %s" % (
                names[e], r["fps"], r["cpu_total"],
                ", ".join("%s %.1f" % kv for kv in list(r["threads"].items())[:4])))
        print("  ratio %.2f (goal: at most 1.00 at the same frame rate)" %
              ratio(idle["moonforge"]["cpu_total"], idle["love"]["cpu_total"]))

        print("\nPer N (window of %.0f s after %.0f s of warm-up):" % (args.seconds, args.warmup))
        print("%-10s %7s %8s %8s %12s %11s %9s %9s  %s" % ("engine", "N", "frames/s", "steps/s", "render cpu",
                                                            "logic/bunny", "cpu %", "peak MiB", "threads (% of a core)"))
        results = {}
        table = engines + ("baseline",) if args.baseline else engines
        for i, n in enumerate(counts):
            for e in (table if i % 2 == 0 else table[::-1]):
                results[(e, n)] = r = bench.measure(e, n, args.warmup, args.seconds)
            for e in table:
                r = results[(e, n)]
                print("%-10s %7d %8.1f %8.1f %9.3f ms %8.1f ns %9.0f %9.1f  %s" % (
                    names[e], n, r["fps"], r["sps"], r["render_cpu_ms"],
                    r["logic_ns"], r["cpu_total"], r["hwm_mib"],
                    ", ".join("%s %.0f" % kv for kv in list(r["threads"].items())[:5])))
            m, l = results[("moonforge", n)], results[("love", n)]
            print("%-10s %7d %8.2f %8.2f %12.2f %11.2f %9.2f %9.2f" % (
                "ratio", n, ratio(m["fps"], l["fps"]), ratio(m["sps"], l["sps"]),
                ratio(m["render_cpu_ms"], l["render_cpu_ms"]), ratio(m["logic_ns"], l["logic_ns"]),
                ratio(m["cpu_total"], l["cpu_total"]), ratio(m["hwm_mib"], l["hwm_mib"])))
            if args.baseline:
                o = results[("baseline", n)]
                print("%-10s %7d %8.2f %8.2f %12.2f %11.2f %9.2f %9.2f" % (
                    "/baseline", n, ratio(m["fps"], o["fps"]), ratio(m["sps"], o["sps"]),
                    ratio(m["render_cpu_ms"], o["render_cpu_ms"]), ratio(m["logic_ns"], o["logic_ns"]),
                    ratio(m["cpu_total"], o["cpu_total"]), ratio(m["hwm_mib"], o["hwm_mib"])))
        print("  render cpu: CPU of the thread that draws, per frame drawn (LÖVE's main thread less its update);")
        print("  logic/bunny: the Ruby tick against love.update, wall time per bunny and step")
        if args.baseline:
            print("  /baseline: this build against the baseline build in the same run")
            if 10000 in counts:
                m, o = results[("moonforge", 10000)], results[("baseline", 10000)]
                print("  goal: render-thread CPU per frame at 10,000 at most a third of the baseline's: ratio %.2f"
                      " (goal: at most 0.33)" % ratio(m["render_cpu_ms"], o["render_cpu_ms"]))
            big = [n for n in counts if n >= 10000]
            if big:
                print("  goal: logic per bunny at most half of the baseline's: %s (goal: at most 0.50)" % ", ".join(
                    "%.2f at %d" % (ratio(results[("moonforge", n)]["logic_ns"], results[("baseline", n)]["logic_ns"]), n)
                    for n in big))
        if 10000 in counts:
            m, l = results[("moonforge", 10000)], results[("love", 10000)]
            print("  goal: frames/s at 10,000 at least LÖVE's: ratio %.2f (goal: at least 1.00)" %
                  ratio(m["fps"], l["fps"]))
        if 20000 in counts:
            m, l = results[("moonforge", 20000)], results[("love", 20000)]
            print("  goal: frames/s at 20,000 at least LÖVE's: ratio %.2f (goal: at least 1.00)" %
                  ratio(m["fps"], l["fps"]))
        if counts:
            # The simulation runs on its own thread, at 60 steps a second
            # whatever the frame rate; LÖVE steps once a frame.
            holding = [n for n in counts if results[("moonforge", n)]["sps"] >= HOLD]
            print("  goal: largest N of these at 60 simulation steps/s at least 30,000: %s (goal ratio %.2f)" %
                  (max(holding) if holding else "none", 30000.0 / max(holding) if holding else float("inf")))
            peak_m = max(results[("moonforge", n)]["hwm_mib"] for n in counts)
            peak_l = max(results[("love", n)]["hwm_mib"] for n in counts)
            print("  goal: peak memory no more than LÖVE's: %.1f MiB against %.1f MiB, ratio %.2f (goal: at most 1.00)" %
                  (peak_m, peak_l, ratio(peak_m, peak_l)))

        if not args.no_search:
            print("\nLargest N holding %.0f frames and %.0f steps a second:" % (HOLD, HOLD))
            largest = {}
            for e in engines:
                largest[e] = bench.largest(e, args.warmup, args.seconds)
                print("  %-10s %7d" % (names[e], largest[e]))
            print("  ratio %.2f" % ratio(largest["moonforge"], largest["love"]))
        with open("/proc/loadavg") as f:
            print("\nload average after: %s" % " ".join(f.read().split()[:3]))
    finally:
        bench.cleanup()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
