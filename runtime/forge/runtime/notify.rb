# ORB::Runtime::Notify: short development notices over the bottom of the
# game: a black band per text line with white text and the console logo,
# fading in over 15 ticks and out over the last 15. Drawn into the reserved
# pass, so they are never part of the game's own outputs; every non-empty
# notice also goes to the console log. Nothing is shown in production
# unless a notice asks for it (`notify_extended!` with `env: :prod`).
module ORB
  class Runtime
    module Notify
      NOTIFY_FADE_TICKS = 15
      NOTIFY_BAND_HEIGHT = 40

      def notify(message, duration = 300)
        notify!(message, duration)
      end

      def notify!(message, duration = 300)
        return nil if @production
        message = message.nil? ? "" : message.to_s
        return nil if message == @notification_message
        __notify_start__(message, duration, 255)
      end

      def notify_subdued!
        notify!("", 60)
      end

      def notify_extended!(opts = {})
        env = opts[:env] || :dev
        return nil if @production && env != :prod
        message = opts[:message]
        message = message.nil? ? "" : message.to_s
        return nil if message == @notification_message && !opts[:overwrite]
        __notify_start__(message, opts[:duration] || 300, opts[:a] || 255)
      end

      def __notify_start__(message, duration, alpha)
        @notification_message = message
        @notification_start_at = Kernel.global_tick_count
        @notification_duration = duration.is_a?(Numeric) ? duration : 300
        @notification_max_alpha = alpha.is_a?(Numeric) ? alpha : 255
        log_info("* NOTIFY: #{message}") unless message.strip.empty?
        nil
      end

      def __notify_clear__
        @notification_message = nil
        @notification_start_at = nil
        @notification_duration = nil
      end

      # Alpha of the current notice at a global tick: the stored maximum
      # scaled by the fade-in and fade-out curves.
      def notification_alpha(now)
        start = @notification_start_at
        fade_out_at = start + @notification_duration - NOTIFY_FADE_TICKS
        scale = if now > fade_out_at
                  Easing.smooth_start(start_at: fade_out_at, tick_count: now,
                                      duration: NOTIFY_FADE_TICKS, flip: true)
                elsif now > start + NOTIFY_FADE_TICKS
                  1
                else
                  Easing.smooth_start(start_at: start, tick_count: now, duration: NOTIFY_FADE_TICKS)
                end
        (@notification_max_alpha * scale).to_i
      end

      def tick_notification
        return nil if Kernel.tick_count <= -1
        @notification_max_alpha ||= 255
        __notify_clear__ if @console.visible?
        message = @notification_message
        return nil unless message && @notification_duration && @notification_start_at
        now = Kernel.global_tick_count
        if now > @notification_start_at + @notification_duration
          __notify_clear__
          return nil
        end
        alpha = notification_alpha(now)
        args = @args
        grid = args.grid
        reserved = args.outputs.reserved
        left = grid.left
        bottom = grid.bottom
        logo_y = bottom
        unless message.empty?
          width = grid.portrait? ? 60 : 110
          lines = message.strip.wrapped_lines(width)
          count = lines.length
          i = 0
          while i < count
            reserved << { x: left, y: bottom + NOTIFY_BAND_HEIGHT * i, w: @logical_width,
                          h: NOTIFY_BAND_HEIGHT, path: :solid, r: 0, g: 0, b: 0, a: alpha }
            reserved << { x: left + 60, y: bottom + 30 + NOTIFY_BAND_HEIGHT * i,
                          text: lines[count - 1 - i].lstrip, r: 255, g: 255, b: 255, a: alpha }
            i += 1
          end
          logo_y = bottom + (NOTIFY_BAND_HEIGHT * count).idiv(2) - 20
        end
        reserved << { x: left + 10, y: logo_y, w: 40, h: 40, path: "console-logo.png", a: alpha }
        nil
      end
    end
  end
end
