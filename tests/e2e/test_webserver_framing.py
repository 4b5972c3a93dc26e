"""Request framing through raw sockets: what completes a request, what drops
a connection without an answer, and peers that misbehave."""

import socket
import time

from harness import EngineTestCase
from webserver_support import GAME, cvars, exchange, free_port, read_all, split_response, wait_for_listener


def echo_fields(body):
    fields = {}
    for line in body.decode("utf-8", "replace").split("\n"):
        key, _, value = line.partition("=")
        fields[key] = value
    return fields


class FramingTest(EngineTestCase):
    @classmethod
    def setUpClass(cls):
        cls.holder = EngineTestCase("run")
        cls.port = free_port()
        box = cls.holder.sandbox()
        box.game(files={"app/main.rb": GAME, "metadata/cvars.txt": cvars(cls.port)})
        cls.box = box
        cls.engine = box.start(["game"])
        wait_for_listener(cls.engine, cls.port)

    @classmethod
    def tearDownClass(cls):
        cls.engine.kill()
        cls.holder.doCleanups()

    def expect_new_line(self, needle, before, timeout=20):
        """Waits until needle appears on stdout more often than before."""
        deadline = time.monotonic() + timeout
        while self.engine.stdout.count(needle) <= before and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreater(self.engine.stdout.count(needle), before, self.engine.stdout[-3000:])

    def send(self, data, timeout=20):
        return exchange(self.port, data, timeout)

    def test_dropped_without_answer(self):
        cases = [
            ("two Content-Length lines",
             b"POST /echo HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx",
             "sent more than one Content-Length header! Dropping."),
            ("negative Content-Length", b"POST /echo HTTP/1.0\r\nContent-Length: -1\r\n\r\n",
             "sent a bogus Content-Length! Dropping."),
            ("signed Content-Length", b"POST /echo HTTP/1.0\r\nContent-Length: +1\r\n\r\nx",
             "sent a bogus Content-Length! Dropping."),
            ("space inside Content-Length", b"POST /echo HTTP/1.0\r\nContent-Length: 1 0\r\n\r\n0123456789",
             "sent a bogus Content-Length! Dropping."),
            ("letters", b"POST /echo HTTP/1.0\r\ncontent-length: ten\r\n\r\n",
             "sent a bogus Content-Length! Dropping."),
            # 2^32 - 1 would wrap into a small size in 32 bits.
            ("Content-Length 4294967295", b"POST /echo HTTP/1.0\r\nContent-Length: 4294967295\r\n\r\nx",
             "wants to send too much data! Dropping."),
            ("Content-Length 2^64 + 5", b"POST /echo HTTP/1.0\r\nContent-Length: 18446744073709551621\r\n\r\nhello",
             "wants to send too much data! Dropping."),
            ("request line without uri", b"GET\r\nHost: x\r\n\r\n", "sent a bogus request line, dropping."),
            ("request line with empty uri", b"GET \r\n\r\n", "sent a bogus request line, dropping."),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                before = self.engine.stdout.count(message)
                status, _, body = self.send(data)
                self.assertIsNone(status, body)
                self.expect_new_line(message, before)
        # 600000 bytes announced and sent: dropped, not read into memory.
        before = self.engine.stdout.count("wants to send too much data! Dropping.")
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            s.sendall(b"POST /echo HTTP/1.0\r\nContent-Length: 600000\r\n\r\n")
            try:
                s.sendall(b"x" * 600000)
            except OSError:
                pass  # the server may close before everything is sent
            self.assertEqual(read_all(s, 20), b"")
        self.expect_new_line("wants to send too much data! Dropping.", before)
        # 600000 bytes with no end of headers.
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            try:
                s.sendall(b"GET /echo HTTP/1.0\r\nX-Junk: " + b"y" * 600000)
            except OSError:
                pass
            self.assertEqual(read_all(s, 20), b"")
        self.engine.wait_for_stdout("is sending too much data, dropping.")
        # The server still serves afterwards.
        self.assertEqual(self.send(b"GET /hello HTTP/1.0\r\n\r\n")[2], b"hello GET")

    def test_accepted_framing_and_byte_exact_body(self):
        body = b"a\x00b\r\n\r\nc\n--------------------------x\r\nContent-Disposition: y\r\n\xff"
        request = (b"POST /echo HTTP/1.0\r\nX-Tight:value\r\nX-Spaced: \t value\r\nX-Empty:\r\nNoColon\r\n"
                   b"x-dup: 1\r\nx-dup: 2\r\nContent-Length:  %d \r\n\r\n" % len(body)) + body
        status, _, answer = self.send(request)
        self.assertEqual(status, 200)
        lines = answer.decode("utf-8", "replace").split("\n")
        self.assertIn("body=%d:%s" % (len(body), body.hex()), lines)
        for line in ("header X-Tight=value", "header X-Spaced=value", "header X-Empty=", "header NoColon=",
                     "header x-dup=2", "method=POST", "uri=/echo", "address=127.0.0.1"):
            self.assertIn(line, lines)
        # Bare LF line ends, and bytes beyond Content-Length are not part of the body.
        status, _, answer = self.send(b"POST /echo HTTP/1.0\nContent-Length: 3\n\nabcdef")
        self.assertIn("body=3:616263", answer.decode())

    def test_body_completes_only_when_all_bytes_arrived(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            s.sendall(b"POST /echo HTTP/1.0\r\nContent-Length: 10\r\n\r\n01234")
            s.settimeout(1.0)
            with self.assertRaises(socket.timeout):
                s.recv(1)
            s.sendall(b"56789")
            status, _, body = split_response(read_all(s, 20))
        self.assertEqual(status, 200)
        self.assertIn(b"body=10:30313233343536373839", body)

    def test_slow_and_vanishing_peers(self):
        # A slow peer: one byte every 50 ms.
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            for b in b"GET /hello HTTP/1.0\r\nHost: localhost\r\n\r\n":
                s.sendall(bytes([b]))
                time.sleep(0.05)
            status, _, body = split_response(read_all(s, 20))
        self.assertEqual((status, body), (200, b"hello GET"))
        # A peer that closes in the middle of its headers, and one that closes
        # before its answer is ready: neither disturbs the next client.
        s = socket.create_connection(("127.0.0.1", self.port), timeout=20)
        s.sendall(b"GET /hel")
        s.close()
        self.engine.wait_for_stdout("appears to have dropped us.")
        s = socket.create_connection(("127.0.0.1", self.port), timeout=20)
        s.sendall(b"GET /hello HTTP/1.0\r\n\r\n")
        s.close()
        self.assertEqual(self.send(b"GET /hello HTTP/1.0\r\n\r\n")[2], b"hello GET")
        # A HEAD request gets the length of the body it does not get.
        status, headers, body = self.send(b"HEAD /hello HTTP/1.0\r\n\r\n")
        self.assertEqual((status, headers["content-length"], body), (200, ["10"], b""))
