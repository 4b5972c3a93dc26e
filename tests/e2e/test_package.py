"""A single-file build: the executable with the game appended as a ZIP archive."""

import os
import shutil
import stat
import subprocess
import zipfile

from harness import SOURCE, EngineTestCase

PACKAGE_SCRIPT = os.path.join(SOURCE, "scripts", "package.sh")


MARKER = "metadata/moonforge_production_build"
SAVING_MAIN = """
def tick args
  args.outputs.labels << { x: 640, y: 360, text: "packaged" }
  if Kernel.tick_count == 5
    $orb.write_file("save.txt", "saved")
    puts "saved the game"
  end
end
"""


class PackageTest(EngineTestCase):
    def build_package(self, box, dev=False, files=None):
        self.assertTrue(os.path.isfile(PACKAGE_SCRIPT), "missing " + PACKAGE_SCRIPT)
        game = box.game("mygame", parent=box.path("src"), files=files)
        os.makedirs(box.path("pkg"), exist_ok=True)
        output = box.path("pkg", "mygame")
        env = dict(os.environ, DEV="1" if dev else "0")
        done = subprocess.run(["bash", PACKAGE_SCRIPT, box.exe, game, output], cwd=box.root, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, "package.sh failed:\n%s\n%s" % (done.stdout, done.stderr))
        self.assertTrue(os.path.isfile(output))
        self.assertIn("development build" if dev else "release build", done.stdout)
        return output

    def test_package_layout(self):
        box = self.sandbox()
        output = self.build_package(box)
        self.assertTrue(os.stat(output).st_mode & stat.S_IXUSR, "package is not executable")
        with open(output, "rb") as f:
            self.assertEqual(f.read(4), b"\x7fELF")
        with zipfile.ZipFile(output) as archive:
            names = archive.namelist()
            self.assertEqual(archive.testzip(), None)
            main_rb = archive.read("app/main.rb")
        for name in ("app/main.rb", "metadata/game_metadata.txt", MARKER):
            self.assertIn(name, names)
        # The executable carries the engine's font and logo itself.
        for name in ("font.ttf", "console-logo.png"):
            self.assertNotIn(name, names)
        self.assertFalse([n for n in names if n.startswith(("/", "mygame/", "src/"))], names)
        with open(os.path.join(box.path("src", "mygame"), "app", "main.rb"), "rb") as f:
            self.assertEqual(main_rb, f.read())
        readelf = shutil.which("readelf")
        if readelf:
            sections = subprocess.run([readelf, "-S", "-W", output], capture_output=True, text=True,
                                      timeout=60).stdout
            self.assertNotIn(".symtab", sections, "package executable is not stripped")

    def test_development_leftovers_stay_out(self):
        files = {
            "logs/basicgame.log": "old log\n",
            "logs/exceptions/current.txt": "old exception\n",
            "tmp/scratch.txt": "scratch\n",
            ".git/HEAD": "ref\n",
            "notes/ideas.txt": "secret\n",
            "art/hero.psd": "layers\n",
            "art/hero.png": "pixels\n",
            "draft.rb": "# draft\n",
            "app/draft.rb": "# kept: only the top-level draft.rb is listed\n",
            "metadata/package_exclude.txt": "# development files\nnotes/\n\n  *.psd  \ndraft.rb\r\n",
        }
        for dev in (False, True):
            with self.subTest(dev=dev):
                box = self.sandbox()
                # A marker left in the game folder never reaches a development build.
                output = self.build_package(box, dev=dev, files=dict(files, **{MARKER: "\n"}))
                with zipfile.ZipFile(output) as archive:
                    names = set(archive.namelist())
                for kept in ("art/hero.png", "app/draft.rb", "app/main.rb"):
                    self.assertIn(kept, names)
                for left_out in ("logs/basicgame.log", "logs/exceptions/current.txt", "tmp/scratch.txt",
                                 ".git/HEAD", "notes/ideas.txt", "art/hero.psd", "draft.rb",
                                 "metadata/package_exclude.txt"):
                    self.assertNotIn(left_out, names)
                self.assertEqual(MARKER in names, not dev, sorted(names))

    def test_release_writes_only_into_the_players_data_folder(self):
        box = self.sandbox()
        self.build_package(box, files={"app/main.rb": SAVING_MAIN})
        shutil.rmtree(box.path("src"))
        elsewhere = box.path("x")
        os.makedirs(elsewhere)
        pref = box.pref_dir()
        log = os.path.join(pref, "logs", "basicgame.log")
        engine = box.start([], cwd=elsewhere, exe="../pkg/mygame")
        engine.wait_for_file(log, "saved the game")
        self.assertEqual(engine.stop(), 0, engine.stderr)
        lines = self.read(log).splitlines()
        self.assertIn("- [Engine] Production Build: yes", lines)
        self.assertIn("- [Engine] Game ID: basicgame", lines)
        self.assertEqual(self.read(os.path.join(pref, "save.txt")), "saved")
        # Nothing beside the package or in the working directory; no log on stdout.
        self.assertEqual(os.listdir(box.path("pkg")), ["mygame"])
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertFalse([l for l in engine.lines if "[Engine]" in l], engine.stdout)

    def test_development_package_runs_from_another_directory(self):
        box = self.sandbox()
        self.build_package(box, dev=True)
        shutil.rmtree(box.path("src"))
        elsewhere = box.path("x")
        os.makedirs(elsewhere)
        result = box.run_until_ready([], cwd=elsewhere, exe="../pkg/mygame")
        self.assertExitStatus(result, 0)
        self.assertIn("- [Engine] Game ID: basicgame", result.lines)
        self.assertIn("- [Engine] Game Title: Basic Fixture Game", result.lines)
        self.assertIn("- [Engine] Production Build: no", result.lines)
        # No font.ttf beside the package: the engine uses the one it carries.
        self.assertNotIn("font.ttf", os.listdir(box.path("pkg")))
        self.assertTrue(os.path.isfile(box.path("pkg", "logs", "basicgame.log")))
        self.assertEqual(os.listdir(elsewhere), [])

    def test_game_directory_hides_archive_files(self):
        box = self.sandbox()
        self.build_package(box, dev=True)
        override = box.game("override", fixture=None, parent=box.root, files={
            "metadata/game_metadata.txt":
                "devid=otherdev\ndevtitle=Other Dev\ngameid=overridegame\ngametitle=Override\nversion=9\n"})
        elsewhere = box.path("x")
        os.makedirs(elsewhere)
        result = box.run_until_ready([override], cwd=elsewhere, exe="../pkg/mygame")
        self.assertExitStatus(result, 0)
        self.assertIn("- [Engine] Game Dir: " + override, result.lines)
        self.assertIn("- [Engine] Game ID: overridegame", result.lines)
        self.assertIn("- [Engine] Game Package ID: org.otherdev.overridegame", result.lines)
        self.assertTrue(os.path.isfile(box.path("pkg", "logs", "overridegame.log")))


BEST_SCORE_MAIN = """
def tick args
  args.state.best ||= (args.orb.read_file("saves/best.txt") || "0").to_i
  if Kernel.tick_count == 5
    args.orb.write_file("saves/best.txt", "1234")
    puts "wrote the best score"
  end
  $orb.request_quit if Kernel.tick_count == 10 && !$orb.production?
end
"""


class ReleasePackageTest(EngineTestCase):
    """make package, run from another folder, and the packaged release run with a fake $HOME."""

    def make_package(self, box, game, out):
        done = subprocess.run(["make", "-s", "-C", SOURCE, "-o", "all", "package", "BUILD=" + os.path.dirname(box.exe),
                               "GAME=" + game, "OUT=" + out],
                              cwd=box.path("elsewhere"), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with zipfile.ZipFile(out) as archive:
            return done.stderr, set(archive.namelist())

    def test_run_time_files_warned_about_and_release_data_in_the_users_folder(self):
        box = self.sandbox()
        os.makedirs(box.path("elsewhere"))
        game = box.game(files={"app/main.rb": BEST_SCORE_MAIN})
        # A development run writes the developer's own best score.
        result = box.run(["game"], timeout=60)
        self.assertExitStatus(result, 0)
        self.assertTrue(os.path.isfile(os.path.join(game, "saves", "best.txt")))

        warnings, names = self.make_package(box, game, box.path("pkg", "first"))
        self.assertIn("saves/best.txt", names)
        self.assertIn("package: warning: saves/best.txt was written by the game while it ran", warnings)
        self.assertIn("metadata/package_exclude.txt", warnings)
        self.assertFalse([n for n in names if n.startswith("tmp/")], names)

        box.write(os.path.join(game, "metadata", "package_exclude.txt"), "# the developer's saves\nsaves/\n")
        warnings, names = self.make_package(box, game, box.path("pkg", "mygame"))
        self.assertNotIn("saves/best.txt", names)
        self.assertNotIn("warning", warnings)

        # The release run: the player's folder follows $XDG_DATA_HOME, else $HOME.
        home = box.path("player-home")
        xdg = box.path("player-xdg")
        cases = [("HOME only", dict(HOME=home, XDG_DATA_HOME=None), os.path.join(home, ".local", "share")),
                 ("XDG_DATA_HOME", dict(HOME=home, XDG_DATA_HOME=xdg), xdg)]
        for what, env, data in cases:
            with self.subTest(what):
                folder = os.path.join(data, "Basic Fixture Game")
                engine = box.start([], cwd=box.path("elsewhere"), exe="../pkg/mygame", env=box.env(**env))
                engine.wait_for_file(os.path.join(folder, "logs", "basicgame.log"), "wrote the best score")
                self.assertEqual(engine.stop(), 0, engine.stderr)
                # The player's first run starts from no best score, and a
                # release keeps no development folders there.
                self.assertEqual(sorted(os.listdir(folder)), ["logs", "saves"], list(os.walk(folder)))
                self.assertEqual(self.read(os.path.join(folder, "saves", "best.txt")), "1234")
                self.assertFalse(os.path.exists(os.path.join(folder, "tmp")))
                self.assertEqual(os.listdir(box.path("elsewhere")), [])
