"""Development notifications on screen, read back from the engine's own screenshots.

(The developer console itself stays out of screenshots that a game takes;
the last test shows that too.)

A fixture game fills the canvas with one colour, raises a notice at a known
tick and takes cropped screenshots of the bottom of the canvas; the test
reads how dark the notice band is (black over the game colour at the
notice's alpha) tick by tick, counts the bands of a long notice, and checks
that production builds and an opened console show none.
"""

import os
import time

from harness import EngineTestCase, START_TIMEOUT
from png import read_png

GAME_G = 200

GAME = r'''
SHOTS = %(shots)s
def tick args
  t = Kernel.tick_count
  args.outputs.background_color = [0, %(g)d, 0]
  %(action)s
  if SHOTS.include?(t)
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 120, path: "shot_#{t}.png" }
  end
end
'''


def green_at(rows, x, y_from_bottom):
    """Green value of the pixel y_from_bottom rows above the canvas bottom (crop is 120 high)."""
    return rows[119 - y_from_bottom][x][1]


class NotifyTest(EngineTestCase):
    def shots(self, action, ticks, production=False):
        box = self.sandbox()
        files = {"app/main.rb": GAME % {"shots": repr(list(ticks)), "g": GAME_G, "action": action}}
        if production:
            files["metadata/moonforge_production_build"] = ""
        game = box.game(files=files)
        engine = box.start()
        # Production builds write into the per-user directory and log less.
        where = box.pref_dir() if production else game
        paths = {t: os.path.join(where, "shot_%d.png" % t) for t in ticks}
        deadline = time.monotonic() + START_TIMEOUT
        while not all(os.path.exists(p) for p in paths.values()) and time.monotonic() < deadline:
            time.sleep(0.05)
        # A file appears before it is complete: let the writer finish.
        time.sleep(0.5)
        engine.stop()
        self.assertNotIn("EXCEPTION", engine.stdout)
        missing = [p for p in paths.values() if not os.path.exists(p)]
        self.assertFalse(missing, "screenshots missing\n%s\n%s" % (engine.stdout, engine.stderr))
        return {t: read_png(p)[2] for t, p in paths.items()}, engine

    def test_band_darkness_follows_the_fade_in(self):
        # notify! in the game's tick 10: the runtime draws it from tick 11 on,
        # k ticks after the start at alpha 255 * k / 15 (linear fade-in).
        rows, engine = self.shots('$orb.notify!("A short notice") if t == 10', range(10, 30))
        self.assertIn("* NOTIFY: A short notice", engine.stdout)
        seen = []
        for t in range(10, 30):
            k = t - 10
            alpha = min(255, int(255 * k / 15)) if k > 0 else 0
            expected = GAME_G * (1 - alpha / 255)
            got = green_at(rows[t], 1250, 20)
            seen.append((t, got, round(expected)))
            self.assertLessEqual(abs(got - expected), 4, "band at tick %d: %r" % (t, seen))
        # Above the single band the game shows through.
        self.assertEqual(green_at(rows[29], 1250, 60), GAME_G)
        # The logo and the label sit in the band.
        self.assertNotEqual(rows[29][119 - 20][30][:3], (0, 0, 0))

    def test_long_notice_gives_two_bands_and_a_console_removes_it(self):
        text = " ".join(["word%03d" % i for i in range(19)])  # 151 characters
        self.assertGreaterEqual(len(text), 150)
        action = ('$orb.notify!("%s") if t == 5\n'
                  '  $console.show if t == 40\n'
                  '  $console.hide if t == 41' % text)
        rows, _ = self.shots(action, [30, 130])
        shot = rows[30]
        self.assertEqual(green_at(shot, 1250, 20), 0, "lower band")
        self.assertEqual(green_at(shot, 1250, 60), 0, "upper band")
        self.assertEqual(green_at(shot, 1250, 100), GAME_G, "above the bands")
        # The console opened at tick 40 dropped the notice: by tick 130 the
        # console has slid away and the bottom shows the game again.
        self.assertEqual(green_at(rows[130], 1250, 20), GAME_G)
        self.assertEqual(green_at(rows[130], 1250, 60), GAME_G)

    def test_production_shows_no_notice_unless_asked(self):
        action = ('$orb.notify!("hidden in production") if t == 5\n'
                  '  $orb.notify_extended!(message: "shown", env: :prod, a: 128) if t == 40')
        rows, engine = self.shots(action, [30, 70], production=True)
        self.assertEqual(green_at(rows[30], 1250, 20), GAME_G)
        self.assertNotIn("hidden in production", engine.stdout)
        # a: 128 halves the band's darkness.
        self.assertLessEqual(abs(green_at(rows[70], 1250, 20) - GAME_G * (1 - 128 / 255)), 4)

    def test_a_game_screenshot_leaves_the_open_console_out(self):
        rows, _ = self.shots("$console.show if t == 5", [90])
        # The console is open and fully down at tick 90, yet the shot shows
        # the game's colour where the console's black background would be.
        self.assertEqual(rows[90][60][640][:3], (0, GAME_G, 0))

