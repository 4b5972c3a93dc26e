"""Recording and replay through the real executable.

A game that writes one digest line per tick (its tick count, the keys, the
mouse, typed text, a random number and a sum kept in its state) is recorded
in a private X server while xdotool moves and clicks the mouse, holds arrow
keys and types text with a comma and a double quote; Escape makes the game
stop the recording itself. The file is then replayed without a display at
speed 1 and 4, and every tick's digest must equal the recorded one.

The replay-file errors, the version 2.0 key rule and a replay of 300,000
entries (every one must reach the game, in order) run without a display.
"""

import os
import re
import time

from harness import SOURCE, START_TIMEOUT, EngineTestCase, game_results

DIGEST_GAME = r'''
# One digest line per tick while recording or replaying.
def keys set
  set.truthy_keys.map(&:to_s).sort.join(" ")
end

def point p
  p ? "#{p.x},#{p.y}" : "-"
end

def tick args
  $completion ||= begin
    $recording.on_replay_completed_successfully { |_args| $orb.request_quit }
    true
  end
  rec = $recording
  return unless rec.is_recording? || rec.is_replaying?
  inputs = args.inputs
  k = inputs.keyboard
  m = inputs.mouse
  roll = rand(1_000_000)
  args.state.sum ||= 0
  args.state.sum += roll % 97
  line = [Kernel.tick_count, keys(k.key_down), keys(k.key_held), keys(k.key_up), k.key_down.char.inspect,
          m.x, m.y, point(m.click), point(m.up), m.button_left, m.button_bits, inputs.text.inspect,
          inputs.last_active, roll, args.state.sum].join("|")
  $orb.append_file(rec.is_recording? ? "digest_record.txt" : "digest_replay.txt", line + "\n")
  if rec.is_recording? && k.key_down.escape
    rec.stop("session.txt")
    $orb.request_quit
  end
end
'''

ENTRY_RE = re.compile(r'^\[:(\w+), (.*), (\d+), (\d+)\]$')


class ReplayRoundTripTest(EngineTestCase):
    def wait_until(self, engine, check, what, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if check():
                return
            if engine.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.fail("%s never happened\nstdout:\n%s\nstderr:\n%s" % (what, engine.stdout, engine.stderr))

    def digest_lines(self, path):
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def record(self, box, game):
        display = self.start_x()
        engine = box.start(["game", "--record", "--seed", "7"],
                           env=box.env(DISPLAY=display, SDL_VIDEODRIVER="x11"))
        engine.wait_for_stdout("Recording started.")
        found = self.xdotool(display, "search", "--sync", "--onlyvisible", "--name", "Basic Fixture Game")
        window = found.stdout.split()[0] if found.stdout.split() else None
        self.assertTrue(window, "game window not found: %r" % (found.stdout + found.stderr))
        self.xdotool(display, "windowfocus", "--sync", window)
        digest = os.path.join(game, "digest_record.txt")
        lines = lambda: self.digest_lines(digest) if os.path.exists(digest) else []

        def act_and_wait(args, pattern):
            self.xdotool(display, *args)
            self.wait_until(engine, lambda: any(re.search(pattern, l) for l in lines()),
                            "%r after xdotool %r" % (pattern, args))

        act_and_wait(["mousemove", "--window", window, "100", "120"], r"^\d+\|[^|]*\|[^|]*\|[^|]*\|[^|]*\|100(\.0)?\|")
        act_and_wait(["mousemove", "--window", window, "300", "200"], r"^\d+\|[^|]*\|[^|]*\|[^|]*\|[^|]*\|300(\.0)?\|")
        act_and_wait(["click", "1"], r"\|300(\.0)?,[\d.]+\|")
        act_and_wait(["keydown", "Right"], r"^\d+\|[^|]*\|[^|]*right_arrow")
        time.sleep(0.3)
        act_and_wait(["keyup", "Right"], r"^\d+\|[^|]*\|[^|]*\|[^|]*right_arrow")
        act_and_wait(["keydown", "Up"], r"^\d+\|[^|]*\|[^|]*up_arrow")
        time.sleep(0.2)
        self.xdotool(display, "keyup", "Up")
        act_and_wait(["type", "--delay", "40", 'a,b "q"'], r'"\\""\]\|')
        self.xdotool(display, "key", "Escape")
        self.assertEqual(engine.wait(), 0, engine.stdout + engine.stderr)
        return engine

    def replay(self, box, game, speed):
        digest = os.path.join(game, "digest_replay.txt")
        if os.path.exists(digest):
            os.remove(digest)
        args = ["game", "--replay", "session.txt"] + (["--speed", str(speed)] if speed != 1 else [])
        engine = box.start(args)
        self.assertEqual(engine.wait(60), 0, engine.stdout + engine.stderr)
        self.assertIn("Replay completed [session.txt].", engine.stdout)
        return self.digest_lines(digest)

    def test_recorded_session_replays_tick_for_tick(self):
        box = self.sandbox()
        game = box.game(files={"app/main.rb": DIGEST_GAME})
        record = self.record(box, game)
        self.assertIn("--record switch found. Recording will be started with a seed value of 7 (--seed).",
                      record.stdout)
        self.assertIn("The recording has been saved successfully at session.txt.", record.stdout)

        text = self.read(os.path.join(game, "session.txt"))
        self.assertEqual(text, self.read(os.path.join(game, "last_replay.txt")))
        lines = text.split("\n")
        self.assertEqual(lines[0], "replay_version 2.1")
        self.assertRegex(lines[1], r"^stopped_at \d+$")
        self.assertEqual(lines[2], "seed 7")
        self.assertRegex(lines[3], r"^recorded_at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d")
        entries = [ENTRY_RE.match(l) for l in lines[4:]]
        self.assertTrue(entries and all(entries), "\n".join(lines))
        ids = [int(m.group(3)) for m in entries]
        self.assertEqual(ids, list(range(1, len(ids) + 1)))
        ticks = [int(m.group(4)) for m in entries]
        self.assertEqual(ticks, sorted(ticks))
        stopped_at = int(lines[1].split()[1])
        self.assertLess(ticks[-1], stopped_at)
        names = {m.group(1) for m in entries}
        for name in ("mouse_move", "mouse_button_pressed", "mouse_button_up", "key_down_raw", "key_up_raw",
                     "scancode_down_raw", "textinput"):
            self.assertIn(name, names)
        texts = [m.group(2) for m in entries if m.group(1) == "textinput"]
        self.assertIn('",", nil, 1', texts)
        self.assertIn('"\\"", nil, 1', texts)

        recorded = self.digest_lines(os.path.join(game, "digest_record.txt"))
        self.assertEqual([int(l.split("|")[0]) for l in recorded], list(range(1, stopped_at + 1)))
        for speed in (1, 4):
            with self.subTest(speed=speed):
                replayed = self.replay(box, game, speed)
                self.assertEqual(replayed, recorded)


WASD_GAME = r'''
def tick args
  k = args.inputs.keyboard
  if k.key_down.w || k.key_down.w_scancode
    puts "R w_tick=#{Kernel.tick_count}"
    puts "R w_keys=#{k.key_down.truthy_keys.map(&:to_s).sort.join(",")}"
  end
  $recording.on_replay_completed_successfully { $orb.request_quit } if Kernel.tick_count == 1
end
'''


class ReplayFileTest(EngineTestCase):
    def run_replay(self, files, args, needle=None):
        box = self.sandbox()
        box.game(files=dict(files, **{"app/main.rb": files.get("app/main.rb", WASD_GAME)}))
        engine = box.start(["game"] + args)
        if needle:
            engine.wait_for_stdout(needle)
            engine.stop()
        else:
            self.assertEqual(engine.wait(60), 0, engine.stdout + engine.stderr)
        return engine

    def test_version_2_0_w_key_also_presses_the_w_position(self):
        text = "replay_version 2.0\nstopped_at 30\nseed 3\nrecorded_at x\n[:key_down_raw, 119, 0, 2, 1, 10]\n"
        engine = self.run_replay({"old.txt": text}, ["--replay", "old.txt"])
        results = game_results(engine.lines)
        # Delivered before the game's tick 11, as it was recorded at tick 10.
        self.assertEqual(results.get("w_tick"), "11", engine.stdout)
        self.assertEqual(results.get("w_keys"), "w,w_scancode", engine.stdout)

    def test_replay_alone_replays_last_replay_txt(self):
        text = "replay_version 2.1\nstopped_at 20\nseed 3\nrecorded_at x\n" \
               "[:key_down_raw, 119, 0, 2, 1, 4]\n[:scancode_down_raw, 26, 0, 2, 2, 4]\n"
        engine = self.run_replay({"last_replay.txt": text}, ["--replay"])
        self.assertIn("--replay switch found. Replay will be started using file [last_replay.txt] "
                      "(--replay FILENAME) with replay speed [1] (--speed SPEED).", engine.stdout)
        self.assertEqual(game_results(engine.lines).get("w_tick"), "5", engine.stdout)

    def test_unreadable_versions_and_lines_raise_their_messages(self):
        cases = [
            ("replay_version 1.0\nstopped_at 5\nseed 1\n",
             "The replay file bad.txt is not compatible with this version of Moonforge Orbkit. "
             "Please recreate the replay (sorry)."),
            ("replay_version 2.1\nstopped_at 5\nseed 1\nrecorded_at x\nhello there\n",
             "Replay data seems corrupt. I don't know how to parse hello there."),
            ("replay_version 2.1\nstopped_at 5\nseed 1\n[:key_down_raw, 119, 0, 2, 1, 4, 5, 6]\n",
             "Unable able to parse replay entry [:key_down_raw, 119, 0, 2, 1, 4, 5, 6]. Expected 6 or 7 values."),
            # A replay file names methods to call: only input entry points are taken.
            ("replay_version 2.1\nstopped_at 5\nseed 1\n[:request_quit, nil, nil, 0, 1, 2]\n",
             "Replay data seems corrupt. I don't know how to parse [:request_quit, nil, nil, 0, 1, 2]."),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                engine = self.run_replay({"bad.txt": text}, ["--replay", "bad.txt"], needle=message)
                self.assertIn("* EXCEPTION: " + message, engine.stdout)

    def test_a_replay_run_that_cannot_replay_exits_with_status_1(self):
        head = "replay_version 2.1\nstopped_at 50\nseed 1\nrecorded_at x\n"
        good = "[:key_down_raw, 119, 0, 2, 1, 4]\n"
        cases = [
            ("corrupt line", head + good + "hello there\n",
             "Replay data seems corrupt. I don't know how to parse hello there. (bad.txt, line 6)"),
            ("number beyond the integers", head + good + "[:key_down_raw, " + "9" * 40 + ", 0, 2, 2, 5]\n",
             "(bad.txt, line 6)"),
            ("huge seed", "replay_version 2.1\nstopped_at 50\nseed " + "9" * 40 + "\n",
             "(bad.txt, line 3)"),
            ("wrong value count", head + "[:key_down_raw, 119, 0, 2, 1, 4, 5, 6]\n",
             "Expected 6 or 7 values. (bad.txt, line 5)"),
            ("missing file", None, "The replay file bad.txt could not be read."),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                box = self.sandbox()
                files = {"app/main.rb": WASD_GAME}
                if text is not None:
                    files["bad.txt"] = text
                box.game(files=files)
                result = box.run(["game", "--replay", "bad.txt"], timeout=60)
                self.assertExitStatus(result, 1)
                self.assertIn(message, result.stdout)
                self.assertIn("The replay bad.txt could not be started; exiting with status 1.", result.stdout)
                self.assertNotIn("RangeError", result.stdout)


TEXT_SUM_GAME = r'''
def tick args
  if Kernel.tick_count == 1
    $recording.on_replay_completed_successfully do |a|
      puts "R texts=#{a.state.texts}"
      puts "R digest=#{a.state.digest}"
      puts "R ticks=#{a.state.ticks}"
      $orb.request_quit
    end
  end
  s = args.state
  s.texts ||= 0
  s.digest ||= 0
  s.ticks = Kernel.tick_count
  args.inputs.text.each do |t|
    s.texts += 1
    s.digest = (s.digest * 31 + t.to_i) % 1_000_000_007
  end
end
'''


def big_replay(entries, per_tick):
    """A replay of text entries, each tick's lines written in reverse id order,
    and the count and order-sensitive hash the game must end with."""
    lines = ["replay_version 2.1", "stopped_at %d" % (entries // per_tick + 2), "seed 9", "recorded_at big"]
    texts = ["%d", "%d,x", '%d\\"q', "%d \\u00e9"]
    digest = 0
    for tick in range(1, entries // per_tick + 1):
        first = (tick - 1) * per_tick + 1
        for n in range(first + per_tick - 1, first - 1, -1):
            lines.append('[:textinput, "%s", nil, 1, %d, %d]' % (texts[n % 4] % n, n, tick))
        for n in range(first, first + per_tick):
            digest = (digest * 31 + n) % 1_000_000_007
    return "\n".join(lines) + "\n", digest


class BigReplayTest(EngineTestCase):
    def test_a_replay_of_300000_entries_plays_to_the_end(self):
        text, digest = big_replay(300000, 200)
        box = self.sandbox()
        box.game(files={"app/main.rb": TEXT_SUM_GAME, "big.txt": text})
        result = box.run(["game", "--replay", "big.txt", "--speed", "60"], timeout=300)
        self.assertExitStatus(result, 0)
        self.assertIn("Replay completed [big.txt].", result.stdout)
        r = game_results(result.stdout.splitlines())
        self.assertEqual((r.get("texts"), r.get("digest")), ("300000", str(digest)), result.stdout[-3000:])
        # The game ran every tick up to the recorded stop.
        self.assertEqual(r.get("ticks"), "1502")


QUIT_GAME = r'''
def tick args
  $orb.request_quit if Kernel.tick_count == 5 && $recording.is_recording?
end
'''


class RecordSwitchTest(EngineTestCase):
    def test_record_switch_seeds_and_saves_at_quit(self):
        cases = [
            ([], "seed 100"),
            (["--seed", "42"], "seed 42"),
        ]
        for extra, seed_line in cases:
            with self.subTest(extra=extra):
                box = self.sandbox()
                game = box.game(files={"app/main.rb": QUIT_GAME})
                result = box.run(["game", "--record"] + extra, timeout=60)
                self.assertExitStatus(result, 0)
                saved = [n for n in os.listdir(game) if re.match(r"^replay_\d+\.txt$", n)]
                self.assertEqual(len(saved), 1, os.listdir(game))
                text = self.read(os.path.join(game, saved[0]))
                self.assertEqual(text.split("\n")[2], seed_line)
                self.assertEqual(text, self.read(os.path.join(game, "last_replay.txt")))

    def test_a_seed_that_is_not_an_integer_records_nothing(self):
        box = self.sandbox()
        box.game(files={"app/main.rb": QUIT_GAME})
        engine = box.start(["game", "--record", "--seed", "7.5"])
        engine.wait_for_stdout('* ERROR: --seed needs an integer, not "7.5". The recording was not started.')
        engine.stop()
        self.assertNotIn("Recording started.", engine.stdout)


HINT_GAME = r'''
def tick args
  # A recording starts from a reset game: count ticks since the start.
  case Kernel.global_tick_count
  when 5
    $recording.stop "x.txt"     # not recording
    $replay.stop                # not replaying
    $replay.start               # no file name
  when 10
    $recording.start 100
  when 50
    $recording.stop "replay.txt"
  when 70
    $orb.request_quit
  end
end
'''

# Runs the hints a first run printed, one per tick, with their answers.
HINT_RUNNER = r'''
def tick args
  hints = $hints ||= $orb.read_file("hints.txt").split("\n")
  i = Kernel.global_tick_count - 20
  return if i < 0 || i % 15 != 0
  code = hints[i.idiv(15)]
  return $orb.request_quit if code.nil?
  begin
    puts "R #{code}=#{eval(code).inspect}"
  rescue Exception => e
    puts "R #{code}=raised #{e.class}: #{e.message}"
  end
end
'''

CALL_HINT = re.compile(r"call: (\$.*?)(?: \(or (\$.*)\))?$")
RUN_HINT = re.compile(r"run: (\S*moonforge\S* .*)$")


class HintsTest(EngineTestCase):
    """Every call and command line the engine suggests works as printed."""

    def test_each_printed_hint_runs(self):
        box = self.sandbox()
        game = box.game(files={"app/main.rb": HINT_GAME})
        first = box.run(["game"], timeout=60)
        self.assertExitStatus(first, 0)
        calls, runs = [], []
        for line in first.lines:
            for pattern, found in ((CALL_HINT, calls), (RUN_HINT, runs)):
                m = pattern.search(line)
                for hint in (m.groups() if m else ()):
                    if hint and hint not in found:
                        found.append(hint)
        self.assertEqual(sorted(calls), sorted(['$recording.start 100', '$replay.start "replay.txt", speed: 1',
                                                '$recording.stop "replay.txt"', '$recording.cancel']),
                         first.stdout)
        self.assertEqual(runs, ["./moonforge game --replay replay.txt"], first.stdout)
        self.assertNotIn("stop_recording(", first.stdout)
        self.assertNotIn("start_replay(", first.stdout)

        # Each suggested call, in an order where it applies: start, stop and
        # save, start, cancel, replay.
        order = ['$recording.start 100', '$recording.stop "replay.txt"', '$recording.start 100',
                 '$recording.cancel', '$replay.start "replay.txt", speed: 1']
        box.write(os.path.join(game, "hints.txt"), "\n".join(order) + "\n")
        box.write(os.path.join(game, "app", "main.rb"), HINT_RUNNER)
        second = box.run(["game"], timeout=60)
        self.assertExitStatus(second, 0)
        answers = game_results(second.lines)
        self.assertEqual(answers, {order[0]: "true", order[1]: '"replay.txt"', order[3]: "nil",
                                   order[4]: "true"}, second.stdout)
        self.assertNotIn("You are not currently recording", second.stdout)
        self.assertIn("Replay started =replay.txt=", second.stdout)

        # The command line as printed, from the folder the game was started in.
        box.write(os.path.join(game, "app", "main.rb"), "def tick args; end\n")
        engine = box.start(runs[0].split(" ")[1:], exe=runs[0].split(" ")[0])
        engine.wait_for_stdout("Replay started =replay.txt=")
        engine.stop()
        self.assertNotIn("could not be read", engine.stdout)


# Every call the runtime's messages name on the engine's globals.
NAMED_CALL = re.compile(r"\$(orb|recording|replay|console)\.([a-z_]+[!?]?)")


class NamedCallsTest(EngineTestCase):
    def test_every_call_a_message_names_exists(self):
        runtime = os.path.join(SOURCE, "runtime", "forge")
        names = set()
        for folder, _, files in os.walk(runtime):
            for f in files:
                if f.endswith(".rb"):
                    with open(os.path.join(folder, f), encoding="utf-8") as src:
                        for line in src:
                            # Only text the engine prints: inside string literals.
                            for literal in re.findall(r'"([^"]*)"', line):
                                names.update(NAMED_CALL.findall(literal))
        self.assertIn(("recording", "stop"), names)
        checks = "\n".join('puts "R %s.%s=#{$%s.respond_to?(:%s)}"' % (g, m, g, m) for g, m in sorted(names))
        box = self.sandbox()
        box.game(files={"app/main.rb": "def tick args\n  return unless Kernel.tick_count == 1\n%s\n"
                                       "  $orb.request_quit\nend\n" % checks})
        result = box.run(["game"], timeout=60)
        self.assertExitStatus(result, 0)
        answers = game_results(result.lines)
        missing = sorted(k for k, v in answers.items() if v != "true")
        self.assertEqual(len(answers), len(names), result.stdout)
        self.assertEqual(missing, [], "named in messages but not callable")
