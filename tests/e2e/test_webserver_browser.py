"""The developer pages in a real browser: headless Chromium driven through
chromedriver's W3C protocol. The eval page evaluates and shows the escaped
result; the editor saves a file back byte for byte."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

from harness import EngineTestCase, START_TIMEOUT
from webserver_support import GAME, cvars, free_port, wait_for_listener

CHROMIUM = "/usr/bin/chromium"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

TRICKY = {
    # A leading empty line, entities that must stay text, a closing tag.
    "app/tricky.txt": "\nx = \"&amp;\" # &lt;\n</textarea><b>bold</b>\n\tend\n",
    # CR LF line ends come back as CR LF.
    "app/windows.txt": "first\r\n&amp;\r\n</textarea>\r\n",
}


class Browser:
    def __init__(self, test):
        for tool in (CHROMIUM, shutil.which("chromedriver")):
            if not tool or not os.path.exists(tool):
                test.fail("chromium and chromedriver are needed (Debian packages chromium, chromium-driver)")
        self.profile = tempfile.mkdtemp(prefix="mf-chromium-")
        self.port = free_port()
        self.driver = subprocess.Popen(["chromedriver", "--port=%d" % self.port],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            try:
                self.call("GET", "/status")
                break
            except (OSError, urllib.error.URLError):
                if time.monotonic() > deadline:
                    raise AssertionError("chromedriver did not start")
                time.sleep(0.1)
        args = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", "--user-data-dir=" + self.profile]
        caps = {"capabilities": {"alwaysMatch": {"browserName": "chrome",
                                                 "goog:chromeOptions": {"binary": CHROMIUM, "args": args}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as r:
            return json.loads(r.read().decode())["value"]

    def s(self, method, path, body=None):
        return self.call(method, "/session/%s%s" % (self.session, path), body)

    def open(self, url):
        self.s("POST", "/url", {"url": url})

    def find(self, css):
        return self.s("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def click(self, css):
        self.s("POST", "/element/%s/click" % self.find(css), {})

    def type(self, css, text):
        self.s("POST", "/element/%s/value" % self.find(css), {"text": text})

    def text(self, css):
        return self.s("GET", "/element/%s/text" % self.find(css))

    def title(self):
        return self.s("GET", "/title")

    def wait_text(self, css, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            t = self.text(css)
            if t:
                return t
            time.sleep(0.1)
        return ""

    def quit(self):
        try:
            self.s("DELETE", "")
        except Exception:
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
        shutil.rmtree(self.profile, ignore_errors=True)


class BrowserTest(EngineTestCase):
    def test_eval_page_and_editor_in_chromium(self):
        port = free_port()
        box = self.sandbox()
        files = {"app/main.rb": GAME, "metadata/cvars.txt": cvars(port)}
        files.update(TRICKY)
        game = box.game(files=files)
        engine = box.start(["game"])
        wait_for_listener(engine, port)
        browser = Browser(self)
        self.addCleanup(browser.quit)
        base = "http://localhost:%d" % port

        browser.open(base + "/forge/eval/")
        browser.type("#code", "1+1")
        browser.click("#run")
        self.assertEqual(browser.wait_text("#result"), "2")
        # The result is shown as text, never as markup.
        browser.open(base + "/forge/eval/")
        browser.type("#code", "'<b>x</b>'")
        browser.click("#run")
        self.assertEqual(browser.wait_text("#result"), '"<b>x</b>"')
        # As in the in-game console: args and state at hand, definitions
        # kept from one evaluation to the next, nil shown as nil.
        for code, shown in (("def from_the_page\n  state.page_value = 7\nend", ":from_the_page"),
                            ("from_the_page", "7"), ("args.state.page_value", "7"), ("nil", "nil")):
            browser.open(base + "/forge/eval/")
            browser.type("#code", code)
            browser.click("#run")
            self.assertEqual(browser.wait_text("#result"), shown)
        self.assertEqual(browser.title(), "Console - Moonforge Orbkit")

        for rel, text in TRICKY.items():
            with self.subTest(file=rel):
                path = os.path.join(game, rel)
                with open(path, "rb") as f:
                    original = f.read()
                browser.open(base + "/forge/code/edit/?file=" + rel)
                browser.click("#save")
                self.assertEqual(browser.wait_text("#status"), "saved")
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), original)

        # An edit made in the page reaches the file.
        browser.open(base + "/forge/code/edit/?file=app/tricky.txt")
        browser.type("#code", "# appended")
        browser.click("#save")
        self.assertEqual(browser.wait_text("#status"), "saved")
        with open(os.path.join(game, "app", "tricky.txt"), "rb") as f:
            self.assertTrue(f.read().endswith(b"\tend\n# appended"))

        # The control panel's buttons post JSON and show the notice.
        browser.open(base + "/forge/control_panel/")
        browser.click('button[data-path="/forge/show_console/"]')
        self.assertEqual(browser.wait_text("#notice"), "successful")
