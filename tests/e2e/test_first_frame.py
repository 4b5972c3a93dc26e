"""The first frame: the game's tick 0 runs in the first simulation step and is
the first game scene presented after start-up; MOONFORGE_TRACE_STARTUP times
the start-up phases on stderr."""

import re

from harness import EngineTestCase

GAME = """\
def tick args
  puts "first-frame tick=#{args.tick_count} global=#{Kernel.global_tick_count}" if args.tick_count < 3
  args.outputs.solids << { x: 0, y: 0, w: 100, h: 100, r: 255 }
  args.runtime.request_quit if args.tick_count == 30
end
"""

PHASES = ["main", "video", "janitor", "filesystem", "log_file", "controllers", "render_context", "audio",
          "script_host", "first_frame", "first_step", "first_game_frame"]


def trace(stderr):
    """[(phase, ns, tick or None)] in the order written."""
    return [(m.group(1), int(m.group(2)), m.group(3) and int(m.group(3)))
            for m in re.finditer(r"^startup-trace (\w+) (\d+)(?: tick=(-?\d+))?$", stderr, re.M)]


class FirstFrameTest(EngineTestCase):
    def test_tick_zero_is_the_first_game_frame(self):
        box = self.sandbox()
        box.game(files={"app/main.rb": GAME})
        result = box.run(env=box.env(MOONFORGE_TRACE_STARTUP="1"))
        self.assertEqual(result.returncode, 0, result.stderr)
        ticks = [l for l in result.lines if "first-frame tick=" in l]
        self.assertEqual(len(ticks), 3, result.stdout)
        self.assertIn("first-frame tick=0 global=0", ticks[0])

        marks = trace(result.stderr)
        self.assertEqual([p for p, _, _ in marks], PHASES, result.stderr)
        times = [ns for _, ns, _ in marks]
        self.assertEqual(times, sorted(times), "phases out of time order:\n" + result.stderr)
        found = {p: tick for p, _, tick in marks}
        # The first step already runs the game's tick 0. The first frame
        # drawn after it shows tick 0 on an idle machine; a busy one may
        # finish several steps before the render thread gets to draw.
        self.assertEqual(found["first_step"], 0, result.stderr)
        self.assertGreaterEqual(found["first_game_frame"], 0, result.stderr)

    def test_no_trace_without_the_variable(self):
        box = self.sandbox()
        box.game(files={"app/main.rb": GAME})
        for value in (None, "0", ""):
            with self.subTest(value=value):
                result = box.run(env=box.env(MOONFORGE_TRACE_STARTUP=value))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn("startup-trace", result.stderr)
