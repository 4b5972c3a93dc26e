"""Where the engine writes: production data folders named after sanitised
titles, screenshots that cannot replace the game's own files, and a broken
game font that falls back to the engine's font."""

import os
import unittest

from harness import BASIC, EngineTestCase, messages

SAVING_GAME = """
def tick args
  if Kernel.tick_count == 5
    $orb.write_file("save.txt", "saved")
    puts "saved the game"
  end
end
"""


def metadata(gametitle, devtitle=BASIC["devtitle"]):
    return ("devid=fixturedev\ndevtitle=%s\ngameid=basicgame\ngametitle=%s\nversion=0.3\n"
            % (devtitle, gametitle))


class ProductionWriteDirTest(EngineTestCase):
    CASES = [
        # (devtitle, gametitle, folder under the per-user data folder)
        ("Fixture Developer", "AC/DC Racer", "AC_DC Racer"),
        ("Fixture Developer", "../escape", ".._escape"),
        ("Fixture Developer", "..", "__"),
        ("../../dev", "Back\\slash", "Back_slash"),
        ("Fixture Developer", "", "basicgame"),
    ]

    def test_titles_become_one_folder_inside_the_data_folder(self):
        for devtitle, gametitle, folder in self.CASES:
            with self.subTest(gametitle=gametitle, devtitle=devtitle):
                box = self.sandbox()
                box.game(files={"metadata/game_metadata.txt": metadata(gametitle, devtitle),
                                "app/main.rb": SAVING_GAME})
                before = sorted(os.listdir(box.root))
                pref = os.path.join(box.xdg, folder)
                engine = box.start(["game", "--production"])
                engine.wait_for_file(os.path.join(pref, "logs", "basicgame.log"), "saved the game")
                self.assertEqual(engine.stop(), 0, engine.stderr)
                self.assertEqual(self.read(os.path.join(pref, "save.txt")), "saved")
                # Nothing beside the data folder, nothing in the sandbox root.
                self.assertEqual(os.listdir(box.xdg), [folder])
                self.assertEqual(sorted(os.listdir(box.root)), before)
                self.assertFalse(os.path.exists(os.path.join(box.engine_dir, "logs")))


SCREENSHOTS = """
def tick args
  args.outputs.solids << { x: 0, y: 0, w: 1280, h: 720, r: 200, g: 30, b: 30 }
  paths = %s
  path = paths[Kernel.tick_count - 3] if Kernel.tick_count >= 3
  args.outputs.screenshots << { x: 0, y: 0, w: 64, h: 64, path: path } if path
  puts "screenshots requested" if Kernel.tick_count == paths.length + 10
end
"""


class ScreenshotPathTest(EngineTestCase):
    def test_screenshots_never_replace_the_games_files(self):
        refused = [
            ("app/main.rb", "screenshots are never written into app/ or metadata/"),
            ("app/new.png", "screenshots are never written into app/ or metadata/"),
            ("./metadata/icon.png", "screenshots are never written into app/ or metadata/"),
            ("notes.txt", "a file that is not a PNG image exists there and would be replaced"),
            ("sprites", "it names a folder, not a file"),
            ("../outside.png", "it must be a relative path inside the game directory"),
        ]
        allowed = ["shots/first.png", "shots/first.png"]
        paths = [p for p, _ in refused] + allowed
        box = self.sandbox()
        game = box.game(files={"app/main.rb": SCREENSHOTS % repr(paths), "notes.txt": "keep me\n",
                               "sprites/.keep": ""})
        originals = {p: self.read(os.path.join(game, p)) for p in ("app/main.rb", "notes.txt")}
        engine = box.start(["game"])
        engine.wait_for_stdout("screenshots requested")
        self.assertEqual(engine.stop(), 0, engine.stderr)

        msgs = messages(engine.lines, "Render")
        for path, reason in refused:
            with self.subTest(path=path):
                self.assertIn("* ERROR: Screenshot =%s= was not taken: %s." % (path, reason), msgs)
        for path, text in originals.items():
            self.assertEqual(self.read(os.path.join(game, path)), text)
        self.assertFalse(os.path.exists(os.path.join(game, "app", "new.png")))
        self.assertFalse(os.path.exists(os.path.join(box.engine_dir, "outside.png")))
        # A PNG written by an earlier screenshot may be replaced.
        with open(os.path.join(game, "shots", "first.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertFalse([m for m in msgs if "shots/first.png" in m], engine.stdout)


class BrokenGameFontTest(EngineTestCase):
    def test_broken_font_is_named_and_the_engines_font_used(self):
        main = ("def tick args\n"
                "  args.outputs.labels << { x: 10, y: 700, text: 'hello', font: 'font.ttf' }\n"
                "  w, h = $orb.calcstringbox('hello', 0)\n"
                "  puts \"measured #{w > 0}\" if Kernel.tick_count == 5\n"
                "end\n")
        box = self.sandbox()
        game = box.game(files={"app/main.rb": main, "font.ttf": "this is not a font\n"})
        engine = box.start(["game"])
        engine.wait_for_stdout("measured true")
        self.assertEqual(engine.stop(), 0, engine.stderr)
        broken = os.path.join(os.path.realpath(game), "font.ttf")
        self.assertIn("* ERROR: The font %s could not be used (Font 'font.ttf' is bogus or corrupt). "
                      "The engine's own font is used instead." % broken, messages(engine.lines, "Render"))


REFUSED_WRITES = """
def tick args
  # Retried every tick: each path is reported once.
  $orb.ffi_file.write("../outside.txt", "x")
  $orb.ffi_file.write("/tmp/absolute.txt", "x")
  $orb.ffi_file.write("back\\\\slash.txt", "x")
  $orb.ffi_file.write("nul\\0byte.txt", "x")
  $orb.ffi_file.write("sprites", "a folder is in the way")
  $orb.ffi_file.write("fine.txt", "written")
  puts "wrote for a while" if Kernel.tick_count == 30
end
"""


class RefusedWriteTest(EngineTestCase):
    def test_each_refused_or_failed_path_is_reported_once_with_the_reason(self):
        box = self.sandbox()
        game = box.game(files={"app/main.rb": REFUSED_WRITES, "sprites/.keep": ""})
        engine = box.start(["game"])
        engine.wait_for_stdout("wrote for a while")
        self.assertEqual(engine.stop(), 0, engine.stderr)
        warnings = [m for m in messages(engine.lines, "Game") if m.startswith("* WARNING: Writing the file")]
        expected = [
            "* WARNING: Writing the file '../outside.txt' failed: a \"..\" component would leave the game's folder.",
            "* WARNING: Writing the file '/tmp/absolute.txt' failed: absolute paths are not allowed.",
            "* WARNING: Writing the file 'back\\slash.txt' failed: the path contains a backslash.",
            "* WARNING: Writing the file 'nul\\x00byte.txt' failed: the path contains a NUL byte.",
        ]
        self.assertEqual(warnings[:4], expected, engine.stdout)
        self.assertEqual(len(warnings), 5, engine.stdout)
        self.assertTrue(warnings[4].startswith("* WARNING: Writing the file 'sprites' failed: "), warnings[4])
        self.assertEqual(self.read(os.path.join(game, "fine.txt")), "written")
        self.assertFalse(os.path.exists(os.path.join(box.engine_dir, "outside.txt")))


if __name__ == "__main__":
    unittest.main()
