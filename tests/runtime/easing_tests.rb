# Tests of ORB::Easing, run inside a game with
# `moonforge <game> --test tests/runtime/easing_tests.rb`. The curves are
# checked against their closed forms in tests/e2e/test_geometry.py; these
# are the edges and the messages.

# Loaded at once: a require made after start-up would wait for the next step.
$orb.__queue_file__("tests/runtime/support/recorders.rb", sync: true)

def easing_test_error
  yield
  nil
rescue Exception => e
  e
end

def test_ease_named_curves_and_clamp args, assert
  assert.equal! Easing.ease(100, 115, 30, :quad), 0.25
  assert.equal! Easing.ease(100, 99, 30, :quad), 0.0
  assert.equal! Easing.ease(100, 200, 30, :quad), 1.0
  assert.equal! Easing.ease(0, 15, 30, :quad, :flip), 0.75
  assert.equal! Easing.ease(0, 15, 30, [:quad, [:flip]]), 0.75
  assert.equal! Easing.ease(0, 15, 30), 0.5
  assert.equal! Easing.ease_extended(0, 15, 30, :ignored, :ignored, :cube), 0.125
  assert.equal! Easing.quint(0.5), 0.03125
  assert.equal! args.easing, Easing
end

def test_ease_procs args, assert
  assert.equal! Easing.ease(0, 15, 30, ->(_x, _start, _duration) { 2 }), 1
  assert.equal! Easing.ease(0, 15, 30, proc { -1 }), 0
  seen = nil
  Easing.ease(10, 25, 30, ->(x, start, duration) { seen = [x, start, duration]; x })
  assert.equal! seen, [0.5, 10, 30]
  # A lambda that takes only x works too.
  assert.equal! Easing.ease(0, 15, 30, ->(x) { x / 2 }), 0.25
  e = easing_test_error { Easing.ease(0, 15, 30, 42) }
  assert.equal! [e.class, e.message],
                [RuntimeError, "* ERROR:\nI don't know how to execute easing function with definition 42.\n\n"]
end

# A zero duration is a step instead of 0 / 0.
def test_zero_duration_is_a_step args, assert
  assert.equal! [9, 10, 11].map { |t| Easing.ease(10, t, 0, :identity) }, [0.0, 1.0, 1.0]
  assert.equal! [9, 10, 11].map { |t| Easing.smooth_start(start_at: 10, end_at: 10, tick_count: t) }, [0.0, 1.0, 1.0]
end

def test_ease_logs_its_hint_once args, assert
  ORB::Log.instance_variable_get(:@logged_once)&.delete(:consider_smooth!)
  Easing.instance_variable_set(:@hinted, nil)
  saved = $orb.instance_variable_get(:@ffi_misc)
  log = TestLogRecorder.new
  $orb.instance_variable_set(:@ffi_misc, log)
  3.times { Easing.ease(0, 1, 2, :quad) }
  $orb.instance_variable_set(:@ffi_misc, saved)
  hints = log.texts.select { |t| t.start_with?("Easing::ease can be expensive to invoke, consider using Easing.smooth_(start|stop|step) instead.") }
  assert.equal! hints.length, 1
  assert.true! hints[0].include?("easing_tests.rb"), hints[0]
end

def test_splines args, assert
  spline = [[0, 0, 0, 0.5], [0.5, 1, 1, 1]]
  assert.equal! Easing.ease_spline(0, 10, 20, spline), 0.5
  assert.equal! Easing.ease_spline(0, 20, 20, spline), 1
  assert.equal! Easing.spline(0, 30, 20, spline), 1
  assert.equal! Easing.ease_spline_extended(100, 105, 120, spline), 0.0625
  # Before the start the first curve is read at 0, not the last one.
  assert.equal! Easing.ease_spline(10, 0, 20, spline), 0.0
end

def test_smooth_functions args, assert
  time = { start_at: 0, duration: 10, tick_count: 5, power: 2 }
  assert.equal! Easing.smooth_start(**time), 0.25
  assert.equal! Easing.smooth_stop(**time), 0.75
  assert.equal! Easing.smooth_step(**time), 0.5
  assert.equal! Easing.smooth_stop(start_at: 0, end_at: 10, tick_count: 20), 1.0
  assert.equal! Easing.smooth_start(start_at: 10, end_at: 20, tick_count: 0), 0.0
  assert.equal! Easing.smooth_start(initial: 10, final: 20, perc: 0.5), 15.0
  assert.equal! Easing.smooth_start(initial: 10, final: 20, perc: 0.5, flip: true), -14.0
  # The time form ignores initial and final.
  assert.equal! Easing.smooth_start(initial: 10, start_at: 0, duration: 10, tick_count: 5), 0.5
  # Without tick_count the runtime's tick counts.
  at = Kernel.tick_count
  assert.equal! Easing.smooth_start(start_at: at - 5, duration: 10), 0.5
  assert.equal! [Easing.mix(10, 20, 0.25), Easing.initial_value(:flip), Easing.final_value(:quad)], [12.5, 1, 1.0]
end

def test_smooth_resolution_error args, assert
  e = easing_test_error { Easing.smooth_start(perc: 0.5) }
  assert.equal! e.class, RuntimeError
  lines = e.message.lines
  assert.equal! lines[0..9].join,
                "* ERROR: Easing::smooth_start failed to resolve parameters.\n" \
                "** Given keyword arguments:\n" \
                "- initial:    nil\n" \
                "- final:      nil\n" \
                "- perc:       0.5\n" \
                "- start_at:   nil\n" \
                "- end_at:     nil\n" \
                "- duration:   nil\n" \
                "- tick_count: nil\n" \
                "- power:      nil\n"
  assert.equal! lines[10], "** Easing::smooth_start requires one of the following keyword arguments combinations\n"
  assert.true! e.message.include?("*** Percentage-based\n")
  assert.true! e.message.include?("*** Time-based\n")
  assert.true! e.message.include?("initial: REQUIRED, final: REQUIRED, perc: 0.5")
  e = easing_test_error { Easing.smooth_stop(start_at: 3) }
  assert.true! e.message.start_with?("* ERROR: Easing::smooth_stop failed to resolve parameters.\n")
  assert.true! e.message.include?("start_at: 3, end_at: REQUIRED")
end
