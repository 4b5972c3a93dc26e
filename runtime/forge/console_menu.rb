# ORB::Console::Menu: the console's buttons on the layout grid (record,
# replay, reset, scrolling ...). Ticked while the console is visible: draws
# each button into the reserved pass and runs the one a click lands in.
module ORB
  class Console
    class Menu
      DOCS_URL = "https://moonforge.dev/docs".freeze

      attr_accessor :shown

      def initialize(console)
        @console = console
        @shown = false
      end

      # [text, row, columns back from the last column, method]
      PRODUCTION_BUTTONS = [["start replay", 0, 1, :start_replay], ["record gameplay", 0, 3, :record_gameplay],
                            ["close console", 0, 5, :close_console], ["scroll up", 1, 1, :scroll_up],
                            ["scroll down", 1, 3, :scroll_down], ["scroll end", 1, 5, :scroll_end]].freeze
      MENU_BUTTONS = [["scroll up", 0, 9, :scroll_up], ["scroll down", 0, 7, :scroll_down],
                      ["scroll end", 0, 5, :scroll_end], ["close console", 0, 3, :close_console],
                      ["hide menu", 0, 1, :hide_menu], ["record gameplay", 1, 7, :record_gameplay],
                      ["start replay", 1, 5, :start_replay], ["framerate diagnostics", 1, 3, :framerate_diagnostics],
                      ["reset game", 1, 1, :reset_game], ["docs", 2, 1, :docs], ["itch wizard", 2, 3, :itch_wizard]].freeze
      HIDDEN_MENU_BUTTONS = [["show menu", 0, 1, :show_menu]].freeze

      def buttons
        if $orb && $orb.production?
          PRODUCTION_BUTTONS
        elsif @shown
          MENU_BUTTONS
        else
          HIDDEN_MENU_BUTTONS
        end
      end

      def tick(args)
        layout = args.layout
        max = layout.col_max_index
        reserved = args.outputs.reserved
        click = args.inputs.mouse.click
        alpha = (255 * @console.progress).to_i
        font = @console.font_style
        clicked = nil
        buttons.each do |text, row, back, action|
          rect = layout.rect(row: row, col: max - back, w: 2, h: 1)
          x = rect[:x]
          y = rect[:y] + @console.slide_offset
          w = rect[:w]
          h = rect[:h]
          reserved << { x: x, y: y, w: w, h: h, path: :solid, r: 0, g: 0, b: 0, a: alpha }
          reserved << { x: x, y: y, w: w, h: h, primitive_marker: :border,
                        r: 255, g: 255, b: 255, a: alpha }
          lines = (@wrapped ||= {})[text] ||= text.wrapped_lines(10)
          lh = font.line_height_px
          top = y + h / 2 + lines.length * lh / 2
          lines.each_with_index do |line, i|
            reserved << { x: x + w / 2, y: top - i * lh, text: line, size_enum: font.size_enum,
                          font: font.font, alignment_enum: 1, r: 255, g: 255, b: 255, a: alpha }
          end
          if click && !clicked && click.x >= x && click.x < x + w && click.y >= y && click.y < y + h
            clicked = action
          end
        end
        if clicked
          args.inputs.mouse.buttons.left.click = nil
          __send__(clicked)
        end
        nil
      end

      def show_menu
        @shown = true
      end

      def hide_menu
        @shown = false
      end

      def close_console
        @console.hide
      end

      def scroll_up
        @console.scroll_up_half
      end

      def scroll_down
        @console.scroll_down_half
      end

      def scroll_end
        @console.scroll_to_bottom
      end

      def record_gameplay
        $orb.recording.start_recording(100)
      end

      def start_replay
        $orb.recording.start_replay("replay.txt", speed: 1)
      end

      def framerate_diagnostics
        @console.scroll_to_bottom
        $orb.framerate_diagnostics if $orb.respond_to?(:framerate_diagnostics)
      end

      def itch_wizard
        @console.scroll_to_bottom
        wizards = $wizards
        wizard = wizards.respond_to?(:itch) ? wizards.itch : nil
        wizard.restart if wizard.respond_to?(:restart)
      end

      def reset_game
        $orb.reset
      end

      def docs
        $orb.openurl(DOCS_URL)
      end
    end
  end
end
