"""Batched drawing on an accelerated renderer draws what per-sprite drawing
draws: one scene (rotated, flipped, cut, tinted, faded and additive sprites,
translucent solids, labels, many small sprites of two textures interleaved)
is shot three times through the real executable: on OpenGL with batching,
on OpenGL with every sprite drawn on its own (MOONFORGE_NO_BATCHING), and
with the software renderer. The two OpenGL shots must match pixel for
pixel up to rounding at edges; the software shot must agree at the centre
of every shape.
"""

import os
import time

from harness import EngineTestCase, START_TIMEOUT
from png import read_png, write_png

RED, GREEN, YELLOW, CYAN = (255, 0, 0, 255), (0, 255, 0, 255), (255, 255, 0, 255), (0, 255, 255, 255)


def quadrants(x, y):
    """An 8x8 image: top-left red, top-right green, bottom-left yellow, bottom-right cyan."""
    if y < 4:
        return RED if x < 4 else GREEN
    return YELLOW if x < 4 else CYAN


SCENE = r'''
def tick args
  args.outputs.background_color = [0, 0, 80]
  s = args.outputs.sprites
  s << { x: 40, y: 560, w: 120, h: 120, path: "sprites/q.png" }
  s << { x: 200, y: 560, w: 120, h: 120, path: "sprites/q.png", angle: 30 }
  s << { x: 360, y: 560, w: 120, h: 120, path: "sprites/q.png", angle: 90, angle_anchor_x: 0, angle_anchor_y: 0 }
  s << { x: 560, y: 560, w: 120, h: 120, path: "sprites/q.png", flip_horizontally: true }
  s << { x: 720, y: 560, w: 120, h: 120, path: "sprites/q.png", flip_vertically: true }
  s << { x: 880, y: 560, w: 120, h: 120, path: "sprites/q.png", source_x: 0, source_y: 0, source_w: 4, source_h: 4 }
  s << { x: 1040, y: 560, w: 120, h: 120, path: "sprites/q.png", r: 128, g: 255, b: 64 }
  s << { x: 40, y: 400, w: 120, h: 120, path: "sprites/q.png", a: 128 }
  s << { x: 200, y: 400, w: 120, h: 120, path: "sprites/q.png", blendmode_enum: 2 }
  s << { x: 360, y: 400, w: 120, h: 120, path: "sprites/q.png", tile_x: 4, tile_y: 0, tile_w: 4, tile_h: 4 }
  # Many small sprites, two textures taking turns.
  40.times do |i|
    10.times do |j|
      s << { x: 560 + i * 17, y: 250 + j * 14, w: 14, h: 12, path: (i + j) % 2 == 0 ? "sprites/q.png" : "sprites/g.png" }
    end
  end
  args.outputs.solids << { x: 40, y: 40, w: 200, h: 150, r: 255, g: 128, b: 0 }
  args.outputs.solids << { x: 140, y: 100, w: 200, h: 150, r: 255, g: 255, b: 255, a: 100 }
  args.outputs.solids << { x: 380, y: 40, w: 120, h: 120, r: 0, g: 128, b: 0, blendmode_enum: 2 }
  args.outputs.labels << { x: 600, y: 200, text: "Batched HELLO", size_enum: 8, r: 255, g: 255, b: 255 }
  args.outputs.labels << { x: 600, y: 120, text: "second label", size_enum: 4, r: 255, g: 60, b: 60, a: 200 }
  args.outputs.sprites << { x: 1100, y: 60, w: 100, h: 100, path: "sprites/q.png", angle: 45 }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png" } if Kernel.tick_count == 20
end
'''

# Centres of shapes (game coordinates) with the colour every renderer draws there.
PROBES = [
    ("plain sprite, top-left quadrant", 70, 650, RED),
    ("plain sprite, bottom-right quadrant", 130, 590, CYAN),
    ("rotated 90 about its bottom-left corner: top-left quadrant", 270, 590, RED),
    ("rotated 90 about its bottom-left corner: bottom-left quadrant", 330, 590, YELLOW),
    ("rotated 45 about its centre: straight up is the top-right quadrant", 1150, 140, GREEN),
    ("flipped horizontally", 590, 650, GREEN),
    ("flipped vertically", 750, 650, YELLOW),
    ("source rectangle: only the bottom-left quadrant", 940, 620, YELLOW),
    ("tile of the top-right quadrant", 420, 460, GREEN),
    ("opaque solid", 60, 60, (255, 128, 0, 255)),
]


class BatchedDrawingTest(EngineTestCase):
    def shoot(self, driver, batching=True):
        box = self.sandbox()
        game = box.game(fixture="basic", files={"app/main.rb": SCENE})
        os.makedirs(os.path.join(game, "sprites"), exist_ok=True)
        write_png(os.path.join(game, "sprites", "q.png"), 8, 8, quadrants)
        write_png(os.path.join(game, "sprites", "g.png"), 2, 2, lambda x, y: (200, 200, 200, 255))
        env = box.env(SDL_VIDEODRIVER=driver)
        if not batching:
            env["MOONFORGE_NO_BATCHING"] = "1"
        engine = box.start(env=env)
        shot = os.path.join(game, "shot.png")
        deadline = time.monotonic() + START_TIMEOUT
        while not os.path.exists(shot) and time.monotonic() < deadline and engine.proc.poll() is None:
            time.sleep(0.05)
        time.sleep(0.2)
        rc = engine.stop()
        self.assertTrue(os.path.exists(shot), "no screenshot; exit %r\n%s\n%s" % (rc, engine.stdout, engine.stderr))
        self.assertNotIn("EXCEPTION", engine.stdout)
        backend = [l for l in engine.stdout.splitlines() if "SDL renderer backend:" in l]
        return backend, read_png(shot)[2]

    def test_batched_opengl_matches_per_sprite_drawing(self):
        backend, batched = self.shoot("offscreen")
        self.assertTrue(backend and "software" not in backend[0], "offscreen must give an accelerated renderer: %r"
                        % backend)
        _, single = self.shoot("offscreen", batching=False)
        _, software = self.shoot("dummy")

        differing = 0
        for y in range(720):
            for x in range(1280):
                a, b = batched[y][x], single[y][x]
                if max(abs(a[i] - b[i]) for i in range(3)) > 24:
                    differing += 1
        # Edges of rotated quads may round to the neighbouring pixel.
        self.assertLess(differing, 200, "%d pixels differ between batched and per-sprite drawing" % differing)

        for what, gx, gy, colour in PROBES:
            row = 720 - gy
            for name, rows in (("batched", batched), ("software", software)):
                with self.subTest(what=what, renderer=name):
                    self.assertEqual(rows[row][gx], colour)
        # Faded, additive and tinted sprites and translucent solids agree
        # across renderers within rounding.
        for gx, gy in ((70, 490), (230, 490), (1070, 650), (200, 170), (440, 100)):
            a, b = batched[720 - gy][gx], software[720 - gy][gx]
            self.assertLessEqual(max(abs(a[i] - b[i]) for i in range(3)), 3, (gx, gy, a, b))
