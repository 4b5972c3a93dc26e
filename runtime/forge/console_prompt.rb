# ORB::Console::Prompt: the console's input line: its text, the cursor (a
# character index), word-wise movement, and the Tab completion state. Every
# edit resets the completion and marks the text as changed.
module ORB
  class Console
    class Prompt
      WORD_LIMITER_CHARS = ["`", "~", "!", "@", "#", "$", "%", "^", "&", "*", "-", "=", "+",
                            "(", ")", "[", "]", "{", "}", "|", ";", ":", "'", "\"",
                            ",", ".", "<", ">", "/", "?", "_", " ", "\t", "\n", "\0"].freeze
      LIMITER_BYTES = WORD_LIMITER_CHARS.map { |c| c.getbyte(0) }.freeze

      attr_accessor :prompt, :autocomplete_prefix, :autocomplete_index, :autocomplete_base
      attr_reader :current_input_str, :cursor_position, :last_input_str, :last_input_str_changed

      def initialize
        @prompt = "-> "
        @current_input_str = ""
        @cursor_position = 0
        @last_input_str = ""
        @last_input_str_changed = false
        @edited = false
        @edited_at = nil
        reset_autocomplete
      end

      def clear
        self.current_input_str = ""
      end

      def current_input_str=(text)
        @current_input_str = text.to_s
        @cursor_position = @current_input_str.bytesize
        __edited__
      end

      def cursor_position=(value)
        value = value.to_i
        value = 0 if value < 0
        value = @current_input_str.bytesize if value > @current_input_str.bytesize
        @cursor_position = value
      end

      # Positions count bytes and every move steps over a whole UTF-8
      # character, so typed "é" is deleted and crossed in one go.
      def insert(text)
        text = text.to_s
        return if text.empty?
        s = @current_input_str
        pos = @cursor_position
        @current_input_str = s.byteslice(0, pos) + text + s.byteslice(pos, s.bytesize - pos)
        @cursor_position = pos + text.bytesize
        __edited__
      end

      def backspace
        pos = @cursor_position
        return if pos == 0
        s = @current_input_str
        from = __char_start_before__(pos)
        @current_input_str = s.byteslice(0, from) + s.byteslice(pos, s.bytesize - pos)
        @cursor_position = from
        __edited__
      end

      def delete
        s = @current_input_str
        pos = @cursor_position
        return if pos >= s.bytesize
        to = __char_end_after__(pos)
        @current_input_str = s.byteslice(0, pos) + s.byteslice(to, s.bytesize - to)
        __edited__
      end

      def move_home
        @cursor_position = 0
      end

      def move_end
        @cursor_position = @current_input_str.bytesize
      end

      def move_left
        @cursor_position = __char_start_before__(@cursor_position) if @cursor_position > 0
      end

      def move_right
        @cursor_position = __char_end_after__(@cursor_position) if @cursor_position < @current_input_str.bytesize
      end

      # Back over boundary characters, then to the start of the word.
      def move_word_left
        s = @current_input_str
        i = @cursor_position
        i -= 1 while i > 0 && __limiter__?(s.getbyte(i - 1))
        i -= 1 while i > 0 && !__limiter__?(s.getbyte(i - 1))
        @cursor_position = i
      end

      # Forward past the word to the next boundary.
      def move_word_right
        s = @current_input_str
        n = s.bytesize
        i = @cursor_position
        i += 1 while i < n && __limiter__?(s.getbyte(i))
        i += 1 while i < n && !__limiter__?(s.getbyte(i))
        @cursor_position = i
      end

      def __limiter__?(byte)
        LIMITER_BYTES.include?(byte)
      end

      def __char_start_before__(pos)
        s = @current_input_str
        pos -= 1
        pos -= 1 while pos > 0 && (s.getbyte(pos) & 0xC0) == 0x80
        pos
      end

      def __char_end_after__(pos)
        s = @current_input_str
        n = s.bytesize
        pos += 1
        pos += 1 while pos < n && (s.getbyte(pos) & 0xC0) == 0x80
        pos
      end

      def text_before_cursor
        @current_input_str.byteslice(0, @cursor_position)
      end

      def reset_autocomplete
        @autocomplete_prefix = nil
        @autocomplete_index = 0
        @autocomplete_base = nil
      end

      # Once per global tick after an edit the change flag is up for one tick
      # and last_input_str takes the new text.
      def tick
        if @edited
          @edited = false
          @last_input_str = @current_input_str
          @last_input_str_changed = true
        else
          @last_input_str_changed = false
        end
      end

      # Replaces the text without resetting the completion state (Tab
      # cycling through candidates).
      def __set_for_autocomplete__(text)
        @current_input_str = text
        @cursor_position = text.bytesize
        @edited = true
      end

      def __edited__
        @edited = true
        reset_autocomplete
      end
    end
  end
end
