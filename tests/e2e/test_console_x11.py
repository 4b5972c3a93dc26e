"""The developer console in a real X server, driven by xdotool through the real executable.

The fixture game paints the canvas one colour and reports on stdout what it
sees: keys and text that reach it, the console's visibility, its slide
state and its prompt text. Commands typed into the console write files with
their results, and screenshots of the X server show the console itself.

Fails when Xvfb, xdotool or ImageMagick's import is missing (the set-up
installs them).
"""

import os
import re
import shutil
import time

from harness import EngineTestCase, START_TIMEOUT, STOP_TIMEOUT

GAME_RGB = (0, 200, 0)

GAME = r'''
def tick args
  args.outputs.background_color = [%d, %d, %d]
  c = $console
  c.animation_duration = $slow_slide ? 600 : 60
  k = args.inputs.keyboard
  down = k.key_down.truthy_keys
  puts "GAME KEYS #{down.inspect}" unless down.empty?
  puts "GAME TEXT #{args.inputs.text.inspect}" unless args.inputs.text.empty?
  state = [c.visible?, c.ready?]
  puts "CONSOLE visible=#{state[0]} ready=#{state[1]}" if state != $last_state
  $last_state = state
  puts "PROMPT <#{c.current_input_str}>" if c.current_input_str != $last_prompt
  $last_prompt = c.current_input_str
  if $slow_slide
    puts "TICK #{Kernel.global_tick_count} #{c.toggled_at}"
    # The frame's own tick in 14 squares along the bottom (white = 1).
    tick = Kernel.global_tick_count
    14.times do |i|
      v = (tick >> i) & 1 == 1 ? 255 : 0
      args.outputs.solids << { x: 10 + 12 * i, y: 2, w: 8, h: 8, r: v, g: v, b: v }
    end
  end
end
''' % GAME_RGB


def smooth_stop(p, power=5):
    return 1 - (1 - p) ** power


class ConsoleX11Test(EngineTestCase):
    def setUp(self):
        if not shutil.which("import"):
            self.fail("ImageMagick's import is not installed (scripts/deps.sh installs imagemagick)")
        self.display = self.start_x()
        self.box = self.sandbox()
        self.game = self.box.game(files={"app/main.rb": GAME})
        self.engine = self.box.start(env=self.box.env(DISPLAY=self.display, SDL_VIDEODRIVER="x11"))
        self.wait_for(r"CONSOLE visible=false")
        self.window, self.origin = self.game_window(self.display)
        self.xdotool("windowfocus", "--sync", self.window)

    # ---- helpers -----------------------------------------------------------

    def xdotool(self, *args):
        return super().xdotool(self.display, *args)

    def wait_for(self, pattern, start=0, timeout=START_TIMEOUT):
        """Waits for a stdout match at or after character offset start; answers the match."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = re.compile(pattern, re.M).search(self.engine.stdout, start)
            if m:
                return m
            if self.engine.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.fail("no %r in\n%s\n%s" % (pattern, self.engine.stdout[max(0, start - 3000):], self.engine.stderr))

    def mark(self):
        return len(self.engine.stdout)

    def key(self, *names):
        self.xdotool("key", "--window", self.window, "--delay", "60", *names)

    def type(self, text):
        self.xdotool("type", "--window", self.window, "--delay", "40", text)

    def open_console(self):
        at = self.mark()
        self.key("grave")
        self.wait_for(r"CONSOLE visible=true ready=true", at)

    def run_command(self, text, result_file=None):
        at = self.mark()
        self.type(text)
        self.wait_for(r"PROMPT <%s>$" % re.escape(text), at)
        self.key("Return")
        self.wait_for(r"PROMPT <>$", at)
        if result_file:
            return self.read_game_file(result_file)

    def read_game_file(self, name, timeout=START_TIMEOUT, base=None):
        path = os.path.join(base or self.game, name)
        deadline = time.monotonic() + timeout
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(path), "%s was not written\n%s" % (name, self.engine.stdout[-3000:]))
        with open(path) as f:
            return f.read()

    def screenshot(self):
        return self.window_rows(self.display, self.origin, self.box.root)

    # ---- tests ---------------------------------------------------------------

    def test_console_session(self):
        keys_before = self.engine.stdout.count("GAME KEYS")
        self.open_console()
        opened_at = self.mark()

        # The X server may show a frame some ticks behind the simulation.
        time.sleep(1.0)
        shot = self.screenshot()
        self.assertEqual(shot[360][800][:3], (0, 0, 0), "black console background while open")

        self.run_command("x = 5")
        self.run_command("x + 1")
        self.assertEqual(self.run_command('$orb.write_file("sum.txt", (x + 1).to_s)', "sum.txt"), "6")
        self.run_command("nil.no_such_method")
        # The error line is drawn in the error colour.
        time.sleep(1.0)
        shot = self.screenshot()
        error_pixels = [p for row in shot[400:700] for p in row[10:600]
                        if p[0] >= 240 and 70 <= p[1] <= 90 and 70 <= p[2] <= 90]
        self.assertTrue(error_pixels, "no pixel of the error colour (255, 80, 80)")
        self.run_command("x = (")
        self.run_command("def deep(n); deep(n + 1); end; deep(0)")
        self.assertEqual(self.run_command('$orb.write_file("alive.txt", "alive #{x}")', "alive.txt"),
                         "alive 5")
        self.run_command('$orb.write_file("log.txt", $console.log.join("\\n"))')
        log = self.read_game_file("log.txt")
        time.sleep(1.0)
        shot = self.screenshot()
        lines = [line[4:] if line.startswith("!c!") else line for line in log.split("\n")]
        self.assertIn("=> 6", lines)
        self.assertEqual(sum(1 for line in lines if line.startswith("* EXCEPTION: ")), 3, log)
        self.assertFalse(any(line.startswith("*** ") and "(eval)" in line for line in lines), log)

        # The prompt cursor: red (187, 21, 6) at alpha 128..255 over black.
        cursor = [p for row in shot[695:720] for p in row[10:120]
                  if 90 <= p[0] <= 190 and p[1] <= 25 and p[2] <= 10 and p[0] > 6 * p[1]]
        self.assertTrue(cursor, "no pixel of the prompt cursor's colour near the prompt")

        # History: Up shows the previous commands, Down returns to the typed text.
        at = self.mark()
        self.type("abc")
        self.wait_for(r"PROMPT <abc>$", at)
        self.key("Up")
        self.wait_for(r'PROMPT <\$orb.write_file\("log.txt"', at)
        self.key("Up")
        self.wait_for(r'PROMPT <\$orb.write_file\("alive.txt"', at)
        # One key at a time: two presses of one key within a tick count once.
        down = self.mark()
        self.key("Down")
        self.wait_for(r'PROMPT <\$orb.write_file\("log.txt"', down)
        self.key("Down")
        self.wait_for(r"PROMPT <abc>$", down)
        self.key("Escape")
        self.wait_for(r"PROMPT <>$", at)

        # Closing shows the game again; the game saw no key while open.
        at = self.mark()
        self.key("grave")
        self.wait_for(r"CONSOLE visible=false", at)
        session = self.engine.stdout[opened_at:at]
        self.assertNotIn("GAME KEYS", session)
        self.assertNotIn("GAME TEXT", session)
        self.assertNotIn("`", "".join(re.findall(r"PROMPT <(.*)>", self.engine.stdout)))
        self.assertEqual(self.engine.stdout.count("GAME KEYS"), keys_before)
        time.sleep(1.5)
        shot = self.screenshot()
        self.assertEqual(shot[360][800][:3], GAME_RGB, "the game shows after closing")
        at = self.mark()
        self.key("a")
        self.wait_for(r"GAME KEYS \[.*:a", at)

        # exit quits in order: status 0, history written.
        self.open_console()
        self.run_command("exit")
        status = self.engine.wait(STOP_TIMEOUT)
        self.assertEqual(status, 0, self.engine.stderr)
        # The history lives beside the engine's log, in the engine's directory.
        history = self.read_game_file("logs/console_history.txt", base=self.box.engine_dir).split("\n")
        self.assertEqual(history[0], "x = 5")
        self.assertEqual(history[-1], "exit")
        self.assertIn('$orb.write_file("sum.txt", (x + 1).to_s)', history)
        self.assertIn("* INFO: Quit requested", self.engine.stdout)

    def test_slide_position_follows_smooth_stop(self):
        # A ten-second slide; each frame shows its own tick along its bottom,
        # so the screenshot is compared with the curve at that very tick.
        self.open_console()
        self.run_command("$slow_slide = true")
        at = self.mark()
        self.key("grave")
        self.wait_for(r"CONSOLE visible=false", at)
        at = self.mark()
        self.key("grave")
        shown = self.wait_for(r"CONSOLE visible=true", at)
        toggled = int(self.wait_for(r"TICK \d+ (\d+)$", shown.end()).group(1))
        time.sleep(1.5)
        shot = self.screenshot()
        bits = [shot[714][14 + 12 * i] for i in range(14)]
        self.assertTrue(all(b[:3] in ((0, 0, 0), (255, 255, 255)) for b in bits), bits)
        tick = sum(1 << i for i, b in enumerate(bits) if b[0] == 255)
        elapsed = tick - toggled
        self.assertGreater(elapsed, 10, "frame tick %d, toggled at %d" % (tick, toggled))
        # The console covers the rows above its bottom edge, darker than the game.
        column = [shot[y][800] for y in range(700)]
        edge = next((y for y in range(699, -1, -1) if column[y][1] < GAME_RGB[1] - 6), -1) + 1
        expected = 720 * smooth_stop(elapsed / 600)
        self.assertLessEqual(abs(edge - expected), 3,
                             "edge %d, smooth_stop gives %.1f, %d ticks after the toggle"
                             % (edge, expected, elapsed))
