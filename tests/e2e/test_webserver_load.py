"""Load while playing: stalled connections held open while parallel clients
send hundreds of requests; every request is answered and the game keeps
stepping at 60 per second (its own tick count against wall time)."""

import json
import os
import re
import socket
import subprocess
import threading
import time

from harness import EngineTestCase
from webserver_support import GAME, cvars, exchange, free_port, wait_for_listener


def ab(port, path, n, c, post=None):
    # The clients run at low priority: the measurement is of the engine's
    # own pace, not of a CPU shared with the load generator.
    cmd = ["nice", "-n", "15", "ab", "-q", "-n", str(n), "-c", str(c), "-s", "30"]
    if post:
        cmd += ["-p", post, "-T", "application/json"]
    cmd.append("http://127.0.0.1:%d%s" % (port, path))
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return out.returncode, out.stdout.decode(), out.stderr.decode()


def ab_field(report, name):
    m = re.search(r"^%s:\s+(\d+)" % re.escape(name), report, re.M)
    return int(m.group(1)) if m else None


class TickSampler(threading.Thread):
    """Asks the game for its tick count every 250 ms through its own route."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.samples = []
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            try:
                status, _, body = exchange(self.port, b"GET /ticks HTTP/1.0\r\n\r\n", timeout=10)
                if status == 200:
                    self.samples.append((time.monotonic(), int(body)))
            except OSError:
                pass
            self.stop.wait(0.25)


class LoadTest(EngineTestCase):
    def test_stalled_connections_and_parallel_clients_while_playing(self):
        port = free_port()
        box = self.sandbox()
        box.game(files={"app/main.rb": GAME, "metadata/cvars.txt": cvars(port)})
        engine = box.start(["game"])
        wait_for_listener(engine, port)
        post = os.path.join(box.root, "eval.json")
        with open(post, "w") as f:
            json.dump({"code": "1+1"}, f)

        # 30 peers that send half a request and then nothing.
        stalled = []
        for _ in range(30):
            s = socket.create_connection(("127.0.0.1", port), timeout=20)
            s.sendall(b"GET /hello HTTP/1.0\r\nHost: loc")
            stalled.append(s)
        self.addCleanup(lambda: [s.close() for s in stalled])

        # The machine's own pace first: on a busy CI machine even an idle
        # engine may step a little below 60 per second.
        idle = TickSampler(port)
        idle.start()
        time.sleep(2.0)
        idle.stop.set()
        idle.join(15)
        idle_rate = self.rate(idle.samples)

        sampler = TickSampler(port)
        sampler.start()
        time.sleep(0.5)
        runs = [("/hello", None), ("/forge/eval/", post)]
        for path, body in runs:
            with self.subTest(path=path):
                rc, report, err = ab(port, path, 500, 20, body)
                self.assertEqual(rc, 0, report + err)
                self.assertEqual(ab_field(report, "Complete requests"), 500, report)
                self.assertEqual(ab_field(report, "Failed requests"), 0, report)
                self.assertNotIn("Non-2xx responses", report)
        time.sleep(1.0)
        sampler.stop.set()
        sampler.join(15)

        # The stalled peers are still connected and were never answered.
        for s in stalled:
            s.settimeout(0)
            with self.assertRaises(BlockingIOError):
                s.recv(1)

        samples = sampler.samples
        rate = self.rate(samples)
        # 60 steps a second, as fast as the same engine ran idle a moment ago.
        self.assertGreater(idle_rate, 45, "idle tick rate %.1f/s: %r" % (idle_rate, idle.samples))
        self.assertGreater(rate, 0.8 * min(idle_rate, 60.0),
                           "tick rate %.1f/s under load, %.1f/s idle: %r" % (rate, idle_rate, samples))
        # No long stall: no 1-second window far slower than idle.
        for i, (t, n) in enumerate(samples):
            later = [(t2, n2) for t2, n2 in samples[i:] if t2 - t >= 1.0]
            if later:
                t2, n2 = later[0]
                self.assertGreater((n2 - n) / (t2 - t), 0.5 * idle_rate, samples)

    def rate(self, samples):
        self.assertGreater(len(samples), 4, samples)
        (t0, n0), (t1, n1) = samples[0], samples[-1]
        return (n1 - n0) / (t1 - t0)
