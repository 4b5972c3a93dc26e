"""The development loop never traps the developer: a running game recovers
from whatever is saved into it, hot reload sees every save, and headless
command-line runs always end with a status that says what happened."""

import os
import signal
import time
import unittest

from harness import EngineTestCase, messages, wait_for_count

ALIVE = """
def tick args
  puts "alive %s" if Kernel.tick_count %% 20 == 0
end
"""

# Each save of app/main.rb and the log line that shows it took effect.
RECOVERY_STEPS = [
    ("raise at top level", "X = UNDEFINED_CONSTANT_HERE\n" + ALIVE % "v1",
     "* EXCEPTION: uninitialized constant UNDEFINED_CONSTANT_HERE"),
    ("fixed", ALIVE % "v2", "alive v2"),
    ("raise in tick", "def tick args\n  raise 'boom in tick v3' if Kernel.tick_count > 5\nend\n",
     "* EXCEPTION: boom in tick v3"),
    ("fixed again", ALIVE % "v4", "alive v4"),
    ("syntax error", "def tick args\n  puts 'never'\n", "** Failed to load/reload app/main.rb."),
    ("fixed after the syntax error", ALIVE % "v6", "alive v6"),
]


def count(engine, needle):
    return sum(needle in line for line in engine.lines)


class RecoveryTest(EngineTestCase):
    def test_game_resumes_after_every_kind_of_failure(self):
        box = self.sandbox()
        game = box.game(files={"app/main.rb": ALIVE % "v0"})
        main = os.path.join(game, "app", "main.rb")
        engine = box.start(["game"])
        engine.wait_for_stdout("alive v0")
        for label, text, needle in RECOVERY_STEPS:
            with self.subTest(label):
                box.write(main, text)
                engine.wait_for_stdout(needle)
                if needle.startswith("alive"):
                    # The game keeps ticking, not just one tick.
                    wait_for_count(engine, needle, 3)
        # Each failure was reported once, not once per step while paused.
        self.assertEqual(count(engine, "boom in tick v3"), 1, engine.stdout)
        self.assertEqual(count(engine, "UNDEFINED_CONSTANT_HERE"), 1, engine.stdout)
        self.assertEqual(engine.stop(), 0, engine.stderr)

    def test_saves_within_one_second_are_both_seen(self):
        # Same size, same whole second: only the sub-second time tells the
        # two saves apart.
        box = self.sandbox()
        game = box.game(files={"app/main.rb": ALIVE % "s0"})
        main = os.path.join(game, "app", "main.rb")
        engine = box.start(["game"])
        engine.wait_for_stdout("alive s0")
        second = int(time.time()) + 5
        for version, fraction in (("s1", 100000000), ("s2", 600000000)):
            box.write(main, ALIVE % version)
            stamp = second * 1000000000 + fraction
            os.utime(main, ns=(stamp, stamp))
            engine.wait_for_stdout("alive " + version)
        self.assertEqual(engine.stop(), 0, engine.stderr)


# The marker file is written synchronously; the puts before the loop is only
# published when the engine flushes the log on its way out.
STUCK_TICK = """
def tick args
  if Kernel.tick_count == 20
    puts "entering the endless loop"
    $orb.write_file("entered.txt", "yes")
    loop { }
  end
end
"""
STUCK_SHUTDOWN = """
def tick args
  puts "ticking" if Kernel.tick_count == 20
end

def shutdown args
  puts "shutdown never returns"
  loop { }
end
"""
HEALTHY = """
def tick args
  puts "ticking" if Kernel.tick_count == 20
end
"""
DID_NOT_STOP = "* ERROR: The game did not stop within 3 seconds of %s"


class StopTest(EngineTestCase):
    """SIGTERM and SIGINT always end the process: cleanly when the game lets
    them, after a few seconds with status 1 and a logged reason when not."""

    CASES = [
        ("healthy game", HEALTHY, "ticking", 0),
        ("endless loop in tick", STUCK_TICK, "entering the endless loop", 1),
        ("endless loop in shutdown", STUCK_SHUTDOWN, "shutdown never returns", 1),
    ]

    def start_stuck_game(self, box, main):
        game = box.game(files={"app/main.rb": main})
        engine = box.start(["game"])
        if main is STUCK_TICK:
            engine.wait_for_file(os.path.join(game, "entered.txt"), "yes")
        else:
            engine.wait_for_stdout("ticking")
        return engine

    def test_signals_stop_the_process(self):
        for label, main, printed, status in self.CASES:
            for sig, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT")):
                with self.subTest(label, signal=name):
                    box = self.sandbox()
                    engine = self.start_stuck_game(box, main)
                    started = time.monotonic()
                    rc = engine.stop(sig, timeout=30)
                    self.assertEqual(rc, status, engine.stdout + engine.stderr)
                    if status == 0:
                        self.assertNotIn("did not stop", engine.stdout + engine.stderr)
                        continue
                    # Reported on both streams and in the log file, after a grace period.
                    self.assertGreaterEqual(time.monotonic() - started, 2.5)
                    self.assertIn(DID_NOT_STOP % name, engine.stdout)
                    self.assertIn(DID_NOT_STOP % name, engine.stderr)
                    log = self.read(box.log_path())
                    self.assertIn(DID_NOT_STOP % name, log)
                    # What the stuck game printed just before reached the log.
                    self.assertIn(printed, log)
                    self.assertIn(printed, engine.stdout)


BROKEN_CORE = """
class %s
  def %s(*args)
    raise "%s is broken by the game"
  end
end

def tick args
  puts "still ticking" if Kernel.tick_count %% 30 == 0
end
"""


class LogFeedbackTest(EngineTestCase):
    """An exception while the runtime handles a log entry is reported once,
    outside the log's own delivery, and never floods the log."""

    CASES = [
        # (class, method, the game keeps ticking, the log hook itself raises)
        # A broken log hook: the engine must report it once and go on.
        ("ORB::Console", "add_text", True, True),
        # Core methods the runtime's log handling may use: the console
        # shields itself, but whatever gets through is reported at most once.
        ("String", "split", True, False),
        # Array#each is everywhere in the runtime: the game cannot run, but
        # the log must stay small.
        ("Array", "each", False, False),
    ]

    def test_broken_core_method_does_not_flood_the_log(self):
        for cls, method, ticks, hook_raises in self.CASES:
            with self.subTest("%s#%s" % (cls, method)):
                box = self.sandbox()
                box.game(files={"app/main.rb": BROKEN_CORE % (cls, method, method)})
                engine = box.start(["game"])
                engine.wait_for_stdout("queued to load")
                if ticks:
                    wait_for_count(engine, "still ticking", 4)
                else:
                    time.sleep(3)
                self.assertEqual(engine.stop(), 0, engine.stderr)
                needle = "%s is broken by the game (RuntimeError) (in ~new_log_entry~)" % method
                log = self.read(box.log_path())
                reports = 1 if hook_raises else min(engine.stderr.count(needle), 1)
                self.assertEqual(engine.stderr.count(needle), reports, engine.stderr)
                self.assertEqual(log.count(needle), reports, log)
                # Not fed back into the runtime's log delivery (stdout carries
                # only what went through it).
                self.assertNotIn(needle, engine.stdout)
                if reports:
                    self.assertIn("** The exception above (in ~new_log_entry~) happened again; repeats within "
                                  "10 seconds are not logged.", engine.stderr)
                self.assertLess(len(log), 20000, log[-3000:])
                self.assertLess(len(engine.lines), 200, engine.stdout[-3000:])


TEST_FILE = "def test_passes args, assert\n  assert.ok!\nend\n"
INCONCLUSIVE_FILE = "def test_checks_nothing args, assert\nend\n"
EVAL_FILE = "puts 'eval ran'\n"


class HeadlessRunsEndTest(EngineTestCase):
    """--test FILE and --eval FILE --no-tick end by themselves, whatever main.rb does."""

    MAINS = [
        ("main.rb missing", None, "app/main.rb not found."),
        ("syntax error", "def tick args\n", "** Failed to load/reload app/main.rb."),
        ("raise at load", "X = NOT_DEFINED_ANYWHERE\ndef tick args; end\n",
         "uninitialized constant NOT_DEFINED_ANYWHERE"),
    ]
    SWITCHES = [
        ("--test", ["--test", "tests.rb"]),
        ("--eval --no-tick", ["--eval", "ev.rb", "--no-tick"]),
    ]

    def run_game(self, main, switches):
        box = self.sandbox()
        box.game(files={"app/main.rb": main, "tests.rb": TEST_FILE, "ev.rb": EVAL_FILE})
        return box.run(["game"] + switches, timeout=60)

    def test_unloadable_main_ends_with_status_1(self):
        for label, main, reason in self.MAINS:
            for name, switches in self.SWITCHES:
                with self.subTest(main=label, run=name):
                    result = self.run_game(main, switches)
                    self.assertExitStatus(result, 1)
                    self.assertIn(reason, result.stdout)
                    self.assertIn("* ERROR: %s cannot run: app/main.rb did not load"
                                  % name.split()[0], result.stdout)
                    self.assertNotIn("* TEST: orb.test.start has been invoked.", result.stdout)
                    self.assertNotIn("eval ran", result.stdout)

    def test_boot_raising_ends_an_eval_run(self):
        box = self.sandbox()
        box.game(files={"app/main.rb": "def boot args\n  raise 'boot broke'\nend\n\ndef tick args; end\n",
                        "ev.rb": "$orb.schedule_callback(5) { puts 'eval ran' }\n"})
        result = box.run(["game", "--eval", "ev.rb", "--no-tick"], timeout=60)
        self.assertExitStatus(result, 1)
        self.assertIn("* EXCEPTION: boot broke", result.stdout)

    def test_tick_raising_before_the_tests_fails_the_run(self):
        result = self.run_game("def tick args\n  raise 'tick broke first'\nend\n", ["--test", "tests.rb"])
        self.assertExitStatus(result, 1)
        msgs = messages(result.lines)
        self.assertInOrder(["* EXCEPTION: tick broke first", "* TEST: orb.test.start has been invoked.",
                            "1 test(s) passed.",
                            "* TEST: The game raised an exception before the tests ran"], msgs)
        # The game does not tick again once the tests have run.
        self.assertEqual(sum("* EXCEPTION: tick broke first" in m for m in msgs), 1, result.stdout)

    def test_inconclusive_only_run_is_reported(self):
        box = self.sandbox()
        box.game(files={"tests.rb": INCONCLUSIVE_FILE})
        result = box.run(["game", "--test", "tests.rb"], timeout=60)
        self.assertExitStatus(result, 0)
        self.assertInOrder(["1 test(s) inconclusive.",
                            "* TEST: Every test was inconclusive: no test performed an assertion."],
                           messages(result.lines))

    def test_good_runs_still_pass(self):
        for name, switches in self.SWITCHES:
            with self.subTest(run=name):
                result = self.run_game("def tick args; end\n", switches)
                self.assertExitStatus(result, 0)


if __name__ == "__main__":
    unittest.main()
