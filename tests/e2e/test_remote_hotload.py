"""Remote hot reload end to end: two copies of the engine on loopback. The
developer copy serves its backups through the development web server; the
device copy names it in "metadata/moonforge_remote_hotload", fetches each
file the developer saves and reloads it.
"""

import os
import signal
import time

from harness import EngineTestCase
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
