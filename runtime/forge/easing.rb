# ORB::Easing (`Easing` at the top level, `args.easing`): turns a start
# tick, the current tick and a duration into a progress value between 0 and
# 1, shaped by named curves, Procs or cubic Bézier splines, plus the
# building blocks smooth_start, smooth_stop and their mix smooth_step. All
# functions are stateless module functions.
#
# A zero duration is a step: 0 before the start tick, 1 from it on.
module ORB
  module Easing
    EASE_HINT = "Easing::ease can be expensive to invoke, " \
                "consider using Easing.smooth_(start|stop|step) instead.".freeze

    SMOOTH_KEYS = [:initial, :final, :perc, :start_at, :end_at, :duration, :tick_count, :power].freeze

    class << self
      # ---- named curves ----------------------------------------------------

      def identity(x)
        x
      end

      def flip(x)
        1 - x
      end

      def quad(x)
        x * x
      end

      def cube(x)
        x * x * x
      end

      def quart(x)
        x * x * x * x
      end

      def quint(x)
        x * x * x * x * x
      end

      def smooth_start_quad(x)
        quad(x)
      end

      def smooth_start_cube(x)
        cube(x)
      end

      def smooth_start_quart(x)
        quart(x)
      end

      def smooth_start_quint(x)
        quint(x)
      end

      def smooth_stop_quad(x)
        1 - quad(1 - x)
      end

      def smooth_stop_cube(x)
        1 - cube(1 - x)
      end

      def smooth_stop_quart(x)
        1 - quart(1 - x)
      end

      def smooth_stop_quint(x)
        1 - quint(1 - x)
      end

      # ---- ease ------------------------------------------------------------

      def ease(start_tick, current_tick, duration, *definitions)
        ease_extended(start_tick, current_tick, start_tick + duration, nil, nil, *definitions)
      end

      # default_before and default_after are accepted for compatibility and
      # not used: the progress is clamped to 0..1 instead.
      def ease_extended(start_tick, current_tick, end_tick, default_before, default_after, *definitions)
        __hint__ unless @hinted
        definitions = definitions.flatten
        definitions = [:identity] if definitions.empty?
        duration = end_tick - start_tick
        y = __progress__(start_tick, current_tick, end_tick)
        definitions.each { |definition| y = exec_definition(definition, start_tick, duration, y) }
        y
      end

      def exec_definition(definition, start_tick, duration, x)
        if definition.is_a?(Symbol)
          __clamp__(__send__(definition, x))
        elsif definition.is_a?(Proc)
          args = [x, start_tick, duration]
          # A lambda taking only x (or x and the start) gets just those.
          args = args.first(definition.arity) if definition.lambda? && definition.arity >= 0 && definition.arity < 3
          __clamp__(definition.call(*args))
        else
          raise "* ERROR:\nI don't know how to execute easing function with definition #{definition}.\n\n"
        end
      end

      def initial_value(*definitions)
        definition = definitions.flatten.last
        definition ? exec_definition(definition, 0, 0, 0) : 0
      end

      def final_value(*definitions)
        definition = definitions.flatten.last
        definition ? exec_definition(definition, 0, 0, 1.0) : 1.0
      end

      # ---- splines ---------------------------------------------------------

      def ease_spline(start_tick, current_tick, duration, spline)
        ease_spline_extended(start_tick, current_tick, start_tick + duration, spline)
      end

      alias spline ease_spline

      # Each curve of the spline (four control values) takes an equal share
      # of the time; t is clamped so a time before the start reads the
      # first curve at 0.
      def ease_spline_extended(start_tick, current_tick, end_tick, spline)
        return spline[-1][-1] if current_tick >= end_tick
        t = __progress__(start_tick, current_tick, end_tick)
        count = spline.length
        scaled = t * count
        index = scaled.floor
        index = count - 1 if index > count - 1
        local = scaled - index
        a, b, c, d = spline[index]
        ORB::Geometry.cubic_bezier(local, a, b, c, d)
      end

      # ---- smooth_start, smooth_stop, smooth_step -------------------------

      def mix(a, b, perc)
        a * (1 - perc) + b * perc
      end

      def smooth_start(**opts)
        initial, final, perc, power = __resolve__(:smooth_start, opts)
        __flip__(initial + perc**power * (final - initial), opts[:flip])
      end

      def smooth_stop(**opts)
        initial, final, perc, power = __resolve__(:smooth_stop, opts)
        __flip__(initial + (1 - (1 - perc)**power) * (final - initial), opts[:flip])
      end

      def smooth_step(**opts)
        initial, final, perc, power = __resolve__(:smooth_step, opts)
        start = initial + perc**power * (final - initial)
        stop = initial + (1 - (1 - perc)**power) * (final - initial)
        __flip__(mix(start, stop, 0.5), opts[:flip])
      end

      # ---- helpers ---------------------------------------------------------

      # Once per run: the hint, with the first caller outside this file.
      def __hint__
        @hinted = true
        where = caller.find { |line| !line.include?("forge/easing.rb") }
        ORB::Log.log_once(:consider_smooth!, "#{EASE_HINT}\n#{where}")
      end

      def __clamp__(value)
        return 0 if value < 0
        return 1 if value > 1
        value
      end

      def __flip__(value, flip)
        flip ? 1 - value : value
      end

      # (current - start) / (end - start) as a Float in 0..1; a step when
      # start and end coincide.
      def __progress__(start_tick, current_tick, end_tick)
        return current_tick < start_tick ? 0.0 : 1.0 if end_tick == start_tick
        y = (current_tick - start_tick).fdiv(end_tick - start_tick)
        return 0.0 if y.nan? || y < 0
        return 1.0 if y > 1
        y
      end

      # [initial, final, perc, power] from the percentage form (initial,
      # final and perc) or the time form (start_at with end_at or duration).
      def __resolve__(name, opts)
        power = opts[:power] || 1
        if !opts[:initial].nil? && !opts[:final].nil? && !opts[:perc].nil?
          return [opts[:initial], opts[:final], opts[:perc], power]
        end
        start_at = opts[:start_at]
        if !start_at.nil? && (!opts[:end_at].nil? || !opts[:duration].nil?)
          end_at = opts[:end_at] || start_at + opts[:duration]
          tick_count = opts[:tick_count] || Kernel.tick_count
          return [0, 1, __progress__(start_at, tick_count, end_at), power]
        end
        raise __resolve_error__(name, opts)
      end

      def __resolve_error__(name, opts)
        given = SMOOTH_KEYS.map { |key| "- #{"#{key}:".ljust(12)}#{opts[key].inspect}\n" }.join
        shown = ->(key) { opts[key].nil? ? "REQUIRED" : opts[key].inspect }
        "* ERROR: Easing::#{name} failed to resolve parameters.\n" \
          "** Given keyword arguments:\n" \
          "#{given}" \
          "** Easing::#{name} requires one of the following keyword arguments combinations\n" \
          "*** Percentage-based\n" \
          "  Easing.#{name}(initial: #{shown.call(:initial)}, final: #{shown.call(:final)}, " \
          "perc: #{shown.call(:perc)})\n" \
          "*** Time-based\n" \
          "  Easing.#{name}(start_at: #{shown.call(:start_at)}, end_at: #{shown.call(:end_at)}, " \
          "tick_count: #{opts[:tick_count].nil? ? 'Kernel.tick_count' : opts[:tick_count].inspect})\n" \
          "  Easing.#{name}(start_at: #{shown.call(:start_at)}, duration: #{shown.call(:duration)}, " \
          "tick_count: #{opts[:tick_count].nil? ? 'Kernel.tick_count' : opts[:tick_count].inspect})\n"
      end
    end
  end
end
