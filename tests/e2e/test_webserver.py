"""The development web server through the real executable: the game's own
routes, the developer routes, who may use them, the editor and production."""

import html
import json
import os
import re
import subprocess
import time

from harness import EngineTestCase
from webserver_support import GAME, curl, cvars, free_port, wait_for_listener

JSON = ("-H", "Content-Type: application/json")


class WebServerCase(EngineTestCase):
    def start_game(self, extra_files=None, args=("game",), port=None, **cvar_extra):
        port = port or free_port()
        files = {"app/main.rb": GAME, "metadata/cvars.txt": cvars(port, **cvar_extra)}
        files.update(extra_files or {})
        box = self.sandbox()
        game = box.game(files=files)
        engine = box.start(list(args))
        wait_for_listener(engine, port)
        return box, engine, port, game

    @staticmethod
    def read_bytes(path):
        with open(path, "rb") as f:
            return f.read()

    def assertNoDuplicateHeaders(self, headers):
        for name in ("content-length", "content-type", "connection"):
            self.assertEqual(len(headers.get(name, [])), 1, (name, headers))


class GameRoutesTest(WebServerCase):
    def test_game_routes_status_texts_and_header_block(self):
        box, engine, port, _ = self.start_game()

        status, headers, body = curl(port, "/hello")
        self.assertEqual((status, body), (200, b"hello GET"))
        # Caller's Content-Length and Connection never reach the wire; its
        # Content-Type replaces the default one.
        self.assertNoDuplicateHeaders(headers)
        self.assertEqual(headers["content-length"], ["9"])
        self.assertEqual(headers["connection"], ["close"])
        self.assertEqual(headers["content-type"], ["text/plain"])
        self.assertEqual(headers["x-game"], ["yes"])
        self.assertEqual(headers["cross-origin-embedder-policy"], ["require-corp"])
        self.assertEqual(headers["cross-origin-opener-policy"], ["same-origin"])
        self.assertRegex(headers["server"][0], r"^moonforge-httpd/[0-9a-f]{40}$")

        # HEAD: the full body's length, no body.
        out = subprocess.run(["curl", "-si", "--max-time", "20", "-I", "http://localhost:%d/hello" % port],
                             stdout=subprocess.PIPE, timeout=30).stdout
        head, _, rest = out.partition(b"\r\n\r\n")
        self.assertIn(b"Content-Length: 10\r\n", head)
        self.assertEqual(rest, b"")

        cases = [
            # path, status, status line text, body, content type
            ("/teapot", 418, "sad face", b"short and stout", "text/html; charset=utf-8"),
            ("/twice", 200, "happy face", b"first", "text/html; charset=utf-8"),
            ("/no/such/page?x=1&y", 404, "sad face", b"not found: /no/such/page?x=1&amp;y", "text/html; charset=utf-8"),
        ]
        for path, code, text, want, ctype in cases:
            with self.subTest(path=path):
                out = subprocess.run(["curl", "-si", "--max-time", "20", "http://127.0.0.1:%d%s" % (port, path)],
                                     stdout=subprocess.PIPE, timeout=30).stdout
                self.assertTrue(out.startswith(("HTTP/1.0 %d %s\r\n" % (code, text)).encode()), out[:80])
                status, headers, body = curl(port, path)
                self.assertEqual((status, body), (code, want))
                self.assertEqual(headers["content-type"], [ctype])
        # The 404 page lists the request on standard output.
        engine.wait_for_stdout("URI: /no/such/page?x=1&y")
        engine.wait_for_stdout("HEADERS:")

        # IPv6 loopback reaches the same dual-stack listener.
        status, _, body = curl(port, "/hello", host="[::1]")
        self.assertEqual((status, body), (200, b"hello GET"))


class DeveloperRoutesTest(WebServerCase):
    def test_every_route_answers(self):
        backup = {
            "tmp/src_backup/src_backup_app_main.rb": "# backed up main\n",
            "tmp/src_backup/src_backup_changes.txt": "tmp/src_backup/src_backup_app_main.rb, 1700000000, app/main.rb",
            "tmp/src_backup/boot.txt": "1700000000",
            "tmp/src_backup/src_backup_changes.html": "<html>changes</html>",
            "tmp/src_backup/src_backup.css": "body { color: red }",
        }
        box, engine, port, game = self.start_game(extra_files=backup)
        engine.wait_for_file(box.log_path(), "reloaded")
        links = ['href="/"', 'href="/docs.html"', 'href="/src_backup_changes.html"',
                 'href="/forge/control_panel/"', 'href="/forge/eval/"', 'href="/forge/log/"', 'href="/forge/code/"']
        cases = [
            # method, path, extra curl args, status, content type prefix, texts in the body
            ("GET", "/", (), 200, "text/html", links + ["<title>Home - Moonforge Orbkit</title>"]),
            ("GET", "/forge/", (), 200, "text/html", links),
            ("GET", "/forge/log/", (), 200, "text/plain", ["Log started"]),
            ("GET", "/forge/log/?tail=1", (), 200, "text/plain", ["Log started"]),
            ("POST", "/forge/log/", ("--data-binary", "note from the browser"), 200, "text/plain", ["ok"]),
            ("GET", "/forge/eval", (), 200, "text/html", ["<textarea", "/forge/eval/", "application/json"]),
            ("GET", "/forge/control_panel/", (), 200, "text/html",
             ["Reset Game", "Record Gameplay", "Stop Recording", "Replay Recording", "Show Console",
              "/forge/reset/", "/forge/record/", "/forge/record_stop/", "/forge/replay/", "/forge/show_console/",
              "successful"]),
            ("POST", "/forge/reset/", ("--data-binary", "{}"), 200, "text/html", ["Reset Game"]),
            ("POST", "/forge/show_console/", ("--data-binary", "{}"), 200, "text/html", ["Show Console"]),
            ("GET", "/forge/code/", (), 200, "text/html", ['/forge/code/edit/?file=app/main.rb'] + links),
            ("GET", "/forge/autocomplete/", (), 200, "text/html", ["/forge/autocomplete/"]),
            ("POST", "/forge/autocomplete/", JSON + ("--data-binary", '{"index": 5, "text": "$orb.produ"}'),
             200, "text/plain", ["production"]),
            ("GET", "/forge/lsp/pulse/", (), 200, "application/json", ['{"result":"ok"}']),
            ("POST", "/forge/lsp/completion/", JSON + ("--data-binary", "{}"), 200, "application/json",
             ['"label":"state"', '"label":"pixel_array"', '"kind":"method"']),
            ("GET", "/forge/code/edit/?file=app/main.rb", (), 200, "text/html",
             ["def tick args", "/forge/code/update/?file="]),
            ("GET", "/app/main.rb", (), 200, "text/plain", ["# backed up main"]),
            ("GET", "//forge/src_backup_app_main.rb", (), 200, "text/plain", ["# backed up main"]),
            ("GET", "/forge/changes/", (), 200, "text/plain", ["app/main.rb"]),
            ("GET", "/forge/boot/", (), 200, "text/plain", ["1700000000"]),
            ("GET", "/src_backup_changes.html", (), 200, "text/html", ["changes"]),
            ("GET", "/src_backup.css", (), 200, "text/css", ["color: red"]),
            # Missing files are 404, never an empty 200 a remote client would take for content;
            # the pages the navigation links to answer with a page saying what will be there.
            ("GET", "/docs.html", (), 200, "text/html", ["<title>Docs - Moonforge Orbkit</title>", "docs/guide.md"]),
            ("GET", "/src_backup_index.txt", (), 404, "text/plain", []),
            ("GET", "/app/missing.rb", (), 404, "text/plain", []),
            ("GET", "/forge/nothing/", (), 404, "text/html", ["not found: /forge/nothing/"]),
        ]
        for method, path, extra, code, ctype, texts in cases:
            with self.subTest(method=method, path=path):
                status, headers, body = curl(port, path, "-X", method, *extra)
                self.assertEqual(status, code, body[:300])
                self.assertTrue(headers["content-type"][0].startswith(ctype), headers)
                self.assertNoDuplicateHeaders(headers)
                self.assertEqual(headers["content-length"], [str(len(body))])
                text = body.decode("utf-8", "replace")
                for t in texts:
                    self.assertIn(t, text)
        engine.wait_for_file(box.log_path(), "note from the browser")

        # The control panel's actions reach recording, replay and the console.
        def ruby(code):
            return curl(port, "/forge/eval/", *JSON, "--data-binary", json.dumps({"code": code}))[2]
        for path, check, expected in (
                ("/forge/record/", "$recording.is_recording?", b"true"),
                ("/forge/record_stop/", "$recording.is_recording?", b"false"),
                ("/forge/show_console/", "$console.visible?", b"true")):
            with self.subTest(action=path):
                status, _, body = curl(port, path, *JSON, "--data-binary", "{}")
                self.assertEqual(status, 200)
                self.assertIn(b"Replay Recording", body)
                self.assertEqual(ruby(check), expected)
        self.assertEqual(curl(port, "/forge/replay/", *JSON, "--data-binary", "{}")[0], 200)

        # The lsp completion refuses what is not JSON, with no body.
        status, _, body = curl(port, "/forge/lsp/completion/", "--data-binary", "{}")
        self.assertEqual((status, body), (400, b""))
        # A backup path cannot leave the backup folder.
        status, _, _ = curl(port, "/forge/../../metadata/cvars.rb", "--path-as-is")
        self.assertEqual(status, 404)


class EvalAndGuardsTest(WebServerCase):
    def eval(self, port, code, *extra):
        return curl(port, "/forge/eval/", *(JSON + extra + ("--data-binary", json.dumps({"code": code}))))

    def test_remote_eval_works_as_the_console(self):
        box, engine, port, _ = self.start_game()
        steps = [
            # code, what the console shows after "=> "
            ("args.state.web_marker = 5", "5"),
            ("state.web_marker", "5"),
            ("args.inputs.class", "ORB::Inputs"),
            ("orb.production?", "false"),
            ("nil", "nil"),
            ("'<b>x</b>'", '"<b>x</b>"'),
            ("def twice(x)\n  x * 2\nend", ":twice"),
            ("twice(21)", "42"),
            ("kept = [1, 2]", "[1, 2]"),
            ("kept.size", "2"),
            ("undefined_thing_here", "NameError: undefined local variable or method 'undefined_thing_here'"),
        ]
        for code, shown in steps:
            with self.subTest(code=code):
                status, _, body = self.eval(port, code)
                self.assertEqual(status, 200)
                self.assertEqual(body.decode()[:len(shown)], shown)

    def test_every_link_answers_and_every_page_has_its_title(self):
        box, engine, port, _ = self.start_game()
        engine.wait_for_file(box.log_path(), "reloaded")
        seen, todo, titles = set(), ["/"], {}
        while todo:
            path = todo.pop()
            if path in seen:
                continue
            seen.add(path)
            status, headers, body = curl(port, path)
            with self.subTest(link=path):
                self.assertEqual(status, 200, body[:200])
            text = body.decode("utf-8", "replace")
            if headers["content-type"][0].startswith("text/html"):
                title = re.search(r"<title>(.*?)</title>", text)
                self.assertTrue(title, path)
                titles[path] = title.group(1)
                todo.extend(h for h in re.findall(r'href="([^"#]+)"', text) if h.startswith("/"))
        self.assertGreaterEqual(len(titles), 6, titles)
        self.assertEqual(len(set(titles.values())), len(titles), titles)

    def test_remote_eval_and_who_may_run_code(self):
        box, engine, port, _ = self.start_game()
        status, headers, body = self.eval(port, "1+1")
        self.assertEqual((status, body), (200, b"2"))
        self.assertEqual(headers["content-type"], ["text/plain; charset=utf-8"])
        # Content type with parameters still counts as JSON.
        status, _, body = curl(port, "/forge/eval/", "-H", "Content-Type: Application/JSON; charset=utf-8",
                               "--data-binary", '{"code": "7/2"}')
        self.assertEqual(body, b"3.5")
        status, _, body = self.eval(port, "raise ArgumentError, 'bad thing'")
        self.assertEqual((status, body), (200, b"ArgumentError: bad thing"))
        status, _, _ = curl(port, "/forge/eval/", *JSON, "--data-binary", "not json at all")
        self.assertEqual(status, 400)

        refused = [
            # what runs nothing, and the status it gets
            ("non-JSON post", ("-H", "Content-Type: text/plain"), 200),
            ("form post", ("-H", "Content-Type: application/x-www-form-urlencoded"), 200),
            ("foreign Host", JSON + ("-H", "Host: attacker.example:%d" % port), 403),
            ("foreign Origin", JSON + ("-H", "Origin: http://attacker.example"), 403),
            ("other local site", JSON + ("-H", "Origin: http://localhost:1"), 403),
            ("null Origin", JSON + ("-H", "Origin: null"), 403),
            ("cross-site fetch", JSON + ("-H", "Sec-Fetch-Site: cross-site"), 403),
        ]
        for name, extra, code in refused:
            with self.subTest(name):
                status, _, body = curl(port, "/forge/eval/", *extra,
                                       "--data-binary", json.dumps({"code": "$hacked = '%s'" % name}))
                self.assertEqual(status, code)
                if code == 200:
                    self.assertEqual(body, b"")
        status, _, body = self.eval(port, "$hacked")
        self.assertEqual(body, b"nil")
        # A rebound name cannot read the log or the sources either.
        for path in ("/forge/log/", "/forge/code/", "/app/main.rb"):
            with self.subTest(read=path):
                self.assertEqual(curl(port, path, "-H", "Host: attacker.example:%d" % port)[0], 403)
        # The developer's own page: same-origin Origin is accepted.
        status, _, body = self.eval(port, "40+2", "-H", "Origin: http://localhost:%d" % port)
        self.assertEqual((status, body), (200, b"42"))
        # Control-panel actions need JSON too: a plain POST to reset answers the
        # page but resets nothing.
        self.eval(port, "$orb.state.marker = 5")
        status, _, body = curl(port, "/forge/reset/", "--data-binary", "{}")
        self.assertEqual(status, 200)
        self.assertIn(b"Reset Game", body)
        self.assertEqual(self.eval(port, "$orb.state.marker")[2], b"5")

    def test_remote_peers(self):
        # Default: a peer that is not this machine's loopback address is dropped,
        # with the explanation shown once.
        box, engine, port, _ = self.start_game()
        for _ in range(2):
            status, _, _ = curl(port, "/forge/log/", "--interface", "127.0.0.2", host="127.0.0.1")
            self.assertIsNone(status)
        self.assertEqual(curl(port, "/hello")[2], b"hello GET")
        output = engine.stdout + engine.stderr
        self.assertEqual(output.count("Dropping connection from 127.0.0.2, not localhost."), 1, output)
        self.assertIn("set webserver.remote_clients=true in metadata/cvars.txt.", output)
        engine.stop()

        # Allowed remote peers reach the read-only routes only.
        box, engine, port, _ = self.start_game(webserver__remote_clients="true")
        remote = ("--interface", "127.0.0.2")
        for path in ("/forge/log/", "/forge/code/", "/forge/changes/", "/hello"):
            with self.subTest(path=path):
                self.assertEqual(curl(port, path, *remote, host="127.0.0.1")[0], 200)
        for path in ("/forge/eval/", "/forge/reset/", "/forge/code/update/?file=app/x.rb"):
            with self.subTest(path=path):
                status, _, _ = curl(port, path, *remote, *JSON, "--data-binary", '{"code": "$hacked = 1"}',
                                    host="127.0.0.1")
                self.assertEqual(status, 403)
        self.assertEqual(curl(port, "/forge/eval/", *remote, host="127.0.0.1")[0], 403)
        self.assertEqual(self.eval(port, "$hacked")[2], b"nil")
        self.assertFalse(os.path.exists(os.path.join(box.engine_dir, "game", "app", "x.rb")))


EDITED = "\na &amp; b < c\n</textarea><script>alert(1)</script>\r\n\ttab \u00fc \"q\" 'q'\n"
# HTML drops one line feed right after the opening tag.
TEXTAREA = re.compile(r'<textarea id="code" spellcheck="false">\n?(.*?)</textarea>', re.S)


class EditorTest(WebServerCase):
    def test_editor_round_trip_is_byte_exact(self):
        box, engine, port, game = self.start_game(extra_files={"app/page.txt": EDITED})
        path = os.path.join(game, "app", "page.txt")
        original = self.read_bytes(path)
        # Percent-encoded query parameter.
        status, _, body = curl(port, "/forge/code/edit/?file=app%2Fpage.txt")
        self.assertEqual(status, 200)
        shown = TEXTAREA.search(body.decode("utf-8")).group(1)
        self.assertNotIn("</textarea>", shown)
        self.assertEqual(html.unescape(shown), original.decode("utf-8"))

        status, _, body = curl(port, "/forge/code/update/?file=app/page.txt", *JSON,
                               "--data-binary", json.dumps({"code": html.unescape(shown)}))
        self.assertEqual(status, 200)
        self.assertEqual(self.read_bytes(path), original)
        self.assertEqual(html.unescape(TEXTAREA.search(body.decode("utf-8")).group(1)), EDITED)

        # A real change, then a plain (non-JSON) update that writes nothing.
        status, _, _ = curl(port, "/forge/code/update/?file=app/page.txt", *JSON,
                            "--data-binary", json.dumps({"code": "new text\n"}))
        self.assertEqual(status, 200)
        self.assertEqual(self.read_bytes(path), b"new text\n")
        curl(port, "/forge/code/update/?file=app/page.txt", "--data-binary", '{"code": "not written"}')
        self.assertEqual(self.read_bytes(path), b"new text\n")

    def test_code_update_stays_in_the_game_directory(self):
        box, engine, port, game = self.start_game()
        outside = os.path.join(box.root, "x.rb")
        for file in ("../x.rb", "..%2Fx.rb", "app/../../x.rb", "/tmp/x.rb", "%2Ftmp%2Fx.rb",
                     "app\\..\\..\\x.rb", "", "app//x.rb", "C:/x.rb"):
            with self.subTest(file=file):
                status, _, _ = curl(port, "/forge/code/update/?file=" + file, "--path-as-is", *JSON,
                                    "--data-binary", json.dumps({"code": "escaped\n"}))
                self.assertEqual(status, 400)
                status, _, _ = curl(port, "/forge/code/edit/?file=" + file, "--path-as-is")
                self.assertEqual(status, 400)
        self.assertFalse(os.path.exists(outside))
        self.assertFalse(os.path.exists("/tmp/x.rb") and self.read_bytes("/tmp/x.rb") == b"escaped\n")

    def test_the_editor_never_follows_a_link_out_of_the_game_directory(self):
        box, engine, port, game = self.start_game()
        outside_dir = os.path.join(box.root, "elsewhere")
        os.makedirs(outside_dir)
        outside = os.path.join(outside_dir, "secret.rb")
        with open(outside, "w") as f:
            f.write("SECRET = 1\n")
        os.symlink(outside, os.path.join(game, "app", "linked.rb"))
        os.symlink(outside_dir, os.path.join(game, "app", "linked_dir"))
        os.symlink(os.path.join(game, "app", "main.rb"), os.path.join(game, "app", "inside.rb"))
        for file in ("app/linked.rb", "app/linked_dir/secret.rb", "app/linked_dir/new.rb"):
            with self.subTest(file=file):
                status, _, body = curl(port, "/forge/code/edit/?file=" + file)
                self.assertEqual(status, 403, body)
                self.assertIn(b"leads out of the game folder", body)
                self.assertNotIn(b"SECRET", body)
                status, _, _ = curl(port, "/forge/code/update/?file=" + file, *JSON,
                                    "--data-binary", json.dumps({"code": "overwritten\n"}))
                self.assertEqual(status, 403)
        self.assertEqual(self.read_bytes(outside), b"SECRET = 1\n")
        self.assertFalse(os.path.exists(os.path.join(outside_dir, "new.rb")))
        # A link that stays inside stands for its target: shown and saved whole.
        status, _, body = curl(port, "/forge/code/edit/?file=app/inside.rb")
        self.assertEqual(status, 200)
        self.assertIn(b"def tick", body)

    def test_a_crashing_game_is_fixed_through_the_editor(self):
        broken = "def tick args\n  raise 'broken game'\nend\n"
        box, engine, port, game = self.start_game(extra_files={"app/main.rb": broken})
        engine.wait_for_stdout("broken game")
        status, _, body = curl(port, "/forge/eval/", *JSON, "--data-binary", '{"code": "6*7"}')
        self.assertEqual((status, body), (200, b"42"))
        # Hot reload compares whole-second modification times.
        time.sleep(1.1)
        status, _, _ = curl(port, "/forge/code/update/?file=app/main.rb", *JSON,
                            "--data-binary", json.dumps({"code": GAME}))
        self.assertEqual(status, 200)
        deadline = time.monotonic() + 30
        while curl(port, "/hello")[2] != b"hello GET" and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(curl(port, "/hello")[2], b"hello GET", engine.stdout[-3000:])

    def test_failed_write_is_a_failure(self):
        box, engine, port, game = self.start_game()
        # A directory where the file should be: the write cannot succeed.
        os.makedirs(os.path.join(game, "app", "blocked.rb"))
        status, _, body = curl(port, "/forge/code/update/?file=app/blocked.rb", *JSON,
                               "--data-binary", json.dumps({"code": "lost?\n"}))
        self.assertEqual(status, 500, body)
        self.assertTrue(os.path.isdir(os.path.join(game, "app", "blocked.rb")))


PRODUCTION_GAME = GAME.replace("def tick args\n", "def tick args\n  $orb.start_server!(port: PORT, enable_in_prod: true)\n")


class ProductionTest(WebServerCase):
    def test_production_serves_game_routes_only(self):
        port = free_port()
        files = {"app/main.rb": PRODUCTION_GAME.replace("PORT", str(port)),
                 "metadata/cvars.txt": cvars(port)}
        box = self.sandbox()
        box.game(files=files)
        engine = box.start(["game", "--production"])
        wait_for_listener(engine, port)
        self.assertEqual(curl(port, "/hello")[:3:2], (200, b"hello GET"))
        for method, path in (("GET", "/"), ("GET", "/forge/"), ("GET", "/forge/log/"), ("POST", "/forge/eval/"),
                             ("GET", "/forge/code/"), ("GET", "/forge/changes/"), ("GET", "/app/main.rb")):
            with self.subTest(path=path):
                status, _, body = curl(port, path, "-X", method, *JSON, "--data-binary", '{"code": "$x = 1"}')
                self.assertEqual((status, body), (404, ("not found: " + path).encode()))
