"""Small images drawn from shared atlas pages look exactly as they do from
textures of their own. Three 4x4 images of pure colours are loaded one after
the other, so they lie side by side in one page; each is drawn enlarged with
linear filtering (whole, cut by source rectangles and tiles at its edges,
flipped and rotated, as a textured triangle, and with a source rectangle
reaching past its edge), through the real executable on OpenGL, once with
the atlas and once with MOONFORGE_NO_ATLAS=1. A neighbour's colour leaking in
at any edge would show as a difference, and as a foreign channel inside a
sprite.
"""

import os
import time

from harness import EngineTestCase, wait_for_path
from png import read_png, write_png

SCENE = r'''
def tick args
  args.outputs.background_color = [0, 0, 0]
  s = args.outputs.sprites
  q = { scale_quality_enum: 1 }
  s << { x: 40, y: 460, w: 200, h: 200, path: "sprites/red.png" }.merge(q)
  s << { x: 280, y: 460, w: 200, h: 200, path: "sprites/green.png" }.merge(q)
  s << { x: 520, y: 460, w: 200, h: 200, path: "sprites/blue.png" }.merge(q)
  s << { x: 760, y: 460, w: 200, h: 200, path: "sprites/green.png", source_x: 2, source_y: 0, source_w: 2, source_h: 4 }.merge(q)
  s << { x: 1000, y: 460, w: 200, h: 200, path: "sprites/green.png", tile_x: 0, tile_y: 0, tile_w: 2, tile_h: 2 }.merge(q)
  s << { x: 40, y: 160, w: 200, h: 200, path: "sprites/red.png", angle: 30, flip_horizontally: true }.merge(q)
  s << { x: 280, y: 160, w: 200, h: 200, path: "sprites/blue.png", source_x: 0, source_y: 0, source_w: 4, source_h: 1 }.merge(q)
  s << { x: 520, y: 160, w: 200, h: 200, path: "sprites/green.png", source_x: 0, source_y: 0, source_w: 8, source_h: 4 }.merge(q)
  s << { x: 760, y: 160, x2: 960, y2: 160, x3: 860, y3: 360, path: "sprites/green.png",
         source_x: 0, source_y: 0, source_x2: 4, source_y2: 0, source_x3: 2, source_y3: 4 }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png" } if Kernel.tick_count == 20
end
'''

COLOURS = {"red": (255, 0, 0, 255), "green": (0, 255, 0, 255), "blue": (0, 0, 255, 255)}

# Boxes (game coordinates, inside the sprite) and the one channel that may be lit there.
SPRITES = [
    ("red, whole", (40, 460, 240, 660), 0),
    ("green, whole: red on its left, blue on its right in the page", (280, 460, 480, 660), 1),
    ("blue, whole", (520, 460, 720, 660), 2),
    ("green, right half up to its edge", (760, 460, 960, 660), 1),
    ("green, top-left tile", (1000, 460, 1200, 660), 1),
    ("blue, bottom row only", (280, 160, 480, 360), 2),
    ("green, source reaching past its right edge", (520, 160, 720, 360), 1),
]


class ImageAtlasTest(EngineTestCase):
    def shoot(self, atlas):
        box = self.sandbox()
        game = box.game(fixture="basic", files={"app/main.rb": SCENE})
        os.makedirs(os.path.join(game, "sprites"), exist_ok=True)
        for name, colour in COLOURS.items():
            write_png(os.path.join(game, "sprites", name + ".png"), 4, 4, lambda x, y, c=colour: c)
        env = box.env(SDL_VIDEODRIVER="offscreen")
        if not atlas:
            env["MOONFORGE_NO_ATLAS"] = "1"
        engine = box.start(args=("game", "--set", "log.level", "debug"), env=env)
        shot = os.path.join(game, "shot.png")
        written = wait_for_path(engine, shot)
        time.sleep(0.2)
        rc = engine.stop()
        self.assertTrue(written, "no screenshot; exit %r\n%s\n%s" % (rc, engine.stdout, engine.stderr))
        self.assertNotIn("EXCEPTION", engine.stdout)
        pages = [l for l in engine.stdout.splitlines() if "atlas page" in l]
        return pages, read_png(shot)[2]

    def test_atlased_images_draw_as_their_own_textures(self):
        pages, atlased = self.shoot(atlas=True)
        self.assertEqual(len(pages), 1, "the three images share one page: %r" % pages)
        none, alone = self.shoot(atlas=False)
        self.assertEqual(none, [])

        for what, (x0, y0, x1, y1), lit in SPRITES:
            with self.subTest(sprite=what):
                foreign = []
                for gy in range(y0 + 1, y1 - 1):
                    row = atlased[720 - 1 - gy]
                    for gx in range(x0 + 1, x1 - 1):
                        px = row[gx]
                        if any(px[c] > 0 for c in range(3) if c != lit):
                            foreign.append((gx, gy, px))
                self.assertEqual(foreign[:5], [], "%d pixels carry a neighbour's colour" % len(foreign))

        differing = []
        for y in range(720):
            for x in range(1280):
                a, b = atlased[y][x], alone[y][x]
                if max(abs(a[i] - b[i]) for i in range(4)) > 2:
                    differing.append((x, y, a, b))
        # Edges of the rotated quad and the triangle may round to the neighbouring pixel.
        self.assertLess(len(differing), 100, "%d pixels differ from drawing without the atlas: %r"
                        % (len(differing), differing[:5]))
