"""A render target redrawn every tick while the renderer falls behind.

The game redraws a render target with a few thousand sprites every tick and
shows it scaled in the window; the renderer is slowed to a few frames a
second (MOONFORGE_RENDER_DELAY_MS adds to every pass the renderer draws).
Scenes the renderer cannot keep up with must give way to newer ones that
redraw the same target, so memory stays flat and the simulation keeps its
pace, while a screenshot, which is never dropped, shows the target content
of its own tick. A game that also sends a window command every tick keeps
every scene for its command, but the renderer then runs those scenes
without drawing the targets the next scene redraws, so they do not pile up
either. A target that an earlier pass draws before a later pass redraws it
shows what the previous tick drew into it, however far the renderer is
behind.

Runs through the real executable with the software renderer.
"""

import os
import time

from harness import EngineTestCase, game_results, peak_rss_kb, wait_for_path
from png import read_png, write_png

GAME = r'''
def tick args
  t = Kernel.tick_count
  args.state.dots ||= Array.new(3000) do |i|
    { x: (i * 37) % 620, y: (i * 53) % 340, w: 8, h: 8, path: "sprites/dot.png", r: 40, g: 40, b: 40 }
  end
  field = args.outputs[:field]
  field.w = 640
  field.h = 360
  field.background_color = [0, 0, 0, 255]
  field.sprites << args.state.dots
  # The tick shows in the target: red counts it, green and blue are fixed.
  field.sprites << { x: 0, y: 0, w: 100, h: 100, path: "sprites/dot.png", r: t % 256, g: 200, b: 100 }
  args.outputs.sprites << { x: 0, y: 0, w: 1280, h: 720, path: :field }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png" } if t == 30
  puts "R tick=#{t}" if t % 60 == 0
end
'''

TITLE_EVERY_TICK = r'''
$orb.set_window_title("tick #{Kernel.tick_count}")
'''

# The composite target, made first, shows the field target before the field
# pass redraws it.
SAMPLED_BEFORE_REDRAW = r'''
def tick args
  t = Kernel.tick_count
  composite = args.outputs[:composite]
  composite.w = 640
  composite.h = 360
  composite.background_color = [0, 0, 0, 255]
  composite.sprites << { x: 0, y: 0, w: 640, h: 360, path: :field }
  field = args.outputs[:field]
  field.w = 640
  field.h = 360
  field.background_color = [0, 0, 0, 255]
  field.sprites << { x: 0, y: 0, w: 100, h: 100, path: "sprites/dot.png", r: t % 256, g: 200, b: 100 }
  args.outputs.sprites << { x: 0, y: 0, w: 1280, h: 720, path: :composite }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png" } if t == 30
  puts "R tick=#{t}" if t % 60 == 0
end
'''


class SlowRendererTest(EngineTestCase):
    def test_targets_redrawn_every_tick_keep_memory_flat(self):
        self.check_memory_flat(GAME)

    def test_targets_redrawn_beside_a_command_every_tick_keep_memory_flat(self):
        self.check_memory_flat(GAME.replace("  t = Kernel.tick_count\n", "  t = Kernel.tick_count\n" + TITLE_EVERY_TICK))

    def test_a_target_drawn_over_every_tick_makes_the_simulation_wait(self):
        main_rb = GAME.replace("  field.background_color = [0, 0, 0, 255]\n",
                               "  field.background_color = [0, 0, 0, 255]\n  field.clear_before_render = false\n")
        self.assertIn("clear_before_render = false", main_rb)
        # Every scene is drawn, its target pass 50 ms: the renderer takes
        # about 10 scenes a second, the simulation makes 60.
        engine, _ = self.start_game(main_rb, 50)
        engine.wait_for_stdout("R tick=60", timeout=60)
        settled = peak_rss_kb(engine.pid)
        time.sleep(8)
        peak = peak_rss_kb(engine.pid)
        engine.stop()
        self.assertNotIn("EXCEPTION", engine.stdout)
        # The waiting queue holds at most 60 scenes of about 250 KB; eight
        # seconds of 50 more scenes a second than are drawn would be 100 MB.
        self.assertLess(peak - settled, 32 * 1024,
                        "peak memory grew from %d to %d KiB" % (settled, peak))

    def test_a_target_shown_before_its_redraw_holds_the_previous_tick(self):
        engine, game = self.start_game(SAMPLED_BEFORE_REDRAW, 100)
        shot = os.path.join(game, "shot.png")
        wait_for_path(engine, shot, timeout=60)
        engine.wait_for_stdout("R tick=120", timeout=60)
        engine.stop()
        self.assertNotIn("EXCEPTION", engine.stdout)
        w, h, rows = read_png(shot)
        self.assertEqual(rows[719 - 20][20], (29, 200, 100, 255))

    def start_game(self, main_rb, delay_ms):
        """Starts the game with its white dot image, every drawn pass taking delay_ms; answers (engine, game)."""
        box = self.sandbox()
        game = box.game(files={"app/main.rb": main_rb})
        os.makedirs(os.path.join(game, "sprites"))
        write_png(os.path.join(game, "sprites", "dot.png"), 2, 2, lambda x, y: (255, 255, 255, 255))
        return box.start(env=box.env(MOONFORGE_RENDER_DELAY_MS=str(delay_ms))), game

    def check_memory_flat(self, main_rb):
        engine, game = self.start_game(main_rb, 150)
        engine.wait_for_stdout("R tick=120", timeout=60)
        settled_at = time.monotonic()
        settled = peak_rss_kb(engine.pid)
        shot = os.path.join(game, "shot.png")
        wait_for_path(engine, shot, timeout=60)
        engine.wait_for_stdout("R tick=420", timeout=60)
        elapsed = time.monotonic() - settled_at
        peak = peak_rss_kb(engine.pid)
        engine.stop()
        self.assertNotIn("EXCEPTION", engine.stdout)

        # 300 ticks of about 150 KB each would pile up to 45 MB.
        self.assertLess(peak - settled, 12 * 1024,
                        "peak memory grew from %d to %d KiB" % (settled, peak))
        # The simulation keeps 60 steps a second (generous for a loaded machine).
        self.assertLess(elapsed, 12.0, "300 ticks took %.1f s" % elapsed)
        self.assertEqual(game_results(engine.stdout.splitlines())["tick"], "420")

        # The screenshot's frame shows the target as drawn in its own tick.
        w, h, rows = read_png(shot)
        self.assertEqual((w, h), (1280, 720))
        self.assertEqual(rows[719 - 20][20], (30, 200, 100, 255))
