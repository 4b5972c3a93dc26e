# ORB::Console: the in-game developer console. It keeps the engine log (every
# log entry arrives through the runtime's `new_log_entry` as `add_text`),
# slides down over the game when a toggle key is pressed, evaluates Ruby
# typed at its prompt inside the running game, shows toasts sent by game
# code and carries a menu of buttons. Everything it draws goes to
# `outputs.reserved`, the pass above the game; while it is open the game
# sees no keyboard keys. Depends on the runtime (logging, files, quitting),
# the keyboard and mouse state, the grid and layout, and Easing.smooth_stop.
module ORB
  class Console
    # [r, g, b, a]; a three-element value is opaque.
    class Color
      attr_accessor :r, :g, :b, :a

      def initialize(color)
        @r = color[0]
        @g = color[1]
        @b = color[2]
        @a = color[3] || 255
      end

      def mult_alpha(f)
        Color.new([@r, @g, @b, (@a * f).to_i])
      end

      def [](index)
        case index
        when 0 then @r
        when 1 then @g
        when 2 then @b
        when 3 then @a
        end
      end

      def to_a
        [@r, @g, @b, @a]
      end

      def to_h
        { r: @r, g: @g, b: @b, a: @a }
      end
    end

    HISTORY_FILE = "logs/console_history.txt".freeze
    TOGGLE_KEYS = [:backtick, :tilde, :superscript_two, :section, :ordinal_indicator, :caret].freeze
    TOGGLE_KEY_QUERIES = TOGGLE_KEYS.map { |k| :"#{k}!" }.freeze
    TOGGLE_CHARS = ["`", "~", "\xB2", "\xA7", "\xBA", "^", "\xC2\xB2", "\xC2\xA7", "\xC2\xBA"].freeze
    QUIT_COMMANDS = ["quit", ":wq", ":q!", ":q", ":wqa"].freeze
    PUBLISH_PREFIXES = ["./moonforge-publish", ".\\moonforge-publish", "moonforge-publish"].freeze
    ERROR_WORDS = ["exception:", "error:", "undefined method", "failed", "syntax error",
                   "deprecated", "exception possibly", "exception thrown"].freeze
    DIM_WORDS = ["reloaded", "exported the", "~require~"].freeze
    ERROR_SYMBOLS = ERROR_WORDS.map { |w| ":#{w}".freeze }.freeze
    DIM_SYMBOLS = DIM_WORDS.map { |w| ":#{w}".freeze }.freeze
    # Frozen pieces of the log's hot paths (a literal would allocate a new
    # String on every call).
    LEVEL_MARK = "!c!".freeze
    LEVEL_PREFIXES = (0..5).map { |level| "!c!#{level}".freeze }.freeze
    NEWLINE = "\n".freeze
    STAR = "*".freeze
    COLON = ":".freeze
    SPACE = " ".freeze
    ARROW = "=>".freeze
    BEGIN_SRC = "#+begin_src".freeze
    END_SRC = "#+end_src".freeze
    COMMENT = "# ".freeze
    INFO = "* INFO: ".freeze
    DEPRECATED_CLASS = "outputsdeprecated".freeze
    RB = ".rb".freeze
    HEADER_1 = "* ".freeze
    HEADER_2 = "** ".freeze
    HEADER_3 = "*** ".freeze
    RULER = "====".freeze
    TOAST_SECONDS = 5
    PERMA_TOAST_SECONDS = 600
    TICKS_PER_SECOND = 60
    HINTS = [["Press CTRL+g or ESCAPE to clear the prompt.", 35],
             ["Press SHIFT+CTRL+r to hard reboot your game.", 60],
             ["Press CTRL+r to soft reset your game.", 85]].freeze
    HINT_COLOR = [80, 80, 80].freeze
    FATAL_MESSAGE = "* FATAL: The ORB::Console console threw an unhandled exception and has been reset. " \
                    "You should report this exception (along with reproduction steps) to Moonforge.".freeze
    TOAST_SIGNATURE_ERROR = "* ERROR:\n" \
                            "args.orb.console.toast has the following signature:\n" \
                            "\n" \
                            "  def toast id, *messages\n" \
                            "  end\n" \
                            "\n" \
                            "The id property uniquely defines the message and must be\n" \
                            "a symbol.\n" \
                            "\n" \
                            "After that, you can provide all the objects you want to\n" \
                            "look at.\n" \
                            "\n" \
                            "Example:\n" \
                            "\n" \
                            "  args.orb.console.toast :say_hello,\n" \
                            "                        \"Hello world.\",\n" \
                            "                          Kernel.tick_count\n" \
                            "\n" \
                            "Toast messages autohide after 5 seconds.\n" \
                            "\n" \
                            "If you need to look at something for longer, use\n" \
                            "args.orb.console.perma_toast instead (which you can manually dismiss).\n" \
                            "\n".freeze
    PUBLISH_MESSAGE = "* INFO:\n" \
                      "It looks like you are trying to publish your game. The moonforge-publish\n" \
                      "command must be run from your terminal (not the Moonforge Console).\n".freeze

    attr_accessor :log, :archived_log, :max_log_lines, :max_history, :show_reason, :shown_at,
                  :toggled_at, :logo, :animation_duration, :last_command, :last_command_errored,
                  :background_color, :text_color, :header_color, :header_2_color, :header_3_color,
                  :code_color, :comment_color, :spam_color, :debug_color, :warn_color, :error_color,
                  :unfiltered_color, :prompt_cursor_color, :toast_ids, :command_set_at
    attr_reader :history, :history_index, :prompt, :menu, :font_style, :log_offset,
                :last_log_lines, :last_log_lines_count, :toast_duration, :toast_time

    def initialize(runtime)
      @runtime = runtime
      @font_style = FontStyle.new(font: "font.ttf", size_enum: -2, line_height: 1.1)
      @log = ["Console ready."]
      @archived_log = []
      @max_log_lines = 1000
      @max_history = 5000
      @history = []
      @history_index = -1
      @non_history_input = ""
      @logo = "console-logo.png"
      @animation_duration = 60
      @shown_at = -1
      @toggled_at = nil
      @show_reason = nil
      @visible = false
      @disabled = false
      @log_offset = 0
      @toast_ids = []
      @toast_time = nil
      @toast_duration = 0
      @last_log_lines = nil
      @last_log_lines_count = 1
      @last_log_start = nil
      @last_sprite_index = nil
      @command_set_at = nil
      @add_primitive_queue = []
      @clear_logs_queue = []
      @mouse_wheel_inertia = 0
      @color_cache = {}
      @line_labels = []
      @line_labels_used = 0
      @progress_at = nil
      @progress = 0
      @text_width = nil
      @background_color = Color.new([0, 0, 0])
      @text_color = Color.new([255, 255, 255])
      @header_color = Color.new([94, 170, 248])
      @header_2_color = Color.new([216, 95, 135])
      @header_3_color = Color.new([214, 134, 214])
      @code_color = Color.new([210, 168, 255])
      @comment_color = Color.new([0, 200, 100])
      @spam_color = Color.new([160, 160, 160])
      @debug_color = Color.new([0, 255, 0])
      @warn_color = Color.new([255, 255, 0])
      @error_color = Color.new([255, 80, 80])
      @unfiltered_color = Color.new([0, 255, 255])
      @prompt_cursor_color = Color.new([187, 21, 6])
      @prompt = Prompt.new
      @menu = Menu.new(self)
      load_history
    end

    # ---- visibility --------------------------------------------------------

    def visible?
      @visible
    end

    def hidden?
      !@visible
    end

    def ready?
      @visible && progress >= 1
    end

    def disabled?
      @disabled
    end

    def disable
      hide
      @disabled = true
      nil
    end

    def enable
      @disabled = false
      nil
    end

    def show(reason = nil)
      return nil if @disabled
      @shown_at = Kernel.global_tick_count
      @show_reason = reason
      toggle unless @visible
      nil
    end
    alias open show

    def hide
      return nil unless @visible
      toggle
      @archived_log.concat(@log)
      excess = @archived_log.length - @max_log_lines
      @archived_log.shift(excess) if excess > 0
      @log = []
      @last_log_start = nil
      @last_sprite_index = nil
      @log_offset = 0
      @show_reason = nil
      @toast_time = nil
      @toast_duration = 0
      nil
    end
    alias close hide

    def toggle
      # A disabled console stays closed until enabled.
      return nil if @disabled && !@visible
      @visible = !@visible
      @toggled_at = Kernel.global_tick_count
      @progress_at = nil
      runtime = @runtime
      if @visible
        @cursor_was_shown = runtime.respond_to?(:cursor_shown?) ? runtime.cursor_shown? : true
        runtime.show_cursor if runtime.respond_to?(:show_cursor)
      elsif @cursor_was_shown == false && runtime.respond_to?(:hide_cursor)
        runtime.hide_cursor
      end
      nil
    end

    # Slide progress: 0 hidden, 1 fully down.
    def progress
      now = Kernel.global_tick_count
      return @progress if @progress_at == now
      @progress_at = now
      @progress = if @toggled_at.nil?
                    0
                  else
                    Easing.smooth_stop(start_at: @toggled_at, tick_count: now,
                                       duration: @animation_duration, power: 5, flip: !@visible)
                  end
    end

    # How far above its open position the console is drawn.
    def slide_offset
      grid = $grid || @runtime.args.grid
      grid.h * (1 - progress)
    end

    # ---- the log -----------------------------------------------------------

    # Appends a message: a level (0..5) marks every line with "!c!" and the
    # level; lines are wrapped to the console width; a message equal to the
    # previous one replaces the previous copy with a repeat count. Never
    # raises: an error here would be logged back into the console.
    def add_text(obj, loglevel = -1)
      loglevel = loglevel.is_a?(Numeric) && loglevel == loglevel ? loglevel.to_i : -1
      loglevel = -1 if loglevel < 0
      loglevel = 5 if loglevel > 5
      text = obj.to_s
      # Text that already carries a level keeps it.
      if loglevel == -1 && text.start_with?(LEVEL_MARK)
        digit = text.getbyte(3)
        loglevel = digit && digit >= 48 && digit <= 53 ? digit - 48 : 2
      end
      prefix = loglevel == -1 ? nil : LEVEL_PREFIXES[loglevel]
      width = console_text_width
      if text.length <= width && !text.include?(NEWLINE)
        # The common case: one line that fits.
        text = text.byteslice(4, text.bytesize - 4) if prefix && text.start_with?(LEVEL_MARK)
        lines = [prefix ? prefix + text : text]
      else
        lines = []
        text.split(NEWLINE).each do |line|
          line = line.byteslice(4, line.bytesize - 4) if prefix && line.start_with?(LEVEL_MARK)
          line.wrapped_lines(width).each { |wrapped| lines << (prefix ? prefix + wrapped : wrapped) }
        end
        lines << (prefix || "") if lines.empty?
      end
      if lines == @last_log_lines && __previous_message_at_end__?
        @last_log_lines_count += 1
        @log.pop while @log.length > @last_log_start
        repeated = lines.dup
        repeated[-1] = "#{repeated[-1]} (#{@last_log_lines_count})"
        @log.concat(repeated)
      else
        __append_lines__(lines)
        @last_log_lines_count = 1
        @last_log_lines = lines
      end
      nil
    rescue Exception
      nil
    end

    # The previous message is still the last thing in the log (no sprite
    # line, clear or hide came in between).
    def __previous_message_at_end__?
      start = @last_log_start
      start && @log.length - start == @last_log_lines.length
    end

    def __append_lines__(lines)
      log = @log
      overflow = log.length + lines.length - @max_log_lines
      __drop_oldest__(overflow) if overflow > 0
      @last_log_start = log.length
      if lines.length == 1
        log << lines[0]
      else
        log.concat(lines)
      end
      overflow = log.length - @max_log_lines
      if overflow > 0
        __drop_oldest__(overflow)
        @last_log_start = 0
      end
    end

    def __drop_oldest__(count)
      count = @log.length if count > @log.length
      # shift without a count returns the line instead of a new Array.
      if count == 1
        @log.shift
      else
        @log.shift(count)
      end
      @last_log_start -= count if @last_log_start
      @last_log_start = nil if @last_log_start && @last_log_start < 0
      @last_sprite_index -= count if @last_sprite_index
      @last_sprite_index = nil if @last_sprite_index && @last_sprite_index < 0
      @color_cache.clear if @color_cache.length > 4 * @max_log_lines
    end

    def add_primitive(obj, global_at: nil)
      @add_primitive_queue << { global_at: global_at || Kernel.global_tick_count, obj: obj }
      nil
    end

    def add_sprite(obj)
      unless obj[:id]
        now = Object.const_defined?(:Time) ? Time.now.to_i : 0
        obj[:id] = :"id_#{obj[:path]}_#{now}"
      end
      index = @last_sprite_index
      last = index ? @log[index] : nil
      if last.is_a?(Hash) && last[:id] == obj[:id]
        @log[index] = obj
      else
        __drop_oldest__(@log.length + 1 - @max_log_lines) if @log.length + 1 > @max_log_lines
        @log << obj
        @last_sprite_index = @log.length - 1
        @last_log_start = nil
      end
      nil
    end

    def clear_logs(global_at: nil)
      @clear_logs_queue << { global_at: global_at || Kernel.global_tick_count }
      nil
    end

    def clear
      @log.clear
      @archived_log.clear
      @last_log_start = nil
      @last_sprite_index = nil
      @log_offset = 0
      @prompt.clear
      :console_silent_eval
    end

    # Characters that fit one console line.
    def console_text_width
      @text_width ||= begin
        width = ((@runtime.logical_width || 1280) - 20).idiv(@font_style.letter_size[0])
        width < 1 ? 1 : width
      end
    end

    def color_for_log_entry(line)
      __line_style__(line)[0]
    end

    # [colour, text to draw] of a log line, cached: a line is styled once,
    # not on every tick it is drawn.
    def __line_style__(line)
      cached = @color_cache[line]
      return cached if cached
      text = line.start_with?(LEVEL_MARK) ? line.byteslice(4, line.bytesize - 4) : line
      @color_cache[line] = [__color_for__(line), text]
    end

    def __color_for__(line)
      if line.start_with?(LEVEL_MARK)
        case line.getbyte(3)
        when 48 then return @spam_color
        when 49 then return @debug_color
        when 51 then return @warn_color
        when 52 then return @error_color
        when 53 then return @unfiltered_color
        end
        line = line.byteslice(4, line.bytesize - 4)
      end
      first = line.getbyte(0)
      stripped = first == 32 || first == 9 ? line.lstrip : line
      lead = stripped.getbyte(0)
      if lead == 58 || lead == 42 # ":" or "*": maybe a lone Symbol
        code = line.delete(STAR).strip
        return @code_color if code.start_with?(COLON) && !code.include?(SPACE) && !code.include?(ARROW)
      end
      return @code_color if stripped.start_with?(BEGIN_SRC) || stripped.start_with?(END_SRC)
      return @comment_color if stripped.start_with?(COMMENT)
      return @text_color if first == 124 # "|"
      lower = line.downcase
      lower = lower.gsub(DEPRECATED_CLASS, "") if lower.include?(DEPRECATED_CLASS)
      return @error_color if __has_word__(lower, ERROR_WORDS, ERROR_SYMBOLS)
      if line.start_with?(INFO) && __has_word__(lower, DIM_WORDS, DIM_SYMBOLS)
        return @dim_text_color ||= @text_color.mult_alpha(0.5)
      end
      if lead == 42 && !stripped.include?(RB)
        return @header_3_color if stripped.start_with?(HEADER_3)
        return @header_2_color if stripped.start_with?(HEADER_2)
        return @header_color if stripped.start_with?(HEADER_1)
      end
      return @header_color if line.start_with?(RULER)
      @text_color
    end

    # A word counts unless the text also holds it as a Symbol (":word").
    def __has_word__(text, words, symbols)
      i = 0
      n = words.length
      while i < n
        return true if text.include?(words[i]) && !text.include?(symbols[i])
        i += 1
      end
      false
    end

    # ---- scrolling -----------------------------------------------------------

    def lines_on_one_page
      grid = $grid || @runtime.args.grid
      n = (grid.h - 4).idiv(@font_style.line_height_px)
      n < 1 ? 1 : n
    end

    def __scroll__(delta)
      offset = @log_offset + delta
      offset = @log.length if offset > @log.length
      offset = 0 if offset < 0
      @log_offset = offset
      nil
    end

    def scroll_to_bottom
      @log_offset = 0
      nil
    end

    def scroll_up_full
      __scroll__(lines_on_one_page)
    end

    def scroll_up_half
      __scroll__(lines_on_one_page.idiv(2))
    end

    def scroll_down_full
      __scroll__(-lines_on_one_page)
    end

    def scroll_down_half
      __scroll__(-lines_on_one_page.idiv(2))
    end

    # ---- the prompt ----------------------------------------------------------

    def current_input_str
      @prompt.current_input_str
    end

    def current_input_str=(text)
      @prompt.current_input_str = text
    end

    def set_command(command, show_reason = nil)
      set_command_silent(command, show_reason)
      show(show_reason)
    end

    def set_command_silent(command, show_reason = nil)
      set_command_extended(command: command, histories: [], show_reason: show_reason)
    end

    def set_command_with_history(command, histories, show_reason = nil)
      set_command_extended(command: command, histories: histories, show_reason: show_reason)
      show(show_reason)
    end

    def set_command_extended(opts)
      command = opts[:command] || "puts 'Hello World'"
      # The history is newest first: the given entries, then the command,
      # become the newest ones, so Up reaches them first.
      histories = opts[:histories] || []
      histories.each { |h| @history.unshift(h.to_s) }
      @history.unshift(command) unless @history.first == command
      @history.pop while @history.length > @max_history
      now = Kernel.global_tick_count
      if @command_set_at != now || opts[:force]
        @prompt.current_input_str = command
        @command_set_at = now
      end
      @history_index = -1
      save_history
      nil
    end

    # Puts a command on the prompt that opens a file or address with the
    # desktop's opener; the argument is shell-quoted so quotes and ";" in
    # it stay part of the name.
    def set_system_command(command)
      opener = @runtime.respond_to?(:platform?) && @runtime.platform?(:mac) ? "open" : "xdg-open"
      shell = "#{opener} #{Console.shell_quote(command.to_s)}"
      set_command_silent("$orb.system(#{Console.ruby_single_quoted(shell)})")
    end

    def self.shell_quote(text)
      out = "'"
      text.each_char { |c| out << (c == "'" ? "'\\''" : c) }
      out << "'"
    end

    def self.ruby_single_quoted(text)
      out = "'"
      text.each_char { |c| out << (c == "'" || c == "\\" ? "\\#{c}" : c) }
      out << "'"
    end

    # ---- history file ----------------------------------------------------------

    # Oldest first, one command a line; backslashes and line breaks inside a
    # command are escaped so a multi-line command stays one entry.
    def save_history
      entries = @history.length > @max_history ? @history[0, @max_history] : @history
      text = entries.reverse.map { |h| Console.escape_history(h) }.join("\n")
      written = @runtime.write_file_root(HISTORY_FILE, text)
      @runtime.log_error("* ERROR: The console history could not be saved to #{HISTORY_FILE}.") unless written
      written
    rescue Exception => e
      @runtime.log_error("* ERROR: The console history could not be saved: #{e.message}")
      nil
    end

    # Newest entries win: the newest max_history distinct commands are kept.
    def load_history
      @history = []
      text = @runtime.ffi_file.read(HISTORY_FILE)
      return nil unless text.is_a?(String)
      text = text.chomp
      text.split("\n").each do |line|
        line = line.chomp("\r").chomp
        next if line.empty?
        @history.unshift(Console.unescape_history(line))
      end
      @history.uniq!
      @history = @history[0, @max_history] if @history.length > @max_history
      nil
    rescue Exception
      @history = []
      nil
    end

    def self.escape_history(text)
      out = ""
      text.each_char do |c|
        out << case c
               when "\\" then "\\\\"
               when "\n" then "\\n"
               when "\r" then "\\r"
               else c
               end
      end
      out
    end

    def self.unescape_history(text)
      return text unless text.include?("\\")
      out = ""
      escaped = false
      text.each_char do |c|
        if escaped
          out << case c
                 when "n" then "\n"
                 when "r" then "\r"
                 else c
                 end
          escaped = false
        elsif c == "\\"
          escaped = true
        else
          out << c
        end
      end
      out << "\\" if escaped
      out
    end

    # ---- toasts ----------------------------------------------------------

    def toast(id, *messages)
      toast_extended(id, nil, *messages)
    end

    def perma_toast(id, *messages)
      toast_extended(id, PERMA_TOAST_SECONDS, *messages)
    end

    # duration is in seconds (nil: 5 seconds plus one a wrapped line).
    def toast_extended(id = nil, duration = nil, *messages)
      raise TOAST_SIGNATURE_ERROR unless id.is_a?(Symbol)
      now = Kernel.global_tick_count
      return nil if toast_showing?
      return nil if @toast_ids.include?(id)
      @toast_time = now
      unless @perma_toast_noted
        @perma_toast_noted = true
        @runtime.log_info("Use console.perma_toast to show the toast for longer.")
      end
      length = TOAST_SECONDS * TICKS_PER_SECOND
      add_text("* toast :#{id}")
      __print__("* TOAST: :#{id}")
      messages.each do |message|
        text = "** #{message}"
        add_text(text)
        __print__(text)
        length += TICKS_PER_SECOND * text.wrapped_lines(console_text_width).length
      end
      show(:toast)
      @toast_duration += duration ? (duration * TICKS_PER_SECOND).to_i : length
      @toast_ids << id
      @prompt.current_input_str = "$orb.console.hide"
      nil
    end

    def toast_showing?
      @visible && @show_reason == :toast && @toast_time &&
        Kernel.global_tick_count - @toast_time < TOAST_SECONDS * TICKS_PER_SECOND
    end

    # Standard output only: the console already holds the text.
    def __print__(text)
      __printstr__("#{text}\n")
    rescue Exception
      nil
    end

    # ---- per tick ----------------------------------------------------------

    def tick(args)
      if @disabled
        if toggle_key_down?(args.inputs.keyboard) && !@disabled_noted
          @disabled_noted = true
          @runtime.notify!("Console is currently disabled (this message will not show up in a production build).")
        end
        return nil
      end
      reserved = args.outputs.reserved
      drawn_from = reserved.length
      draw(args)
      process_inputs(args)
      @drawn = [reserved, drawn_from, reserved.length]
      return nil unless @toggled_at && progress > 0 && @visible
      calc(args)
      @prompt.tick
      __run_queues__
      @menu.tick(args)
      nil
    rescue Exception => e
      __fatal__(e)
      nil
    end

    # The keys that open and close the console as keyboard queries (the key
    # name and "!"); a replay stops on them and a recording leaves them out.
    def toggle_keys
      TOGGLE_KEY_QUERIES
    end

    # A screenshot taken by the game shows the game, not the console: the
    # console's primitives of this tick leave the reserved pass.
    def leave_out_of_screenshots(args)
      drawn = @drawn
      return nil unless drawn
      reserved, from, to = drawn
      @drawn = nil
      return nil unless reserved.equal?(args.outputs.reserved) && to > from && reserved.length >= to
      reserved.slice!(from, to - from)
      nil
    end

    def toggle_key_down?(keyboard)
      down = keyboard.key_down
      i = 0
      n = TOGGLE_KEYS.length
      while i < n
        name = TOGGLE_KEYS[i]
        if down.get(name)
          # "^" typed with Shift (US layouts) is text, not the console key.
          return true unless name == :caret && (keyboard.key_repeat.get(:shift) || keyboard.key_down_or_held?(:shift))
        end
        i += 1
      end
      false
    end

    def process_inputs(args)
      inputs = args.inputs
      keyboard = inputs.keyboard
      now = Kernel.global_tick_count
      if toggle_key_down?(keyboard)
        inputs.text.clear
        toggle
        # The toggle key's own character may arrive with the next step.
        @drop_toggle_text_at = now + 1
        unless @visible
          keyboard.clear
          return nil
        end
      end
      unless @visible
        # The closing key's character, arriving a step late, is not the game's.
        if @drop_toggle_text_at == now && !inputs.text.empty?
          inputs.text.reject! { |t| TOGGLE_CHARS.include?(t) }
        end
        __logo_button__(args) unless @runtime.production?
        return nil
      end
      __insert_text__(inputs.text, now)
      __mouse_wheel__(inputs.mouse)
      __keys__(keyboard)
      keyboard.key_down.clear
      keyboard.key_up.clear
      keyboard.key_held.clear
      keyboard.key_repeat.clear
      nil
    end

    def __insert_text__(text, now)
      return if text.empty?
      text.each do |t|
        next if @drop_toggle_text_at == now && TOGGLE_CHARS.include?(t)
        @prompt.insert(t)
      end
      text.clear
    end

    def __mouse_wheel__(mouse)
      wheel = mouse.wheel
      if wheel
        y = wheel[:y] || 0
        @mouse_wheel_inertia = 1 if y > 0
        @mouse_wheel_inertia = -1 if y < 0
      end
      @mouse_wheel_inertia = 0 if mouse.click
      return if @mouse_wheel_inertia == 0
      @mouse_wheel_inertia *= 0.7
      __scroll__(@mouse_wheel_inertia > 0 ? 1 : -1)
      @mouse_wheel_inertia = 0 if @mouse_wheel_inertia.abs < 0.01
    end

    def __pressed__(keyboard, name)
      keyboard.key_down.get(name) || keyboard.key_repeat.get(name)
    end

    def __keys__(kb)
      control = __pressed__(kb, :control)
      alt = __pressed__(kb, :alt)
      meta = __pressed__(kb, :meta)
      if __pressed__(kb, :enter) || __pressed__(kb, :kp_enter)
        eval_the_set_command if progress > 0.5
      elsif __pressed__(kb, :v) && (control || meta)
        paste
      elsif __pressed__(kb, :home)
        @prompt.move_home
      elsif __pressed__(kb, :end)
        @prompt.move_end
      elsif __pressed__(kb, :up_arrow)
        history_older
      elsif __pressed__(kb, :down_arrow)
        history_newer
      elsif __pressed__(kb, :left_arrow)
        control || alt ? @prompt.move_word_left : @prompt.move_left
      elsif __pressed__(kb, :right_arrow)
        control || alt ? @prompt.move_word_right : @prompt.move_right
      elsif __pressed__(kb, :page_up) || (kb.key_up.get(:b) && kb.key_up.get(:control))
        scroll_up_full unless @disabled
      elsif __pressed__(kb, :page_down) || (kb.key_up.get(:f) && kb.key_up.get(:control))
        scroll_down_full unless @disabled
      elsif control && (__pressed__(kb, :u) || __pressed__(kb, :b))
        scroll_up_half unless @disabled
      elsif control && (__pressed__(kb, :d) || __pressed__(kb, :f))
        scroll_down_half unless @disabled
      elsif __pressed__(kb, :escape) || (control && __pressed__(kb, :g))
        clear_prompt unless @disabled
      elsif __pressed__(kb, :backspace)
        @prompt.backspace
      elsif __pressed__(kb, :delete)
        @prompt.delete
      elsif __pressed__(kb, :tab)
        autocomplete
      end
    end

    def clear_prompt
      @prompt.clear
      @history_index = -1
      @non_history_input = ""
    end

    def paste
      text = @runtime.ffi_misc.getclipboard
      @prompt.insert(text) if text.is_a?(String) && !text.empty?
    end

    def history_older
      return if @history_index + 1 >= @history.length
      @non_history_input = @prompt.current_input_str if @history_index == -1
      @history_index += 1
      @prompt.current_input_str = @history[@history_index]
    end

    def history_newer
      if @history_index > 0
        @history_index -= 1
        @prompt.current_input_str = @history[@history_index]
      elsif @history_index == 0
        @history_index = -1
        @prompt.current_input_str = @non_history_input
      end
    end

    # Outside production, while hidden: the logo in the top right corner
    # opens the console when clicked (the game does not see that click).
    def __logo_button__(args)
      grid = args.grid
      x = grid.right - 55
      y = grid.top - 50
      sprite = @logo_button_sprite ||= { x: 0, y: 0, w: 50, h: 50, path: @logo, a: 80 }
      sprite[:x] = x
      sprite[:y] = y
      sprite[:path] = @logo
      args.outputs.reserved << sprite
      click = args.inputs.mouse.click
      return unless click && click.x >= x && click.x < x + 50 && click.y >= y && click.y < y + 50
      args.inputs.mouse.buttons.left.click = nil
      show
    end

    def calc(args)
      now = Kernel.global_tick_count
      if @show_reason == :toast && @toast_time && now > @toast_time + @toast_duration
        hide
      elsif (@show_reason == :exception || @show_reason == :exception_on_load) && !@runtime.paused?
        hide
      end
      __forget_toasts_on_reload__(now) unless @toast_ids.empty?
    end

    def __forget_toasts_on_reload__(now)
      history = @runtime.reload_list_history
      reloaded = history.any? { |_, events| (last = events.last) && last[0] == :reload_completed && last[1] == now }
      return unless reloaded
      @toast_ids.clear
      @toast_time = nil
      @toast_duration = 0
    end

    def __run_queues__
      now = Kernel.global_tick_count
      unless @add_primitive_queue.empty?
        due = @add_primitive_queue.select { |q| q[:global_at] <= now }
        unless due.empty?
          @add_primitive_queue -= due
          due.each { |q| q[:obj].is_a?(Hash) ? add_sprite(q[:obj]) : add_text(q[:obj]) }
        end
      end
      unless @clear_logs_queue.empty?
        due = @clear_logs_queue.select { |q| q[:global_at] <= now }
        unless due.empty?
          @clear_logs_queue -= due
          @log.clear
          @archived_log.clear
          @last_log_start = nil
          @last_sprite_index = nil
          @log_offset = 0
        end
      end
    end

    def __fatal__(e)
      @add_primitive_queue.clear
      @clear_logs_queue.clear
      backtrace = (e.backtrace || []).join("\n")
      @runtime.log_error("#{FATAL_MESSAGE}\n* EXCEPTION: #{e.message}\n#{backtrace}")
    rescue StandardError => inner
      @disabled = true
      @visible = false
      __print__("#{FATAL_MESSAGE}\n#{e.message}\n#{inner.message}")
    end

    # ---- evaluation ----------------------------------------------------------

    def eval_the_set_command
      command = @prompt.current_input_str.strip
      return nil if command.empty?
      @log_offset = 0
      @prompt.clear
      @history.pop while @history.length >= @max_history
      @history.unshift(command)
      @history_index = -1
      @non_history_input = ""
      # Written now, not only at quit: a crash must not lose the session.
      save_history
      if QUIT_COMMANDS.include?(command)
        add_text("-> #{command}")
        @runtime.request_quit
        return nil
      end
      if PUBLISH_PREFIXES.any? { |p| command.start_with?(p) }
        add_text("-> #{command}")
        add_text(PUBLISH_MESSAGE)
        return nil
      end
      add_text("-> #{command}")
      @last_command = command
      evaluate(command)
    end

    # Runs a command in ConsoleEvaluator and logs its result or error. Every
    # exception is caught here (SyntaxError, SystemStackError and the other
    # non-StandardErrors included): the console must keep working.
    def evaluate(command)
      result = ConsoleEvaluator.__evaluate__(ConsoleEvaluator.source_for(command))
      __log_result__(command, result)
      @last_command_errored = false
      result
    rescue Exception => e
      if SYSTEM_EXIT && e.is_a?(SYSTEM_EXIT)
        @runtime.request_quit
        return nil
      end
      __log_error__(e, command)
      @last_command_errored = true
      nil
    end

    def __log_result__(command, result)
      if result.nil?
        add_text("=> nil")
      elsif result == :console_silent_eval
        nil
      elsif result.is_a?(String) && result.start_with?("*") && command.include?("docs")
        add_text("=>\n#{result}")
      else
        text = begin
          result.inspect
        rescue Exception
          "#<#{result.class}>"
        end
        add_text("=> #{text}")
      end
    end

    def __log_error__(e, command = "")
      message = begin
        e.message.to_s
      rescue Exception
        e.class.to_s
      end
      message = __command_line_numbers__(message, command) if e.is_a?(ScriptError)
      text = "* EXCEPTION: #{message}"
      # Only the frames below the command itself: the command's own line
      # and the console's plumbing around it tell the developer nothing.
      frames = []
      (e.backtrace || []).each do |line|
        line = line.to_s
        break if line.include?("(eval)") || line.include?("forge/console")
        frames << line
      end
      unless frames.empty?
        text = "#{text}\n** Backtrace:"
        frames.each { |line| text = "#{text}\n*** #{line}" }
      end
      add_text(text)
      try_search_docs(message) if message.include?("wrong number of arguments")
    end

    # "(eval) line N" of a syntax error counts the lines of the wrapped
    # source; the developer typed only the command.
    def __command_line_numbers__(message, command)
      mark = "(eval) line "
      at = message.index(mark)
      return message unless at
      from = at + mark.length
      to = from
      to += 1 while to < message.length && message.getbyte(to) >= 48 && message.getbyte(to) <= 57
      return message if to == from
      line = message[from...to].to_i - (ConsoleEvaluator.locals.length + 7)
      lines = command.count("\n") + 1
      line = 1 if line < 1
      line = lines if line > lines
      "#{message[0, from]}#{line}#{message[to..-1]}"
    end

    def try_search_docs(message)
      name = message.split(":")[0].to_s.delete("'")
      return if name.empty? || name.include?(" ")
      results = ConsoleEvaluator.docs_search(name)
      return if results == "* No results found."
      add_text(results)
      count = results.to_s.split("\n").length
      add_text("* INFO: #{count} matches(s) found in DOCS for ~#{name}~ (see above).\n" \
               "You can search the documentation yourself using the following command in the Console:\n" \
               "#+begin_src ruby\n" \
               "  docs_search \"#{name}\"\n" \
               "#+end_src\n")
      unless @search_results_noted
        @search_results_noted = true
        add_text("The search results above has been seen in logs/puts.txt and docs/search_results.txt.")
      end
    rescue Exception => e
      add_text("* FATAL: ~ORB::Console#try_search_docs~\n" \
               "There was an exception searching for docs (~ORB::Console#try_search_docs~). " \
               "You might want to let Moonforge know about this.\n" \
               "** INNER EXCEPTION\n#{e.message}")
    end

    # ---- Tab completion ----------------------------------------------------

    # Completes the word after the last "." from the receiver's
    # autocomplete_methods. The receiver is looked up, never evaluated: only
    # a chain of constants, globals, locals and argument-free method names
    # counts, so completing after a call with arguments runs nothing.
    def autocomplete
      prompt = @prompt
      if prompt.autocomplete_prefix.nil?
        input = prompt.current_input_str
        dot = input.rindex(".")
        base = dot ? input[0, dot + 1] : ""
        prefix = dot ? input[(dot + 1)..-1] : input
        receiver = dot ? resolve_receiver(input[0, dot]) : ConsoleEvaluator
        candidates = __candidates__(receiver, prefix)
        prompt.autocomplete_prefix = prefix
        prompt.autocomplete_base = base
        prompt.autocomplete_index = 0
        @autocomplete_candidates = candidates
        add_text("* AUTOCOMPLETE CANDIDATES: #{input}..\n#{candidate_table(candidates)}")
        return nil
      end
      candidates = @autocomplete_candidates || []
      return nil if candidates.empty?
      index = prompt.autocomplete_index % candidates.length
      name = candidates[index]
      name = "#{name[0..-2]} = " if name.end_with?("=") && name.length > 1 && !["==", "!=", "<=", ">="].include?(name[-2, 2])
      prompt.__set_for_autocomplete__("#{prompt.autocomplete_base}#{name}")
      prompt.autocomplete_index = index + 1
      nil
    rescue Exception => e
      add_text("* BUG: Tab autocompletion failed. Let us know about this.\n#{e.message}")
      @prompt.reset_autocomplete
      nil
    end

    def __candidates__(receiver, prefix)
      methods = receiver.autocomplete_methods
      methods = methods.map(&:to_s)
      methods.select { |m| m.start_with?(prefix) }.uniq.sort
    end

    # The value of a plain receiver chain like `args.state.player` or
    # `ORB::Console`, or nil for anything else.
    def resolve_receiver(text)
      text = text.strip
      return nil if text.empty?
      segments = text.split(".")
      return nil if segments.any? { |s| s.empty? }
      value = __resolve_first__(segments[0])
      return nil if value.equal?(UNRESOLVED)
      i = 1
      while i < segments.length
        name = segments[i]
        return nil unless __method_name__?(name)
        return nil unless value.respond_to?(name)
        value = value.__send__(name)
        i += 1
      end
      value
    rescue Exception
      nil
    end

    UNRESOLVED = Object.new.freeze
    SYSTEM_EXIT = Object.const_defined?(:SystemExit) ? Object.const_get(:SystemExit) : nil

    def __resolve_first__(name)
      if name.start_with?("$")
        return UNRESOLVED unless __identifier__?(name[1..-1])
        return UNRESOLVED unless global_variables.include?(name.to_sym)
        return ConsoleEvaluator.instance_eval(name)
      end
      if name[0] >= "A" && name[0] <= "Z"
        value = Object
        name.split("::").each do |part|
          return UNRESOLVED unless __identifier__?(part) && value.respond_to?(:const_get)
          value = value.const_get(part)
        end
        return value
      end
      return UNRESOLVED unless __method_name__?(name)
      locals = ConsoleEvaluator.locals
      return locals[name.to_sym] if locals.key?(name.to_sym)
      return UNRESOLVED unless ConsoleEvaluator.respond_to?(name)
      ConsoleEvaluator.__send__(name)
    end

    def __identifier__?(text)
      return false if text.empty? || (text[0] >= "0" && text[0] <= "9")
      text.each_char do |c|
        ok = (c >= "a" && c <= "z") || (c >= "A" && c <= "Z") || (c >= "0" && c <= "9") || c == "_"
        return false unless ok
      end
      true
    end

    # A method name with no arguments, and not a bang method (those change
    # things by convention).
    def __method_name__?(text)
      body = text.end_with?("?") ? text[0..-2] : text
      __identifier__?(body) && !(body[0] >= "A" && body[0] <= "Z")
    end

    # Candidates in as many columns as fit the console width.
    def candidate_table(candidates)
      if candidates.empty?
        return "+--------+\n| (none) |\n+--------+"
      end
      cell = candidates.map(&:length).max + 2
      columns = (console_text_width - 1).idiv(cell + 1)
      columns = 1 if columns < 1
      rows = []
      candidates.each_slice(columns) do |slice|
        rows << "|" + slice.map { |c| " #{c.ljust(cell - 1)}" }.join("|") + "|"
      end
      rows.join("\n")
    end

    # ---- drawing -------------------------------------------------------------

    def draw(args)
      return nil unless @toggled_at
      p = progress
      return nil if p <= 0
      grid = args.grid
      reserved = args.outputs.reserved
      font = @font_style
      lh = font.line_height_px
      left = grid.left
      @line_labels_used = 0
      bottom = grid.top - grid.h * p
      top = grid.top
      reserved << { x: left, y: bottom, w: grid.w, h: grid.h, path: :solid,
                    r: @background_color.r, g: @background_color.g, b: @background_color.b,
                    a: (@background_color.a * p).to_i }
      logo_rect = args.layout.rect(row: 0, col: 0)
      logo_y = bottom - grid.bottom + logo_rect[:y] + logo_rect[:h] / 2 - 44
      reserved << { x: 20, y: logo_y, w: 100, h: 100, path: @logo, a: (80 * p).to_i }
      __draw_prompt__(reserved, left + 10, bottom + 2, p)
      y = bottom + 2 + lh * 1.5
      reserved << { x: left, y: y, x2: left + grid.w, y2: y, r: 255, g: 255, b: 255, a: (255 * p).to_i }
      y += lh * 0.5
      y = __draw_lines__(reserved, @log, @log.length - @log_offset - 1, left + 10, y, top, p)
      if y < top && !@archived_log.empty?
        reserved << { x: left, y: y, x2: left + grid.w, y2: y, r: 255, g: 255, b: 255, a: (255 * 0.25 * p).to_i }
        __draw_lines__(reserved, @archived_log, @archived_log.length - 1, left + 10, y, top, p * 0.5)
      end
      right = grid.right - 10
      HINTS.each do |text, dy|
        reserved << font.label(x: right, y: bottom + dy, text: text, alignment_enum: 2,
                               color: [HINT_COLOR[0], HINT_COLOR[1], HINT_COLOR[2], (255 * p).to_i])
      end
      nil
    end

    # Draws lines from index down to the oldest until the top is passed;
    # answers the y above the last line drawn.
    def __draw_lines__(reserved, lines, index, x, y, top, alpha_scale)
      font = @font_style
      lh = font.line_height_px
      size_enum = font.size_enum
      name = font.font
      while index >= 0 && y < top
        line = lines[index]
        if line.is_a?(Hash)
          h = (line[:h] || 0).to_f
          w = (line[:w] || 0).to_f
          reserved << { x: x, y: y, w: w, h: h, path: line[:path],
                        a: ((line[:a] || 255) * alpha_scale).to_i }
          y += h + 10
        else
          color, text = __line_style__(line.to_s)
          # Line labels are recycled from tick to tick: the reserved pass
          # is packed within the step and cleared before the next.
          label = @line_labels[@line_labels_used] ||= { x: 0, y: 0, text: "", size_enum: size_enum, font: name,
                                                        r: 0, g: 0, b: 0, a: 0 }
          @line_labels_used += 1
          label[:x] = x
          label[:y] = y + lh
          label[:text] = text
          label[:r] = color.r
          label[:g] = color.g
          label[:b] = color.b
          label[:a] = (color.a * alpha_scale).to_i
          reserved << label
          y += lh
        end
        index -= 1
      end
      y
    end

    def __draw_prompt__(reserved, x, y, p)
      font = @font_style
      prompt = @prompt
      text = "#{prompt.prompt}#{prompt.current_input_str}"
      alpha = (255 * p).to_i
      reserved << font.label(x: x, y: y, text: text,
                             color: [@text_color.r, @text_color.g, @text_color.b, alpha])
      input = prompt.current_input_str
      position = prompt.cursor_position
      # The cursor's x is measured again only after an edit or a move.
      unless input.equal?(@cursor_input) && position == @cursor_at
        @cursor_input = input
        @cursor_at = position
        @cursor_dx = font.text_width("#{prompt.prompt}#{prompt.text_before_cursor}")
      end
      cx = x + @cursor_dx
      h = font.letter_size[1]
      c = @prompt_cursor_color
      a = ((192 + 64 * Math.sin(Kernel.tick_count / 10)) * p).to_i
      a = 255 if a > 255
      a = 0 if a < 0
      reserved << { x: cx + 0.5, y: y + 5, x2: cx + 0.5, y2: y + h + 4, r: c.r, g: c.g, b: c.b, a: a }
      reserved << { x: cx + 1, y: y + 5, x2: cx + 1, y2: y + h + 4, r: c.r, g: c.g, b: c.b, a: a }
    end

    # ---- inspection ----------------------------------------------------------

    def serialize
      { visible: @visible, disabled: @disabled, log_lines: @log.length, history: @history.length }
    end

    def inspect
      "#<ORB::Console #{serialize}>"
    end

    def to_s
      inspect
    end
  end
end
