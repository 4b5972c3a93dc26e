"""The executable carries its own font and console logo: it runs with no files
beside it, and a file of the same name beside it or in the game wins."""

import os
import shutil
import time

from harness import EngineTestCase, wait_for_path
from png import read_png, write_png

GAME = r'''
def tick args
  args.outputs.background_color = [255, 255, 255]
  args.outputs.labels << { x: 100, y: 600, text: "Hello iiii WWWW", size_px: 60 }
  args.outputs.sprites << { x: 100, y: 100, w: 80, h: 80, path: "console-logo.png" }
  args.outputs.screenshots << { path: "shot.png" } if Kernel.tick_count == 10
end
'''

RED = (255, 0, 0, 255)
GREEN = (0, 255, 0, 255)


class EngineAssetsTest(EngineTestCase):
    def shoot(self, beside=None, in_game=None, expect_warning=None):
        """Screenshot of GAME run with only the executable, plus the given files."""
        box = self.sandbox()
        for name in ("font.ttf", "console-logo.png"):
            path = os.path.join(box.engine_dir, name)
            if os.path.exists(path):
                os.remove(path)
        game = box.game(files={"app/main.rb": GAME})
        for folder, files in ((box.engine_dir, beside or {}), (game, in_game or {})):
            for name, make in files.items():
                make(os.path.join(folder, name))
        engine = box.start()
        shot = os.path.join(game, "shot.png")
        wait_for_path(engine, shot)
        time.sleep(0.2)
        engine.stop()
        self.assertTrue(os.path.exists(shot), engine.stdout)
        if expect_warning:
            self.assertIn(expect_warning, engine.stdout)
        else:
            self.assertNotIn("cannot be drawn", engine.stdout)
            self.assertNotIn("could not be used", engine.stdout)
        _, _, rows = read_png(shot)
        return rows

    @staticmethod
    def text(rows):
        """The label's dark pixels, as a set of coordinates."""
        return {(x, y) for y in range(60, 180) for x in range(90, 900) if sum(rows[y][x][:3]) < 300}

    @staticmethod
    def solid_png(colour):
        return lambda path: write_png(path, 4, 4, lambda x, y: colour)

    @staticmethod
    def font(name):
        return lambda path: shutil.copy("/usr/share/fonts/truetype/dejavu/" + name, path)

    def assertEmbeddedLogo(self, rows):
        # The logo's dark inside, not the missing-image checkerboard.
        logo = [rows[y][x] for y in range(560, 600) for x in range(120, 160)]
        self.assertNotIn((255, 255, 255, 255), logo)

    def test_the_executable_alone_draws_text_and_the_logo(self):
        rows = self.shoot()
        self.assertGreater(len(self.text(rows)), 500, "no label text")
        self.assertEmbeddedLogo(rows)

    def test_a_broken_logo_beside_the_executable_falls_back_to_the_embedded_one(self):
        broken = lambda path: open(path, "w").write("not an image")
        rows = self.shoot(beside={"console-logo.png": broken},
                          expect_warning="The image =console-logo.png= cannot be drawn (Couldn't decode")
        self.assertEmbeddedLogo(rows)

    def test_files_beside_the_executable_or_in_the_game_win(self):
        embedded = self.shoot()
        rows = self.shoot(beside={"console-logo.png": self.solid_png(GREEN), "font.ttf": self.font("DejaVuSansMono.ttf")})
        self.assertEqual(rows[580][140], GREEN)
        self.assertNotEqual(self.text(rows), self.text(embedded), "the font beside the executable was not used")
        rows = self.shoot(in_game={"console-logo.png": self.solid_png(RED), "font.ttf": self.font("DejaVuSansMono.ttf")})
        self.assertEqual(rows[580][140], RED)
        self.assertNotEqual(self.text(rows), self.text(embedded), "the game's font was not used")
