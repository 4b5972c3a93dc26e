# Tests of input recording and replay, run inside a game with
# `moonforge <game> --test tests/runtime/recording_tests.rb`. Input goes
# through the runtime's entry points the way the engine sends it between
# steps; a step runs the runtime's before and after hooks around what would
# be the game's tick.

REC_MOD_NUMLOCK = 4096
REC_MOD_CAPSLOCK = 8192

def rec_step(args)
  orb = args.orb
  orb.tick_orb_engine_before(false)
  yield if block_given?
  orb.tick_orb_engine_after(false)
end

# Leaves recording and replay idle whatever a test did.
def rec_clean
  rec = $recording
  rec.cancel if rec.is_recording?
  rec.stop_replay if rec.is_replaying?
  rec.clear_replay_stopped_at!
  rec.on_replay_completed_successfully
  rec.on_replay_tick
  $console.hide
end

def rec_error
  yield
  nil
rescue Exception => e
  e
end

def rec_entries(text)
  text.split("\n")[4..-1] || []
end

def test_entry_values_come_back_as_written args, assert
  values = [
    [:textinput, "a,b", nil, 1, 1, 3],
    [:textinput, "say \"hi\", ok", nil, 1, 2, 3],
    [:textinput, "\u00e9\u00e8 \\ back\nslash\ttab", nil, 1, 3, 4],
    [:textinput, ",,", nil, 1, 4, 4],
    [:key_down_raw, 119, 1024, 2, 5, 6],
    [:mouse_move, 640.0, 0.1, 2, 6, 7],
    [:finger_down, 2, 1 / 3, 123456.789, 3, 7, 8],
    [:mouse_wheel, 0, -3, true, 3, 8, 9],
    [:left_analog_x_player_1, -32768, nil, 1, 9, 10]
  ]
  values.each do |entry|
    line = ORB::Recording.format_entry(entry)
    parsed = ORB::Recording.parse_entry(line)[0]
    back = [parsed[:name], parsed[:value_1], parsed[:value_2]]
    back << parsed[:value_3] if entry.length == 7
    back.concat([parsed[:value_count], parsed[:id], parsed[:tick]])
    assert.equal! back, entry, line
    assert.equal! back.map(&:class), entry.map(&:class), line
  end
  assert.equal! ORB::Recording.format_entry([:mouse_move, 640.0, 1.5, 2, 1, 2]), "[:mouse_move, 640.0, 1.5, 2, 1, 2]"
end

def test_lines_without_escapes_and_other_writers_still_load args, assert
  cases = [
    ["[:mouse_move, 640, 360, 2, 17, 42]", [:mouse_move, 640, 360, 2, 17, 42]],
    ["[:textinput, \"a,,b\", nil, 1, 3, 5]", [:textinput, "a,,b", nil, 1, 3, 5]],
    # Escaped bytes as the interpreter's own inspect writes them.
    ["[:textinput, \"\\xc3\\xa9\", nil, 1, 3, 5]", [:textinput, "\u00e9", nil, 1, 3, 5]],
    ["[:textinput, \"\\u00e9\\u{41 42}\", nil, 1, 3, 5]", [:textinput, "\u00e9AB", nil, 1, 3, 5]],
    # The wheel always passes three values, whatever count was written.
    ["[:mouse_wheel, 0, 1, false, 2, 5, 9]", [:mouse_wheel, 0, 1, false, 3, 5, 9]],
    ["[ :mouse_button_up ,1,nil , 1, 4, 9 ]", [:mouse_button_up, 1, nil, 1, 4, 9]]
  ]
  cases.each do |line, expected|
    e = ORB::Recording.parse_entry(line)[0]
    got = [e[:name], e[:value_1], e[:value_2]]
    got << e[:value_3] if expected.length == 7
    got.concat([e[:value_count], e[:id], e[:tick]])
    assert.equal! got, expected, line
  end
end

def test_entries_that_would_misbehave_are_refused args, assert
  corrupt = [
    "[:key_down_raw, 119.0, 0, 2, 1, 4]",       # a Float key code cannot name a key
    "[:mouse_button_pressed, 1.0, nil, 1, 1, 4]", # nor a Float button
    "[:key_down_player_one, \"a\", nil, 1, 1, 4]",
    "[:mouse_move, 1, 2, 3, 1, 4]",             # three values for a two-value call
    "[:textinput, \"open, nil, 1, 1, 4]",        # unterminated text
    "[:textinput, abc, nil, 1, 1, 4]",
    "[:mouse_move, 1, 2, 2, 1.5, 4]",
    "[:system, \"ls\", nil, 1, 1, 4]",
    "[:mouse_move, 1, 2, 2, 1, 4"
  ]
  corrupt.each do |line|
    error = rec_error { ORB::Recording.parse_entry(line) }
    assert.equal! error && error.message, "Replay data seems corrupt. I don't know how to parse #{line}.", line
  end
  wheel = rec_error { ORB::Recording.parse_entry("[:mouse_wheel, 1, 2, 3, 4]") }
  assert.equal! wheel.message, "Unable to parse replay entry [:mouse_wheel, 1, 2, 3, 4]. Expected 6 or 7 values for mouse_wheel."
end

def test_version_2_0_files_press_the_wasd_positions_too args, assert
  text = "replay_version 2.0\nstopped_at 9\nseed 4\nrecorded_at now\n" \
         "[:key_down_raw, 119, 0, 2, 1, 3]\n[:key_down_raw, 120, 0, 2, 2, 3]\n[:key_up_raw, 100, 64, 2, 3, 3]\n"
  data = ORB::Recording.parse_replay("old.txt", text)
  got = (0...data.size).map { |i| data.entry(i) }.map { |e| [e[0], e[1], e[2], e[5]] }
  assert.equal! got, [[:key_down_raw, 119, 0, 1], [:scancode_down_raw, 26, 0, 1], [:key_down_raw, 120, 0, 2],
                      [:key_up_raw, 100, 64, 3], [:scancode_up_raw, 7, 64, 3]]
  assert.equal! [data.seed, data.stopped_at, data.recorded_at, data.version], [4, 9, "now", "2.0"]
  newer = ORB::Recording.parse_replay("new.txt", text.sub("2.0", "2.1"))
  assert.equal! newer.size, 3
end

def test_a_recording_keeps_what_the_game_saw_and_writes_it args, assert
  orb = args.orb
  rec = $recording
  rec_clean
  # Held before the start: gone for the recorded run, as for its replay.
  orb.key_down_raw(97, 0)
  orb.mouse_move(500, 400)
  orb.mouse_button_pressed(1)
  assert.equal! rec.start_recording(5), true
  assert.true! rec.is_recording?
  rec_step(args) do
    inputs = args.inputs
    assert.equal! [inputs.keyboard.a, inputs.mouse.x, inputs.mouse.y, inputs.mouse.button_left], [nil, 0, 0, false]
  end
  assert.equal! Kernel.tick_count, 1
  orb.mouse_move(10, 20)
  orb.left_analog_x_player_1(1000)
  rec_step(args)
  3.times { orb.left_analog_x_player_1(1000) }  # reported every step, kept once
  orb.left_analog_x_player_1(-2000)
  orb.textinput("x, \"y\"")
  rec_step(args)
  # The console's toggle key is neither recorded nor the end of the recorded
  # run's input: from it on, input is ignored, so the stop tick is its tick.
  orb.key_down_raw(96, 0)
  rec_step(args)
  $console.show
  orb.mouse_move(50, 50)
  rec_step(args)
  rec_step(args)
  file = "recording_test_a.txt"
  assert.equal! rec.stop_recording(file), file
  assert.false! rec.is_recording?
  text = orb.read_file(file)
  assert.equal! orb.read_file("last_replay.txt"), text
  lines = text.split("\n")
  assert.equal! lines[0..2], ["replay_version 2.1", "stopped_at 3", "seed 5"]
  assert.true! lines[3].start_with?("recorded_at ")
  assert.equal! rec_entries(text), ["[:mouse_move, 10, 20, 2, 1, 1]", "[:left_analog_x_player_1, 1000, nil, 1, 2, 1]",
                                    "[:left_analog_x_player_1, -2000, nil, 1, 3, 2]",
                                    "[:textinput, \"x, \\\"y\\\"\", nil, 1, 4, 2]"]
ensure
  rec_clean
end

def test_replay_delivers_each_entry_in_the_tick_it_was_seen args, assert
  orb = args.orb
  rec = $recording
  rec_clean
  # Recorded: input between steps, a reset the game asked for, more input.
  rec.start_recording(11)
  rec_step(args)
  seen = []
  orb.mouse_move(1, 1)
  rec_step(args) { seen << [:move, args.inputs.mouse.x, rand(1000), args.state.new_entity(:e).entity_id] }
  rec_step(args) { seen << [:none, args.inputs.mouse.x, rand(1000)] }
  orb.key_down_raw(97, 0)
  rec_step(args) do
    seen << [:a, args.inputs.keyboard.key_down.a ? true : false, rand(1000)]
    orb.reset
  end
  orb.mouse_move(7, 7)
  rec_step(args) { seen << [:after_reset, args.inputs.mouse.x, rand(1000)] }
  rec_step(args) { seen << [:stop, Kernel.tick_count, rand(1000)] }
  rec.stop_recording("recording_test_b.txt")
  keys = rec_entries(orb.read_file("recording_test_b.txt")).map { |l| l.split(", ").last.to_i }
  assert.equal! keys, keys.sort
  assert.equal! keys.uniq.length, keys.length, "one entry per tick here: no key used twice"

  replayed = []
  assert.equal! rec.start_replay("recording_test_b.txt"), true
  rec_step(args)
  rec_step(args) { replayed << [:move, args.inputs.mouse.x, rand(1000), args.state.new_entity(:e).entity_id] }
  rec_step(args) { replayed << [:none, args.inputs.mouse.x, rand(1000)] }
  rec_step(args) do
    replayed << [:a, args.inputs.keyboard.key_down.a ? true : false, rand(1000)]
    orb.reset
  end
  rec_step(args) { replayed << [:after_reset, args.inputs.mouse.x, rand(1000)] }
  rec_step(args) { replayed << [:stop, Kernel.tick_count, rand(1000)] }
  assert.true! rec.is_replaying?
  rec_step(args)
  assert.false! rec.is_replaying?, "completes at the stop tick"
  assert.true! rec.replay_completed_successfully?
  assert.true! rec.replay_recently_completed?
  assert.equal! replayed, seen
ensure
  rec_clean
end

def test_seeds_must_be_integers args, assert
  rec = $recording
  rec_clean
  [7.0, "7", nil].each do |seed|
    assert.equal! rec.start_recording(seed), nil, seed.inspect
    assert.false! rec.is_recording?, seed.inspect
  end
  assert.equal! rec.start_recording(rng_seed: 9), true
  rec_step(args)
  assert.equal! rec.seed_number, 9
  assert.equal! rec.start_recording(10), nil, "already recording"
ensure
  rec_clean
end

def test_a_failed_write_keeps_the_recording args, assert
  orb = args.orb
  rec = $recording
  rec_clean
  rec.start_recording(3)
  rec_step(args)
  orb.mouse_move(4, 5)
  rec_step(args)
  assert.equal! rec.stop_recording("/not/allowed.txt"), false
  assert.true! rec.is_recording?
  assert.equal! rec.input_history.length, 1
  assert.equal! rec.stop_recording("recording_test_c.txt"), "recording_test_c.txt"
  assert.equal! rec_entries(orb.read_file("recording_test_c.txt")), ["[:mouse_move, 4, 5, 2, 1, 1]"]
ensure
  rec_clean
end

def test_the_enter_that_started_the_recording_is_left_out args, assert
  orb = args.orb
  rec = $recording
  rec_clean
  $console.show
  rec.start_recording(2)
  rec_step(args)
  assert.false! $console.visible?
  orb.key_up_raw(13, 0)
  assert.false! args.inputs.keyboard.key_up.enter, "the game does not see it either"
  orb.scancode_up_raw(40, 0)
  orb.key_down_raw(13, 0)
  assert.true! args.inputs.keyboard.key_down.enter
  assert.equal! rec.input_history.map { |e| e[0] }, [:scancode_up_raw, :key_down_raw]
ensure
  rec_clean
end

def test_ctrl_r_restarts_a_recording args, assert
  orb = args.orb
  rec = $recording
  rec_clean
  rec.start_recording(6)
  rec_step(args)
  orb.mouse_move(3, 3)
  rec_step(args)
  rec_step(args)
  orb.key_down_raw(114, 64)
  rec_step(args)
  assert.true! rec.is_recording?
  assert.equal! rec.input_history, []
  assert.equal! Kernel.tick_count, 1
  assert.false! args.inputs.keyboard.key_held.r
  orb.key_up_raw(114, 0)
  assert.equal! rec.input_history, [[:key_up_raw, 114, 0, 2, 1, 1]]
ensure
  rec_clean
end

def test_ctrl_r_stops_a_replay_whatever_lock_keys_are_on args, assert
  orb = args.orb
  rec = $recording
  text = "replay_version 2.1\nstopped_at 500\nseed 1\nrecorded_at x\n"
  orb.write_file("recording_test_d.txt", text)
  [[64, true], [128, true], [64 | REC_MOD_NUMLOCK, true], [64 | REC_MOD_CAPSLOCK | REC_MOD_NUMLOCK, true],
   [REC_MOD_NUMLOCK, false], [0, false]].each do |modifier, stops|
    rec_clean
    rec.start_replay("recording_test_d.txt")
    rec_step(args)
    orb.key_down_raw(114, modifier)
    assert.equal! rec.is_replaying?, !stops, "modifier #{modifier}"
  end
  rec_clean
  rec.start_replay("recording_test_d.txt")
  rec_step(args)
  orb.mouse_move(99, 99)
  orb.textinput("live")
  assert.equal! [args.inputs.mouse.x, args.inputs.text], [0, []], "live input is ignored"
  orb.mouse_move(40, 50, :replay)
  rec_step(args) do
    pointer = args.outputs.reserved.select { |p| p.is_a?(Hash) && p[:w] == 12 }.map { |p| [p[:x], p[:primitive_marker]] }
    assert.equal! pointer, [[34, :solid], [34, :border]], "the replayed pointer is drawn"
  end
ensure
  rec_clean
end

def test_completion_callbacks_and_queued_replays args, assert
  orb = args.orb
  rec = $recording
  rec_clean
  orb.write_file("recording_test_e.txt", "replay_version 2.1\nstopped_at 2\nseed 1\nrecorded_at x\n")
  ticks = []
  done = []
  rec.replay_next_tick("recording_test_e.txt", speed: 99) { |a| ticks << a.class }
  rec.on_replay_completed_successfully { |a| done << a.equal?(args) }
  assert.false! rec.is_replaying?
  rec_step(args)
  assert.true! rec.is_replaying?
  assert.true! rec.replay_recently_started?
  assert.equal! rec.simulation_speed, 60
  rec_step(args)
  rec_step(args)
  assert.false! rec.is_replaying?
  assert.equal! [ticks, done, rec.simulation_speed], [[ORB::Args, ORB::Args], [true], 1]
  assert.equal! rec.start_replay("recording_test_e.txt"), nil, "ignored right after a stop"

  rec.clear_replay_stopped_at!
  rec.on_replay_completed_successfully { raise "callback failed" }
  rec.start_replay("recording_test_e.txt")
  rec_step(args)
  rec_step(args)
  error = rec_error { rec_step(args) }
  assert.equal! error && error.message, "callback failed"
  assert.false! rec.is_replaying?
ensure
  rec_clean
end

def test_misuse_is_logged_not_raised args, assert
  rec = $recording
  rec_clean
  assert.equal! rec.stop_recording("x.txt"), nil
  assert.equal! rec.stop_recording, nil
  assert.equal! rec.stop_replay, nil
  assert.equal! rec.start_replay, nil
  assert.equal! rec.start_replay("no_such_replay_file.txt"), false
  assert.equal! rec.cancel, nil
  assert.false! rec.is_recording? || rec.is_replaying?
ensure
  rec_clean
end

def test_auto_test_stays_off_while_recording_and_keeps_the_random_sequence args, assert
  orb = args.orb
  rec = $recording
  rec_clean
  rec.start_recording(8)
  assert.false! orb.__auto_test_allowed__?
  rec_clean
  runner = Object.new
  def runner.start
    rand(10)
    rand(10)
  end

  def runner.clear_summary; end
  srand(42)
  expected = [rand(1000), rand(1000)]
  srand(42)
  got = [rand(1000)]
  runtime_saved = orb.instance_variable_get(:@tests)
  orb.instance_variable_set(:@tests, runner)
  begin
    orb.__auto_test_run_tests__
  ensure
    orb.instance_variable_set(:@tests, runtime_saved)
  end
  got << rand(1000)
  assert.equal! got, expected
end
