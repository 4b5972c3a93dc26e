# Tests of the developer console and the notifications, run inside a game
# with `moonforge <game> --test tests/runtime/console_tests.rb`. Log and
# evaluation tests use a fresh ORB::Console; key tests drive the runtime's
# own console through the engine's entry points ($orb.key_down_raw,
# $orb.textinput) and the runtime's before/after hooks, one step at a time.

CN_SDLK = 1 << 30
CN_LCTRL = CN_SDLK | 224
CN_LEFT = CN_SDLK | 80
CN_RIGHT = CN_SDLK | 79
CN_UP = CN_SDLK | 82
CN_DOWN = CN_SDLK | 81
CN_MOD_CTRL = 64
CN_MOD_SHIFT = 1

def cn_step(args)
  orb = args.orb
  orb.tick_orb_engine_before(false)
  yield if block_given?
  orb.tick_orb_engine_after(false)
end

def cn_steps(args, n)
  n.times { cn_step(args) }
end

def cn_error
  yield
  nil
rescue Exception => e
  e
end

# A key press and release (with optional text) as the engine delivers them.
def cn_key(args, raw, mod = 0, text = nil)
  orb = args.orb
  orb.key_down_raw(raw, mod)
  orb.textinput(text) if text
  cn_step(args)
  orb.key_up_raw(raw, mod)
  cn_step(args)
end

def cn_type(args, text)
  text.each_char do |c|
    cn_key(args, c.downcase.ord, c == c.downcase ? 0 : CN_MOD_SHIFT, c)
  end
end

# The runtime's console, opened and fully slid down, with an empty prompt
# and history; closed again (and the quit request undone) afterwards.
def cn_with_open_console(args)
  orb = args.orb
  console = orb.console
  quit = orb.instance_variable_get(:@quit_requested)
  console.instance_variable_set(:@history, [])
  console.clear
  console.show
  cn_steps(args, 61)
  yield console
ensure
  console.hide
  cn_steps(args, 2)
  orb.instance_variable_set(:@quit_requested, quit)
end

def cn_console(args)
  ORB::Console.new(args.orb)
end

def cn_text_lines(console)
  console.log.map { |l| l.is_a?(String) && l.start_with?("!c!") ? l[4..-1] : l }
end

# ---- the log --------------------------------------------------------------

def test_repeated_messages_collapse_into_a_count args, assert
  c = cn_console(args)
  3.times { c.add_text("same line") }
  assert.equal! c.log, ["Console ready.", "same line (3)"]
  c.add_text("two\nlines")
  c.add_text("two\nlines")
  assert.equal! c.log[-3..-1], ["same line (3)", "two", "lines (2)"]
  # Something else in between starts a new run.
  c.add_text("other")
  c.add_text("same line")
  assert.equal! c.log[-2..-1], ["other", "same line"]
end

def test_repeat_after_a_sprite_line_or_a_hide_never_deletes_other_lines args, assert
  c = cn_console(args)
  c.add_text("alpha\nbeta")
  c.add_sprite({ path: "sprites/a.png", w: 10, h: 10, id: :a })
  c.add_text("alpha\nbeta")
  assert.equal! c.log.length, 6
  assert.equal! c.log[1..2], ["alpha", "beta"]
  assert.equal! c.log[3][:id], :a
  assert.equal! c.log[4..5], ["alpha", "beta"]
  # A sprite line with the same id replaces itself in place.
  c.add_sprite({ path: "sprites/b.png", w: 10, h: 10, id: :a })
  assert.equal! c.log[3][:path], "sprites/b.png"
  assert.equal! c.log.length, 6
  c.instance_variable_set(:@visible, true)
  c.hide
  c.add_text("alpha\nbeta")
  assert.equal! c.log, ["alpha", "beta"]
  assert.equal! c.archived_log.length, 6
end

def test_wrapping_levels_and_the_line_cap args, assert
  c = cn_console(args)
  width = c.console_text_width
  assert.true! width > 20, "console width #{width}"
  c.add_text("x" * 2000, 4)
  lines = c.log[1..-1]
  assert.true! lines.length >= 2000.idiv(width)
  assert.true! lines.all? { |l| l.start_with?("!c!4") && l.length <= width + 4 }
  cases = [[-7, "plain"], [0, "!c!0plain"], [5, "!c!5plain"], [9, "!c!5plain"], [nil, "plain"], ["x", "plain"]]
  cases.each do |level, expected|
    c.add_text("plain", level)
    assert.equal! c.log.last, expected, "level #{level.inspect}"
    c.add_text("-")
  end
  c.add_text("!c!3warned")
  assert.equal! c.log.last, "!c!3warned"
  1500.times { |i| c.add_text("line #{i}") }
  assert.equal! c.log.length, 1000
  assert.equal! c.log.last, "line 1499"
  # Repeats right at the cap still collapse.
  c.add_text("line 1499")
  assert.equal! c.log.last, "line 1499 (2)"
  assert.equal! c.log.length, 1000
end

def test_add_text_never_raises args, assert
  c = cn_console(args)
  bad = Object.new
  def bad.to_s
    raise "broken to_s"
  end
  assert.nil! cn_error { c.add_text(bad) }
  assert.nil! cn_error { c.add_text(nil, 1.0 / 0) }
  assert.nil! cn_error { c.add_text("", 2) }
  style = ORB::Console::FontStyle.new(font: "fonts/missing.ttf", size_enum: -200, line_height: 1.1)
  w, h = style.letter_size
  assert.true! w > 0 && h > 0, "fallback metrics #{[w, h].inspect}"
end

def test_colours_of_log_lines args, assert
  c = cn_console(args)
  cases = [
    ["!c!0spam", c.spam_color], ["!c!1debug", c.debug_color], ["!c!3warn", c.warn_color],
    ["!c!4error", c.error_color], ["!c!5raw", c.unfiltered_color],
    [":a_symbol", c.code_color], ["** :a_symbol", c.code_color], [":a => 1", c.text_color],
    ["#+begin_src ruby", c.code_color], ["# a comment", c.comment_color], ["| a | b |", c.text_color],
    ["* EXCEPTION: boom", c.error_color], ["!c!2undefined method x", c.error_color],
    ["state :failed is fine", c.text_color], ["Load FAILED", c.error_color],
    ["* INFO: =app/main.rb= reloaded.", nil],
    ["* INFO: something reloaded", nil], ["* header", c.header_color], ["** header", c.header_2_color],
    ["*** header", c.header_3_color], ["* in foo.rb", c.text_color], ["==== section", c.header_color],
    ["plain text", c.text_color]
  ]
  cases.each do |line, expected|
    got = c.color_for_log_entry(line)
    if expected
      assert.equal! got.to_a, expected.to_a, line
    else
      assert.equal! got.to_a, c.text_color.mult_alpha(0.5).to_a, line
    end
  end
  assert.equal! ORB::Console::Color.new([1, 2, 3]).mult_alpha(0.5).to_h, { r: 1, g: 2, b: 3, a: 127 }
end

# ---- evaluation -------------------------------------------------------------

def test_evaluation_keeps_locals_and_survives_every_error args, assert
  c = cn_console(args)
  quit = args.orb.instance_variable_get(:@quit_requested)
  # The command's last answer: its result or the first line of its error.
  run = lambda do |command|
    c.current_input_str = command
    start = c.log.length
    c.eval_the_set_command
    answer = cn_text_lines(c)[start..-1].reverse.find { |l| l.start_with?("=> ", "* EXCEPTION: ") }
    answer || cn_text_lines(c).last
  end
  assert.equal! run.call("x = 5"), "=> 5"
  assert.equal! run.call("x + 1"), "=> 6"
  assert.equal! run.call("nil"), "=> nil"
  assert.equal! run.call("\"s\""), "=> \"s\""
  before = c.log.length
  run.call(":console_silent_eval")
  assert.equal! c.log.length, before + 1
  message = run.call("nil.no_such_method")
  assert.true! message.start_with?("* EXCEPTION: "), message
  assert.true! c.last_command_errored
  assert.false! c.log.any? { |l| l.include?("(eval)") }, "no (eval) backtrace"
  assert.true! run.call("x = (").start_with?("* EXCEPTION: file (eval) line 1: syntax error")
  assert.true! run.call("def cn_deep2(n); cn_deep2(n + 1); end; cn_deep2(0)").start_with?("* EXCEPTION: ")
  assert.true! run.call("raise NotImplementedError, 'later'").start_with?("* EXCEPTION: later")
  assert.equal! run.call("x * 2"), "=> 10"
  assert.false! c.last_command_errored
  assert.equal! c.last_command, "x * 2"
  assert.equal! c.history[0, 2], ["x * 2", "raise NotImplementedError, 'later'"]
  run.call("exit")
  assert.true! args.orb.quit_requested?
  args.orb.instance_variable_set(:@quit_requested, quit)
  run.call("exit!")
  assert.true! args.orb.quit_requested?
  args.orb.instance_variable_set(:@quit_requested, quit)
  run.call(":q")
  assert.true! args.orb.quit_requested?
  args.orb.instance_variable_set(:@quit_requested, quit)
  run.call("moonforge-publish --platforms=linux")
  assert.true! cn_text_lines(c).any? { |l| l.include?("trying to publish your game") }
ensure
  args.orb.instance_variable_set(:@quit_requested, quit)
  ORB::ConsoleEvaluator.locals.clear
end

# ---- history ------------------------------------------------------------------

def test_history_file_keeps_newest_entries_and_multi_line_commands args, assert
  path = ORB::Console::HISTORY_FILE
  saved = args.orb.ffi_file.read(path)
  c = cn_console(args)
  c.instance_variable_set(:@history, [])
  c.max_history = 3
  ["one", "two\nlines", "back\\slash", "four"].each { |cmd| c.set_command_silent(cmd) }
  text = args.orb.ffi_file.read(path)
  assert.equal! text, "two\\nlines\nback\\\\slash\nfour"
  args.orb.ffi_file.write_root(path, "old\nkept\nold\nnewest\n\n")
  c.max_history = 2
  c.load_history
  assert.equal! c.history, ["newest", "old"]
  c.max_history = 10
  c.load_history
  assert.equal! c.history, ["newest", "old", "kept"]
  args.orb.ffi_file.write_root(path, "a\\nb\nc")
  c.load_history
  assert.equal! c.history, ["c", "a\nb"]
  # The runtime's quit writes the history of its console.
  console = args.orb.console
  kept = console.history.dup
  console.history.replace(["at quit"])
  args.orb.ffi_file.write_root(path, "")
  args.orb.quit!
  assert.equal! args.orb.ffi_file.read(path), "at quit"
  console.history.replace(kept)
ensure
  args.orb.ffi_file.write_root(path, saved || "")
end

def test_set_command_once_per_tick_and_system_command_quoting args, assert
  c = cn_console(args)
  c.set_command_silent("first")
  c.set_command_silent("second")
  assert.equal! c.current_input_str, "first"
  c.set_command_extended(command: "third", force: true)
  assert.equal! c.current_input_str, "third"
  assert.equal! c.history.first(3), ["third", "second", "first"]
  c.set_command_extended(command: "fourth", histories: ["h1"], force: true)
  assert.equal! c.history.first(3), ["fourth", "h1", "third"]
  c.command_set_at = nil
  c.set_system_command("it's; rm -rf x\\y")
  prompt = c.current_input_str
  assert.true! prompt.start_with?("$orb.system('xdg-open "), prompt
  literal = prompt["$orb.system(".length..-2]
  assert.equal! ORB::ConsoleEvaluator.instance_eval(literal), "xdg-open 'it'\\''s; rm -rf x\\y'"
end

# ---- keys ---------------------------------------------------------------------------

def test_typing_editing_and_history_keys args, assert
  cn_with_open_console(args) do |console|
    seen = []
    cn_type(args, "ab")
    cn_key(args, 96, 0, "`") # the toggle key closes without typing
    assert.false! console.visible?
    cn_key(args, 96, 0, "`")
    assert.true! console.visible?
    cn_steps(args, 61)
    assert.equal! console.current_input_str, "ab"
    cn_key(args, 96, CN_MOD_SHIFT, "~")
    cn_key(args, 96, CN_MOD_SHIFT, "~")
    cn_steps(args, 61)
    assert.equal! console.current_input_str, "ab"
    # Up with an empty history changes nothing.
    cn_key(args, CN_UP)
    assert.equal! console.current_input_str, "ab"
    console.instance_variable_set(:@history, ["newer", "older"])
    cn_key(args, CN_UP)
    cn_key(args, CN_UP)
    assert.equal! console.current_input_str, "older"
    cn_key(args, CN_UP)
    assert.equal! console.current_input_str, "older"
    cn_key(args, CN_DOWN)
    assert.equal! console.current_input_str, "newer"
    cn_key(args, CN_DOWN)
    assert.equal! console.current_input_str, "ab"
    console.current_input_str = "foo.bar baz"
    cn_key(args, CN_LEFT, CN_MOD_CTRL)
    assert.equal! console.prompt.cursor_position, 8
    cn_key(args, CN_LEFT, CN_MOD_CTRL)
    assert.equal! console.prompt.cursor_position, 4
    cn_key(args, CN_LEFT)
    cn_key(args, 8) # backspace
    assert.equal! console.current_input_str, "fo.bar baz"
    cn_key(args, 127) # delete
    assert.equal! console.current_input_str, "fobar baz"
    cn_key(args, CN_RIGHT, CN_MOD_CTRL)
    assert.equal! console.prompt.cursor_position, 5
    cn_key(args, 27) # escape
    assert.equal! console.current_input_str, ""
    # The game saw none of it.
    args.orb.key_down_raw(97, 0)
    args.orb.textinput("a")
    cn_step(args) do
      seen << args.inputs.keyboard.key_down.truthy_keys
      seen << args.inputs.text.dup
    end
    assert.equal! seen, [[], []]
  end
end

def test_prompt_edits_whole_utf8_characters args, assert
  prompt = ORB::Console::Prompt.new
  prompt.insert("a")
  prompt.insert("\xC3\xA9") # é
  prompt.insert("b")
  prompt.move_left
  prompt.move_left
  assert.equal! prompt.text_before_cursor, "a"
  prompt.move_right
  prompt.backspace
  assert.equal! prompt.current_input_str, "ab"
  prompt.current_input_str = "x\xE2\x82\xACy" # x€y
  prompt.move_home
  prompt.move_right
  prompt.delete
  assert.equal! prompt.current_input_str, "xy"
  prompt.current_input_str = "foo.bar baz"
  prompt.move_word_left
  assert.equal! prompt.cursor_position, 8
  prompt.move_word_left
  prompt.move_word_left
  assert.equal! prompt.cursor_position, 0
  prompt.move_word_right
  assert.equal! prompt.cursor_position, 3
end

def test_enter_evaluates_only_after_half_the_slide args, assert
  cn_with_open_console(args) do |console|
    console.hide
    cn_steps(args, 61)
    console.show
    console.current_input_str = "1 + 1"
    cn_key(args, 13)
    assert.equal! console.current_input_str, "1 + 1"
    cn_steps(args, 20)
    cn_key(args, 13)
    assert.equal! console.current_input_str, ""
    assert.equal! cn_text_lines(console).last, "=> 2"
  end
end

def test_tab_completion_runs_no_side_effects args, assert
  cn_with_open_console(args) do |console|
    args.orb.ffi_file.write("cn_keep.txt", "kept")
    console.current_input_str = "$orb.delete_file(\"cn_keep.txt\").to_"
    cn_key(args, 9)
    assert.equal! args.orb.ffi_file.read("cn_keep.txt"), "kept"
    assert.true! cn_text_lines(console).any? { |l| l.start_with?("* AUTOCOMPLETE CANDIDATES: ") }
    assert.true! cn_text_lines(console).any? { |l| l.include?("to_s") }, "nil's candidates"
    console.current_input_str = "args.sta"
    cn_key(args, 9)
    cn_key(args, 9)
    assert.equal! console.current_input_str, "args.state"
    console.current_input_str = "args.state.no_such_thing.zzq"
    cn_key(args, 9)
    assert.true! cn_text_lines(console).any? { |l| l.include?("(none)") }
    assert.true! nil.autocomplete_methods.include?("inspect")
    assert.true! ORB::ConsoleEvaluator.autocomplete_methods.include?("locals")
    console.current_input_str = "cn_kept_value = 3"
    cn_key(args, 13)
    console.current_input_str = "cn_kept_v"
    cn_key(args, 9)
    cn_key(args, 9)
    assert.equal! console.current_input_str, "cn_kept_value"
    ORB::ConsoleEvaluator.locals.delete(:cn_kept_value)
  end
end

def test_toasts args, assert
  c = cn_console(args)
  error = cn_error { c.toast("not a symbol", 1) }
  assert.true! error.message.start_with?("* ERROR:\nargs.orb.console.toast has the following signature:")
  c.toast(:cn_hello, "Hello", 42)
  assert.true! c.visible?
  assert.equal! c.show_reason, :toast
  assert.equal! c.toast_duration, (5 + 2) * 60
  assert.equal! c.current_input_str, "$orb.console.hide"
  assert.true! cn_text_lines(c).include?("** 42")
  c.hide
  lines = c.archived_log.length
  c.toast(:cn_hello, "again")
  assert.false! c.visible?
  assert.equal! c.log, []
  c.perma_toast(:cn_long, "stays")
  assert.equal! c.toast_duration, 600 * 60
end

# ---- notifications ------------------------------------------------------------

def cn_notice_prims(args)
  args.outputs.reserved.select { |p| p.is_a?(Hash) && (p[:path] == :solid || p[:path] == "console-logo.png" || p[:text]) && p[:y].to_i < 200 }
end

def cn_with_notice_state(args)
  orb = args.orb
  names = [:@notification_message, :@notification_start_at, :@notification_duration,
           :@notification_max_alpha, :@production]
  saved = names.map { |n| [n, orb.instance_variable_get(n)] }
  orb.console.hide
  yield orb
ensure
  saved.each { |n, v| orb.instance_variable_set(n, v) }
end

def test_notifications_fade_band_and_production args, assert
  cn_with_notice_state(args) do |orb|
    logged = []
    orb.define_singleton_method(:log_info) { |text, _subsystem = nil| logged << text }
    orb.notify!("cn notice")
    orb.notify!("cn notice")
    orb.notify!("   ")
    orb.singleton_class.send(:remove_method, :log_info)
    assert.equal! logged, ["* NOTIFY: cn notice"]
    start = orb.instance_variable_get(:@notification_start_at)
    alphas = [0, 7, 15, 16, 200, 285, 290, 300].map { |dt| orb.notification_alpha(start + dt) }
    assert.equal! alphas[0], 0
    assert.true! alphas[1] > 0 && alphas[1] < 255, alphas.inspect
    assert.equal! alphas[2..4], [255, 255, 255]
    assert.true! alphas[6] < 255 && alphas[7] == 0, alphas.inspect
    long = "word " * 30
    orb.notify!(long.strip)
    orb.tick_notification
    bands = args.outputs.reserved.select { |p| p[:path] == :solid && p[:h] == 40 }
    labels = args.outputs.reserved.select { |p| p[:text] && p[:x] == args.grid.left + 60 }
    assert.equal! bands.length, 2
    first_line = long.strip.wrapped_lines(110)[0]
    upper = labels.max_by { |l| l[:y] }
    assert.equal! upper[:text], first_line
    orb.notify_extended!(message: "half", a: 128)
    start = orb.instance_variable_get(:@notification_start_at)
    assert.equal! orb.notification_alpha(start + 100), 128
    orb.instance_variable_set(:@notification_start_at, start - 100)
    orb.notify_extended!(message: "half", a: 128, overwrite: true)
    assert.equal! orb.instance_variable_get(:@notification_start_at), start
    orb.console.show
    orb.tick_notification
    assert.nil! orb.instance_variable_get(:@notification_message)
    orb.console.hide
    orb.instance_variable_set(:@production, true)
    orb.notify!("quiet")
    assert.nil! orb.instance_variable_get(:@notification_message)
    orb.notify_extended!(message: "loud", env: :prod)
    assert.equal! orb.instance_variable_get(:@notification_message), "loud"
  end
end

# ---- mouse, menu and failures ---------------------------------------------

# A left click at canvas (x, y) as the console sees it in the next step.
def cn_click(args, x, y)
  point = ORB::MousePoint.new(x, y)
  point.created_at = Kernel.tick_count
  point.global_created_at = Kernel.global_tick_count
  args.inputs.mouse.buttons.left.click = point
  seen = nil
  cn_step(args) { seen = args.inputs.mouse.click }
  seen
end

def test_logo_button_menu_buttons_and_wheel args, assert
  orb = args.orb
  console = orb.console
  console.hide
  cn_steps(args, 61)
  grid = args.grid
  logo = args.outputs.reserved.find { |p| p[:path] == "console-logo.png" && p[:w] == 50 }
  assert.equal! [logo[:x], logo[:y], logo[:a]], [grid.right - 55, grid.top - 50, 80]
  # A click on the logo opens the console and is not seen by the game.
  assert.nil! cn_click(args, grid.right - 30, grid.top - 25)
  assert.true! console.visible?
  cn_steps(args, 61)
  layout = args.layout
  show_menu = layout.rect(row: 0, col: layout.col_max_index - 1, w: 2, h: 1)
  cn_click(args, show_menu[:x] + 5, show_menu[:y] + 5)
  assert.true! console.menu.shown
  cn_step(args)
  close = layout.rect(row: 0, col: layout.col_max_index - 3, w: 2, h: 1)
  cn_click(args, close[:x] + 5, close[:y] + 5)
  assert.false! console.visible?
  console.menu.hide_menu
  # One wheel step up scrolls 13 lines over the next ticks.
  console.show
  cn_steps(args, 61)
  200.times { |i| console.add_text("wheel #{i}") }
  args.inputs.mouse.wheel = { x: 0, y: 1 }
  cn_steps(args, 30)
  assert.equal! console.log_offset, 13
ensure
  console.hide
  cn_steps(args, 2)
end

def test_an_error_inside_the_console_tick_is_logged_and_the_game_goes_on args, assert
  orb = args.orb
  console = orb.console
  logged = []
  orb.define_singleton_method(:log_error) { |text, _subsystem = nil| logged << text }
  prompt = console.prompt
  console.show
  console.instance_variable_set(:@prompt, nil)
  assert.nil! cn_error { cn_step(args) }
  assert.true! logged.any? { |t| t.start_with?("* FATAL: The ORB::Console console threw an unhandled exception") }
  assert.false! console.disabled?
ensure
  console.instance_variable_set(:@prompt, prompt)
  orb.singleton_class.send(:remove_method, :log_error)
  console.hide
  cn_steps(args, 2)
end

def test_a_disabled_console_ignores_its_keys_and_says_so_once args, assert
  orb = args.orb
  console = orb.console
  notices = []
  orb.define_singleton_method(:notify!) { |text, _duration = 300| notices << text }
  console.disable
  cn_key(args, 96, 0, "`")
  cn_key(args, 96, 0, "`")
  assert.false! console.visible?
  assert.equal! notices, ["Console is currently disabled (this message will not show up in a production build)."]
  console.show(:exception)
  assert.false! console.visible?
  assert.equal! console.toggle_keys, [:backtick!, :tilde!, :superscript_two!, :section!, :ordinal_indicator!, :caret!]
ensure
  orb.singleton_class.send(:remove_method, :notify!)
  console.enable
end
