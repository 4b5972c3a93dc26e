# Tests of ORB::Geometry (native rect tests and searches, the script
# geometry library) and MatrixFunctions, run inside a game with
# `moonforge <game> --test tests/runtime/geometry_tests.rb`. The bulk answers
# are checked against independent oracles in tests/e2e/test_geometry.py;
# these are the edges, the error texts and the instance forms.

# Loaded at once: a require made after start-up would wait for the next step.
$orb.__queue_file__("tests/runtime/support/recorders.rb", sync: true)

def geometry_test_error
  yield
  nil
rescue Exception => e
  e
end

# Floats as their text rounded to 9 places throughout Hashes and Arrays:
# computed Floats carry rounding that literals do not.
def geometry_test_round(value)
  case value
  when Float then value.round(9).to_s
  when Hash then value.map { |k, v| [k, geometry_test_round(v)] }.to_h
  when Array then value.map { |v| geometry_test_round(v) }
  else value
  end
end

def geometry_test_log
  saved = $orb.instance_variable_get(:@ffi_misc)
  log = TestLogRecorder.new
  $orb.instance_variable_set(:@ffi_misc, log)
  yield log
ensure
  $orb.instance_variable_set(:@ffi_misc, saved)
end

# A rect object with methods, as entities and attr objects are.
class GeometryTestBox
  attr_accessor :x, :y, :w, :h

  def initialize(x, y, w, h)
    @x = x
    @y = y
    @w = w
    @h = h
  end
end

GEOMETRY_INVALID_TAIL = "I was given arguments that look invalid.\n" \
                        "** rect_one:\n%s\n** rect_two:\n%s\n** NOTE:\n" \
                        "~intersect_rect?~ must be given two objects that ~respond_to?~ ~:x~, ~:y~, ~:w~, " \
                        "and ~:h~ all of which must return ~Numeric~ values.".freeze

# ---- native overlap tests ----------------------------------------------------

def test_intersect_rect_touching_and_tolerance args, assert
  a = { x: 0, y: 0, w: 10, h: 10 }
  # [other rect, tolerance or :default, expected]
  [[{ x: 10, y: 0, w: 10, h: 10 }, :default, false],
   [{ x: 10, y: 0, w: 10, h: 10 }, 0, true],
   [{ x: 9.5, y: 9.5, w: 10, h: 10 }, :default, true],
   [{ x: 9.9, y: 9.9, w: 10, h: 10 }, :default, false],
   [{ x: 9.9, y: 9.9, w: 10, h: 10 }, 0.05, true],
   [{ x: 9.9, y: 9.9, w: 10, h: 10 }, "not a number", false],
   [[9.5, 9.5, 10, 10], :default, true],
   [GeometryTestBox.new(9.5, 0, 10, 10), :default, true]].each do |other, tolerance, expected|
    answer = tolerance == :default ? Geometry.intersect_rect?(a, other) : Geometry.intersect_rect?(a, other, tolerance)
    assert.equal! answer, expected, "#{other} tolerance #{tolerance}"
    instance = tolerance == :default ? a.intersect_rect?(other) : a.intersect_rect?(other, tolerance)
    assert.equal! instance, expected, "instance form, #{other} tolerance #{tolerance}"
  end
end

def test_intersect_rect_anchors args, assert
  centred = { x: 5, y: 5, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5 }
  # Covers 0..10 on both axes.
  assert.true! Geometry.intersect_rect?(centred, { x: -5, y: -5, w: 5.5, h: 5.5 })
  assert.false! Geometry.intersect_rect?(centred, { x: 10, y: 0, w: 5, h: 5 })
  assert.false! Geometry.intersect_rect?(centred, { x: -5, y: 0, w: 5, h: 5 })
end

def test_intersect_rect_invalid_rects_raise args, assert
  one = { x: 0, y: 0, w: 10 }
  two = { x: 0, y: 0, w: 10, h: 10 }
  e = geometry_test_error { Geometry.intersect_rect?(one, two) }
  assert.equal! e.class, ArgumentError
  assert.equal! e.message, "* ERROR: ~Geometry::intersect_rect?~\n" + format(GEOMETRY_INVALID_TAIL, one.to_s, two.to_s)
  e = geometry_test_error { Geometry.find_all_intersect_rect(two, [{ x: 1, y: 1, w: "w", h: 1 }]) }
  assert.equal! e.message.lines.first,
                "* ERROR: ~Geometry::intersect_rect?~ invoked via ~Geometry::find_all_intersect_rect~\n"
  e = geometry_test_error { Geometry.find_intersect_rect(two, [{ x: 1, y: 1, w: 1 }]) }
  assert.equal! e.message.lines.first,
                "* ERROR: ~Geometry::intersect_rect?~ invoked via ~Geometry::find_intersect_rect~\n"
  # An empty Array is no rect at all.
  assert.equal! geometry_test_error { Geometry.intersect_rect?([], two) }.class, ArgumentError
end

def test_find_intersect_rect_jagged_list_names_the_index args, assert
  rect = { x: 0, y: 0, w: 10, h: 10 }
  rects = [{ x: 50, y: 50, w: 1, h: 1 }, [[1, 2, 3, 4]]]
  [["find_intersect_rect", :find_intersect_rect], ["find_all_intersect_rect", :find_all_intersect_rect]].each do |name, m|
    e = geometry_test_error { Geometry.send(m, rect, rects) }
    assert.equal! e.class, ArgumentError
    assert.equal! e.message, "* ERROR: ~Geometry::#{name}~\nI was given arguments that look invalid.\n" \
                             "** rect:\n#{rect}\n** rects at index [1] is invalid:\n[[1, 2, 3, 4]]\n** NOTE:\n" \
                             "~#{name}~ must be given a rect and a list of rects. The list of rects must be " \
                             "flattened/cannot be a jagged array.\n"
  end
end

def test_find_searches_nil_and_using args, assert
  a = { id: :a, box: { x: 0, y: 0, w: 10, h: 10 } }
  b = { id: :b, box: { x: 5, y: 5, w: 10, h: 10 } }
  c = { id: :c, box: nil }
  probe = { box: { x: 6, y: 6, w: 1, h: 1 } }
  assert.equal! Geometry.find_intersect_rect(probe, [c, nil, a, b], using: :box), a
  assert.equal! Geometry.find_all_intersect_rect(probe, [c, nil, a, b], using: ->(v) { v[:box] }), [a, b]
  assert.equal! Geometry.find_all_intersect_rect({ box: nil }, [a], using: :box), []
  assert.nil! Geometry.find_intersect_rect(nil, [a])
  assert.equal! Geometry.find_all_intersect_rect(probe[:box], nil), []
  assert.equal! Geometry.find_all_intersect_rect(probe[:box], []), []
  # A single rect stands for a list of one.
  assert.equal! Geometry.find_intersect_rect(probe[:box], a[:box]), a[:box]
  # The instance forms take the same arguments.
  assert.equal! probe.find_all_intersect_rect(probe, [a, b], using: :box), [a, b]
end

def test_each_intersect_rect_pairs_and_block args, assert
  a = { x: 0, y: 0, w: 10, h: 10 }
  b = { x: 10, y: 0, w: 10, h: 10 }
  far = { x: 100, y: 0, w: 1, h: 1 }
  pairs = []
  Geometry.each_intersect_rect([a, far], [a, b, far]) { |one, two| pairs << [one, two] }
  assert.equal! pairs, [[a, b]]
  pairs = []
  Geometry.each_intersect_rect(a, b) { |one, two| pairs << [one, two] }
  assert.equal! pairs, [[a, b]]
  assert.nil! Geometry.each_intersect_rect(nil, [a]) { raise "not called" }
  e = geometry_test_error { Geometry.each_intersect_rect([a], [b]) }
  assert.equal! e.class, ArgumentError
  assert.equal! e.message, "* ERROR: ~Geometry::each_intersect_rect~\nThis function requires an implicit block " \
                           "to be provided (the block is invoked for each intersection found)."
end

def test_find_collisions_touching_and_same_object args, assert
  a = { x: 0, y: 0, w: 10, h: 10 }
  b = { x: 10, y: 0, w: 10, h: 10 }
  alone = { x: 50, y: 50, w: 1, h: 1 }
  found = Geometry.find_collisions([a, b, alone])
  assert.equal! found, { a => b, b => a }
  # The same object twice is not a collision with itself.
  assert.equal! Geometry.find_collisions([alone, alone]), {}
  assert.equal! Geometry.find_collisions(nil), {}
  assert.equal! Geometry.find_collisions([]), {}
end

# Elements stay alive while blocks run, even when the block empties the
# lists and collects garbage.
def test_each_intersect_rect_survives_a_block_that_clears_the_lists args, assert
  one = Array.new(200) { |i| { x: i * 2, y: 0, w: 3, h: 3, tag: "one #{i}" } }
  two = Array.new(200) { |i| { x: i * 2, y: 1, w: 3, h: 3, tag: "two #{i}" } }
  seen = 0
  Geometry.each_intersect_rect(one, two) do |p, q|
    one.clear
    two.clear
    GC.start
    seen += 1 if p[:tag].start_with?("one") && q[:tag].start_with?("two")
  end
  assert.true! seen > 200, "pairs seen: #{seen}"
end

def test_script_quad_tree_search args, assert
  rects = [{ x: 0, y: 0, w: 10, h: 10 }, { x: 40, y: 40, w: 10, h: 10 }, { x: 5, y: 5, w: 2, h: 2 }]
  tree = Geometry.quadtree_create(rects)
  probe = { x: 4, y: 4, w: 2, h: 2 }
  assert.equal! Geometry.find_all_intersect_rect_quad_tree(probe, tree).sort_by(&:x), [rects[0], rects[2]]
  assert.true! [rects[0], rects[2]].include?(Geometry.find_intersect_rect_quadtree(probe, tree))
  assert.nil! Geometry.find_intersect_rect_quad_tree({ x: 100, y: 100, w: 1, h: 1 }, tree)
  assert.equal! Geometry.find_all_intersect_rect_quadtree({ x: 100, y: 100, w: 1, h: 1 }, tree), []
  assert.nil! Geometry.find_intersect_rect_quad_tree(probe, nil)
end

def test_script_quad_tree_search_ends_on_cycles args, assert
  hit = { x: 1, y: 1, w: 5, h: 5 }
  tree = { bounding_box: { x: 0, y: 0, w: 100, h: 100 }, rects: [hit] }
  tree[:top_left] = tree
  tree[:bottom_right] = { bounding_box: { x: 0, y: 0, w: 100, h: 100 }, rects: [], top_right: tree }
  assert.equal! Geometry.find_all_intersect_rect_quad_tree({ x: 2, y: 2, w: 1, h: 1 }, tree), [hit]
  # A chain far deeper than any built tree.
  deep = { bounding_box: { x: 0, y: 0, w: 100, h: 100 }, rects: [] }
  node = deep
  20_000.times do
    child = { bounding_box: { x: 0, y: 0, w: 100, h: 100 }, rects: [] }
    node[:top_left] = child
    node = child
  end
  assert.equal! Geometry.find_all_intersect_rect_quad_tree({ x: 2, y: 2, w: 1, h: 1 }, deep), []
end

# ---- quad tree construction ------------------------------------------------

def geometry_test_tree_rects(node, out = [])
  out.concat(node[:rects])
  [:top_left, :top_right, :bottom_left, :bottom_right].each do |name|
    geometry_test_tree_rects(node[name], out) if node[name]
  end
  out
end

def test_quadtree_create_edges args, assert
  assert.equal! Geometry.quadtree_create([]), { bounding_box: { x: 0, y: 0, w: 0, h: 0 }, rects: [] }
  assert.equal! Geometry.quadtree_bounding_box(nil), { x: 0, y: 0, w: 0, h: 0 }
  one = { x: 0, y: 0, w: 10, h: 10 }
  tree = Geometry.quadtree_create([one])
  assert.equal! tree[:bounding_box], { x: 0, y: 0, w: 10, h: 10 }
  assert.equal! tree[:rects], [one]
  [:top_left, :top_right, :bottom_left, :bottom_right].each do |name|
    assert.equal! tree[name][:rects], []
    assert.nil! tree[name][:top_left]
  end
  assert.equal! tree[:top_right][:bounding_box], { x: 5, y: 5, w: 5, h: 5 }
  tall = { x: 0, y: 90, w: 1, h: 30 }
  assert.equal! Geometry.quadtree_bounding_box([one, tall]), { x: 0, y: 0, w: 10, h: 120 }
end

# Every rect lands in the tree exactly once: anchored rects at the edge of
# the set, zero-size rects (which fit a child at every depth) and rects
# whose edges round.
def test_quadtree_create_keeps_every_rect args, assert
  rects = [{ x: 0, y: 0, w: 10, h: 10, anchor_x: 0.5 },
           { x: 100, y: 100, w: 10, h: 10, anchor_x: 1, anchor_y: 1 },
           { x: 50, y: 50, w: 0, h: 0 },
           { x: 0.1, y: 0.2, w: 0.7, h: 99.3 },
           { x: 33.3, y: 66.6, w: 3.3, h: 0.3 }]
  tree = Geometry.quadtree_create(rects)
  stored = geometry_test_tree_rects(tree)
  assert.equal! stored.length, rects.length
  rects.each { |r| assert.true! stored.any? { |s| s.equal?(r) }, "#{r} lost" }
  rects.each do |r|
    probe = Geometry.rect_props(r)
    probe = { x: probe[:x], y: probe[:y], w: [probe[:w], 1].max, h: [probe[:h], 1].max }
    found = Geometry.find_all_intersect_rect_quad_tree(probe, tree, 0)
    assert.true! found.any? { |s| s.equal?(r) }, "#{r} not found"
  end
  assert.equal! Geometry.quadtree_insert_rect(tree, { x: 5000, y: 0, w: 1, h: 1 }), nil
end

# ---- containment, scaling, centring ------------------------------------------

def test_inside_rect args, assert
  outer = { x: 0, y: 0, w: 10, h: 10 }
  assert.true! Geometry.inside_rect?(outer, outer)
  assert.false! Geometry.inside_rect?({ x: 1, y: 0, w: 10, h: 10 }, outer)
  assert.true! Geometry.inside_rect?({ x: 1, y: 0, w: 10, h: 10 }, outer, 0.5)
  assert.true!({ x: 5, y: 5, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5 }.inside_rect?(outer))
  assert.nil! Geometry.inside_rect?(nil, outer)
  e = geometry_test_error { Geometry.inside_rect?({ x: 1 }, outer) }
  assert.true! e.message.start_with?(":inside_rect? failed for inner_rect: {:x=>1} outer_rect: #{outer}.\n")
end

def test_scale_rect args, assert
  assert.equal! Geometry.scale_rect({ x: 0, y: 0, w: 100, h: 50 }, 0.5, 0.5), { x: 25.0, y: 12.5, w: 50.0, h: 25.0 }
  assert.equal! Geometry.scale_rect({ x: 0, y: 0, w: 100, h: 50 }, 2), { x: 0, y: 0, w: 200, h: 100 }
  assert.equal! Geometry.scale_rect([0, 0, 100, 50, :extra], 0.5, [1, 0]), [50.0, 0, 50.0, 25.0, :extra]
  box = GeometryTestBox.new(0, 0, 10, 10)
  assert.true! Geometry.scale_rect_extended(box, percentage_x: 2, anchor_x: 0.5).equal?(box)
  assert.equal! [box.x, box.w, box.h], [-5.0, 20, 10.0]
  # The instance form falls back on the receiver's own values.
  assert.equal!({ x: 0, y: 0, w: 10, h: 10, percentage_x: 3 }.scale_rect_extended(anchor_x: 1)[:w], 30)
  e = geometry_test_error { Geometry.scale_rect(5, 0.5) }
  assert.true! e.message.start_with?(":scale_rect failed for rect: 5 percentage: 0.5 anchors [0 (x), 0 (y)].\n" \
                                     ":scale_rect_extended failed for rect: 5 percentage_x: 0.5")
end

def test_centring_and_anchor_rect args, assert
  small = { x: 3, y: 3, w: 10, h: 20, r: 255 }
  outer = { x: 100, y: 200, w: 50, h: 60 }
  assert.equal! Geometry.center_inside_rect(small, outer), small.merge(x: 120, y: 220)
  assert.equal! small.center_inside_rect_x(outer), small.merge(x: 120, y: 200)
  assert.equal! small.center_inside_rect_y(outer), small.merge(x: 100, y: 220)
  assert.equal! small[:x], 3
  assert.equal!({ x: 10, y: 10, w: 4, h: 8 }.anchor_rect(0.5, 0.5), { x: 8.0, y: 6.0, w: 4, h: 8 })
  e = geometry_test_error { Geometry.center_inside_rect(small, 5) }
  assert.equal! e.message, "* ERROR:\ncenter_inside_rect for self ORB::Geometry and other_rect 5.\n" \
                           "undefined method 'x' for an instance of Integer.\n"
end

# Module functions that are not instance forms never hide a Hash key.
def test_hash_keys_are_not_hidden args, assert
  h = { center: 5, distance: 6, angle: 7, rect_props: 8, line_slope: 9 }
  assert.equal! [h.center, h.distance, h.angle, h.rect_props, h.line_slope], [5, 6, 7, 8, 9]
  assert.equal!({ x: 1, y: 2, w: 3, h: 4 }.rect_to_line, { x: 1, y: 2, x2: 3, y2: 6 })
  assert.equal!({ x: 0, y: 0, w: 4, h: 4 }.rect_center_point, { x: 2.0, y: 2.0 })
end

def test_rect_props_and_centres args, assert
  r = { x: 10, y: 10, w: 4, h: 6, anchor_x: 0.5, anchor_y: 1 }
  assert.equal! Geometry.rect_props(r), { x: 8.0, y: 4, w: 4, h: 6, center: { x: 10.0, y: 7.0 } }
  assert.equal! Geometry.rect_normalize({}), { x: 0, y: 0, w: 0, h: 0, center: { x: 0.0, y: 0.0 } }
  assert.equal! Geometry.center(r), { x: 10.0, y: 7.0 }
  assert.equal! Geometry.center({ x: 0, y: 0, x2: 10, y2: 4 }), { x: 5.0, y: 2.0 }
  assert.equal! Geometry.rect_to_line({ x: 0, y: 0, w: 10, h: 10 }), { x: 0, y: 0, x2: 9, y2: 10 }
end

# ---- lines -----------------------------------------------------------------

def test_line_slope_and_intercept args, assert
  down = { x: 0, y: 10, x2: 0, y2: 0 }
  assert.equal! Geometry.line_slope(down), -Float::INFINITY
  assert.equal! Geometry.line_slope(down, replace_infinity: 1000), -1000
  assert.equal! Geometry.line_slope(down.merge(replace_infinity: 7), replace_infinity: nil), -7
  assert.equal! Geometry.line_slope({ x: 0, y: 0, x2: 5, y2: 0 }), 0
  assert.equal! Geometry.line_slope({ x: 0, y: 0, x2: 4, y2: 2 }), 0.5
  point = { x: 1, y: 1, x2: 1, y2: 1 }
  e = geometry_test_error { Geometry.line_slope(point) }
  assert.equal! e.class, RuntimeError
  assert.equal! e.message, "* ERROR:\nGeometry::line_slope for v1 #{point} replace_infinity: Infinity.\n" \
                           "* ERROR: ~Geometry::line_slope~\n" \
                           "  I was given a line with zero length and can't compute its slope:\n  #{point}\n\n"
  assert.equal! Geometry.line_y_intercept({ x: 2, y: 3, x2: 4, y2: 7 }), -1.0
  e = geometry_test_error { Geometry.line_y_intercept(down) }
  assert.true! e.message.start_with?("* ERROR: ~Geometry::line_y_intercept~\nThe following exception was thrown " \
                                     "for line: #{down}\n")
  assert.true! e.message.end_with?("\n\nConsider passing in ~replace_infinity: VALUE~ to handle for vertical lines.\n")
end

def test_line_angles args, assert
  assert.equal! Geometry.line_angle({ x: 0, y: 0, x2: 0, y2: 5 }), 90
  assert.equal! Geometry.line_angle({ x: 0, y: 5, x2: 0, y2: 0 }), 270
  assert.true! Geometry.line_vertical?({ x: 0, y: 5, x2: 0, y2: 0 })
  assert.true! Geometry.line_horizontal?({ x: 5, y: 1, x2: 0, y2: 1 })
  assert.false! Geometry.line_horizontal?({ x: 0, y: 0, x2: 1, y2: 1 })
  e = geometry_test_error { Geometry.line_vertical?({ x: 0, y: 0, x2: 0, y2: 0 }) }
  assert.true! e.message.start_with?("* ERROR:\nGeometry::line_vertical? for line {:x=>0, :y=>0, :x2=>0, :y2=>0}.\n" \
                                     "* ERROR:\nGeometry::line_angle for line")
  # Vertical lines have a direction, so the angle between them is defined.
  vertical = { x: 0, y: 0, x2: 0, y2: 10 }
  diagonal = { x: 0, y: 0, x2: 10, y2: 10 }
  assert.equal! Geometry.angle_between_lines(vertical, diagonal).round(9), 45.0
  assert.equal! Geometry.angle_between_lines(diagonal, vertical).round(9), -45.0
  assert.equal! Geometry.angle_between_lines(vertical, { x: 3, y: 9, x2: 3, y2: 1 }).round(9), 0.0
end

# The box covers the whole line even where a minimum size grows it.
def test_line_rect args, assert
  assert.equal! Geometry.line_rect({ x: 10, y: 5, x2: 0, y2: 0 }), { x: 0, y: 0, w: 10, h: 5 }
  assert.equal! Geometry.line_rect({ x: 0, y: 0, x2: 8, y2: 0 }, min_w: 10, min_h: 2),
                { x: -1.0, y: -1.0, w: 10, h: 2 }
  assert.equal!({ x: 0, y: 0, x2: 2, y2: 2 }.line_to_rect(min_w: 4), { x: -1.0, y: 0, w: 4, h: 2 })
  line = { x: 0, y: 0, x2: 1, y2: 1 }
  e = geometry_test_error { Geometry.line_rect(line, min_w: -1) }
  assert.equal! e.message, "* ERROR: ~Geometry::line_rect~\n  ~min_w~ and ~min_h~ must be greater than min\n" \
                           "  line:  #{line}\n  min_w: -1\n  min_h: 0\n"
end

def test_shift_line_and_vectors args, assert
  assert.equal! Geometry.shift_line([0, 0, 10, 10, :red], 1, 2), [1, 2, 11, 12, :red]
  line = { x: 0, y: 0, x2: 10, y2: 10 }
  assert.equal! Geometry.shift_line(line, 1, 2), { x: 1, y: 2, x2: 11, y2: 12 }
  assert.equal! line[:x], 0
  e = geometry_test_error { Geometry.shift_line(5, 1, 2) }
  assert.equal! [e.class, e.message], [RuntimeError, "shift_line for 5 is not supported."]
  assert.equal! geometry_test_round(Geometry.line_rise_run({ x: 0, y: 0, x2: 3, y2: 4 })), geometry_test_round({ x: 0.6, y: 0.8 })
  assert.equal! Geometry.line_rise_run({ x: 1, y: 1, x2: 1, y2: 1 }), { x: 0, y: 0 }
  assert.equal! Geometry.line_vec2(line), { x: 10, y: 10 }
  assert.equal! Geometry.vec2_normal({ x: 1, y: 2 }), { x: -2, y: 1 }
  assert.equal! Geometry.vec2_sub({ x: 1, y: 2 }, { x: 3, y: 5 }), { x: -2, y: -3 }
  normal = Geometry.vec2_normalize({ x: 0, y: 0 })
  assert.true! normal[:x].nan? && normal[:y].nan?
  e = geometry_test_error { Geometry.vec2_add({ x: 1, y: 2 }, { x: 1 }) }
  assert.true! e.message.start_with?("* ERROR:\nGeometry::vec2_add for v1 {:x=>1, :y=>2} and v2 {:x=>1}.\n")
end

def test_ray_and_segment_crossings args, assert
  one = { x: 0, y: 0, x2: 1, y2: 1 }
  apart = { x: 2, y: 0, x2: 3, y2: -1 }
  assert.nil! Geometry.line_intersect(one, apart)
  assert.equal! Geometry.ray_intersect(one, apart), { x: 1.0, y: 1.0 }
  assert.nil! Geometry.ray_intersect(one, { x: 0, y: 1, x2: 1, y2: 2 })
  # Joints of a polyline.
  assert.equal! Geometry.line_intersect(one, { x: 1, y: 1, x2: 3, y2: 0 }), { x: 1.0, y: 1.0 }
  assert.equal! geometry_test_round(Geometry.line_intersect({ x: 0.1, y: 0.7, x2: 0.3, y2: 0.1 },
                                                           { x: 0.3, y: 0.1, x2: 0.9, y2: 0.7 })),
                geometry_test_round({ x: 0.3, y: 0.1 })
  assert.equal! Geometry.ray_test({ x: 0, y: 5 }, { x: 0, y: 0, x2: 10, y2: 0 }), :left
  assert.equal! Geometry.ray_test({ x: 0, y: -5 }, { x: 0, y: 0, x2: 10, y2: 0 }), :right
  assert.equal! Geometry.ray_test({ x: 5, y: 0 }, { x: 0, y: 0, x2: 10, y2: 0 }), :on
  assert.true! Geometry.point_on_line?({ x: 5, y: 100 }, { x: 0, y: 0, x2: 10, y2: 0 })
  assert.false! Geometry.point_on_line?({ x: 11, y: 0 }, { x: 0, y: 0, x2: 10, y2: 0 })
  assert.equal! Geometry.line_normal({ x: 0, y: 0, x2: 10, y2: 0 }, { x: 3, y: 7 }), { x: 3.0, y: 0.0 }
  e = geometry_test_error { Geometry.line_intersect(one, { x: 1 }) }
  assert.true! e.message.start_with?("* ERROR:\nGeometry::line_intersect for line_one #{one}, line_two {:x=>1}.\n\n" \
                                     "** NOTE:\n")
end

# ---- angles, distances, circles ------------------------------------------------

def test_angles args, assert
  o = { x: 0, y: 0 }
  up = { x: 0, y: 10 }
  assert.equal! Geometry.angle(o, up), 90.0
  assert.equal! Geometry.angle_from(o, up), 270.0
  assert.equal! o.angle_to(up), 90.0
  assert.equal! o.angle_from(up), 270.0
  [[350, 10, 20], [10, 350, -20], [0, 180, -180], [720, 90, 90], [-90, 90, -180]].each do |a, b, expected|
    assert.equal! Geometry.angle_delta(a, b), expected, "angle_delta(#{a}, #{b})"
  end
  [[350, 80, 1], [80, 350, -1], [10, 10, 0], [0, 180, 1], [370, 10, 0]].each do |a, b, expected|
    assert.equal! Geometry.angle_turn_direction(a, b), expected, "angle_turn_direction(#{a}, #{b})"
  end
  assert.true! Geometry.angle_within_range?(355, 5, 10)
  assert.false! Geometry.angle_within_range?(340, 5, 10)
  e = geometry_test_error { Geometry.angle_from(o, 5) }
  assert.equal! e.message, ":angle_from failed for start_point: #{o} end_point: 5.\n" \
                           ":angle failed for start_point: 5 end_point: #{o}.\nundefined method 'y' for an instance of Integer"
  e = geometry_test_error { { x: 1, y: 1 }.angle_given_point(o) }
  assert.equal! e.message, ":angle_given_point has been deprecated use :angle_from instead."
  rotated = Geometry.rotate_point({ x: 2, y: 1, tag: 1 }, 90, { x: 1, y: 1 })
  assert.equal! [rotated[:x].round(9), rotated[:y].round(9), rotated[:tag]], [1.0, 2.0, 1]
end

def test_circles args, assert
  c = { x: 0, y: 0 }
  assert.false! Geometry.point_inside_circle?({ x: 5, y: 0 }, c, 5)
  assert.true! Geometry.point_inside_circle?({ x: 4.99, y: 0 }, c, 5)
  assert.true!({ x: 1, y: 1 }.point_inside_circle?(c.merge(radius: 2)))
  assert.true! Geometry.intersect_circle?({ x: 0, y: 0, w: 10, h: 10 }, { x: 10, y: 0, w: 10, h: 10 })
  assert.false! Geometry.intersect_circle?({ x: 0, y: 0, radius: 5 }, { x: 10.01, y: 0, radius: 5 })
  assert.equal! Geometry.rect_to_circle({ x: 0, y: 0, w: 10, h: 4, anchor_x: 0.5 }), { x: 0.0, y: 2.0, radius: 2.0 }
  assert.true! Geometry.circle_intersect_line?({ x: 5, y: 3, radius: 3 }, { x: 0, y: 0, x2: 10, y2: 0 })
  assert.false! Geometry.circle_intersect_line?({ x: 15, y: 1, radius: 3 }, { x: 0, y: 0, x2: 10, y2: 0 })
  assert.true! Geometry.circle_intersect_line?({ x: 12, y: 0, radius: 3 }, { x: 0, y: 0, x2: 10, y2: 0 })
  e = geometry_test_error { Geometry.intersect_circle?(5, c) }
  assert.equal! e.message, "* ERROR:\nGeometry::intersect_circle? for circle_one 5 and circle_two #{c}.\n" \
                           "* ERROR:\nGeometry::rect_to_circle for rect 5.\n" \
                           "Parameter provided returned false for both Geometry::circle? and Geometry::rect?.\n" \
                           "\n#{ORB::Geometry::RECT_TO_CIRCLE_NOTE}\n"
end

def test_deprecations_and_to_square args, assert
  e = geometry_test_error { { x: 1 }.intersects_rect?({ x: 2 }) }
  assert.equal! e.message, ORB::Geometry::INTERSECTS_RECT_DEPRECATED
  assert.true! e.message.include?("Use intersect_rect? instead (remove the \"s\").\n")
  ORB::Log.instance_variable_get(:@logged_once)&.delete(:to_square)
  geometry_test_log do |log|
    assert.equal! Geometry.to_square(10, 5, 5), [0.0, 0.0, 10, 10]
    assert.equal! 4.to_square(0, 0, 0, 1), [0, -4, 4, 4]
    assert.equal! log.texts.count { |t| t.start_with?("* WARNING: Numeric#to_square") }, 1
  end
end

# ---- navigation --------------------------------------------------------------

# Two rows of three 100 by 50 buttons; the top row first.
def geometry_test_buttons
  [0, 1].flat_map do |row|
    Array.new(3) { |col| { x: col * 120, y: 200 - row * 70, w: 100, h: 50, name: "#{row}#{col}" } }
  end
end

def test_rect_navigate_grid args, assert
  b = geometry_test_buttons
  nav = ->(from, **kw) { Geometry.rect_navigate(rect: from, rects: b, **kw)[:name] }
  assert.equal! nav.call(b[0], left_right: 1), "01"
  assert.equal! nav.call(b[2], left_right: 1), "10"
  assert.equal! nav.call(b[5], left_right: 1), "00"
  assert.equal! nav.call(b[5], left_right: 1, wrap_y: false), "12"
  assert.equal! nav.call(b[3], left_right: -1), "02"
  assert.equal! nav.call(b[3], left_right: -1, wrap_y: false), "02"
  assert.equal! nav.call(b[0], left_right: -1), "12"
  assert.equal! nav.call(b[0], left_right: -1, wrap_y: false), "00"
  assert.equal! nav.call(b[1], up_down: 1), "11"
  assert.equal! nav.call(b[4], up_down: 1), "01"
  assert.equal! nav.call(b[4], up_down: -1), "01"
  assert.equal! nav.call(b[4], up_down: -1, wrap_y: false), "11"
  assert.equal! nav.call(b[1], directional_vector: { x: 0, y: -0.7 }), "11"
  assert.equal! nav.call(b[1], left_right: 0, up_down: 0), "01"
  assert.equal! nav.call(b[2], left_right: 1, wrap_x: false), "02"
end

# using: maps items to their rects in both steps and in the row check.
def test_rect_navigate_using args, assert
  items = geometry_test_buttons.map { |r| { box: r, name: r[:name] } }
  to = Geometry.rect_navigate(rect: items[5], rects: items, left_right: 1, wrap_y: false, using: :box)
  assert.equal! to[:name], "12"
  to = Geometry.rect_navigate(rect: items[2], rects: items, left_right: 1, using: ->(i) { i[:box] })
  assert.equal! to[:name], "10"
end

# ---- vectors and matrices ------------------------------------------------------

def test_matrix_constructors args, assert
  m = MatrixFunctions
  assert.equal! m.vec2(1, 2), { x: 1, y: 2 }
  assert.equal! m.vec3(1, 2, 3).class, Vec3
  assert.equal! m.mat2(1, 2, 3, 4), { 0 => { x: 1, y: 2 }, 1 => { x: 3, y: 4 } }
  assert.equal! m.mat3(*(1..9).to_a)[2].class, Vec3
  [[:vec2, 2, 3], [:vec3, 3, 2], [:vec4, 4, 5], [:mat2, 4, 3], [:mat3, 9, 8], [:mat4, 16, 15]].each do |name, n, given|
    e = geometry_test_error { m.send(name, *Array.new(given, 1)) }
    assert.equal! [e.class, e.message], [ArgumentError, "~#{name}~ must be given #{n} arguments."]
  end
end

def test_matrix_operations args, assert
  m = MatrixFunctions
  assert.equal! m.mul(m.vec2(1, 2), m.mat2(3, 4, 5, 6)), { x: 13.0, y: 16.0 }
  assert.nil! m.mul(m.vec2(1, 2), m.mat3(*(1..9).to_a))
  assert.nil! m.mul(m.vec2(1, 2), nil)
  assert.equal! m.mul(m.vec3(1, 2, 3), m.vec3(2, 2, 2)), { x: 2.0, y: 4.0, z: 6.0 }
  assert.equal! m.determinant(m.mat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)), 1.0
  assert.equal! m.determinant(m.mat4(1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3)), 0.0
  assert.equal! m.determinant(5), 0.0
  assert.nil! m.inverse(m.mat2(1, 2, 2, 4))
  assert.nil! m.inverse(m.vec2(1, 2))
  %w[mat3 mat4].each do |name|
    e = geometry_test_error { m.inverse(m.send(name, *Array.new(name == "mat3" ? 9 : 16, 1))) }
    assert.equal! [e.class, e.message], [ArgumentError, "~inverse~ for ~#{name}~ not implemented yet."]
  end
  assert.equal! m.normalize(m.vec2(0, 0)), { x: 0.0, y: 0.0 }
  assert.equal! geometry_test_round(m.normalize(m.vec2(3, 4))), geometry_test_round({ x: 0.6, y: 0.8 })
  v = m.vec2(3, 4)
  assert.true! m.normalize!(v).equal?(v)
  assert.equal! geometry_test_round(v), geometry_test_round({ x: 0.6, y: 0.8 })
  assert.nil! m.normalize(5)
  assert.equal! m.add(1, 2.5), 3.5
  assert.nil! m.add(m.vec2(1, 2), m.vec3(1, 2, 3))
  assert.equal! m.dot(nil, m.vec2(1, 2), m.vec2(3, 4)), 11.0
  assert.equal! m.dot(m.vec2(1, 2)), { x: 1, y: 2 }
  assert.nil! m.dot(m.vec2(1, 2), m.vec3(1, 2, 3))
  assert.equal! m.cross(m.vec3(1, 0, 0), nil, m.vec3(0, 1, 0)), { x: 0.0, y: 0.0, z: 1.0 }
  assert.nil! m.cross(m.vec3(1, 0, 0), m.vec2(0, 1))
  assert.equal! m.distance(m.vec2(0, 0), m.vec2(3, 4)), 5.0
  assert.nil! m.distance(m.vec2(0, 0), m.vec3(3, 4, 0))
  # Accumulated in double: a tiny vector keeps its direction.
  tiny = m.normalize(m.vec2(1e-30, 0))
  assert.equal! tiny, { x: 1.0, y: 0.0 }
end

# Subclasses count as their kind; results keep the first argument's class;
# the instance forms take the same arguments.
class GeometryTestPoint < Vec2
  include MatrixFunctions
end

def test_matrix_classes_and_instance_forms args, assert
  p = GeometryTestPoint.new
  p[:x] = 3
  p[:y] = 4
  n = MatrixFunctions.normalize(p)
  assert.equal! n.class, GeometryTestPoint
  assert.equal! p.dot(p, p), 25.0
  assert.equal! MatrixFunctions.transpose(MatrixFunctions.mat3(1, 2, 3, 4, 5, 6, 7, 8, 9)),
                { 0 => { x: 1.0, y: 4.0, z: 7.0 }, 1 => { x: 2.0, y: 5.0, z: 8.0 }, 2 => { x: 3.0, y: 6.0, z: 9.0 } }
  assert.equal! MatrixFunctions.transpose(MatrixFunctions.mat2(1, 2, 3, 4)), { 0 => { x: 1.0, y: 3.0 }, 1 => { x: 2.0, y: 4.0 } }
end

class GeometryTestSprite
  include AttrSprite

  def initialize(x, y, w, h)
    @x = x
    @y = y
    @w = w
    @h = h
  end
end

# The mix-ins that include the module get the instance forms, native ones
# included.
def test_mixins_bring_the_instance_forms args, assert
  sprite = GeometryTestSprite.new(0, 0, 10, 10)
  assert.true! sprite.intersect_rect?({ x: 5, y: 5, w: 10, h: 10 })
  assert.true! sprite.inside_rect?({ x: -1, y: -1, w: 20, h: 20 })
  assert.equal! sprite.angle_to({ x: 0, y: 10 }), 90.0
  assert.true! [1, 2, 3, 4].intersect_rect?([2, 3, 4, 5])
  assert.true! args.state.new_entity(:box, x: 0, y: 0, w: 4, h: 4).inside_rect?({ x: 0, y: 0, w: 4, h: 4 })
end

# Nil elements, and elements that map to nil, take no part in the bulk
# operations.
def test_bulk_operations_skip_nils args, assert
  a = { x: 0, y: 0, w: 10, h: 10, box: { x: 0, y: 0, w: 10, h: 10 } }
  b = { x: 5, y: 5, w: 10, h: 10, box: nil }
  c = { x: 5, y: 5, w: 10, h: 10, box: { x: 5, y: 5, w: 1, h: 1 } }
  assert.equal! Geometry.find_collisions([nil, a, nil, c]), { a => c, c => a }
  pairs = []
  Geometry.each_intersect_rect([nil, a, b], [b, c, nil], using: :box) { |p, q| pairs << [p, q] }
  assert.equal! pairs, [[a, c]]
end
