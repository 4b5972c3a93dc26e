#!/usr/bin/env python3
"""HTTP client throughput and its cost to the simulation step.

Usage: python3 bench/http_client.py [path/to/moonforge] [--downloads 50] [--mib 1]

Starts a local HTTP server (Python, threaded, serving one prepared body from
memory) and a fixture game (dummy SDL drivers, a temporary copy of the
executable) that starts 50 parallel GETs of a 1 MiB body in one tick and
measures, with the engine's own Time, the time until all of them completed
and the gap between consecutive ticks while they ran. Prints total
throughput and the longest and median step gaps, each with its ratio to
the goal (throughput over 200 MB/s, longest step under 20 ms).
"""

import argparse
import http.server
import os
import re
import threading

from engine_run import run_game

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
THROUGHPUT_GOAL_MB_S = 200.0
STEP_GOAL_MS = 20.0

GAME = r'''
def tick args
  if Kernel.tick_count == 30
    $requests = (0...%(n)d).map { |i| $orb.http_get("http://127.0.0.1:%(port)d/body/#{i}") }
    $started = Time.now.to_f
    $last = $started
    $gaps = []
  end
  return unless $requests
  now = Time.now.to_f
  $gaps << (now - $last) * 1000
  $last = now
  return unless $requests.all? { |r| r[:complete] }
  seconds = now - $started
  bytes = $requests.inject(0) { |total, r| total + r[:response_data].bytesize }
  ok = $requests.count { |r| r[:http_response_code] == 200 }
  gaps = $gaps.sort
  puts "BENCH ok=#{ok} bytes=#{bytes} seconds=#{seconds} max_gap_ms=#{gaps.last} median_gap_ms=#{gaps[gaps.length.idiv(2)]} steps=#{gaps.length}"
  $requests = nil
  $orb.request_quit
end
'''


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe", nargs="?", default=os.path.join(REPO, "build", "moonforge"))
    parser.add_argument("--downloads", type=int, default=50)
    parser.add_argument("--mib", type=int, default=1)
    opts = parser.parse_args()

    body = os.urandom(opts.mib << 20)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    class Server(http.server.ThreadingHTTPServer):
        request_queue_size = 256  # all parallel connections are accepted at once

    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]

    try:
        _, out, _ = run_game(opts.exe, {"app/main.rb": GAME % {"n": opts.downloads, "port": port}})
    finally:
        server.shutdown()

    m = re.search(r"BENCH ok=(\d+) bytes=(\d+) seconds=([\d.e+-]+) max_gap_ms=([\d.e+-]+) "
                  r"median_gap_ms=([\d.e+-]+) steps=(\d+)", out)
    if not m:
        print(out)
        raise SystemExit("the benchmark game did not report")
    ok, size, seconds, max_gap, median_gap, steps = (int(m[1]), int(m[2]), float(m[3]), float(m[4]),
                                                      float(m[5]), int(m[6]))
    mb_s = size / 1e6 / seconds
    print("HTTP client: %d parallel downloads of %d MiB (%d answered 200, %d bytes) in %.3f s over %d steps"
          % (opts.downloads, opts.mib, ok, size, seconds, steps))
    print("  throughput       %8.1f MB/s   goal > %.0f MB/s   ratio goal/measured %.2f"
          % (mb_s, THROUGHPUT_GOAL_MB_S, THROUGHPUT_GOAL_MB_S / mb_s))
    print("  longest step gap %8.2f ms     goal < %.0f ms     ratio %.2f"
          % (max_gap, STEP_GOAL_MS, max_gap / STEP_GOAL_MS))
    print("  median step gap  %8.2f ms" % median_gap)


if __name__ == "__main__":
    main()
