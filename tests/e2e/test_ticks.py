"""One game tick per engine step, also on a loaded machine; a runaway caller
of the runtime's step is held to 60 a second while catch-up steps are kept;
ticks and counts computed with `/` (whole Floats) name the same tick."""

import os
import subprocess
import sys

from harness import EngineTestCase, game_results, messages

MEASURED_STEPS = 300

# Counts MEASURED_STEPS engine calls of the runtime's step from tick 30 on
# (the game is loaded and ready by then) and those in which the game's tick
# did not run; reports and quits one tick later.
COUNTING_GAME = r'''
$steps = 0
$missed = 0

class ORB::Runtime
  alias_method :__uncounted_sdl_tick__, :__sdl_tick__

  def __sdl_tick__(ms)
    before = Kernel.tick_count
    counted = before >= 30 && before < 30 + %(steps)d
    $steps += 1 if counted
    result = __uncounted_sdl_tick__(ms)
    $missed += 1 if counted && Kernel.tick_count != before + 1
    result
  end
end

def tick args
  return unless Kernel.tick_count == 31 + %(steps)d
  puts "R steps=#{$steps}"
  puts "R missed=#{$missed}"
  args.orb.request_quit
end
''' % {"steps": MEASURED_STEPS}

# Drives the runtime's step itself with made-up millisecond counts. A count
# below the last one starts the pacing over, so the calls are measured from
# a known start: at 0 ms a caller may run two steps (the one due and one
# ahead), 500 ms later the schedule owes 30 more and they all run back to
# back, and a caller slower than 60 a second is never refused.
RUNAWAY_GAME = r'''
def probe(ms_values)
  before = Kernel.tick_count
  ms_values.each { |ms| $orb.__sdl_tick__(ms) }
  Kernel.tick_count - before
end

def tick args
  return if $probing
  return unless Kernel.tick_count == 30
  $probing = true
  same_ms = probe([0] * 20)
  after_stall = probe([500] * 40)
  slow = probe((1..60).map { |i| 500 + 17 * i })
  $probing = false
  puts "R same_ms=#{same_ms}"
  puts "R after_stall=#{after_stall}"
  puts "R slow=#{slow}"
  args.orb.request_quit
end
'''

TICK_KEYS_GAME = r'''
def report(name, value)
  puts "R #{name}=#{value.inspect}"
end

def tick args
  orb = args.orb
  if Kernel.tick_count == 10
    orb.on_tick_count(Kernel.tick_count + 60 / 2) { puts "R on_tick_count_fired=#{Kernel.tick_count}" }
    orb.schedule_callback(60 / 4 + 5.0) { |a| puts "R schedule_callback_fired=#{Kernel.tick_count}" }
    report "keys", orb.scheduled_callbacks.keys.sort
    report "key_classes", orb.scheduled_callbacks.keys.map(&:class).uniq
    [[:fraction, 40.5], [:nan, 0.0 / 0], [:infinity, 1.0 / 0], [:text, "45"], [:nil, nil]].each do |name, bad|
      begin
        orb.on_tick_count(bad) { }
        report "error_#{name}", :none
      rescue ArgumentError => e
        report "error_#{name}", e.message
      end
    end
    report "past_ignored", orb.on_tick_count(5.0) { puts "R past_fired=true" }
    # A Float counter becomes the equal Integer.
    Kernel.tick_count = Kernel.tick_count * 2 / 2
    report "counter_class", Kernel.tick_count.class
    # Controller slots and keys given as whole Floats reach the controller.
    orb.controller_key_down(4 / 2, 30 / 2)
    report "controller_two_a", args.inputs.controller_two.key_down.a ? true : false
  end
  if Kernel.tick_count == 45
    report "left", orb.scheduled_callbacks.keys
    orb.request_quit
  end
end
'''


class TicksTest(EngineTestCase):
    def test_every_engine_step_runs_one_tick_on_a_loaded_machine(self):
        box = self.sandbox()
        box.game("game", "basic", files={"app/main.rb": COUNTING_GAME})
        # Busy loops on every core compete with the engine for the whole run.
        busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
                for _ in range(max(2, os.cpu_count() or 2))]
        try:
            for p in busy:
                self.addCleanup(p.wait, 10)
                self.addCleanup(p.kill)
            result = box.run(["game"], timeout=120)
        finally:
            for p in busy:
                p.kill()
        self.assertExitStatus(result, 0)
        results = game_results(result.lines)
        self.assertEqual(results.get("steps"), str(MEASURED_STEPS), result.stdout)
        self.assertEqual(results.get("missed"), "0", result.stdout)
        self.assertFalse([m for m in messages(result.lines) if "faster than 60 times" in m], result.stdout)

    def test_runaway_caller_is_held_to_the_schedule_and_catch_up_runs(self):
        box = self.sandbox()
        box.game("game", "basic", files={"app/main.rb": RUNAWAY_GAME})
        result = box.run(["game"], timeout=60)
        self.assertExitStatus(result, 0)
        results = game_results(result.lines)
        self.assertEqual(results.get("same_ms"), "2", result.stdout)
        self.assertEqual(results.get("after_stall"), "30", result.stdout)
        self.assertEqual(results.get("slow"), "60", result.stdout)
        warnings = [m for m in messages(result.lines, "Engine") if "faster than 60 times a second" in m]
        self.assertEqual(len(warnings), 1, result.stdout)

    def test_whole_float_ticks_and_counts_name_the_same_tick(self):
        box = self.sandbox()
        box.game("game", "basic", files={"app/main.rb": TICK_KEYS_GAME})
        result = box.run(["game"], timeout=60)
        self.assertExitStatus(result, 0)
        results = game_results(result.lines)
        whole = "a whole number (an Integer, or a Float without a fraction such as 30.0)"
        expected = {
            "keys": "[20, 40]",
            "key_classes": "[Integer]",
            "on_tick_count_fired": "40",
            "schedule_callback_fired": "20",
            "error_fraction": '"The tick count of ~on_tick_count~ must be %s, not 40.5."' % whole,
            "error_nan": '"The tick count of ~on_tick_count~ must be %s, not NaN."' % whole,
            "error_infinity": '"The tick count of ~on_tick_count~ must be %s, not Infinity."' % whole,
            "error_text": '"The tick count of ~on_tick_count~ must be %s, not \\"45\\"."' % whole,
            "error_nil": '"The tick count of ~on_tick_count~ must be %s, not nil."' % whole,
            "past_ignored": "nil",
            "counter_class": "Integer",
            "controller_two_a": "true",
            "left": "[]",
        }
        for name, value in expected.items():
            with self.subTest(name=name):
                self.assertEqual(results.get(name), value, result.stdout)
        self.assertNotIn("past_fired", result.stdout)
        self.assertIn("~on_tick_count~ has been ignored", result.stdout)
