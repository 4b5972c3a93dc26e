#!/usr/bin/env python3
"""What hostile or broken peers cost a running game, each against an idle
run measured in the same invocation.

Usage: python3 bench/hostile_peers.py [path/to/moonforge] [--seconds 15]

1. Endless changes list: the engine runs as a remote hot-reload device of a
   local Python server whose changes list and source file never end; the
   peak resident memory (VmHWM) over the run, against an idle run.
2. 10,000 requests: a game starts 10,000 GETs to a local server in one
   tick; the longest step until all completed, against the longest step of
   an idle run, and the steps per second.
3. Slowloris: 2,000 connections trickle one byte every 2 s into the
   development web server; then 20 ordinary requests, one after the other:
   how many were answered, and the median wait.
"""

import argparse
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from bunnymark_love import vm_hwm_kib
from engine_run import REPO, install_engine, run_game

TICKER = '''
def tick args
  puts "T #{Kernel.global_tick_count}" if Kernel.global_tick_count % 60 == 0
end
'''

REQUESTS = r'''
def tick args
  now = Time.now.to_f
  $longest = [$longest || 0, now - $last].max if $last
  $last = now
  if Kernel.tick_count == 30
    $reqs = %(count)d.times.map { |i| $orb.http_get("http://127.0.0.1:%(port)d/x?#{i}") }
    $started = now
    $started_tick = Kernel.tick_count
    $longest = 0
  end
  return unless $reqs
  $done ||= 0
  $done += 1 while $done < $reqs.length && $reqs[$done][:complete]
  return if $done < $reqs.length || Kernel.tick_count < 330
  puts "R longest_ms=#{($longest * 1000).round(1)} rate=#{((Kernel.tick_count - $started_tick) / (now - $started)).round(1)}"
  $orb.request_quit
end
'''


def serve(handler_get):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def do_GET(self):
            handler_get(self)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_engine(binary, files):
    root = os.path.realpath(tempfile.mkdtemp(prefix="mf-bench-"))
    engine_dir = os.path.join(root, "engine")
    os.makedirs(engine_dir)
    install_engine(binary, engine_dir)
    game = os.path.join(engine_dir, "game")
    shutil.copytree(os.path.join(REPO, "tests", "fixtures", "basic"), game)
    for rel, text in files.items():
        path = os.path.join(game, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=root, XDG_DATA_HOME=root)
    proc = subprocess.Popen(["./moonforge", "game"], cwd=engine_dir, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc, root


def stop_engine(proc, root):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    shutil.rmtree(root, ignore_errors=True)


def run_device(binary, seconds, port=None):
    files = {"app/main.rb": TICKER}
    if port:
        files["metadata/cvars.txt"] = "webserver.port=%d\n" % port
        files["metadata/moonforge_remote_hotload"] = "127.0.0.1\n"
    proc, root = start_engine(binary, files)
    peak = 0.0
    end = time.monotonic() + seconds
    while time.monotonic() < end and proc.poll() is None:
        peak = max(peak, vm_hwm_kib(proc.pid) / 1024.0)
        time.sleep(0.2)
    stop_engine(proc, root)
    return peak


def endless_changes(binary, seconds):
    def answer(handler):
        handler.send_response(200)
        handler.end_headers()
        if handler.path == "/forge/boot/":
            handler.wfile.write(b"1000")
            return
        chunk = b"tmp/src_backup/src_backup_app_x.rb, 2000, app/x.rb\n" * 1000
        try:
            while True:
                handler.wfile.write(chunk)
        except OSError:
            pass

    idle = run_device(binary, seconds)
    server = serve(answer)
    try:
        hostile = run_device(binary, seconds, server.server_address[1])
    finally:
        server.shutdown()
        server.server_close()
    print("endless changes list: peak memory %.0f MB, idle %.0f MB (ratio %.2f)" % (hostile, idle, hostile / idle))


def many_requests(binary, count):
    def answer(handler):
        handler.send_response(200)
        handler.send_header("Content-Length", "2")
        handler.end_headers()
        handler.wfile.write(b"ok")

    server = serve(answer)
    try:
        results = {}
        for name, n in (("idle", 0), ("busy", count)):
            status, out, _ = run_game(binary, {"app/main.rb": REQUESTS % {"count": n, "port": server.server_address[1]}})
            line = [l for l in out.splitlines() if "R longest_ms=" in l]
            if status != 0 or not line:
                print("%d requests: the %s run failed (status %d)" % (count, name, status))
                return
            fields = dict(part.split("=") for part in line[-1].split("R ", 1)[1].split())
            results[name] = (float(fields["longest_ms"]), float(fields["rate"]))
    finally:
        server.shutdown()
        server.server_close()
    (busy_ms, busy_rate), (idle_ms, idle_rate) = results["busy"], results["idle"]
    print("%d requests in one tick: longest step %.1f ms, idle %.1f ms (ratio %.2f); %.1f steps/s, idle %.1f"
          % (count, busy_ms, idle_ms, busy_ms / max(idle_ms, 0.1), busy_rate, idle_rate))


def exchange(port, timeout=15):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(b"GET /hello HTTP/1.0\r\n\r\n")
        data = b""
        while True:
            got = s.recv(65536)
            if not got:
                return data
            data += got


def slowloris(binary, attackers, requests):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    game = '''
def tick args
  args.inputs.http_requests.each { |req| req.respond(200, "hello", {}) if req.uri == "/hello" }
end
'''
    proc, root = start_engine(binary, {"app/main.rb": game,
                                       "metadata/cvars.txt": "webserver.enabled=true\nwebserver.port=%d\n" % port})
    stop = threading.Event()
    sockets = []
    try:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                exchange(port, 2)
                break
            except OSError:
                time.sleep(0.2)
        for _ in range(attackers):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            sockets.append(s)

        def trickle():
            while not stop.wait(2):
                for s in sockets:
                    try:
                        s.send(b"G")
                    except OSError:
                        pass
        threading.Thread(target=trickle, daemon=True).start()
        time.sleep(4)
        answered, waits = 0, []
        for _ in range(requests):
            started = time.monotonic()
            try:
                if exchange(port).startswith(b"HTTP/1.0 200"):
                    answered += 1
                    waits.append(time.monotonic() - started)
            except OSError:
                pass
        waits.sort()
        median = waits[len(waits) // 2] * 1000 if waits else float("nan")
        print("slowloris (%d trickling connections): %d of %d requests answered (ratio %.2f), median wait %.0f ms"
              % (attackers, answered, requests, answered / requests, median))
    finally:
        stop.set()
        for s in sockets:
            s.close()
        stop_engine(proc, root)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(REPO, "build", "moonforge"))
    parser.add_argument("--seconds", type=float, default=15)
    args = parser.parse_args()
    if not os.path.exists(args.binary):
        sys.exit("no executable at %s" % args.binary)
    endless_changes(args.binary, args.seconds)
    many_requests(args.binary, 10000)
    slowloris(args.binary, 2000, 20)


if __name__ == "__main__":
    main()
