"""The development web server against hostile peers, through the real
executable and raw sockets: foreign Host names from loopback and from
remote peers, control characters and markup in what the server echoes or
logs, framing it cannot read safely, and a slowloris crowd of connections
that trickle a byte now and then.
"""

import os
import socket
import threading
import time

from harness import EngineTestCase
from webserver_support import GAME, cvars, exchange, free_port, read_all, split_response, wait_for_listener


def exchange_from(source, port, data, timeout=20):
    """exchange() from another loopback address (127.0.0.2 is a remote peer
    to the server)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(data)
        return split_response(read_all(s, timeout))


class HostileWebServerTest(EngineTestCase):
    def start(self, **extra):
        self.port = free_port()
        box = self.sandbox()
        box.game(files={"app/main.rb": GAME, "metadata/cvars.txt": cvars(self.port, **extra)})
        self.engine = box.start()
        self.addCleanup(self.stop_engine)
        wait_for_listener(self.engine, self.port)
        # The developer's pages need a backup list and a log to exist.
        self.engine.wait_for_stdout("=app/main.rb= reloaded")

    def stop_engine(self):
        # After every attack the engine still shuts down cleanly (under
        # AddressSanitizer: without a memory error or a leak).
        status = self.engine.stop()
        self.assertEqual(status, 0, self.engine.stderr[-3000:])

    def get(self, path, host, source="127.0.0.1", extra=b""):
        path = path if isinstance(path, bytes) else path.encode()
        data = b"GET %s HTTP/1.0\r\nHost: %s\r\n%s\r\n" % (path, host.encode(), extra)
        if source == "127.0.0.1":
            return exchange(self.port, data)
        return exchange_from(source, self.port, data)

    def test_a_foreign_host_reads_nothing_from_any_peer(self):
        self.start(webserver__remote_clients="true")
        own = "127.0.0.1:%d" % self.port
        pages = ("/forge/log/", "/forge/code/", "/app/main.rb", "/forge/changes/", "/src_backup_changes.html",
                 "/forge/boot/")
        for source in ("127.0.0.1", "127.0.0.2"):
            for path in pages:
                with self.subTest(source=source, path=path):
                    status, _, body = self.get(path, "evil.example:%d" % self.port, source)
                    self.assertEqual(status, 403, body[:200])
                    # A page of another origin is refused too.
                    status, _, _ = self.get(path, own, source, b"Origin: http://evil.example\r\n")
                    self.assertEqual(status, 403)
        # Addresses are the machine's own names: a device on the network and
        # the developer's own browser read the pages.
        for source, host in (("127.0.0.2", "127.0.0.1:%d" % self.port), ("127.0.0.2", "192.168.1.20:9001"),
                             ("127.0.0.2", "[fe80::1]:9001"), ("127.0.0.1", "localhost:%d" % self.port)):
            with self.subTest(source=source, host=host):
                status, _, _ = self.get("/app/main.rb", host, source)
                self.assertEqual(status, 200)
        # Remote peers never reach the developer's routes.
        status, _, _ = exchange_from("127.0.0.2", self.port,
                                     b"POST /forge/eval/ HTTP/1.0\r\nHost: %s\r\nContent-Type: application/json\r\n"
                                     b"Content-Length: 15\r\n\r\n{\"code\": \"1+1\"}" % own.encode())
        self.assertEqual(status, 403)

    def test_what_the_server_echoes_or_logs_is_escaped(self):
        self.start()
        status, headers, body = self.get("/<script>alert(1)</script>?a=<b>&c", "127.0.0.1")
        self.assertEqual(status, 404)
        self.assertNotIn(b"<script>", body)
        self.assertIn(b"&lt;script&gt;alert(1)&lt;/script&gt;?a=&lt;b&gt;&amp;c", body)
        # Bytes that are not UTF-8 reach the log as \xNN, never raw.
        status, _, _ = self.get(b"/caf\xff", "127.0.0.1")
        self.assertEqual(status, 404)
        self.engine.wait_for_stdout("URI: /caf\\xff")

    def test_framing_it_cannot_read_safely_is_answered(self):
        self.start()
        cases = [
            ("chunked body", b"POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 411),
            ("chunked beside a length",
             b"POST /echo HTTP/1.0\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\nhello", 411),
            ("blank before the colon", b"POST /echo HTTP/1.0\r\nContent-Length : 5\r\n\r\nhello", 400),
            ("folded header", b"GET /echo HTTP/1.0\r\nX-A: 1\r\n X-B: 2\r\n\r\n", 400),
            ("empty header name", b"GET /echo HTTP/1.0\r\n: 1\r\n\r\n", 400),
            ("escape in a header", b"GET /echo HTTP/1.0\r\nX-A: \x1b[2J\r\n\r\n", 400),
            ("NUL in a header", b"GET /echo HTTP/1.0\r\nX-A: a\x00b\r\n\r\n", 400),
            ("escape in the target", b"GET /\x1b]0;owned\x07 HTTP/1.0\r\n\r\n", 400),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                status, _, body = exchange(self.port, data)
                self.assertEqual(status, expected, body)
        self.assertNotIn("\x1b", self.engine.stdout)
        # The server still serves afterwards.
        self.assertEqual(exchange(self.port, b"GET /hello HTTP/1.0\r\n\r\n")[2], b"hello GET")

    def test_slowloris_cannot_lock_the_developer_out(self):
        self.start()
        stop = threading.Event()
        attackers = []
        lock = threading.Lock()

        def open_attackers(count):
            for _ in range(count):
                if stop.is_set():
                    return
                s = socket.socket()
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", self.port))
                with lock:
                    attackers.append(s)

        def trickle():
            while not stop.wait(2):
                with lock:
                    sockets = list(attackers)
                for s in sockets:
                    try:
                        s.send(b"G")
                    except OSError:
                        pass

        threads = [threading.Thread(target=open_attackers, args=(2000,), daemon=True),
                   threading.Thread(target=trickle, daemon=True)]
        for t in threads:
            t.start()

        def close_all():
            stop.set()
            for t in threads:
                t.join(10)
            for s in attackers:
                s.close()
        self.addCleanup(close_all)

        time.sleep(4)
        answered = 0
        for _ in range(5):
            try:
                status, _, body = exchange(self.port, b"GET /hello HTTP/1.0\r\n\r\n", timeout=15)
                answered += status == 200 and body == b"hello GET"
            except OSError:
                pass
        descriptors = len(os.listdir("/proc/%d/fd" % self.engine.pid))
        self.assertGreaterEqual(answered, 4, self.engine.stdout[-3000:])
        # Connections are capped well below the process's descriptors.
        self.assertLess(descriptors, 400)
        self.assertIn("Every connection slot is taken", self.engine.stdout)

    def test_a_trickle_cannot_extend_the_request_deadline(self):
        self.start()
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", self.port)) as s:
            s.settimeout(1)
            closed_after = None
            while time.monotonic() - started < 40:
                try:
                    s.send(b"X")
                    if s.recv(100) == b"":
                        closed_after = time.monotonic() - started
                        break
                except socket.timeout:
                    continue
                except OSError:
                    closed_after = time.monotonic() - started
                    break
        self.assertIsNotNone(closed_after, "a byte a second kept the connection open for 40 s")
        self.engine.wait_for_stdout("took too long to send its request, dropping.")
