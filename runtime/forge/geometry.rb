# ORB::Geometry (`Geometry` at the top level): rect containment and
# scaling, lines and rays, angles, 2D vectors, circles, the script quad tree
# that the native searches walk, and moving a selection between rects. The
# engine adds its native overlap tests and searches to this module when the
# bindings are installed.
#
# Shapes are duck-typed (x, y, w, h, anchor_x, anchor_y, x2, y2, radius);
# Hashes answer through their attribute readers. The module is also a mix-in:
# including it gives a value the instance forms at the end of this file,
# each passing the receiver as the first shape. Only those become instance
# methods, so a Hash key such as :center is never hidden by a method.
module ORB
  module Geometry
    DEG_PER_RAD = 180.0 / Math::PI

    # Insertion into a script quad tree stops descending this many levels
    # below the node it started from (a zero-size rect fits a child for
    # ever).
    QUADTREE_MAX_DEPTH = 24

    # Children in the order insertion tries them.
    QUADTREE_CHILDREN = [:top_left, :top_right, :bottom_left, :bottom_right].freeze

    INTERSECTS_RECT_DEPRECATED = "intersects_rect? (with an \"s\") has been deprecated.\n" \
                                 "Use intersect_rect? instead (remove the \"s\").\n" \
                                 "\n" \
                                 "* NOTE:\n" \
                                 "Ruby's naming convention is to *never* include the \"s\" for\n" \
                                 "interrogative method names (methods that end with a ?). It\n" \
                                 "doesn't sound grammatically correct, but that has been the\n" \
                                 "rule for a long time (and why intersects_rect? has been deprecated).\n" \
                                 "\n".freeze

    TO_SQUARE_DEPRECATED = "* WARNING: Numeric#to_square and Geometry::to_square are deprecated and will not " \
                           "be replaced by another function.\n" \
                           "\n" \
                           "An equivalent to this function would be\n" \
                           "\n" \
                           "#+begin_src\n" \
                           "  def to_square size, x, y, anchor_x = 0.5, anchor_y = nil\n" \
                           "    { x: x,\n" \
                           "      y: y,\n" \
                           "      w: size,\n" \
                           "      h: size,\n" \
                           "      anchor_x: anchor_x,\n" \
                           "      anchor_y: anchor_y || anchor_x }\n" \
                           "  end\n" \
                           "#+end_src\n".freeze

    RECT_TO_CIRCLE_NOTE = "Make sure the parameter adheres to one of the following:\n" \
                          "- A ~Hash~ with ~x~, ~y~, and ~radius~ (or an object that responds to ~x~, ~y~, " \
                          "and ~radius~).\n" \
                          "- A ~Hash~ with ~x~, ~y~, ~w~, ~h~, ~anchor_x~, and ~anchor_y~ (or an object that " \
                          "responds to ~x~, ~y~, ~w~, ~h~, ~anchor_x~, and ~anchor_y~).\n" \
                          "  If the parameter is a ~Hash~, ~anchor_x~ and ~anchor_y~ are optional and default " \
                          "to ~0~.\n".freeze

    class << self
      # ---- helpers ---------------------------------------------------------

      def to_radians(degrees)
        degrees * Math::PI / 180
      end

      def to_degrees(radians)
        radians * DEG_PER_RAD
      end

      def half(value)
        value / 2.0
      end

      def sign(value)
        return 1 if value > 0
        return -1 if value < 0
        0
      end

      # Raises the error again, same class, with prefix and suffix around
      # its message, so nested calls accumulate their messages.
      def __rewrap__(error, prefix, suffix = "")
        raise error.class, "#{prefix}#{error.message}#{suffix}"
      end

      # An anchor of a shape: a Hash's key, else the method when the shape
      # has it; nil and absent read as 0.
      def __anchor__(shape, name)
        value = if shape.is_a?(Hash)
                  shape[name]
                elsif shape.respond_to?(name)
                  shape.__send__(name)
                end
        value || 0
      end

      # using: nil (the value itself), a Symbol (a method of the value) or
      # anything answering call.
      def __map__(using, value)
        return value if using.nil?
        return value.__send__(using) if using.is_a?(Symbol)
        using.call(value)
      end

      # ---- quad tree -------------------------------------------------------

      def quadtree_bounding_box(rects)
        return { x: 0, y: 0, w: 0, h: 0 } if rects.nil? || rects.empty?
        first = rects[0]
        min_x = first.x
        min_y = first.y
        max_x = first.x + first.w
        max_y = first.y + first.h
        rects.each do |r|
          min_x = r.x if r.x < min_x
          min_y = r.y if r.y < min_y
          max_x = r.x + r.w if r.x + r.w > max_x
          max_y = r.y + r.h if r.y + r.h > max_y
        end
        { x: min_x, y: min_y, w: max_x - min_x, h: max_y - min_y }
      end

      alias quad_tree_bounding_box quadtree_bounding_box

      # The box around the rects' covered areas, anchors applied. Rects
      # with NaN or infinite edges are left out (they could only poison the
      # box); they stay in the root's rects.
      def __quadtree_anchored_box__(rects)
        min_x = min_y = max_x = max_y = nil
        rects.each do |r|
          left = r.x - __anchor__(r, :anchor_x) * r.w
          bottom = r.y - __anchor__(r, :anchor_y) * r.h
          right = left + r.w
          top = bottom + r.h
          next unless __finite__(left) && __finite__(bottom) && __finite__(right) && __finite__(top)
          min_x = left if min_x.nil? || left < min_x
          min_y = bottom if min_y.nil? || bottom < min_y
          max_x = right if max_x.nil? || right > max_x
          max_y = top if max_y.nil? || top > max_y
        end
        return { x: 0, y: 0, w: 0, h: 0 } if min_x.nil?
        { x: min_x, y: min_y, w: max_x - min_x, h: max_y - min_y }
      end

      def __finite__(value)
        value.is_a?(Integer) || (value.is_a?(Float) && value.finite?)
      end

      # The root spans the anchored rects and keeps, in its own rects, any
      # rect that fits none of its children; one that the rounded box does
      # not quite contain is kept there too, so no rect is ever lost.
      def quadtree_create(rects)
        if rects.nil? || rects.empty?
          return { bounding_box: { x: 0, y: 0, w: 0, h: 0 }, rects: [] }
        end
        root = { bounding_box: __quadtree_anchored_box__(rects), rects: [] }
        rects.each do |r|
          root[:rects] << r unless quadtree_insert_rect(root, r)
        end
        root
      end

      alias quad_tree_create quadtree_create
      alias create_quad_tree quadtree_create
      alias create_quadtree quadtree_create

      # Stores rect in the deepest node below node whose box contains it;
      # answers that node, or nil when rect does not fit node at all.
      def quadtree_insert_rect(node, rect)
        return nil unless inside_rect?(rect, node[:bounding_box])
        # The rect's edges once; the boxes below are plain x, y, w, h Hashes.
        left = rect.x - __anchor__(rect, :anchor_x) * rect.w
        bottom = rect.y - __anchor__(rect, :anchor_y) * rect.h
        right = left + rect.w
        top = bottom + rect.h
        depth = 0
        while depth < QUADTREE_MAX_DEPTH
          __quadtree_split__(node)
          child = nil
          QUADTREE_CHILDREN.each do |name|
            box = node[name][:bounding_box]
            if left >= box[:x] && right <= box[:x] + box[:w] && bottom >= box[:y] && top <= box[:y] + box[:h]
              child = node[name]
              break
            end
          end
          break unless child
          node = child
          depth += 1
        end
        node[:rects] << rect
        node
      end

      alias quad_tree_insert_rect quadtree_insert_rect

      def __quadtree_split__(node)
        box = node[:bounding_box]
        hw = box[:w] / 2
        hh = box[:h] / 2
        x = box[:x]
        y = box[:y]
        node[:top_left] ||= { bounding_box: { x: x, y: y + hh, w: hw, h: hh }, rects: [] }
        node[:top_right] ||= { bounding_box: { x: x + hw, y: y + hh, w: hw, h: hh }, rects: [] }
        node[:bottom_left] ||= { bounding_box: { x: x, y: y, w: hw, h: hh }, rects: [] }
        node[:bottom_right] ||= { bounding_box: { x: x + hw, y: y, w: hw, h: hh }, rects: [] }
      end

      # ---- rects -----------------------------------------------------------

      def inside_rect?(inner_rect, outer_rect, tolerance = 0.0)
        return nil if !inner_rect || !outer_rect
        t = tolerance || 0.0
        il = inner_rect.x - __anchor__(inner_rect, :anchor_x) * inner_rect.w
        ib = inner_rect.y - __anchor__(inner_rect, :anchor_y) * inner_rect.h
        ol = outer_rect.x - __anchor__(outer_rect, :anchor_x) * outer_rect.w
        ob = outer_rect.y - __anchor__(outer_rect, :anchor_y) * outer_rect.h
        il + t >= ol - t &&
          il + inner_rect.w - t <= ol + outer_rect.w + t &&
          ib + t >= ob - t &&
          ib + inner_rect.h - t <= ob + outer_rect.h + t
      rescue StandardError => e
        __rewrap__(e, ":inside_rect? failed for inner_rect: #{inner_rect} outer_rect: #{outer_rect}.\n")
      end

      def scale_rect_extended(rect, percentage_x: nil, percentage_y: nil, anchor_x: nil, anchor_y: nil)
        px = percentage_x || 1.0
        py = percentage_y || 1.0
        ax = anchor_x || 0.0
        ay = anchor_y || 0.0
        new_w = rect.w * px
        new_h = rect.h * py
        new_x = rect.x + (rect.w - new_w) * ax
        new_y = rect.y + (rect.h - new_h) * ay
        if rect.is_a?(Array)
          [new_x, new_y, new_w, new_h] + (rect[4..-1] || [])
        elsif rect.is_a?(Hash)
          rect.merge(x: new_x, y: new_y, w: new_w, h: new_h)
        else
          rect.x = new_x
          rect.y = new_y
          rect.w = new_w
          rect.h = new_h
          rect
        end
      rescue StandardError => e
        __rewrap__(e, ":scale_rect_extended failed for rect: #{rect} percentage_x: #{percentage_x} " \
                      "percentage_y: #{percentage_y} anchors_x: #{anchor_x} anchor_y: #{anchor_y}.\n")
      end

      def scale_rect(rect, percentage, *anchors)
        anchors = anchors.flatten
        anchor_x = anchors[0] || 0
        anchor_y = anchors[1] || anchor_x
        scale_rect_extended(rect, percentage_x: percentage, percentage_y: percentage,
                                  anchor_x: anchor_x, anchor_y: anchor_y)
      rescue StandardError => e
        __rewrap__(e, ":scale_rect failed for rect: #{rect} percentage: #{percentage} " \
                      "anchors [#{anchor_x} (x), #{anchor_y} (y)].\n")
      end

      def center_inside_rect(rect, other_rect)
        copy = rect.shift_rect(0, 0)
        copy.x = other_rect.x + (other_rect.w - rect.w) / 2
        copy.y = other_rect.y + (other_rect.h - rect.h) / 2
        copy
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\ncenter_inside_rect for self #{self} and other_rect #{other_rect}.\n", ".\n")
      end

      def center_inside_rect_x(rect, other_rect)
        copy = rect.shift_rect(0, 0)
        copy.x = other_rect.x + (other_rect.w - rect.w) / 2
        copy.y = other_rect.y
        copy
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\ncenter_inside_rect_x for self #{self} and other_rect #{other_rect}.\n", ".\n")
      end

      def center_inside_rect_y(rect, other_rect)
        copy = rect.shift_rect(0, 0)
        copy.x = other_rect.x
        copy.y = other_rect.y + (other_rect.h - rect.h) / 2
        copy
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\ncenter_inside_rect_y for self #{self} and other_rect #{other_rect}.\n", ".\n")
      end

      def rect_props(rect)
        w = rect.w || 0
        h = rect.h || 0
        x = (rect.x || 0) - w * __anchor__(rect, :anchor_x)
        y = (rect.y || 0) - h * __anchor__(rect, :anchor_y)
        { x: x, y: y, w: w, h: h, center: { x: x + w / 2, y: y + h / 2 } }
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry.rect_props for rect #{rect}\n", "\n")
      end

      alias rect_normalize rect_props

      def rect_center_point(rect)
        if rect.is_a?(Hash) && (rect[:anchor_x] || rect[:anchor_y])
          rect_props(rect)[:center]
        else
          { x: rect.x + rect.w / 2, y: rect.y + rect.h / 2 }
        end
      end

      def line_center_point(line)
        { x: (line.x + line.x2) / 2, y: (line.y + line.y2) / 2 }
      end

      def center(shape)
        shape.w && shape.h ? rect_center_point(shape) : line_center_point(shape)
      end

      def rect_to_line(rect)
        { x: rect.x, y: rect.y, x2: rect.x + rect.w - 1, y2: rect.y + rect.h }
      end

      # ---- lines -----------------------------------------------------------

      # The box spanned by the line; a side shorter than its minimum grows to
      # it about the line's middle, so the box always covers the whole line.
      def line_rect(line, min_w: 0, min_h: 0)
        if min_w < 0 || min_h < 0
          raise "* ERROR: ~Geometry::line_rect~\n" \
                "  ~min_w~ and ~min_h~ must be greater than min\n" \
                "  line:  #{line}\n" \
                "  min_w: #{min_w}\n" \
                "  min_h: #{min_h}\n"
        end
        x, x2 = [line.x, line.x2].minmax
        y, y2 = [line.y, line.y2].minmax
        w = x2 - x
        h = y2 - y
        if w < min_w
          x -= (min_w - w) / 2
          w = min_w
        end
        if h < min_h
          y -= (min_h - h) / 2
          h = min_h
        end
        { x: x, y: y, w: w, h: h }
      end

      def line_to_rect(line, min_w: 0, min_h: 0)
        line_rect(line, min_w: min_w, min_h: min_h)
      end

      def shift_line(line, dx, dy)
        if line.is_a?(Array)
          copy = line.dup
          copy[0] = copy[0] + dx
          copy[1] = copy[1] + dy
          copy[2] = copy[2] + dx
          copy[3] = copy[3] + dy
          copy
        elsif line.is_a?(Hash)
          copy = line.dup
          copy[:x] = line.x + dx
          copy[:y] = line.y + dy
          copy[:x2] = line.x2 + dx
          copy[:y2] = line.y2 + dy
          copy
        else
          raise "shift_line for #{line} is not supported."
        end
      end

      def line_slope(line, replace_infinity: Float::INFINITY)
        replace_infinity = line[:replace_infinity] if !replace_infinity && line.is_a?(Hash)
        if line.x == line.x2 && line.y == line.y2
          raise "* ERROR: ~Geometry::line_slope~\n" \
                "  I was given a line with zero length and can't compute its slope:\n" \
                "  #{line}\n"
        end
        return 0 if line.y == line.y2
        if line.x == line.x2
          return line.y2 >= line.y ? replace_infinity : replace_infinity * -1
        end
        slope = (line.y2 - line.y).fdiv(line.x2 - line.x)
        slope.replace_infinity(replace_infinity)
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::line_slope for v1 #{line} replace_infinity: #{replace_infinity}.\n", "\n")
      end

      def line_y_intercept(line, replace_infinity: nil)
        line.y - line_slope(line, replace_infinity: replace_infinity) * line.x
      rescue StandardError => e
        raise "* ERROR: ~Geometry::line_y_intercept~\n" \
              "The following exception was thrown for line: #{line}\n" \
              "#{e.message}\n" \
              "\n" \
              "Consider passing in ~replace_infinity: VALUE~ to handle for vertical lines.\n"
      end

      def line_angle(line)
        slope = line_slope(line)
        return 90 if slope == Float::INFINITY
        return 270 if slope == -Float::INFINITY
        to_degrees(Math.atan(slope))
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::line_angle for line #{line}.\n", "\n")
      end

      def line_horizontal?(line)
        angle = line_angle(line)
        angle == 0 || angle == 180
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::line_horizontal? for line #{line}.\n", "\n")
      end

      def line_vertical?(line)
        angle = line_angle(line)
        angle == 90 || angle == 270
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::line_vertical? for line #{line}.\n", "\n")
      end

      # The angle from line two to line one, in degrees in (-90, 90],
      # taken from the lines' directions so that vertical lines work.
      def angle_between_lines(line_one, line_two, replace_infinity: nil)
        a1 = Math.atan2(line_one.y2 - line_one.y, line_one.x2 - line_one.x)
        a2 = Math.atan2(line_two.y2 - line_two.y, line_two.x2 - line_two.x)
        d = to_degrees(a1 - a2)
        90 - (90 - d) % 180
      end

      def line_rise_run(line)
        l = line_length(line)
        return { x: 0, y: 0 } if l == 0
        { x: (line.x2 - line.x) * 1.fdiv(l), y: (line.y2 - line.y) * 1.fdiv(l) }
      end

      def line_vec2(line)
        { x: line.x2 - line.x, y: line.y2 - line.y }
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::line_vec2 for line #{line}.\n", ".\n")
      end

      alias line_to_vec2 line_vec2

      def line_length(line)
        dx = line.x2 - line.x
        dy = line.y2 - line.y
        Math.sqrt(dx * dx + dy * dy)
      end

      def ray_test(point, line)
        x = line.x
        y = line.y
        x2 = line.x2
        y2 = line.y2
        slope = (y2 - y).fdiv(x2 - x)
        if x2 < x
          x, x2 = x2, x
          y, y2 = y2, y
        end
        r = (x2 - x) * (point.y - y) - (point.x - x) * (y2 - y)
        if r == 0
          :on
        elsif r < 0
          slope >= 0 ? :right : :left
        elsif r > 0
          slope >= 0 ? :left : :right
        end
      end

      def ray_intersect(line_one, line_two)
        x1 = line_one.x
        y1 = line_one.y
        x2 = line_one.x2
        y2 = line_one.y2
        x3 = line_two.x
        y3 = line_two.y
        x4 = line_two.x2
        y4 = line_two.y2
        d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4)
        return nil if d == 0
        t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)) / d
        { x: x1 + t * (x2 - x1), y: y1 + t * (y2 - y1) }
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::ray_intersect for line_one #{line_one}, line_two #{line_two}.\n", "\n")
      end

      # The crossing of two segments. The crossing point carries the rounding
      # of its own computation, so it is accepted on a segment within a
      # tolerance of that size: joints of a polyline (shared end points)
      # are found.
      def line_intersect(line_one, line_two)
        point = ray_intersect(line_one, line_two)
        return nil unless point
        scale = [line_one.x.abs, line_one.y.abs, line_one.x2.abs, line_one.y2.abs,
                 line_two.x.abs, line_two.y.abs, line_two.x2.abs, line_two.y2.abs].max
        return nil unless __on_segment__(point, line_one, scale) && __on_segment__(point, line_two, scale)
        point
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::line_intersect for line_one #{line_one}, line_two #{line_two}.\n" \
                      "\n" \
                      "** NOTE:\n" \
                      "As of Moonforge version 5.17, Geometry::line_intersect treats lines as line\n" \
                      "segments. If you want to treat lines as rays (infinite lines), use " \
                      "Geometry::ray_intersect.\n", "\n")
      end

      # 0 <= v·(p - a) <= v·v, loosened by the rounding a computed crossing
      # of coordinates of magnitude scale can carry.
      def __on_segment__(point, line, scale)
        vx = line.x2 - line.x
        vy = line.y2 - line.y
        along = vx * (point.x - line.x) + vy * (point.y - line.y)
        length2 = vx * vx + vy * vy
        slack = 1e-9 * Math.sqrt(length2) * (scale + Math.sqrt(length2))
        along >= -slack && along <= length2 + slack
      end

      # The point's projection falls within the segment (its distance from
      # the line is not tested). A zero-length line holds only its own
      # point.
      def point_on_line?(point, line)
        vx = line.x2 - line.x
        vy = line.y2 - line.y
        px = point.x - line.x
        py = point.y - line.y
        length2 = vx * vx + vy * vy
        return px == 0 && py == 0 if length2 == 0
        along = vx * px + vy * py
        along >= 0 && along <= length2
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::point_on_line? for line #{line} and point #{point}.\n", "\n")
      end

      def line_normal(line, point = nil)
        point ||= { x: line.x, y: line.y }
        vx = line.x2 - line.x
        vy = line.y2 - line.y
        l = Math.sqrt(vx * vx + vy * vy)
        nx = vx / l
        ny = vy / l
        along = nx * (point.x - line.x) + ny * (point.y - line.y)
        { x: line.x + nx * along, y: line.y + ny * along }
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::line_normal for line #{line} and point #{point}.\n", "\n")
      end

      # ---- angles ----------------------------------------------------------

      def angle(start_point, end_point)
        (180.0 + to_degrees(Math.atan2(start_point.y - end_point.y, start_point.x - end_point.x))) % 360
      rescue StandardError => e
        __rewrap__(e, ":angle failed for start_point: #{start_point} end_point: #{end_point}.\n")
      end

      def angle_to(start_point, end_point)
        angle(start_point, end_point)
      rescue StandardError => e
        __rewrap__(e, ":angle_to failed for start_point: #{start_point} end_point: #{end_point}.\n")
      end

      def angle_from(start_point, end_point)
        angle(end_point, start_point)
      rescue StandardError => e
        __rewrap__(e, ":angle_from failed for start_point: #{start_point} end_point: #{end_point}.\n")
      end

      def angle_delta(angle_one, angle_two)
        a = angle_one % 360
        b = angle_two % 360
        ((b - a) + 180) % 360 - 180
      end

      def angle_within_range?(test_angle, target_angle, range)
        angle_delta(target_angle, test_angle).abs <= range
      end

      def angle_turn_direction(angle, target_angle)
        d = (target_angle % 360) - (angle % 360)
        d = d > 0 ? d - 360 : d + 360 if d.abs > 180
        sign(d)
      end

      def rotate_point(point, angle, around = nil)
        cx = around ? around.x : 0
        cy = around ? around.y : 0
        r = to_radians(angle)
        c = Math.cos(r)
        s = Math.sin(r)
        dx = point.x - cx
        dy = point.y - cy
        point.merge(x: dx * c - dy * s + cx, y: dx * s + dy * c + cy)
      end

      # ---- vectors ---------------------------------------------------------

      def vec2_dot_product(v1, v2)
        v1.x * v2.x + v1.y * v2.y
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::vec2_dot_product for v1 #{v1} v2: #{v2}.\n", "\n")
      end

      def vec2_angle(v)
        (to_degrees(Math.atan2(v.y, v.x)) + 360) % 360
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::vec2_angle for v #{v}.\n", "\n")
      end

      def vec2_add(v1, v2)
        { x: v1.x + v2.x, y: v1.y + v2.y }
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::vec2_add for v1 #{v1} and v2 #{v2}.\n", "\n")
      end

      def vec2_subtract(v1, v2)
        { x: v1.x - v2.x, y: v1.y - v2.y }
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::vec2_subtract for v1 #{v1} and v2 #{v2}.\n", "\n")
      end

      alias vec2_sub vec2_subtract

      def vec2_scale(v, scalar)
        { x: v.x * scalar, y: v.y * scalar }
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::vec2_scale for v #{v} and scalar #{scalar}.\n", "\n")
      end

      def vec2_magnitude(v)
        (v.x * v.x + v.y * v.y)**0.5
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::vec2_magnitude for v #{v}.\n", ".\n")
      end

      def vec2_normalize(v)
        m = vec2_magnitude(v)
        { x: v.x / m, y: v.y / m }
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::vec2_normalize for v #{v}.\n", "\n")
      end

      def vec2_normal(v)
        { x: -v.y, y: v.x }
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::vec2_normal for v #{v}.\n", "\n")
      end

      # ---- distances and circles -------------------------------------------

      def distance(point_one, point_two)
        dx = point_two.x - point_one.x
        dy = point_two.y - point_one.y
        Math.sqrt(dx * dx + dy * dy)
      rescue StandardError => e
        __rewrap__(e, ":distance failed for point_one: #{point_one} point_two #{point_two}.\n")
      end

      def distance_squared(p1, p2)
        dx = p2.x - p1.x
        dy = p2.y - p1.y
        dx * dx + dy * dy
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::distance_squared for p1 #{p1} and p2 #{p2}.\n", ".\n")
      end

      def point_inside_circle?(point, circle_center_point, radius = nil)
        radius ||= circle_center_point.radius
        dx = point.x - circle_center_point.x
        dy = point.y - circle_center_point.y
        dx * dx + dy * dy < radius * radius
      rescue StandardError => e
        __rewrap__(e, ":point_inside_circle? failed for point: #{point} circle_center_point: " \
                      "#{circle_center_point} radius: #{radius}.\n")
      end

      def circle?(shape)
        return !!shape[:radius] if shape.is_a?(Hash)
        shape.respond_to?(:radius)
      end

      def rect?(shape)
        return !!(shape[:w] && shape[:h]) if shape.is_a?(Hash)
        [:x, :y, :w, :h, :anchor_x, :anchor_y].all? { |name| shape.respond_to?(name) }
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::rect? for shape #{shape}.\n", "\n")
      end

      def rect_to_circle(shape)
        return shape if circle?(shape)
        raise "Parameter provided returned false for both Geometry::circle? and Geometry::rect?.\n" unless rect?(shape)
        w = shape.w
        h = shape.h
        { x: shape.x + w * (0.5 - __anchor__(shape, :anchor_x)),
          y: shape.y + h * (0.5 - __anchor__(shape, :anchor_y)),
          radius: (w <= h ? w : h) / 2 }
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::rect_to_circle for rect #{shape}.\n", "\n#{RECT_TO_CIRCLE_NOTE}")
      end

      def intersect_circle?(shape_one, shape_two)
        c1 = rect_to_circle(shape_one)
        c2 = rect_to_circle(shape_two)
        r = c1.radius + c2.radius
        distance_squared(c1, c2) <= r * r
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::intersect_circle? for circle_one #{shape_one} and circle_two " \
                      "#{shape_two}.\n", "\n")
      end

      def circle_intersect_line?(circle, line)
        center = { x: circle.x, y: circle.y }
        r2 = circle.radius * circle.radius
        closest = line_normal(line, center)
        return false if distance_squared(center, closest) > r2
        return true if point_on_line?(closest, line)
        distance_squared(center, { x: line.x, y: line.y }) <= r2 ||
          distance_squared(center, { x: line.x2, y: line.y2 }) <= r2
      rescue StandardError => e
        __rewrap__(e, "* ERROR:\nGeometry::circle_intersect_line? for circle #{circle} and line #{line}.\n", "\n")
      end

      def cubic_bezier(t, a, b, c, d)
        s = 1 - t
        s * s * s * a + 3 * s * s * t * b + 3 * s * t * t * c + t * t * t * d
      end

      def to_square(size, x, y, anchor_x = 0.5, anchor_y = nil)
        ORB::Log.log_once(:to_square, TO_SQUARE_DEPRECATED, ORB::Log::LEVEL_WARN)
        anchor_y ||= anchor_x
        [x - size * anchor_x, y - size * anchor_y, size, size]
      rescue StandardError => e
        __rewrap__(e, ":to_square failed for size: #{size} x: #{x} y: #{y} anchor_x: #{anchor_x} " \
                      "anchor_y: #{anchor_y}.\n")
      end

      def intersects_rect?(*_args)
        raise INTERSECTS_RECT_DEPRECATED
      end

      # ---- navigation ------------------------------------------------------

      def rect_navigate(rect:, rects:, left_right: nil, up_down: nil, directional_vector: nil,
                        wrap_x: true, wrap_y: true, using: nil)
        directional_vector ||= { x: 0, y: 0 }
        left_right = sign(directional_vector.x || 0) if left_right.nil?
        up_down = sign(directional_vector.y || 0) if up_down.nil?
        current = rect_navigate_left_right(rect: rect, rects: rects, left_right: left_right,
                                           wrap: wrap_x, using: using)
        # Leaving a row sideways needs wrap_y; rows are compared by the
        # centres of the mapped rects, as the steps themselves do.
        if !wrap_y && !rect.nil? && !current.equal?(rect)
          from_y = rect_normalize(__map__(using, rect))[:center][:y]
          to_y = rect_normalize(__map__(using, current))[:center][:y]
          current = rect if (left_right == 1 && to_y > from_y) || (left_right == -1 && to_y < from_y)
        end
        rect_navigate_up_down(rect: current, rects: rects, up_down: up_down, wrap: wrap_y, using: using)
      end

      # The entry with the smallest key (Arrays compare element-wise; the
      # earliest entry wins ties), nil for none.
      def __first_by__(entries)
        best = nil
        best_key = nil
        entries.each do |e|
          key = yield e
          if best.nil? || (key <=> best_key) < 0
            best = e
            best_key = key
          end
        end
        best
      end

      def __navigation_entries__(rects, using, subject_center)
        rects.map do |item|
          r = rect_normalize(__map__(using, item))
          c = r[:center]
          { item: item, rect: r, center: c, distance: distance(c, subject_center) }
        end
      end

      def rect_navigate_left_right(rect:, rects:, left_right: 0, using: nil, wrap: true)
        left_right ||= 0
        return rect if rect.nil? || rects.nil? || rects.empty? || left_right == 0
        sc = rect_normalize(__map__(using, rect))[:center]
        entries = __navigation_entries__(rects, using, sc)
        row = entries.select { |e| e[:center][:y] == sc[:y] }
        found = nil
        if left_right > 0
          found = __first_by__(row.select { |e| e[:center][:x] > sc[:x] }) { |e| e[:distance] }
          if !found && wrap
            below = entries.select { |e| e[:center][:y] < sc[:y] }
            if below.empty?
              found = __first_by__(entries) { |e| [-e[:center][:y], e[:center][:x]] }
            else
              row_y = below.map { |e| e[:center][:y] }.max
              found = __first_by__(below.select { |e| e[:center][:y] == row_y }) { |e| e[:center][:x] }
            end
          end
        else
          found = __first_by__(row.select { |e| e[:center][:x] < sc[:x] }) { |e| e[:distance] }
          if !found && wrap
            above = entries.select { |e| e[:center][:y] > sc[:y] }
            if above.empty?
              found = __first_by__(entries) { |e| [e[:center][:y], -e[:center][:x]] }
            else
              row_y = above.map { |e| e[:center][:y] }.min
              found = __first_by__(above.select { |e| e[:center][:y] == row_y }) { |e| -e[:center][:x] }
            end
          end
        end
        found ? found[:item] : rect
      end

      def rect_navigate_up_down(rect:, rects:, up_down: 0, using: nil, wrap: true)
        up_down ||= 0
        return rect if rect.nil? || rects.nil? || rects.empty? || up_down == 0
        sc = rect_normalize(__map__(using, rect))[:center]
        entries = rects.map { |item| { item: item, center: rect_normalize(__map__(using, item))[:center] } }
        found = nil
        if up_down > 0
          key = ->(e) { [e[:center][:y], (sc[:x] - e[:center][:x]).abs] }
          found = __first_by__(entries.select { |e| e[:center][:y] > sc[:y] }, &key)
          found = __first_by__(entries, &key) if !found && wrap
        else
          key = ->(e) { [-e[:center][:y], (sc[:x] - e[:center][:x]).abs] }
          found = __first_by__(entries.select { |e| e[:center][:y] < sc[:y] }, &key)
          found = __first_by__(entries, &key) if !found && wrap
        end
        found ? found[:item] : rect
      end
    end

    # ---- instance forms (the receiver is the first shape) --------------------

    def inside_rect?(outer_rect, tolerance = 0.0)
      Geometry.inside_rect?(self, outer_rect, tolerance)
    end

    def intersects_rect?(*args)
      Geometry.intersects_rect?(*args)
    end

    def scale_rect_extended(percentage_x: nil, percentage_y: nil, anchor_x: nil, anchor_y: nil)
      Geometry.scale_rect_extended(self,
                                   percentage_x: percentage_x.nil? ? __geometry_own__(:percentage_x) : percentage_x,
                                   percentage_y: percentage_y.nil? ? __geometry_own__(:percentage_y) : percentage_y,
                                   anchor_x: anchor_x.nil? ? __geometry_own__(:anchor_x) : anchor_x,
                                   anchor_y: anchor_y.nil? ? __geometry_own__(:anchor_y) : anchor_y)
    end

    def scale_rect(percentage, *anchors)
      Geometry.scale_rect(self, percentage, *anchors)
    end

    def angle_to(other)
      Geometry.angle_to(self, other)
    end

    def angle_from(other)
      Geometry.angle_from(self, other)
    end

    def point_inside_circle?(circle_center_point, radius = nil)
      Geometry.point_inside_circle?(self, circle_center_point, radius)
    end

    def center_inside_rect(other_rect)
      Geometry.center_inside_rect(self, other_rect)
    end

    def center_inside_rect_x(other_rect)
      Geometry.center_inside_rect_x(self, other_rect)
    end

    def center_inside_rect_y(other_rect)
      Geometry.center_inside_rect_y(self, other_rect)
    end

    # The rect moved so that its anchor point lands on its x, y.
    def anchor_rect(anchor_x, anchor_y)
      shift_rect(-anchor_x * w, -anchor_y * h)
    end

    def angle_given_point(_other)
      raise ":angle_given_point has been deprecated use :angle_from instead."
    end

    def line_to_rect(min_w: 0, min_h: 0)
      Geometry.line_to_rect(self, min_w: min_w, min_h: min_h)
    end

    def rect_to_line
      Geometry.rect_to_line(self)
    end

    def rect_center_point
      Geometry.rect_center_point(self)
    end

    # The receiver's own value of name (a Hash's key), nil when it has none.
    def __geometry_own__(name)
      return self[name] if is_a?(Hash)
      respond_to?(name) ? __send__(name) : nil
    end
  end
end

class Hash
  include ORB::Geometry
end
