# ORB::Console::Prompt: the console's input line: its text, the cursor (a
# character index), word-wise movement, and the Tab completion state. Every
# edit resets the completion and marks the text as changed.
module ORB
  class Console
    class Prompt
      WORD_LIMITER_CHARS = ["`", "~", "!", "@", "#", "$", "%", "^", "&", "*", "-", "=", "+",
                            "(", ")", "[", "]", "{", "}", "|", ";", ":", "'", "\"",
                            ",", ".", "<", ">", "/", "?", "_", " ", "\t", "\n", "\0"].freeze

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
        @cursor_position = @current_input_str.length
        __edited__
      end

      def cursor_position=(value)
        value = value.to_i
        value = 0 if value < 0
        value = @current_input_str.length if value > @current_input_str.length
        @cursor_position = value
      end

      def insert(text)
        text = text.to_s
        return if text.empty?
        s = @current_input_str
        @current_input_str = s[0, @cursor_position] + text + s[@cursor_position..-1].to_s
        @cursor_position += text.length
        __edited__
      end

      def backspace
        return if @cursor_position == 0
        s = @current_input_str
        @current_input_str = s[0, @cursor_position - 1] + s[@cursor_position..-1].to_s
        @cursor_position -= 1
        __edited__
      end

      def delete
        s = @current_input_str
        return if @cursor_position >= s.length
        @current_input_str = s[0, @cursor_position] + s[(@cursor_position + 1)..-1].to_s
        __edited__
      end

      def move_home
        @cursor_position = 0
      end

      def move_end
        @cursor_position = @current_input_str.length
      end

      def move_left
        @cursor_position -= 1 if @cursor_position > 0
      end

      def move_right
        @cursor_position += 1 if @cursor_position < @current_input_str.length
      end

      # Back over boundary characters, then to the start of the word.
      def move_word_left
        s = @current_input_str
        i = @cursor_position
        i -= 1 while i > 0 && WORD_LIMITER_CHARS.include?(s[i - 1])
        i -= 1 while i > 0 && !WORD_LIMITER_CHARS.include?(s[i - 1])
        @cursor_position = i
      end

      # Forward past the word to the next boundary.
      def move_word_right
        s = @current_input_str
        n = s.length
        i = @cursor_position
        i += 1 while i < n && WORD_LIMITER_CHARS.include?(s[i])
        i += 1 while i < n && !WORD_LIMITER_CHARS.include?(s[i])
        @cursor_position = i
      end

      def text_before_cursor
        @current_input_str[0, @cursor_position]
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
        @cursor_position = text.length
        @edited = true
      end

      def __edited__
        @edited = true
        reset_autocomplete
      end
    end
  end
end
