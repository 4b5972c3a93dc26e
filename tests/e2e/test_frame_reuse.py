"""A still picture stays right on screen in a real X server.

While a game sends the same scene step after step, the engine leaves the
frame on screen instead of drawing and presenting it again. The window must
still show the right picture when that shortcut would be wrong: after the
window was unmapped and mapped again (the X server keeps no copy of it), and
when an image the scene names appears on disk after the game started (the
checkerboard drawn in its place must not stay).

Runs the software renderer, which presents into the X window itself.
Fails when Xvfb, xdotool or ImageMagick's import is missing (the set-up
installs them).
"""

import os
import shutil
import time

from harness import EngineTestCase
from png import write_png

GREEN = (0, 160, 0)
RED = (220, 0, 0)

GAME = r'''
def tick args
  args.outputs.background_color = [%d, %d, %d]
  args.outputs.sprites << { x: 100, y: 100, w: 64, h: 64, path: "sprites/late.png" }
  puts "STILL #{Kernel.tick_count}" if Kernel.tick_count %% 30 == 0
end
''' % GREEN


class FrameReuseTest(EngineTestCase):
    def setUp(self):
        if not shutil.which("import"):
            self.fail("ImageMagick's import is not installed (scripts/deps.sh installs imagemagick)")
        self.display = self.start_x()
        self.box = self.sandbox()
        self.game = self.box.game(files={"app/main.rb": GAME})
        self.engine = self.box.start(env=self.box.env(DISPLAY=self.display, SDL_VIDEODRIVER="x11",
                                                      SDL_RENDER_DRIVER="software"))
        self.engine.wait_for_stdout("STILL 60")
        self.window, self.origin = self.game_window(self.display)

    def pixel(self, x, y):
        """The window's pixel at canvas (x, y), y up from the bottom."""
        return tuple(self.window_rows(self.display, self.origin, self.box.root)[719 - y][x][:3])

    def wait_for_pixel(self, x, y, rgb, what):
        deadline = time.monotonic() + 10
        seen = None
        while time.monotonic() < deadline:
            seen = self.pixel(x, y)
            if all(abs(a - b) <= 8 for a, b in zip(seen, rgb)):
                return
            time.sleep(0.2)
        self.fail("%s: pixel (%d, %d) is %r, expected %r\n%s" % (what, x, y, seen, rgb, self.engine.stdout[-2000:]))

    def test_still_picture_is_redrawn_when_it_must_be(self):
        self.wait_for_pixel(600, 400, GREEN, "first frames")
        # The start-up notice fades out over the first 300 ticks; from then
        # on every scene is the same.
        self.engine.wait_for_stdout("STILL 330")

        # The scene never changes, but the image it names now exists.
        os.makedirs(os.path.join(self.game, "sprites"), exist_ok=True)
        write_png(os.path.join(self.game, "sprites", "late.png"), 64, 64, lambda x, y: RED + (255,))
        self.wait_for_pixel(132, 132, RED, "image written after start")

        # Unmapped and mapped again, the window holds nothing until the
        # engine draws; the game's scene is still the same.
        at = self.engine.stdout.count("STILL")
        self.xdotool(self.display, "windowunmap", "--sync", self.window)
        self.xdotool(self.display, "windowmap", "--sync", self.window)
        deadline = time.monotonic() + 10
        while self.engine.stdout.count("STILL") < at + 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.wait_for_pixel(600, 400, GREEN, "after the window was mapped again")
        self.wait_for_pixel(132, 132, RED, "sprite after the window was mapped again")
