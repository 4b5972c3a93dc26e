"""The HTTP client through the real executable: a fixture game issues every
kind of request against a local Python server started by the test and
prints what its result Hashes held; the server records what it received.
Also: HTTPS with a certificate nobody trusts, a libcurl that lacks a symbol,
and the machine's local address.
"""

import http.server
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import EngineTestCase, game_results

BIG = bytes(range(256)) * (5 * 4096)  # 5 MiB
RAW_BODY = b"head\x00\xff\xfe tail\x00"
PUT_FILE = b"put me \x00 whole\n" * 100


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Recorder(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    received = {}

    def log_message(self, *args):
        pass

    def _record(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        Recorder.received[self.command + " " + self.path] = {"method": self.command, "headers": dict(self.headers), "body": body}

    def _send(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self._record()
        self._send(200, b"hello world", [("X-Reply", "head")])

    def do_GET(self):
        self._record()
        if self.path.split("?")[0] == "/hello":
            self._send(200, b"hello world", [("X-Reply", "yes")])
        elif self.path == "/big":
            self._send(200, BIG)
        elif self.path == "/redirect":
            self._send(302, b"", [("Location", "/hello?via=redirect"), ("X-Redirect-Header", "never")])
        elif self.path == "/loop":
            self._send(302, b"", [("Location", "/loop")])
        elif self.path == "/to_ftp":
            self._send(302, b"", [("Location", "ftp://127.0.0.1:1/x")])
        elif self.path == "/endless":
            self.send_response(200)
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"x" * 65536)
            except OSError:
                pass
        elif self.path == "/announced":
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 40))
            self.end_headers()
            self.wfile.write(b"x" * 1000)
        elif self.path == "/delayed":
            time.sleep(1.5)
            self._send(200, b"late")
        elif self.path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x")
            self.wfile.flush()
            time.sleep(15)
        else:
            self._send(404, b"no such thing")

    def do_POST(self):
        self._record()
        self._send(200, b"posted")

    def do_PUT(self):
        self._record()
        self._send(201, b"stored")


GAME = r'''
BASE = "http://127.0.0.1:%(port)d"
def start args
  $req = {
    get: $orb.http_get("#{BASE}/hello", ["X-Extra: one"]),
    head: $orb.http_head("#{BASE}/hello"),
    form: $orb.http_post("#{BASE}/form", { "name" => "a b&c", "n" => 5 }),
    raw: $orb.http_post_body("#{BASE}/raw", "head\x00\xff\xfe tail\x00", ["Content-Type: application/x-raw"]),
    put: $orb.http_put("#{BASE}/put", "data/put.bin"),
    big: $orb.http_get("#{BASE}/big"),
    missing: $orb.http_get("#{BASE}/missing"),
    redirect: $orb.http_get("#{BASE}/redirect"),
    loop: $orb.http_get("#{BASE}/loop"),
    to_ftp: $orb.http_get("#{BASE}/to_ftp"),
    refused: $orb.http_get("http://127.0.0.1:%(refused)d/"),
    slow: $orb.http_get("#{BASE}/slow"),
  }
  puts "R scheme=#{$orb.http_get("ftp://127.0.0.1/").inspect}"
  puts "R put_missing=#{$orb.http_put("#{BASE}/put", "data/none.bin").inspect}"
  $started_at = Time.now.to_f
  $started_tick = Kernel.tick_count
end

def tick args
  start args if Kernel.tick_count == 1
  return unless $req
  slow = $req[:slow]
  slow[:cancel] = true if slow[:response_read] > 0 || Kernel.tick_count > 120
  return unless $req.values.all? { |r| r[:complete] }
  return if $reported
  $reported = true
  seconds = Time.now.to_f - $started_at
  puts "R steps_per_second=#{((Kernel.tick_count - $started_tick) / seconds).round}"
  $req.each do |name, r|
    puts "R #{name}=#{[r[:http_response_code], r[:response_read], r[:response_total], r[:request_written], r[:request_total], r[:response_data].bytesize].inspect}"
  end
  puts "R get_headers=#{$req[:get][:response_headers]["X-Reply"].inspect}"
  puts "R redirect_headers=#{$req[:redirect][:response_headers].key?("X-Redirect-Header").inspect}"
  puts "R head_data=#{$req[:head][:response_data].inspect}"
  $orb.write_file("big.bin", $req[:big][:response_data])
  $orb.request_quit
end
'''


class HttpClientTest(EngineTestCase):
    def run_game(self, main, timeout=60):
        """Runs a game of one app/main.rb to its exit; answers its results."""
        box = self.sandbox()
        box.game(fixture="basic", files={"app/main.rb": main})
        result = box.run(timeout=timeout)
        self.assertExitStatus(result, 0)
        return game_results(result.stdout.splitlines())

    def start_server(self):
        Recorder.received = {}
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        server.daemon_threads = True
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(lambda: (server.shutdown(), server.server_close()))
        return server.server_address[1]

    def test_every_request_kind(self):
        port = self.start_server()
        box = self.sandbox()
        game = box.game(fixture="basic", files={"app/main.rb": GAME % {"port": port, "refused": free_port()}})
        os.makedirs(os.path.join(game, "data"), exist_ok=True)
        with open(os.path.join(game, "data", "put.bin"), "wb") as f:
            f.write(PUT_FILE)
        result = box.run(timeout=60)
        self.assertExitStatus(result, 0)
        r = game_results(result.stdout.splitlines())
        got = Recorder.received

        self.assertEqual(r["scheme"], "nil")
        self.assertEqual(r["put_missing"], "nil")
        self.assertIn("Refusing to access URL that doesn't start with 'https://' or 'http://'", result.stdout)
        self.assertIn("Failed to open 'data/none.bin' for read", result.stdout)

        # code, read, total, written, request total, body size
        self.assertEqual(r["get"], "[200, 11, 11, 0, 0, 11]")
        self.assertEqual(r["get_headers"], '"yes"')
        self.assertEqual(got["GET /hello"]["headers"]["X-Extra"], "one")
        self.assertEqual(got["GET /hello"]["headers"]["User-Agent"], "Moonforge-fixturedev-basicgame/0.3 (Linux)")
        self.assertEqual(r["head"][:4], "[200")
        self.assertIn("HEAD /hello", got)
        self.assertIn("GET /hello?via=redirect", got)
        self.assertEqual(r["head_data"], '""')

        self.assertEqual(got["POST /form"]["headers"]["Content-Type"], "application/x-www-form-urlencoded")
        self.assertEqual(got["POST /form"]["body"], b"name=a+b%26c&n=5")
        self.assertEqual(got["POST /raw"]["body"], RAW_BODY)
        self.assertEqual(got["POST /raw"]["headers"]["Content-Type"], "application/x-raw")
        self.assertEqual(r["raw"], "[200, 6, 6, %d, %d, 6]" % (len(RAW_BODY), len(RAW_BODY)))
        self.assertEqual(got["PUT /put"]["method"], "PUT")
        self.assertEqual(got["PUT /put"]["body"], PUT_FILE)
        self.assertEqual(r["put"], "[201, 6, 6, %d, %d, 6]" % (len(PUT_FILE), len(PUT_FILE)))

        self.assertEqual(r["big"], "[200, %d, %d, 0, 0, %d]" % (len(BIG), len(BIG), len(BIG)))
        with open(os.path.join(game, "big.bin"), "rb") as f:
            self.assertEqual(f.read(), BIG)

        self.assertEqual(r["missing"], "[404, 13, 13, 0, 0, 13]")
        # Redirects are followed and only the final response is reported.
        self.assertEqual(r["redirect"], "[200, 11, 11, 0, 0, 11]")
        self.assertEqual(r["redirect_headers"], "false")
        # Endless redirects, a redirect to another scheme, a refused port and
        # a cancelled transfer all end with -1.
        for name in ("loop", "to_ftp", "refused", "slow"):
            self.assertEqual(r[name][:4], "[-1,", name)
        self.assertIn("Callback requested abort!", result.stdout)
        # The game kept stepping while the transfers ran (a rate far below
        # 60 would mean steps waited on the network; a busy machine may
        # slow every step a little).
        self.assertGreaterEqual(int(r["steps_per_second"]), 20, r)

    def test_requests_of_a_previous_interpreter_never_call_the_new_one(self):
        port = self.start_server()
        game = r'''
def tick args
  if !$orb.read_file("rebooted.txt")
    $old = $orb.http_get("http://127.0.0.1:%d/delayed") if Kernel.tick_count == 1
    if Kernel.tick_count == 10
      $orb.write_file("rebooted.txt", "yes")
      $orb.reboot
    end
  elsif Kernel.global_tick_count == 240
    puts "R after_reboot=#{$old.inspect}"
    $orb.request_quit
  end
end
''' % port
        box = self.sandbox()
        box.game(fixture="basic", files={"app/main.rb": game})
        result = box.run(timeout=60)
        self.assertExitStatus(result, 0)
        self.assertEqual(game_results(result.stdout.splitlines())["after_reboot"], "nil")
        # The old request still ran to its end, without a script to call.
        self.assertIn("Transaction is complete (result=200)", result.stdout)

    def test_https_certificates_are_verified(self):
        for tool in ("openssl",):
            if not shutil.which(tool):
                self.fail("%s is not installed (scripts/deps.sh installs it)" % tool)
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work, True)
        key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                        "-days", "1", "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=60)
        port = free_port()
        server = subprocess.Popen(["openssl", "s_server", "-accept", str(port), "-key", key, "-cert", cert,
                                   "-www", "-quiet"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: (server.kill(), server.wait(10)))
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), 1).close()
                break
            except OSError:
                time.sleep(0.1)
        game = r'''
def tick args
  $r ||= $orb.http_get("https://127.0.0.1:%d/")
  return unless $r[:complete]
  puts "R https=#{$r[:http_response_code]}"
  $orb.request_quit
end
''' % port
        self.assertEqual(self.run_game(game)["https"], "-1")

    def test_a_libcurl_without_a_symbol_disables_only_the_client(self):
        if not shutil.which("gcc"):
            self.fail("gcc is not installed")
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work, True)
        names = ["curl_easy_init", "curl_easy_cleanup", "curl_easy_setopt", "curl_global_init",
                 "curl_global_cleanup", "curl_multi_init", "curl_multi_cleanup", "curl_multi_perform",
                 "curl_multi_info_read", "curl_multi_add_handle", "curl_multi_remove_handle", "curl_share_init",
                 "curl_share_setopt", "curl_share_cleanup", "curl_version_info", "curl_easy_strerror",
                 "curl_easy_getinfo", "curl_slist_free_all", "curl_slist_append", "curl_formadd"]
        source = os.path.join(work, "stub.c")
        with open(source, "w") as f:
            f.write("".join("void %s(void) {}\n" % n for n in names))
        subprocess.run(["gcc", "-shared", "-fPIC", "-Wl,-soname,libcurl.so.4", "-o",
                        os.path.join(work, "libcurl.so.4"), source], check=True, timeout=60)
        game = r'''
def tick args
  return unless Kernel.tick_count == 2
  puts "R first=#{$orb.http_get("http://127.0.0.1:1/").inspect}"
  puts "R second=#{$orb.http_get("http://127.0.0.1:1/").inspect}"
  puts "R alive=#{Kernel.tick_count}"
  $orb.request_quit
end
'''
        box = self.sandbox()
        box.game(fixture="basic", files={"app/main.rb": game})
        result = box.run(env=box.env(LD_LIBRARY_PATH=work), timeout=60)
        self.assertExitStatus(result, 0)
        r = game_results(result.stdout.splitlines())
        self.assertEqual((r["first"], r["second"], r["alive"]), ("nil", "nil", "2"))
        self.assertEqual(result.stdout.count("Failed to load libcurl symbol 'curl_formfree', giving up."), 2)

    def test_local_ip_address(self):
        game = r'''
def tick args
  puts "R address=#{$orb.ffi_misc.get_local_ip_address.inspect}"
  $orb.request_quit
end
'''
        box = self.sandbox()
        box.game(fixture="basic", files={"app/main.rb": game})
        result = box.run(timeout=60)
        self.assertExitStatus(result, 0)
        address = game_results(result.stdout.splitlines())["address"]
        listed = subprocess.run(["ip", "-o", "addr"], capture_output=True, text=True).stdout \
            if shutil.which("ip") else ""
        if address == "nil":
            self.assertNotIn(" inet ", "\n".join(l for l in listed.splitlines() if " lo " not in l))
        else:
            text = address.strip('"')
            self.assertFalse(text.startswith("127.") or text == "::1", text)
            if listed:
                self.assertIn(text, listed)

    def test_hostile_text_and_endless_responses(self):
        port = self.start_server()
        game = r'''
BASE = "http://127.0.0.1:%d"
def tick args
  if Kernel.tick_count == 1
    # A line break in a header or the URL would smuggle in a header or a
    # request of its own: refused.
    puts "R crlf_header=#{$orb.http_get("#{BASE}/hello?h", ["X-A: 1\r\nX-Injected: yes"]).inspect}"
    puts "R lf_header=#{$orb.http_get("#{BASE}/hello?h", ["X-A: 1\nX-Injected: yes"]).inspect}"
    puts "R cr_url=#{$orb.http_get("#{BASE}/hello?u\r\nX-Injected: yes").inspect}"
    puts "R form_crlf=#{$orb.http_post("#{BASE}/form", { "a" => "1" }, ["X-B: 2\r\nX-Injected: yes"]).inspect}"
    $req = {
      tab: $orb.http_get("#{BASE}/hello?tab", ["X-Tab: a\tb"]),
      endless: $orb.http_get("#{BASE}/endless"),
      endless_small: $orb.http_get("#{BASE}/endless", nil, max_response_bytes: 100_000),
      announced: $orb.http_get("#{BASE}/announced", nil, max_response_bytes: 100_000),
      fits: $orb.http_get("#{BASE}/big", nil, max_response_bytes: %d),
    }
  end
  return unless $req && $req.values.all? { |r| r[:complete] }
  $req.each do |name, r|
    puts "R #{name}=#{[r[:http_response_code], r[:error], r[:response_data].bytesize <= r[:response_read]].inspect}"
    puts "R #{name}_size=#{r[:response_data].bytesize}"
  end
  $orb.request_quit
end
''' % (port, len(BIG))
        r = self.run_game(game)
        for name in ("crlf_header", "lf_header", "cr_url", "form_crlf"):
            self.assertEqual(r[name], "nil", name)
        self.assertFalse(any("X-Injected" in str(got["headers"]) or "Injected" in key
                             for key, got in Recorder.received.items()), Recorder.received.keys())
        self.assertEqual(Recorder.received["GET /hello?tab"]["headers"]["X-Tab"], "a\tb")
        self.assertEqual(r["tab"], '[200, nil, true]')
        # An endless body stops at the default limit (64 MiB) or the
        # request's own; a body announced too long is not read at all.
        self.assertEqual(r["endless"], '[-1, "response too large", true]')
        self.assertLessEqual(int(r["endless_size"]), 64 << 20)
        self.assertEqual(r["endless_small"], '[-1, "response too large", true]')
        self.assertLessEqual(int(r["endless_small_size"]), 100000)
        self.assertEqual(r["announced"], '[-1, "response too large", true]')
        self.assertEqual(r["fits"], '[200, nil, true]')
        self.assertEqual(int(r["fits_size"]), len(BIG))

    def test_ten_thousand_requests_in_one_tick_never_stall_the_game_nor_drown_its_lines(self):
        port = self.start_server()
        game = r'''
def tick args
  puts "G #{Kernel.tick_count}"
  now = Time.now.to_f
  $longest = [$longest || 0, now - $last].max if $last
  $last = now
  if Kernel.tick_count == 1
    $reqs = %d.times.map { |i| $orb.http_get("http://127.0.0.1:%d/hello?#{i}") }
    $started = now
    $done = 0
  end
  return unless $reqs
  $done += 1 while $done < $reqs.length && $reqs[$done][:complete]
  # The idle run (no requests) measures its rate over 300 ticks.
  return if $done < $reqs.length || Kernel.tick_count < 300
  puts "R codes=#{$reqs.map { |q| q[:http_response_code] }.uniq.inspect}"
  puts "R longest=#{$longest}"
  puts "R rate=#{(Kernel.tick_count - 1) / (now - $started)}"
  $orb.request_quit
end
'''
        idle = self.run_game(game % (0, port), timeout=120)
        busy_box = self.sandbox()
        busy_box.game(fixture="basic", files={"app/main.rb": game % (10000, port)})
        result = busy_box.run(timeout=120)
        self.assertExitStatus(result, 0)
        busy = game_results(result.stdout.splitlines())
        self.assertEqual(busy["codes"], "[200]")
        # The requests' own lines flood the engine's log budget; every line
        # the game wrote in the meantime is still there.
        self.assertRegex(result.stdout, r"\* WARNING: \d+ log lines dropped: .* from the engine\.")
        ticks = [int(l.split("G ", 1)[1]) for l in result.stdout.splitlines() if "] G " in l]
        self.assertEqual(ticks, list(range(ticks[0], ticks[0] + len(ticks))), "the game's lines have gaps")
        self.assertLessEqual(ticks[0], 1)
        self.assertGreaterEqual(ticks[-1], 300)
        # Steps per second while the requests ran, against an idle run of
        # the same game on the same machine: a stalled or stuttering game
        # falls far below.
        # (The longest step is reported, not judged: it is the starting tick's
        # own 10,000 calls; bench/hostile_peers.py measures it.)
        self.assertGreater(float(busy["rate"]), float(idle["rate"]) * 0.6, (idle, busy))


if __name__ == "__main__":
    unittest.main()
