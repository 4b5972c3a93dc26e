"""Remote hot reload end to end: two copies of the engine on loopback. The
developer copy serves its backups through the development web server; the
device copy names it in "metadata/moonforge_remote_hotload", fetches each
file the developer saves and reloads it.
"""

import os
import signal
import time

from harness import EngineTestCase, peak_rss_kb
from webserver_support import cvars, free_port, wait_for_listener

MAIN = '''require "app/foo_bar.rb"
require "app/foo/bar.rb"

def tick args
end
'''


class RemoteHotloadTest(EngineTestCase):
    def wait_until(self, what, check, engines, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if check():
                return
            time.sleep(0.1)
        self.fail("%s did not happen\n%s" % (what, "\n----\n".join(e.stdout + e.stderr for e in engines)))

    def test_a_device_follows_the_developers_edits(self):
        port = free_port()
        files = {"app/main.rb": MAIN, "app/foo_bar.rb": "FOO_BAR = 1\n", "app/foo/bar.rb": "FOO_SLASH_BAR = 1\n"}

        developer_box = self.sandbox()
        developer_game = developer_box.game(fixture="basic", files=dict(files, **{
            "metadata/cvars.txt": cvars(port)}))
        developer = developer_box.start()
        wait_for_listener(developer, port)
        developer.wait_for_stdout("=app/foo/bar.rb= reloaded")

        device_box = self.sandbox()
        device_game = device_box.game(fixture="basic", files=dict(files, **{
            "metadata/cvars.txt": "webserver.port=%d\n" % port,
            "metadata/moonforge_remote_hotload": "127.0.0.1\n"}))
        device = device_box.start()
        device.wait_for_stdout("Remote Hotload Client server_available? true")
        device.wait_for_stdout("Remote hotload enabled.")
        engines = (developer, device)

        edits = {
            "app/main.rb": MAIN + "# edited & <saved> on the developer machine\n",
            "app/foo_bar.rb": "FOO_BAR = 2 # underscore\n",
            "app/foo/bar.rb": "FOO_SLASH_BAR = 2 # slash\n",
        }
        for rel, text in edits.items():
            with open(os.path.join(developer_game, rel), "w") as f:
                f.write(text)

        def device_has_everything():
            for rel, text in edits.items():
                try:
                    with open(os.path.join(device_game, rel)) as f:
                        if f.read() != text:
                            return False
                except OSError:
                    return False
            return all(device.stdout.count("=%s= reloaded" % rel) >= 2 for rel in edits)

        self.wait_until("the device fetching and reloading all three files", device_has_everything, engines)

        backups = os.path.join(developer_box.engine_dir, "tmp", "src_backup")
        changes = self.read(os.path.join(backups, "src_backup_changes.txt")).splitlines()
        self.assertEqual(sorted(line.split(", ")[2] for line in changes), sorted(edits))
        with open(os.path.join(backups, "src_backup_app_foo~ubar.rb")) as f:
            self.assertEqual(f.read(), edits["app/foo_bar.rb"])
        with open(os.path.join(backups, "src_backup_app_foo_bar.rb")) as f:
            self.assertEqual(f.read(), edits["app/foo/bar.rb"])
        self.assertTrue(os.listdir(os.path.join(backups, "archived")))

        for engine in (device, developer):
            self.assertEqual(engine.stop(signal.SIGTERM), 0, engine.stdout + engine.stderr)


# A developer machine gone wrong, played by a local Python server: what each
# route answers is set per test. "endless" streams without end. (Python's
# server folds the client's leading "//" of file paths into one "/".)
class HostileServer:
    def __init__(self, routes):
        import http.server
        import threading
        self.routes = routes
        self.hits = {}
        self.lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def do_GET(self):
                with outer.lock:
                    outer.hits.setdefault(self.path, []).append(time.monotonic())
                    count = len(outer.hits[self.path])
                answer = outer.routes.get(self.path, b"")
                if callable(answer):
                    answer = answer(count)
                self.send_response(200 if answer is not None else 404)
                self.end_headers()
                try:
                    if answer == "endless":
                        chunk = b"tmp/src_backup/src_backup_app_x.rb, 1, app/x.rb\n" * 1000
                        while True:
                            self.wfile.write(chunk)
                    elif answer:
                        self.wfile.write(answer)
                except OSError:
                    pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def count(self, path):
        with self.lock:
            return len(self.hits.get(path, []))


# Marks every second of game time with the wall time, so a test sees how
# steadily the game ticked.
TICKER = '''
def tick args
  puts "T #{Kernel.global_tick_count} #{Time.now.to_f}" if Kernel.global_tick_count % 60 == 0
end
'''


def tick_marks(engine):
    return [float(line.split()[-1]) for line in engine.lines if " T " in line or line.startswith("T ")]


class HostileHotloadServerTest(EngineTestCase):
    SECONDS = 14

    def run_device(self, server=None):
        """Runs the game for SECONDS, as a device of server (or idle without
        one); answers the engine, its steps per second and its peak memory."""
        box = self.sandbox()
        files = {"app/main.rb": TICKER}
        if server:
            files["metadata/cvars.txt"] = "webserver.port=%d\n" % server.port
            files["metadata/moonforge_remote_hotload"] = "127.0.0.1\n"
        game = box.game(fixture="basic", files=files)
        engine = box.start()
        engine.wait_for_stdout("T 60 ")
        started = time.monotonic()
        peak = 0.0
        while time.monotonic() - started < self.SECONDS:
            peak = max(peak, peak_rss_kb(engine.pid) / 1024.0)
            time.sleep(0.2)
        peak = max(peak, peak_rss_kb(engine.pid) / 1024.0)
        marks = [t for t in tick_marks(engine)]
        stop_started = time.monotonic()
        status = engine.stop(signal.SIGTERM)
        self.assertEqual(status, 0, engine.stdout[-3000:] + engine.stderr[-3000:])
        self.assertLess(time.monotonic() - stop_started, 3, "SIGTERM took too long")
        rate = 60 * (len(marks) - 1) / (marks[-1] - marks[0]) if len(marks) > 1 else 0
        gaps = max((b - a for a, b in zip(marks, marks[1:])), default=0)
        return engine, game, rate, gaps, peak

    def hostile(self, routes):
        server = HostileServer(routes)
        self.addCleanup(server.close)
        return server

    def assert_steady(self, idle_rate, rate, gaps, engine):
        # Ticks per second against the idle run of the same test: a stalled
        # or paused game would fall far below it.
        self.assertGreater(rate, idle_rate * 0.6, (idle_rate, rate, engine.stdout[-3000:]))
        self.assertLess(gaps, 5, "a second of game time took %.1f s" % gaps)

    def test_endless_bodies_stay_within_the_download_limit(self):
        _, _, idle_rate, _, idle_peak = self.run_device()
        boot = b"1000\n"
        good = b"tmp/src_backup/src_backup_app_big.rb, 2000, app/big.rb\n"
        # Every other changes list never ends; the one file never ends.
        server = self.hostile({"/forge/boot/": boot,
                               "/forge/changes/": lambda n: "endless" if n % 2 else good,
                               "/forge/src_backup_app_big.rb": "endless"})
        engine, game, rate, gaps, peak = self.run_device(server)
        self.assert_steady(idle_rate, rate, gaps, engine)
        # Each download stops at 4 MiB; idle plus a few copies of that.
        self.assertLess(peak, idle_peak + 120, (idle_peak, peak))
        out = engine.stdout
        self.assertIn("The changes list failed (response too large)", out)
        self.assertIn("src_backup_app_big.rb is larger than 4194304 bytes", out)
        self.assertFalse(os.path.exists(os.path.join(game, "app", "big.rb")))
        # Nothing the server sent is logged whole, and the failing file is
        # not fetched again and again.
        self.assertLess(len(out), 200000, out[-2000:])
        self.assertLessEqual(server.count("/forge/src_backup_app_big.rb"), 2)
        self.assertLessEqual(server.count("/forge/changes/"), self.SECONDS + 2)

    def test_bad_times_are_reported_once_and_skipped(self):
        _, _, idle_rate, _, _ = self.run_device()
        huge = b"1" * 40
        # The boot time is 40 digits at first, then a proper time; the list
        # holds a huge time, a line without commas and one good change.
        changes = (b"tmp/src_backup/src_backup_app_a.rb, " + huge + b", app/a.rb\n"
                   b"garbage without commas\n"
                   b"tmp/src_backup/src_backup_app_good.rb, 2000.5, app/good.rb\n")
        server = self.hostile({"/forge/boot/": lambda n: huge if n <= 3 else b"1000",
                               "/forge/changes/": changes,
                               "/forge/src_backup_app_good.rb": b"GOOD = 1\n"})
        engine, game, rate, gaps, _ = self.run_device(server)
        self.assert_steady(idle_rate, rate, gaps, engine)
        out = engine.stdout
        self.assertEqual(out.count("The boot time is not a time"), 1, out[-3000:])
        self.assertEqual(out.count("Skipping a line of the changes list"), 2, out[-3000:])
        self.assertNotIn("RangeError", out)
        self.assertEqual(self.read(os.path.join(game, "app", "good.rb")), "GOOD = 1\n")
        self.assertFalse(os.path.exists(os.path.join(game, "app", "a.rb")))
        # Failed boots back off: a few requests, never many a second.
        hits = server.hits["/forge/boot/"]
        self.assertLessEqual(len(hits), 5)
        self.assertTrue(all(b - a > 1.5 for a, b in zip(hits, hits[1:4])), hits)
