"""A game's outputs on screen: primitives pushed in tick, read back from a screenshot.

Each fixture game draws a known scene, takes a screenshot at a chosen tick
and the test checks the pixels where every primitive must be (and the
background colour elsewhere), through the real executable and its software
renderer.
"""

import os
import time

from harness import EngineTestCase, wait_for_path
from png import read_png, write_png

GREEN = (0, 200, 0, 255)
BLUE = (0, 0, 255, 255)

LANDSCAPE_SCENE = r'''
def tick args
  args.outputs.background_color = [0, 0, 255]
  args.outputs.sprites << { x: 100, y: 100, w: 50, h: 50, path: "sprites/box.png" }
  args.outputs.solids << { x: 300, y: 100, w: 100, h: 100, r: 255, g: 0, b: 0 }
  args.outputs.labels << { x: 640, y: 600, text: "MMMM", size_enum: 10 }
  args.outputs.lines << { x: 0, y: 700, x2: 1280, y2: 700, r: 255, g: 255, b: 255 }
  args.outputs.borders << { x: 500, y: 100, w: 100, h: 100, r: 255, g: 255, b: 0 }
  args.outputs.primitives << { x: 800, y: 100, x2: 900, y2: 100, x3: 850, y3: 200, r: 255, g: 0, b: 255 }
  args.outputs.primitives << [700, 300, 50, 50, 255, 128, 0].solid
  args.outputs.sprites << [1100, 100, 40, 40, "sprites/box.png"]
  args.outputs[:rt].w = 100
  args.outputs[:rt].h = 100
  args.outputs[:rt].background_color = [0, 0, 0, 255]
  args.outputs[:rt].solids << { x: 25, y: 25, w: 50, h: 50, r: 255, g: 255, b: 255 }
  args.outputs.sprites << { x: 1000, y: 400, w: 100, h: 100, path: :rt }
  # Fully transparent primitives draw nothing.
  args.outputs.solids << { x: 1150, y: 600, w: 100, h: 100, r: 255, g: 0, b: 0, a: 0 }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png" } if Kernel.tick_count == 20
end
'''

PORTRAIT_SCENE = r'''
def tick args
  args.outputs.background_color = [0, 0, 255]
  args.outputs.solids << { x: 0, y: 0, w: 100, h: 100, r: 255, g: 0, b: 0 }
  args.outputs.sprites << { x: 600, y: 1100, w: 50, h: 50, path: "sprites/box.png" }
  args.outputs.screenshots << { x: 0, y: 0, w: 720, h: 1280, path: "shot.png" } if Kernel.tick_count == 20
end
'''


class OutputsOnScreenTest(EngineTestCase):
    def shoot(self, main_rb, orientation="landscape"):
        box = self.sandbox()
        game = box.game(files={
            "app/main.rb": main_rb,
            "metadata/game_metadata.txt": "gameid=basicgame\ngametitle=Basic Fixture Game\n"
                                          "orientation=%s\n" % orientation,
        })
        os.makedirs(os.path.join(game, "sprites"))
        write_png(os.path.join(game, "sprites", "box.png"), 2, 2, lambda x, y: GREEN)
        engine = box.start()
        shot = os.path.join(game, "shot.png")
        wait_for_path(engine, shot)
        rc = engine.stop()
        self.assertTrue(os.path.exists(shot), "no screenshot; exit %r\n%s\n%s" % (rc, engine.stdout, engine.stderr))
        self.assertNotIn("EXCEPTION", engine.stdout)
        return read_png(shot)

    def assertPixel(self, rows, x, y, colour, what):
        self.assertEqual(rows[y][x], colour, "%s at (%d, %d)" % (what, x, y))

    def test_landscape_scene(self):
        w, h, rows = self.shoot(LANDSCAPE_SCENE)
        self.assertEqual((w, h), (1280, 720))
        # Screen rows count from the top: game y = 720 - row.
        cases = [
            ("sprite Hash inside", 125, 595, GREEN),
            ("sprite Hash near its corner", 101, 619, GREEN),
            ("left of the sprite", 98, 595, BLUE),
            ("red solid", 350, 570, (255, 0, 0, 255)),
            ("border edge", 500, 570, (255, 255, 0, 255)),
            ("inside the border", 550, 570, BLUE),
            ("triangle", 850, 590, (255, 0, 255, 255)),
            ("array solid", 725, 395, (255, 128, 0, 255)),
            ("array sprite", 1120, 600, GREEN),
            ("render target's solid", 1050, 270, (255, 255, 255, 255)),
            ("render target's background", 1010, 310, (0, 0, 0, 255)),
            ("invisible solid", 1200, 70, BLUE),
            ("background", 1200, 400, BLUE),
        ]
        for what, x, y, colour in cases:
            with self.subTest(what):
                self.assertPixel(rows, x, y, colour, what)
        self.assertIn((255, 255, 255, 255), [rows[y][640] for y in (19, 20)], "line at game y 700")
        label = [rows[y][x] for y in range(115, 170) for x in range(640, 760)]
        self.assertTrue(any(sum(p[:3]) < 150 for p in label), "label text near (640, 600)")
        self.assertTrue(all(p == BLUE for p in (rows[140][x] for x in range(900, 990))), "right of the label")

    def test_portrait_scene(self):
        w, h, rows = self.shoot(PORTRAIT_SCENE, orientation="portrait")
        self.assertEqual((w, h), (720, 1280))
        self.assertPixel(rows, 50, 1230, (255, 0, 0, 255), "solid at the bottom left")
        self.assertPixel(rows, 625, 155, GREEN, "sprite near the top right")
        self.assertPixel(rows, 360, 640, BLUE, "background")


BAD_DATA_SCENE = r'''
class PlainSprite
  attr_accessor :x, :y, :w, :h, :path
  def initialize(x, y); @x = x; @y = y; @w = 40; @h = 40; @path = "sprites/box.png"; end
end

class PlainLabel
  attr_reader :x, :y, :text, :size_px
  def initialize; @x = 300; @y = 600; @text = "MMMM"; @size_px = 40; end
end

class PlainSolid
  attr_reader :x, :y, :w, :h, :r, :g, :b
  def initialize; @x = 600; @y = 100; @w = 60; @h = 60; @r = 255; @g = 0; @b = 0; end
end

class PlainBorder
  attr_reader :x, :y, :w, :h, :g
  def initialize; @x = 800; @y = 100; @w = 60; @h = 60; @g = 255; end
end

class BrokenSprite
  def x; 1; end
  def y; 1; end
  def w; 10; end
  def h; 10; end
  def path; raise "no path for this sprite"; end
end

def tick args
  args.outputs.background_color = [0, 0, 255]
  args.outputs.labels << { x: 10, y: 10, text: nil }
  args.outputs.labels << { x: "abc", y: 10, text: "hi" }
  args.outputs.solids << "abc"
  args.outputs.solids << { x: 0, y: 0, w: nil, h: 10 }
  args.outputs.sprites << { x: 10, y: 10, w: "wide", h: 10, path: "sprites/box.png" }
  args.outputs.sprites << BrokenSprite.new
  args.outputs.sprites << { x: 0, y: 300, w: 50, h: 50, path: "sprites/missing.png" }
  args.outputs.sprites << PlainSprite.new(100, 100)
  args.outputs.labels << PlainLabel.new
  args.outputs.solids << PlainSolid.new
  args.outputs.borders << PlainBorder.new
  args.outputs.solids << { x: 1000, y: 100, w: 50, h: 50, r: 255, g: 255, b: 255 }
  args.outputs.sprites << { x: 1, y: 1, w: 5, h: :tall } if Kernel.tick_count == 3
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png" } if Kernel.tick_count == 20
end
'''


class BadGameDataTest(EngineTestCase):
    """Broken primitives are reported once each and skipped; the rest of the frame is drawn."""

    def test_bad_primitives_are_reported_once_and_the_frame_still_drawn(self):
        box = self.sandbox()
        game = box.game(files={"app/main.rb": BAD_DATA_SCENE})
        os.makedirs(os.path.join(game, "sprites"), exist_ok=True)
        write_png(os.path.join(game, "sprites", "box.png"), 2, 2, lambda x, y: GREEN)
        engine = box.start()
        shot = os.path.join(game, "shot.png")
        wait_for_path(engine, shot)
        time.sleep(0.3)   # a few more ticks with the same faults
        rc = engine.stop()
        out = engine.stdout
        self.assertTrue(os.path.exists(shot), "no screenshot; exit %r\n%s\n%s" % (rc, out, engine.stderr))

        _, _, rows = read_png(shot)
        cases = [
            ("plain object sprite", 120, 600, GREEN),
            ("plain object solid", 630, 590, (255, 0, 0, 255)),
            ("plain object border edge", 800, 590, (0, 255, 0, 255)),
            ("inside the plain border", 830, 590, BLUE),
            ("the good solid after the bad ones", 1020, 590, (255, 255, 255, 255)),
        ]
        for what, x, y, colour in cases:
            with self.subTest(what):
                self.assertEqual(rows[y][x], colour, "%s at (%d, %d)" % (what, x, y))
        label = [rows[y][x] for y in range(80, 130) for x in range(300, 400)]
        self.assertTrue(any(sum(p[:3]) < 150 for p in label), "plain object label near (300, 600)")

        # Each fault: once, naming the collection, the field, what it holds
        # and what is expected.
        faults = [
            ("label text nil", "A label in ~args.outputs.labels~ was skipped: its ~text~ is nil, a String is expected."),
            ("label x String", "A label in ~args.outputs.labels~ was skipped: its ~x~ is \"abc\", a number is expected."),
            ("solid w nil", "A solid in ~args.outputs.solids~ was skipped: its ~w~ is nil, a number is expected."),
            ("sprite w String", "A sprite in ~args.outputs.sprites~ was skipped: its ~w~ is \"wide\", a number is expected."),
            ("String in solids", "\"abc\" (a String) pushed into ~args.outputs.solids~ is not a primitive"),
            ("missing image", "The image =sprites/missing.png= cannot be drawn"),
            ("raising reader", "no path for this sprite"),
            ("pushed once", "A sprite in ~args.outputs.sprites~ was skipped: its ~h~ is :tall, a number is expected."),
        ]
        for what, needle in faults:
            with self.subTest(what):
                self.assertEqual(sum(needle in line for line in out.splitlines()), 1, "%s\n%s" % (needle, out))
        lines = out.splitlines()
        # The primitive itself follows its report, and a push names the game line.
        at = next(i for i, l in enumerate(lines) if "its ~w~ is nil" in l)
        self.assertIn("The solid: {:x=>0, :y=>0, :w=>nil, :h=>10}", lines[at + 1])
        at = next(i for i, l in enumerate(lines) if "pushed into ~args.outputs.solids~" in l)
        self.assertIn("app/main.rb:34", lines[at + 1])
        # A skipped primitive names the game line that pushed it.
        pushes = [("its ~text~ is nil", 32), ("its ~x~ is \"abc\"", 33), ("its ~w~ is nil", 35),
                  ("its ~w~ is \"wide\"", 36)]
        for needle, line in pushes:
            with self.subTest(needle):
                at = next(i for i, l in enumerate(lines) if needle in l)
                self.assertEqual(lines[at + 2].strip(), "It was pushed at app/main.rb:%d." % line, "\n".join(lines[at:at + 3]))
        # One pushed in a single tick is reported a step later all the same,
        # without the line that is no longer pushing it.
        at = next(i for i, l in enumerate(lines) if "its ~h~ is :tall" in l)
        self.assertNotIn("It was pushed", lines[at + 2])
        self.assertIn("drawing args.outputs.sprites; the element was skipped", out)
        self.assertNotIn("undefined method", out)
