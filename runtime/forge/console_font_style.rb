# ORB::Console::FontStyle: the text metrics of the developer console. The
# size of "W" is measured once through the runtime's text measurement; a
# font that cannot be measured (missing, or a size that measures 0) falls
# back to fixed metrics so wrapping and layout never divide by zero.
module ORB
  class Console
    class FontStyle
      FALLBACK_LETTER_SIZE = [10.0, 20.0].freeze

      attr_reader :font, :size_enum, :line_height

      def initialize(font:, size_enum:, line_height:)
        @font = font
        @size_enum = size_enum
        @line_height = line_height
        @letter_size = nil
        @line_height_px = nil
      end

      def letter_size
        @letter_size ||= __measure__
      end

      def line_height_px
        @line_height_px ||= letter_size[1] * @line_height
      end

      # Width in pixels of text in this font (0 when it cannot be measured).
      def text_width(text)
        return 0 if text.nil? || text.empty?
        runtime = $orb
        return text.length * letter_size[0] unless runtime
        w, = runtime.calcstringbox(text, @size_enum, @font)
        __usable__(w) ? w : text.length * letter_size[0]
      rescue StandardError
        text.length * letter_size[0]
      end

      # A label whose top edge is one line height above y, so y is the
      # bottom of the line it occupies.
      def label(x:, y:, text:, color:, alignment_enum: 0)
        { x: x, y: y + line_height_px, text: text, size_enum: @size_enum,
          alignment_enum: alignment_enum, font: @font,
          r: color[0], g: color[1], b: color[2], a: color[3] || 255 }
      end

      def __measure__
        runtime = $orb
        return FALLBACK_LETTER_SIZE unless runtime
        w, h = runtime.calcstringbox("W", @size_enum, @font)
        return FALLBACK_LETTER_SIZE unless __usable__(w) && __usable__(h)
        [w.to_f, h.to_f]
      rescue StandardError
        FALLBACK_LETTER_SIZE
      end

      def __usable__(v)
        v.is_a?(Numeric) && v > 0 && v < 100_000 && v == v
      end
    end
  end
end
