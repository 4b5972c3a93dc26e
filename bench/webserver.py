#!/usr/bin/env python3
"""Development web server under load: requests per second and latency
percentiles for 20 concurrent clients (ApacheBench) on a game route and on
the remote eval route, with the game's step-to-step time measured alongside
by the game itself.

    python3 bench/webserver.py [path/to/moonforge] [--requests 3000] [--concurrency 20]
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_run import install_engine  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

# /hello is the game's own route; /steps answers the intervals between
# consecutive game ticks (ms) since the last call and starts a new series.
GAME = r'''
def tick args
  now = Time.now.to_f
  $steps ||= []
  $steps << ((now - $last_tick) * 1000.0).round(3) if $last_tick
  $last_tick = now
  args.inputs.http_requests.each do |req|
    case req.uri
    when "/hello"
      req.respond(200, "hello", { "Content-Type" => "text/plain" })
    when "/steps"
      req.respond(200, "[" + $steps.join(",") + "]", { "Content-Type" => "application/json" })
      $steps = []
    end
  end
end
'''

GOALS = {"rps": 1000.0, "p99_ms": 50.0, "max_step_ms": 20.0}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(("GET %s HTTP/1.0\r\n\r\n" % path).encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return data.partition(b"\r\n\r\n")[2]


def wait_ready(proc, port, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.exit("moonforge exited early with status %r" % proc.returncode)
        try:
            get(port, "/hello")
            return
        except OSError:
            time.sleep(0.1)
    sys.exit("web server never answered")


def ab(port, path, n, c, post=None):
    cmd = ["ab", "-q", "-n", str(n), "-c", str(c), "-s", "30"]
    if post:
        cmd += ["-p", post, "-T", "application/json"]
    cmd.append("http://127.0.0.1:%d%s" % (port, path))
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600).stdout.decode()

    def field(pattern, cast=float):
        m = re.search(pattern, out, re.M)
        return cast(m.group(1)) if m else None

    return {
        "rps": field(r"^Requests per second:\s+([\d.]+)"),
        "complete": field(r"^Complete requests:\s+(\d+)", int),
        "failed": field(r"^Failed requests:\s+(\d+)", int),
        "non2xx": field(r"^Non-2xx responses:\s+(\d+)", int) or 0,
        "p50": field(r"^\s+50%\s+(\d+)"),
        "p90": field(r"^\s+90%\s+(\d+)"),
        "p99": field(r"^\s+99%\s+(\d+)"),
        "max": field(r"^\s+100%\s+(\d+)"),
        "raw": out,
    }


def percentile(values, p):
    if not values:
        return 0.0
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100.0))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe", nargs="?", default=os.path.join(SOURCE, "build", "moonforge"))
    parser.add_argument("--requests", type=int, default=3000)
    parser.add_argument("--concurrency", type=int, default=20)
    opts = parser.parse_args()
    if not shutil.which("ab"):
        sys.exit("ab (apache2-utils) is needed")

    root = tempfile.mkdtemp(prefix="mf-bench-web-")
    proc = None
    try:
        engine = os.path.join(root, "engine")
        os.makedirs(os.path.join(engine, "game", "app"))
        os.makedirs(os.path.join(engine, "game", "metadata"))
        install_engine(opts.exe, engine)
        shutil.copy2(os.path.join(SOURCE, "tests", "fixtures", "basic", "metadata", "game_metadata.txt"),
                     os.path.join(engine, "game", "metadata"))
        port = free_port()
        with open(os.path.join(engine, "game", "app", "main.rb"), "w") as f:
            f.write(GAME)
        with open(os.path.join(engine, "game", "metadata", "cvars.txt"), "w") as f:
            f.write("webserver.enabled=true\nwebserver.port=%d\nlog.level=info\n" % port)
        post = os.path.join(root, "eval.json")
        with open(post, "w") as f:
            json.dump({"code": "1+1"}, f)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                   HOME=root, XDG_DATA_HOME=root)
        env.pop("DISPLAY", None)
        proc = subprocess.Popen(["./moonforge", "game"], cwd=engine, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_ready(proc, port)
        get(port, "/steps")
        time.sleep(3.0)
        idle_steps = json.loads(get(port, "/steps"))

        print("Development web server: %d requests, %d concurrent clients (ab), dummy video" %
              (opts.requests, opts.concurrency))
        print("idle: game step interval p99 %.2f ms, max %.2f ms, over 20 ms: %d of %d steps" %
              (percentile(idle_steps, 99), max(idle_steps or [0]), sum(1 for x in idle_steps if x > 20),
               len(idle_steps)))
        for name, path, body in (("game route GET /hello", "/hello", None),
                                 ("remote eval POST /forge/eval/", "/forge/eval/", post)):
            get(port, "/steps")
            r = ab(port, path, opts.requests, opts.concurrency, body)
            steps = json.loads(get(port, "/steps"))
            if r["rps"] is None:
                print(r["raw"])
                sys.exit("ab failed")
            max_step = max(steps or [0])
            print("%s:" % name)
            print("  requests/s        %8.0f   goal >= %.0f   ratio %.2f" %
                  (r["rps"], GOALS["rps"], r["rps"] / GOALS["rps"]))
            print("  latency ms        p50 %g  p90 %g  p99 %g  max %g   p99 goal <= %.0f   ratio %.2f" %
                  (r["p50"], r["p90"], r["p99"], r["max"], GOALS["p99_ms"], r["p99"] / GOALS["p99_ms"]))
            print("  failed            %d of %d (non-2xx %d)   goal 0" % (r["failed"], r["complete"], r["non2xx"]))
            print("  game step ms      p50 %.2f  p99 %.2f  max %.2f, over 20 ms: %d of %d steps   "
                  "max goal <= %.0f   ratio %.2f" %
                  (percentile(steps, 50), percentile(steps, 99), max_step, sum(1 for x in steps if x > 20),
                   len(steps), GOALS["max_step_ms"], max_step / GOALS["max_step_ms"]))
        print("(game step = time between two consecutive game ticks as the game measures it; "
              "60 steps/s is 16.67 ms)")
    finally:
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
