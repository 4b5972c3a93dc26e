#!/usr/bin/env python3
"""Side-by-side bunnymark: the moonforge engine against LÖVE 11.4.

Runs the same bunnymark (N bunnies with gravity inside 1280x720, a 32x32
sprite each, moved every step; bench/bunnymark in its Hash mode and
bench/love_bunnymark) in both engines one after the other, inside one
private Xvfb server, on the OpenGL renderer (Mesa llvmpipe here) with vsync
off, and prints both engines' figures and their ratios:

  - frames drawn and game updates per second at each N (both engines
    update on a 60 Hz schedule, back to back when behind, and draw what
    they can: frames are compared with frames, updates with updates),
  - whole-process CPU per frame (every thread, llvmpipe's rasterisers
    included) and the drawing thread's own CPU per frame,
  - game logic per bunny (the Ruby tick against LÖVE's love.update),
  - start-up to the first frame that shows the game (median of several runs),
  - peak memory (VmHWM),
  - the workloads: Arrays and AttrSprite objects against Hashes, 2,000
    labels whose text changes every frame, 10,000 bunnies cycling through
    64 textures, 5,000 bunnies redrawn into a render target every frame and
    drawn scaled, and 10,000 bunnies beside two competing busy processes,
  - with --priorities, the engine's frames and updates under other thread
    priorities and scheduling policies (set from outside on its threads).

    python3 bench/bunnymark_love.py [path/to/moonforge] [--counts 1000,5000,10000,20000,30000]
        [--seconds 4] [--warmup 2] [--startup-runs 7] [--no-search] [--baseline path/to/older/moonforge]
        [--workloads hash,array,object,labels,textures,target,load] [--priorities] [--only SECTIONS]

With --baseline, another build of the engine (an older one, kept for
comparison) runs the same cases in the same run, and the table adds its rows
and the ratios this build / baseline.

The machine is shared: the engines alternate (which one goes first flips
with every case) and every ratio comes from this one run. LÖVE is installed
with apt-get when it is missing (as root); without it the script says so and
stops. This compares builds and engines; it is not a test.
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
BUSY = 2             # competing busy processes of the "load" workload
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
        sys.exit("bunnymark_love: LÖVE is not installed and could not be installed with "
                 "`apt-get install love` (run as root, or install it first): no comparison was made")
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


def thread_names(pid):
    """{tid: name} of every thread of pid."""
    return {tid: name for tid, (name, _) in thread_cpu(pid).items()}


def start_busy(n):
    """n busy processes, each in its own session (its own scheduling autogroup, as
    another application has), standing for a browser and a compiler."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"], start_new_session=True)
            for _ in range(n)]


def stop_busy(procs):
    for p in procs:
        p.terminate()
    for p in procs:
        p.wait()


# Thread priorities set from outside on a running engine, by thread:
# "simulation", "main" (the render thread), "llvmpipe" (the rasterisers) and
# "others"; a value is a nice level, or ("rr"|"fifo", priority). "group" sets
# the nice level of the process's scheduling autogroup. "engine" leaves what
# the engine set itself.
PRIORITY_CONFIGS = {
    "engine": {},
    "all-0": {"simulation": 0, "main": 0, "llvmpipe": 0},
    "sim-20": {"simulation": -20, "main": 0, "llvmpipe": 0},
    "sim-5": {"simulation": -5, "main": 0, "llvmpipe": 0},
    "all-10": {"simulation": -10, "main": -10, "llvmpipe": -10},
    "sim-10/draw-5": {"simulation": -10, "main": -5, "llvmpipe": -5},
    "sim-rr": {"simulation": ("rr", 1), "main": 0, "llvmpipe": 0},
    "group-10": {"group": -10},
}


def apply_priorities(pid, config):
    """Sets config (a PRIORITY_CONFIGS entry) on pid's threads; answers what failed."""
    failed = []
    for tid, name in thread_names(pid).items():
        key = "main" if tid == pid else "simulation" if name == "simulation" else \
            "llvmpipe" if name.startswith("llvmpipe") else "others"
        if key not in config:
            continue
        value = config[key]
        try:
            if isinstance(value, tuple):
                policy = os.SCHED_RR if value[0] == "rr" else os.SCHED_FIFO
                os.sched_setscheduler(tid, policy, os.sched_param(value[1]))
            else:
                os.sched_setscheduler(tid, os.SCHED_OTHER, os.sched_param(0))
                os.setpriority(os.PRIO_PROCESS, tid, value)
        except OSError as e:
            failed.append("%s: %s" % (key, e.strerror))
    if "group" in config:
        try:
            with open("/proc/%d/autogroup" % pid, "w") as f:
                f.write("%d" % config["group"])
        except OSError as e:
            failed.append("group: %s" % e.strerror)
    return failed


def status_kib(pid, key):
    """A memory figure of /proc/<pid>/status ("VmHWM", "VmRSS") in KiB, 0 once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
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

# Appended by bench/bunnymark_love.py: a fixed workload and count, the tick
# timed and reported every 15 steps.
$bunnymark_mode = :%(mode)s
$bunnymark_count = %(count)d
BENCH_WORKLOAD = :%(workload)s
BENCH_COUNT = %(count)d
BENCH_TEXTURES = Array.new(64) { |k| "sprites/bunny#{k}.png" }

def bench_labels args
  labels = args.outputs.labels
  t = Kernel.tick_count
  i = 0
  while i < BENCH_COUNT
    labels << { x: (i %% 40) * 32, y: 720 - (i.idiv 40) * 14, text: ((i + t) %% 1000).to_s, size_px: 14 }
    i += 1
  end
end

def bench_bunnies args
  mark = $bunnymark
  unless mark
    mark = $bunnymark = Bunnymark.new($bunnymark_mode, BENCH_COUNT)
    mark.start args
  end
  case BENCH_WORKLOAD
  when :textures
    t = Kernel.tick_count
    paths = BENCH_TEXTURES
    mark.instance_variable_get(:@bunnies).each_with_index { |b, i| b[:path] = paths[(i + t) %% 64] }
    mark.tick args
  when :target
    field = args.outputs[:field]
    field.w = 1280
    field.h = 720
    mark.move_hashes field.sprites
    args.outputs.sprites << { x: 160, y: 90, w: 960, h: 540, path: :field }
  else
    mark.tick args
  end
end

def tick args
  t0 = Time.now
  if BENCH_WORKLOAD == :labels
    bench_labels args
  else
    bench_bunnies args
  end
  t1 = Time.now
  $logic_s = ($logic_s || 0.0) + (t1 - t0)
  $steps = ($steps || 0) + 1
  if $steps %% 15 == 0
    rt = $orb
    puts "stats #{t1.to_i} #{t1.usec} #{$steps} #{($logic_s * 1_000_000).round} #{rt.current_framerate_render} #{rt.current_framerate}"
  end
end
"""

# Workload: (moonforge Bunnymark mode or workload, LÖVE mode, default N, busy processes)
WORKLOADS = {
    "hash": ("hash", "hash", 10000, 0),
    "array": ("array", "hash", 10000, 0),
    "object": ("object", "hash", 10000, 0),
    "labels": ("labels", "labels", 2000, 0),
    "textures": ("textures", "textures", 10000, 0),
    "target": ("target", "target", 5000, 0),
    "load": ("hash", "hash", 10000, BUSY),
}


def tinted_bunny(k):
    """The bunny with its body tinted by k (64 textures that look alike)."""
    def pixel(x, y):
        r, g, b, a = bunny_pixel(x, y)
        return ((r + 4 * k) % 256, (g + 7 * k) % 256, (b + 11 * k) % 256, a)
    return pixel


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
        shutil.copy2(os.path.join(self.engine_dir, "font.ttf"), os.path.join(self.love_dir, "font.ttf"))
        self.textures = os.path.join(self.root, "textures")
        os.makedirs(self.textures)
        for k in range(64):
            write_png(os.path.join(self.textures, "bunny%d.png" % k), 32, 32, tinted_bunny(k))
            shutil.copy2(os.path.join(self.textures, "bunny%d.png" % k), os.path.join(self.love_dir, "sprites"))
        self.pixels = pixels
        self.games = {}
        home = os.path.join(self.root, "home")
        os.makedirs(home)
        self.env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=home, XDG_CONFIG_HOME=home,
                        SDL_RENDER_DRIVER="opengl", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null",
                        vblank_mode="0", MOONFORGE_TRACE_STARTUP="1")
        self.env.pop("WAYLAND_DISPLAY", None)

    def game(self, count, workload="hash"):
        """A copy of bench/bunnymark that runs one workload with count bunnies (or labels)."""
        key = (count, workload)
        path = self.games.get(key)
        if path:
            return path
        path = os.path.join(self.root, "game%d_%s" % (count, workload))
        shutil.copytree(os.path.join(HERE, "bunnymark"), path)
        mode = WORKLOADS[workload][0] if workload in ("array", "object") else "hash"
        with open(os.path.join(path, "app", "main.rb"), "a") as f:
            f.write(MF_MAIN % {"count": count, "mode": mode, "workload": workload})
        os.makedirs(os.path.join(path, "sprites"), exist_ok=True)
        write_png(os.path.join(path, "sprites", "bunny.png"), 32, 32, self.pixels)
        if workload == "textures":
            for k in range(64):
                shutil.copy2(os.path.join(self.textures, "bunny%d.png" % k), os.path.join(path, "sprites"))
        self.games[key] = path
        return path

    def spawn(self, engine, count, workload="hash"):
        """Starts an engine in a session of its own (its own scheduling autogroup)."""
        if engine != "love":
            cmd = ["./moonforge", self.game(count, workload), "--set", "renderer.vsync", "false",
                   "--set", "renderer.background_sleep", "0"]
            cwd = self.baseline_dir if engine == "baseline" else self.engine_dir
        else:
            cmd = [self.love, self.love_dir, str(count), WORKLOADS[workload][1]]
            cwd = self.root
        t0 = time.monotonic_ns()
        proc = subprocess.Popen(cmd, cwd=cwd, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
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

    def measure(self, engine, count, warmup, seconds, workload="hash", busy=0, priorities=None):
        """Rates, CPU and memory of one engine over a window after warm-up, with busy
        competing processes and priorities (a PRIORITY_CONFIGS entry) set once it runs."""
        competing = start_busy(busy)
        proc, _ = self.spawn(engine, count, workload)
        readers = [Lines(proc.stdout), Lines(proc.stderr)]
        samples = []    # (t seconds, steps, logic us, frames or render fps, sim fps)
        start = None
        end = None
        failed = []
        deadline = time.monotonic() + TIMEOUT + warmup + seconds
        try:
            while time.monotonic() < deadline:
                if proc.poll() is not None:
                    raise RuntimeError("%s exited with status %s at N=%d" % (engine, proc.returncode, count))
                for r in readers:
                    for line in r.read(0.02):
                        s = self.parse(engine, line)
                        if s:
                            if not samples and priorities:
                                # Every thread exists once the game runs.
                                failed = apply_priorities(proc.pid, priorities)
                            samples.append(s)
                if not samples:
                    continue
                if start is None and samples[-1][0] - samples[0][0] >= warmup:
                    start = (time.monotonic(), thread_cpu(proc.pid), len(samples), status_kib(proc.pid, "VmRSS"))
                elif start and time.monotonic() - start[0] >= seconds:
                    end = (time.monotonic(), thread_cpu(proc.pid), len(samples), status_kib(proc.pid, "VmRSS"))
                    break
            if not end:
                raise RuntimeError("%s: no figures within the time-out at N=%d" % (engine, count))
            hwm = status_kib(proc.pid, "VmHWM")
        finally:
            self.stop(proc)
            stop_busy(competing)
        # The lines that arrived before each /proc snapshot bound the window.
        a, b = samples[start[2] - 1], samples[end[2] - 1]
        span = b[0] - a[0]
        if span <= 0:
            raise RuntimeError("%s: fewer than two figures in the window at N=%d (the machine is too busy;"
                               " try a longer --seconds)" % (engine, count))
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
        all_cpu = sum(threads.values()) / wall * span
        logic_s = (b[2] - a[2]) / 1e6
        render_cpu = main_cpu if engine != "love" else max(0.0, main_cpu - logic_s)
        return {
            "fps": frames / span, "ups": steps / span,
            "cpu_frame_ms": 1000.0 * all_cpu / frames if frames else float("nan"),
            "render_cpu_ms": 1000.0 * render_cpu / frames if frames else float("nan"),
            "logic_ns": 1e9 * logic_s / steps / count if steps and count else float("nan"),
            "logic_ms": 1000.0 * logic_s / steps if steps else float("nan"),
            "cpu_total": 100.0 * sum(threads.values()) / wall,
            "threads": {k: 100.0 * v / wall for k, v in sorted(threads.items(), key=lambda kv: -kv[1])},
            "hwm_mib": hwm / 1024.0,
            "rss_growth_mib": (end[3] - start[3]) / 1024.0,
            "failed": failed,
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
        return r["fps"] >= HOLD and r["ups"] >= HOLD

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


ROW = "%-10s %7s %8s %9s %10s %12s %11s %7s %9s  %s"
HEAD = ("engine", "N", "frames/s", "updates/s", "cpu/frame", "draw thread", "logic", "cpu %", "peak MiB",
        "threads (% of a core)")


def row(name, n, r, per="bunny"):
    logic = ("%.1f ns" % r["logic_ns"]) if per == "bunny" else ("%.2f ms" % r["logic_ms"])
    return ROW % (name, n, "%.1f" % r["fps"], "%.1f" % r["ups"], "%.2f ms" % r["cpu_frame_ms"],
                  "%.2f ms" % r["render_cpu_ms"], logic, "%.0f" % r["cpu_total"], "%.1f" % r["hwm_mib"],
                  ", ".join("%s %.0f" % kv for kv in list(r["threads"].items())[:5]))


def ratio_row(name, n, m, o):
    return ROW % (name, n, "%.2f" % ratio(m["fps"], o["fps"]), "%.2f" % ratio(m["ups"], o["ups"]),
                  "%.2f" % ratio(m["cpu_frame_ms"], o["cpu_frame_ms"]),
                  "%.2f" % ratio(m["render_cpu_ms"], o["render_cpu_ms"]),
                  "%.2f" % ratio(m["logic_ns"], o["logic_ns"]), "%.2f" % ratio(m["cpu_total"], o["cpu_total"]),
                  "%.2f" % ratio(m["hwm_mib"], o["hwm_mib"]), "")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("moonforge", nargs="?", default=os.path.join(REPO, "build", "moonforge"))
    parser.add_argument("--counts", default="1000,5000,10000,20000,30000", help="N of the fixed cases (empty: none)")
    parser.add_argument("--seconds", type=float, default=4.0, help="measured window per case")
    parser.add_argument("--warmup", type=float, default=2.0, help="seconds of the game's clock before the window")
    parser.add_argument("--startup-runs", type=int, default=7)
    parser.add_argument("--no-search", action="store_true", help="skip the largest-N search")
    parser.add_argument("--baseline", help="another moonforge build measured at the same N, for before/after ratios")
    parser.add_argument("--workloads", default=",".join(WORKLOADS),
                        help="workload rows, each name or name:N (empty: none); names: " + ", ".join(WORKLOADS))
    parser.add_argument("--target-seconds", type=float, default=0.0,
                        help="a longer window for the render-target workload (memory growth over it)")
    parser.add_argument("--priorities", nargs="?", const=",".join(PRIORITY_CONFIGS), default="",
                        help="measure the engine under these thread priority configurations (default: all): "
                             + ", ".join(PRIORITY_CONFIGS))
    parser.add_argument("--priority-counts", default="20000,40000,load:10000",
                        help="cases of the priority table: N quiet, or load:N beside the busy processes")
    parser.add_argument("--only", default="startup,idle,counts,workloads,priorities,search",
                        help="sections to run")
    args = parser.parse_args()
    counts = [int(c) for c in args.counts.split(",") if c]
    sections = set(args.only.split(","))
    if args.no_search:
        sections.discard("search")
    workloads = []
    for w in (w for w in args.workloads.split(",") if w):
        name, _, n = w.partition(":")
        if name not in WORKLOADS:
            sys.exit("bunnymark_love: unknown workload %r (known: %s)" % (name, ", ".join(WORKLOADS)))
        workloads.append((name, int(n) if n else WORKLOADS[name][2]))
    configs = [c for c in args.priorities.split(",") if c]
    for c in configs:
        if c not in PRIORITY_CONFIGS:
            sys.exit("bunnymark_love: unknown priority configuration %r (known: %s)" %
                     (c, ", ".join(PRIORITY_CONFIGS)))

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
        print("engines alternate; ratio = moonforge / LÖVE (for rates: above 1 is better; for costs: below 1)")
        print("both engines update on a 60 Hz schedule (back to back when behind) and draw once after;")
        print("cpu/frame: every thread of the process (llvmpipe's rasterisers included) per frame drawn")

        if "startup" in sections:
            print("\nStart-up to the first frame that shows the game (N = 1,000), median of %d runs:" %
                  args.startup_runs)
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

        if "idle" in sections:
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

        results = {}
        if "counts" in sections and counts:
            print("\nPer N (window of %.0f s after %.0f s of warm-up):" % (args.seconds, args.warmup))
            print(ROW % HEAD)
            table = engines + ("baseline",) if args.baseline else engines
            for i, n in enumerate(counts):
                for e in (table if i % 2 == 0 else table[::-1]):
                    results[(e, n)] = bench.measure(e, n, args.warmup, args.seconds)
                for e in table:
                    print(row(names[e], n, results[(e, n)]))
                print(ratio_row("ratio", n, results[("moonforge", n)], results[("love", n)]))
                if args.baseline:
                    print(ratio_row("/baseline", n, results[("moonforge", n)], results[("baseline", n)]))
            print("  draw thread: CPU of the thread that issues the draw calls per frame (LÖVE: its main")
            print("  thread less love.update); logic: the Ruby tick against love.update per bunny and update")
            for n in (10000, 20000, 40000):
                if n in counts:
                    print("  goal: frames/s at %d at least LÖVE's: ratio %.2f (goal: at least 1.00)" %
                          (n, ratio(results[("moonforge", n)]["fps"], results[("love", n)]["fps"])))
            holding = [n for n in counts if results[("moonforge", n)]["ups"] >= HOLD]
            print("  largest N of these at 60 updates/s: moonforge %s, LÖVE %s" % (
                max(holding) if holding else "none",
                max([n for n in counts if results[("love", n)]["ups"] >= HOLD] or ["none"])))
            peak_m = max(results[("moonforge", n)]["hwm_mib"] for n in counts)
            peak_l = max(results[("love", n)]["hwm_mib"] for n in counts)
            print("  goal: peak memory no more than LÖVE's: %.1f MiB against %.1f MiB, ratio %.2f (goal: at most 1.00)" %
                  (peak_m, peak_l, ratio(peak_m, peak_l)))

        if "workloads" in sections and workloads:
            print("\nWorkloads (window of %.0f s after %.0f s of warm-up; LÖVE runs its Hash bunnymark for"
                  " the Array and object rows; load: %d busy processes of their own):" %
                  (args.seconds, args.warmup, BUSY))
            print(ROW % HEAD)
            wres = {}
            table = engines + ("baseline",) if args.baseline else engines
            for i, (w, n) in enumerate(workloads):
                busy = WORKLOADS[w][3]
                seconds = args.target_seconds if w == "target" and args.target_seconds else args.seconds
                for e in (table if i % 2 == 0 else table[::-1]):
                    wres[(e, w)] = bench.measure(e, n, args.warmup, seconds, w, busy)
                per = "tick" if w == "labels" else "bunny"
                for e in table:
                    print(row("%s %s" % (names[e][:4], w), n, wres[(e, w)], per))
                print(ratio_row("ratio", n, wres[("moonforge", w)], wres[("love", w)]))
                if args.baseline:
                    print(ratio_row("/baseline", n, wres[("moonforge", w)], wres[("baseline", w)]))
                if w == "target":
                    print("  memory growth over the window: moonforge %+.1f MiB, LÖVE %+.1f MiB" %
                          (wres[("moonforge", w)]["rss_growth_mib"], wres[("love", w)]["rss_growth_mib"]))
            got = dict(workloads)
            if "hash" in got:
                h = wres[("moonforge", "hash")]
                for w in ("array", "object"):
                    if w in got and got[w] == got["hash"]:
                        print("  goal: %s simulation cost a tick at most 1.5 times the Hash bunnies': %.2f ms against"
                              " %.2f ms, ratio %.2f" % (w, wres[("moonforge", w)]["logic_ms"], h["logic_ms"],
                                                        ratio(wres[("moonforge", w)]["logic_ms"], h["logic_ms"])))
                if "load" in got and got["load"] == got["hash"]:
                    quiet = ratio(h["fps"], wres[("love", "hash")]["fps"])
                    loaded = ratio(wres[("moonforge", "load")]["fps"], wres[("love", "load")]["fps"])
                    print("  goal: frames ratio under load at least 0.9 of the quiet one: %.2f against %.2f, %.2f;"
                          " updates/s under load %.1f (goal: 60)" %
                          (loaded, quiet, ratio(loaded, quiet), wres[("moonforge", "load")]["ups"]))
            for w in ("labels", "target"):
                if w in got:
                    m, l = wres[("moonforge", w)], wres[("love", w)]
                    print("  goal: %s frames at least LÖVE's: ratio %.2f; peak memory %.2f of LÖVE's" %
                          (w, ratio(m["fps"], l["fps"]), ratio(m["hwm_mib"], l["hwm_mib"])))

        if "priorities" in sections and configs:
            cases = []
            for c in args.priority_counts.split(","):
                loaded, _, n = c.rpartition(":")
                cases.append((int(n), BUSY if loaded == "load" else 0))
            print("\nThread priorities (moonforge only, set from outside once the game runs; configurations"
                  " alternate):")
            for name in configs:
                print("  %-14s %s" % (name, PRIORITY_CONFIGS[name] or "as the engine sets them"))
            print("%-14s %7s %5s %8s %9s %10s %7s  %s" % ("config", "N", "busy", "frames/s", "updates/s",
                                                         "cpu/frame", "cpu %", "threads"))
            for i, (n, busy) in enumerate(cases):
                order = configs if i % 2 == 0 else configs[::-1]
                pres = {}
                for c in order:
                    pres[c] = bench.measure("moonforge", n, args.warmup, args.seconds, "hash", busy,
                                            PRIORITY_CONFIGS[c])
                for c in configs:
                    r = pres[c]
                    print("%-14s %7d %5d %8.1f %9.1f %7.2f ms %7.0f  %s%s" % (
                        c, n, busy, r["fps"], r["ups"], r["cpu_frame_ms"], r["cpu_total"],
                        ", ".join("%s %.0f" % kv for kv in list(r["threads"].items())[:4]),
                        ("  (failed: %s)" % "; ".join(r["failed"])) if r["failed"] else ""))

        if "search" in sections:
            print("\nLargest N holding %.0f frames and %.0f updates a second:" % (HOLD, HOLD))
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
