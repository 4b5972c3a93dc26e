# Input recording and replay (`$recording`, `$replay`). A recording keeps
# every input call that reaches the runtime's entry points (CBridge) with
# the tick it arrived in and writes them, with the random seed, as a replay
# file. A replay reads such a file and calls the same entry points again,
# tick by tick, with `:replay` as sender, while live input is ignored.
#
# Both start the same way, at the start of a step (`tick_before`): the game
# is reset, every input device returns to a fresh run's state and the random
# generator is seeded, so the game's first tick after the start sees the
# same state and the same random numbers in both runs. An entry is keyed by
# the game's tick count when it arrived and delivered at the start of the
# step whose tick count (before it advances) equals that key, which is when
# the live call would have been seen. Resets the game makes itself while a
# recording or replay runs move later keys past the ticks already used, so
# keys stay unique and increasing on both sides.
#
# Uses the runtime (reset, seeding, simulation speed, files, log, notices),
# its console when it has one, and the keyboard's key names.
module ORB
  class Recording
    REPLAY_VERSION = "2.1".freeze
    LAST_REPLAY_FILE = "last_replay.txt".freeze
    RECENT_TICKS = 5
    MAX_SPEED = 60

    # Key names of the console's toggle keys as the keyboard reports them
    # (aliases included), used when the console does not list its own.
    CONSOLE_TOGGLE_KEYS = [:backtick, :tilde, :superscript_two, :section, :section_sign,
                           :ordinal_indicator, :caret, :circumflex].freeze
    KEY_NAME_ALIASES = { section_sign: :section, circumflex: :caret }.freeze

    attr_reader :seed_number, :input_history, :global_input_order, :replay_file_name,
                :replay_started_at, :replay_stopped_at, :replay_completed_at, :recording_stopped_at,
                :simulation_speed
    attr_accessor :should_reset_after_replay_completed

    def initialize(runtime)
      @runtime = runtime
      @is_recording = false
      @is_replaying = false
      @recording_active = false
      @pending_recording = nil
      @pending_replay = nil
      @queued_replay = nil
      @input_history = []
      @global_input_order = 1
      @tick_offset = 0
      @ignored_input = false
      @ignored_input_at = nil
      @toggle_keys = CONSOLE_TOGGLE_KEYS
      @started_from_console = false
      @resetting = false
      @replay_completed_successfully = false
      @completion_exception = nil
      @should_reset_after_replay_completed = true
      @simulation_speed = 1
    end

    # Pending starts count: from the call on, the other mode is refused and
    # live input no longer belongs to the game's old run.
    def is_recording?
      @is_recording
    end

    def is_replaying?
      @is_replaying
    end

    def replay_completed_successfully?
      @replay_completed_successfully
    end

    # ---- recording -------------------------------------------------------

    def start_recording(seed_number = nil, rng_seed: nil, simulation_speed: nil)
      seed = seed_number.nil? ? rng_seed : seed_number
      # A Float or String seed would be written as text that reads back as
      # another seed, so only Integers are taken.
      unless seed.is_a?(Integer)
        __log__("* ERROR:\nTo start recording, you must provide an integer value to\nseed random number generation.\n")
        __console_command__("$recording.start rng_seed: 100")
        return nil
      end
      if @is_recording
        __log__("* ERROR:\nYou are already recording, first cancel (or stop) the current recording.\n")
        __console_command__("$recording.cancel")
        return nil
      end
      if @is_replaying
        __log__("* ERROR:\nYou are currently replaying a recording, first stop the replay.\n")
        return nil
      end
      __log__("Recording has begun with RNG seed value set to #{seed}.\n" \
              "To stop recording and save it, call: $recording.stop \"replay.txt\"\n" \
              "To stop without saving a file, call: $recording.cancel\n")
      __console_command__("$recording.stop 'replay.txt'", histories: ["$recording.start #{seed}"], show: false)
      @toggle_keys = __console_toggle_keys__
      @started_from_console = __console_visible__?
      @is_recording = true
      @pending_recording = { seed: seed, speed: simulation_speed }
      true
    end
    alias start start_recording

    def stop_recording(file_name = nil)
      if file_name.nil?
        __log__("* ERROR:\nPlease specify a file name when calling:\n$recording.stop \"replay.txt\"\n\n" \
                "If you do NOT want to save the recording, call:\n$recording.cancel\n")
        __console_command__("$recording.stop 'replay.txt'")
        return nil
      end
      unless @is_recording
        __log__("You are not currently recording. To start recording, call: $recording.start 100")
        __console_command__("$recording.start 100", show: !@is_replaying)
        return nil
      end
      file_name = file_name.to_s
      text = replay_text
      # A failed write keeps the recording, so it can be saved elsewhere.
      unless __write__(file_name, text)
        __log__("* ERROR:\n~$orb.write_file~ for #{file_name} failed.\n" \
                "The recording has not been saved and is still running. " \
                "Call ~$recording.stop~ with another file name, or ~$recording.cancel~.\n")
        @runtime.notify("Recording could not be saved to #{file_name}.")
        return false
      end
      unless __write__(LAST_REPLAY_FILE, text)
        __log__("* WARNING: ~$orb.write_file~ for #{LAST_REPLAY_FILE} failed; the recording is in #{file_name}.")
      end
      __log__("The recording has been saved successfully at #{file_name}. " \
              "To replay it, call: $replay.start \"#{file_name}\", speed: 1")
      __console_command__("$replay.start '#{file_name}', speed: 1", show: false)
      __end_recording__
      @runtime.notify("Recording saved to #{file_name}. To replay it: ~$replay.start \"#{file_name}\", speed: 1~.")
      __log__("To replay it when the game starts, run: #{@runtime.command_line_with("--replay #{file_name}")}")
      @recording_stopped_at = Kernel.global_tick_count
      file_name
    end
    alias stop stop_recording

    def cancel
      unless @is_recording
        __log__("You are not currently recording. To start recording, call: $recording.start 100")
        return nil
      end
      __end_recording__
      @runtime.notify("Recording cancelled.")
      nil
    end

    # Ctrl+R during a recording: the recording starts over from the reset
    # (same seed), so no entry refers to a tick of the abandoned run.
    def restart_recording
      return nil unless @is_recording
      seed = @pending_recording ? @pending_recording[:seed] : @seed_number
      @pending_recording = nil
      __begin_recording__(seed, nil)
      __log__("* INFO: The game was reset with Ctrl+R; the recording has started over (seed #{seed}).")
      nil
    end

    # The replay file's text: four header lines, then one entry per line.
    def replay_text
      now = Object.const_defined?(:Time) ? Time.now.to_s : ""
      lines = ["replay_version #{REPLAY_VERSION}", "stopped_at #{__stop_tick__}",
               "seed #{@seed_number}", "recorded_at #{now}"]
      @input_history.each { |entry| lines << Recording.format_entry(entry) }
      lines.join("\n")
    end

    # Called by the entry points with every call. Answers false only for a
    # call the game must not see either (the Enter that ran the start
    # command from the console), so that the recorded run and its replay
    # see the same input.
    def record_input_history(name, value_1, value_2, value_count, _clear_cache = false)
      return true unless @recording_active
      recorded = record_input?(name, value_1, value_2)
      unless recorded
        return !__start_enter__?(name, value_1, value_2)
      end
      @input_history << [name, value_1, value_2, value_count, @global_input_order, recording_tick]
      @global_input_order += 1
      true
    end

    def record_input_history_3_params(name, value_1, value_2, value_3, _clear_cache = false)
      return true unless @recording_active
      return true unless record_input?(name, value_1, value_2)
      @input_history << [name, value_1, value_2, value_3, 3, @global_input_order, recording_tick]
      @global_input_order += 1
      true
    end

    # Whether a call is kept; every call while recording also moves the
    # ignored-input marker, whose tick becomes the stop tick when the calls
    # at the end were ignored (the console opened to type the stop command).
    def record_input?(name, raw_key, modifier)
      return false unless @recording_active && !@is_replaying
      keep = !__console_visible__?
      if keep && (name == :key_down_raw || name == :key_up_raw)
        names = __key_names__(raw_key, modifier)
        keep = false if names.any? { |n| @toggle_keys.include?(n) }
        keep = false if keep && __start_enter__?(name, raw_key, modifier)
      end
      if keep
        @ignored_input = false
        @ignored_input_at = nil
      else
        @ignored_input = true
        @ignored_input_at ||= recording_tick
      end
      keep
    end

    # The tick key of a call arriving now.
    def recording_tick
      Kernel.tick_count + @tick_offset
    end

    # ---- replay ----------------------------------------------------------

    def start_replay(file_name = nil, speed: 1)
      return nil if replay_recently_stopped?
      @replay_completed_successfully = false
      @completion_exception = nil
      if file_name.nil?
        __log__("* ERROR:\nPlease provide a file name: $replay.start \"replay.txt\", speed: 1\n")
        __console_command__("$replay.start 'replay.txt', speed: 1", show: false)
        return nil
      end
      if @is_recording
        __log__("* ERROR:\nYou are currently recording, first stop (or cancel) the recording.\n")
        return nil
      end
      file_name = file_name.to_s
      text = @runtime.ffi_file.read(file_name)
      unless text
        __log__("* ERROR:\nThe replay file #{file_name} could not be read.\n")
        return false
      end
      data = Recording.parse_replay(file_name, text)
      @is_replaying = true
      @pending_replay = { file_name: file_name, data: data, speed: Recording.clamp_speed(speed) }
      true
    end

    def stop_replay(notification_message = "Replay has been stopped.")
      __set_speed__(1)
      unless @is_replaying
        __log__("* ERROR:\nNo replay is currently running. To start one, call: $replay.start \"replay.txt\", speed: 1\n")
        __console_command__("$replay.start 'replay.txt', speed: 1")
        return nil
      end
      name = @pending_replay ? @pending_replay[:file_name] : @replay_file_name
      __log__("#{notification_message} (#{Kernel.global_tick_count})")
      @replay_data = nil
      $replay_data = nil
      @pending_replay = nil
      @global_input_order = 1
      @replay_stopped_at = Kernel.global_tick_count
      __console_command__("$replay.start '#{name}', speed: 1", show: false)
      @is_replaying = false
      @replay_tick_callback_once = nil
      error = @completion_exception
      if error
        @completion_exception = nil
        __log__("* ERROR: Exception was raised when on_replay_completed_successfully's callback was invoked.")
        raise error
      end
      __reset_game__(nil) if @should_reset_after_replay_completed
      @runtime.notify(notification_message)
      nil
    end

    def replay_next_tick(file_name, speed: 1, &block)
      speed = Recording.clamp_speed(speed)
      trace = (caller || []).map { |line| "*** #{line}" }.join("\n")
      __log__("* INFO - Replay queued for next tick for file_name: =#{file_name}=, speed: ~#{speed}~.\n" \
              "** Caller\n#{trace}")
      @queued_replay = { file_name: file_name, speed: speed }
      @replay_tick_callback_once = block
      nil
    end
    alias start_replay_next_tick replay_next_tick

    def on_replay_tick(&block)
      @on_replay_tick = block
      nil
    end

    def on_recording_tick(&block)
      @on_recording_tick = block
      nil
    end

    def on_replay_completed_successfully(&block)
      @on_replay_completed_successfully = block
      nil
    end

    def replay_recently_started?
      __recent__?(@replay_started_at)
    end

    def replay_recently_stopped?
      __recent__?(@replay_stopped_at)
    end

    def replay_recently_completed?
      __recent__?(@replay_completed_at)
    end

    def recording_recently_completed?
      __recent__?(@recording_stopped_at)
    end

    def clear_replay_stopped_at!
      @replay_stopped_at = nil
    end

    # ---- per tick --------------------------------------------------------

    # Start of every step, before the input bookkeeping and before the tick
    # count advances: pending starts happen here, then a running replay
    # completes or delivers the entries due.
    def tick_before(args)
      queued = @queued_replay
      if queued && !@is_replaying && !@is_recording && !replay_recently_stopped?
        @queued_replay = nil
        callback = @replay_tick_callback_once
        @replay_tick_callback_once = nil
        @replay_tick_callback_once = callback if start_replay(queued[:file_name], speed: queued[:speed])
      end
      pending = @pending_recording
      if pending
        @pending_recording = nil
        __begin_recording__(pending[:seed], pending[:speed])
      end
      pending = @pending_replay
      if pending
        @pending_replay = nil
        __begin_replay__(pending)
      end
      return nil unless @is_replaying && @replay_data
      now = recording_tick
      if now >= @replay_stop_tick
        __complete_replay__(args)
        return nil
      end
      speed = @simulation_speed
      global = Kernel.global_tick_count
      if (global - @replay_started_at) % (60 * speed) == 0 && global > @replay_started_at
        __log__("Replay ends in #{(@replay_stop_tick - now).idiv(60 * speed)} second(s). (#{global})")
      end
      __deliver__(now)
      nil
    end

    def tick_after(args)
      if @is_replaying && @replay_data
        @on_replay_tick.call(args) if @on_replay_tick
        @replay_tick_callback_once.call(args) if @replay_tick_callback_once
      elsif @recording_active
        @on_recording_tick.call(args) if @on_recording_tick
      end
      nil
    end

    # While a replay runs, the replayed pointer is shown above the game (the
    # real one is ignored): a white square with a dark edge.
    def draw_replay_mouse(args)
      return nil unless @is_replaying && @replay_data
      mouse = args.inputs.mouse
      x = mouse.x - 6
      y = mouse.y - 6
      reserved = args.outputs.reserved
      reserved << { x: x, y: y, w: 12, h: 12, r: 255, g: 255, b: 255, a: 220, primitive_marker: :solid }
      reserved << { x: x, y: y, w: 12, h: 12, r: 0, g: 0, b: 0, a: 255, primitive_marker: :border }
      nil
    end

    # A reset of the game while recording or replaying (one the game or its
    # player asked for; not one of ours): later keys continue after the
    # ticks already used instead of starting again at 0.
    def note_reset(tick_count)
      return nil if @resetting
      return nil unless @recording_active || (@is_replaying && @replay_data)
      @tick_offset += tick_count if tick_count > 0
      nil
    end

    def serialize
      { is_recording: @is_recording, is_replaying: @is_replaying, seed_number: @seed_number,
        entries: @input_history.length, replay_file_name: @replay_file_name }
    end

    def inspect
      "#<ORB::Recording #{serialize}>"
    end

    def to_s
      inspect
    end

    # ---- the replay file format -----------------------------------------

    def self.clamp_speed(speed)
      speed = speed.to_i
      return 1 if speed < 1
      return MAX_SPEED if speed > MAX_SPEED
      speed
    end

    def self.format_entry(entry)
      "[" + entry.map { |value| format_value(value) }.join(", ") + "]"
    end

    # Values as the reader reads them back: Integers stay Integers, Floats
    # carry a point or exponent and the fewest digits that give the same
    # Float, Strings are quoted with escapes.
    def self.format_value(value)
      case value
      when nil then "nil"
      when true then "true"
      when false then "false"
      when Integer then value.to_s
      when Float then format_float(value)
      when Symbol then ":#{value}"
      when String then quote(value)
      else quote(value.to_s)
      end
    end

    def self.format_float(value)
      return "NaN" if value.nan?
      return value > 0 ? "Infinity" : "-Infinity" if value.infinite?
      return format("%.1f", value) if value == value.round && value.abs < 1e15
      precision = 1
      while precision < 17
        text = format("%.#{precision}g", value)
        return text if text.to_f == value
        precision += 1
      end
      format("%.17g", value)
    end

    ESCAPES = { 34 => "\\\"", 92 => "\\\\", 10 => "\\n", 13 => "\\r", 9 => "\\t", 27 => "\\e" }.freeze

    def self.quote(text)
      out = "\""
      text.each_byte do |byte|
        escape = ESCAPES[byte]
        if escape
          out << escape
        elsif byte < 32 || byte == 127
          out << format("\\x%02X", byte)
        else
          out << byte.chr
        end
      end
      # byte.chr gives binary pieces; together they are the text's own UTF-8.
      out << "\""
      out.force_encoding(Encoding::UTF_8)
    end

    # The replay data of a file's text, read natively (FFI::ReplayFile):
    # seed, stopped_at, recorded_at, version, and its entries by tick and
    # id (`size`, `tick_at(i)`, `entry(i)` as [name, value_1, value_2,
    # value_3, count, id, tick]). Only the runtime's input entry points are
    # accepted, so a file cannot name another method to call. Raises with a
    # message naming the file and line on an incompatible version or a line
    # it cannot read.
    def self.parse_replay(file_name, text)
      FFI::ReplayFile.read(file_name.to_s, text.to_s)
    end

    # One entry line as `[{id:, name:, value_1:, value_2:, value_3:,
    # value_count:, tick:}]`; raises on a line that is not a valid entry.
    def self.parse_entry(line)
      name, value_1, value_2, value_3, value_count, id, tick = FFI::ReplayFile.read_entry(line.to_s)
      [{ id: id, name: name, value_1: value_1, value_2: value_2, value_3: value_3,
         value_count: value_count, tick: tick }]
    end

    def self.digits_end(word, i)
      i += 1 while i < word.bytesize && word.getbyte(i) >= 48 && word.getbyte(i) <= 57
      i
    end

    def self.sign_end(word, i)
      byte = word.getbyte(i)
      byte == 43 || byte == 45 ? i + 1 : i
    end

    def self.integer_word?(word)
      start = sign_end(word, 0)
      stop = digits_end(word, start)
      stop > start && stop == word.bytesize
    end

    private

    def __begin_recording__(seed, speed)
      @seed_number = seed
      __reset_game__(seed)
      __set_speed__(Recording.clamp_speed(speed)) if speed
      @input_history = []
      @global_input_order = 1
      @ignored_input = false
      @ignored_input_at = nil
      @recording_active = true
      @is_recording = true
      @runtime.notify("Recording started. When completed, open the console and call: " \
                      "$recording.stop \"replay.txt\" (or $recording.cancel)", 300)
    end

    def __end_recording__
      @is_recording = false
      @recording_active = false
      @pending_recording = nil
      @input_history = []
      @global_input_order = 1
      @ignored_input = false
      @ignored_input_at = nil
      @started_from_console = false
      __reset_game__(nil)
      __set_speed__(1)
    end

    def __begin_replay__(pending)
      data = pending[:data]
      @replay_file_name = pending[:file_name]
      @replay_data = data
      $replay_data = data
      @replay_cursor = 0
      @replay_stop_tick = data.stopped_at
      @is_replaying = true
      @replay_started_at = Kernel.global_tick_count
      __reset_game__(data.seed)
      speed = pending[:speed]
      __set_speed__(speed)
      __log__("Replay started =#{@replay_file_name}= speed: #{speed}. (#{Kernel.global_tick_count})")
      @runtime.notify("Replay started =#{@replay_file_name}= speed: #{speed}.")
    end

    # Every entry whose tick has come, in tick and id order; a tick skipped
    # (one that never ran) is delivered with the next one, never lost.
    def __deliver__(now)
      data = @replay_data
      runtime = @runtime
      while (tick = data.tick_at(@replay_cursor)) && tick <= now
        name, value_1, value_2, value_3, count = data.entry(@replay_cursor)
        case count
        when 1 then runtime.__send__(name, value_1, :replay)
        when 2 then runtime.__send__(name, value_1, value_2, :replay)
        else runtime.__send__(name, value_1, value_2, value_3, :replay)
        end
        @replay_cursor += 1
      end
    end

    def __complete_replay__(args)
      @replay_completed_successfully = true
      __log__("Checking callback provided by ~$recording.on_replay_completed_successfully { |args| ... }~.")
      callback = @on_replay_completed_successfully
      if callback
        __log__("Callback found. Invoking ~callback.call(args)~.")
        begin
          callback.call(args)
        rescue Exception => e
          @completion_exception = e
        end
      else
        __log__("No callback found.")
      end
      @replay_completed_at = Kernel.global_tick_count
      stop_replay("Replay completed [#{@replay_file_name}]. To rerun, bring up the Console and press enter.")
      __set_speed__(1)
    end

    # The game reset with every input device back to a fresh run's state,
    # entity ids counting from 1 again and, given a seed, the generator
    # seeded before the game's own reset hook runs and again after it.
    def __reset_game__(seed)
      @resetting = true
      ORB::Entity.__reset_id__!
      @runtime.set_rng(seed) if seed
      @runtime.reset(seed: seed, force: true)
      @runtime.reset_input_devices
      @tick_offset = 0
    ensure
      @resetting = false
    end

    def __set_speed__(speed)
      @simulation_speed = speed
      @runtime.simulation_speed = speed
    end

    # Stopped before it began (started and stopped in one tick): nothing ran.
    def __stop_tick__
      return 0 unless @recording_active
      @ignored_input && @ignored_input_at ? @ignored_input_at : recording_tick
    end

    def __start_enter__?(name, raw_key, modifier)
      return false unless @started_from_console && @input_history.empty?
      return false if __console_visible__?
      return false unless name == :key_down_raw || name == :key_up_raw
      __key_names__(raw_key, modifier).include?(:enter)
    end

    def __key_names__(raw_key, modifier)
      return [] unless raw_key.is_a?(Integer) && modifier.is_a?(Integer)
      result = @runtime.args.inputs.keyboard.sdl_to_key(raw_key, modifier)
      result ? result[0] : []
    end

    def __recent__?(at)
      return false unless at
      elapsed = Kernel.global_tick_count - at
      elapsed >= 0 && elapsed <= RECENT_TICKS
    end

    def __write__(file_name, text)
      @runtime.write_file(file_name, text) ? true : false
    rescue Exception => e
      __log__("* ERROR: #{e.message}")
      false
    end

    def __log__(text)
      @runtime.log_info(text)
    end

    # The console is built separately; without it (or without one of its
    # methods) there is no command line to fill and nothing to ignore.
    def __console__
      @runtime.console
    end

    def __console_visible__?
      console = __console__
      console && console.respond_to?(:visible?) ? (console.visible? ? true : false) : false
    end

    def __console_command__(command, histories: [], show: true)
      console = __console__
      return nil unless console && console.respond_to?(:set_command_extended)
      console.set_command_extended(command: command, histories: histories, show_reason: nil)
      console.show if show && console.respond_to?(:show)
      nil
    end

    def __console_toggle_keys__
      console = __console__
      keys = nil
      [:toggle_keys, :console_toggle_keys].each do |name|
        next if keys || !console || !console.respond_to?(name)
        keys = console.__send__(name)
      end
      return CONSOLE_TOGGLE_KEYS unless keys.is_a?(Array) && !keys.empty?
      names = keys.map { |k| k.to_s.chomp("!").to_sym }
      names.each { |n| names << KEY_NAME_ALIASES[n] if KEY_NAME_ALIASES[n] }
      names.uniq
    end
  end

  class Replay
    def self.start(file_name = nil, speed: 1)
      $recording.start_replay(file_name, speed: speed)
    end

    def self.stop(notification_message = "Replay has been stopped.")
      $recording.stop_replay(notification_message)
    end
  end
end
