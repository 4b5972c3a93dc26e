"""Geometry, vectors, matrices and easing through the real executable,
checked against independent oracles written here in Python.

Each test writes a probe (the calls to make) and its data (text files of
rows of numbers, read by the probe's `rows`) into a copy of the basic
fixture game, runs `moonforge game --no-tick --eval probe.rb`, and reads
back the file "out.txt" the probe writes: one answer per line. Coordinates that reach the native 32-bit float code are
multiples of 1/16 (or 1/8), so the exact oracles (fractions.Fraction) and
the engine agree on every boundary case; the tolerance 0.1 never meets an
overlap of exactly 0.2.
"""

import math
import os
import random
import sys
import unittest
from fractions import Fraction

from harness import EngineTestCase

try:
    import numpy
except ImportError:
    # The set-up installs Debian's python3-numpy; an interpreter of the same
    # version installed elsewhere (pyenv) can load it from Debian's path.
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import numpy
    except ImportError as e:
        raise ImportError("numpy is needed by the matrix oracles and cannot be imported by %s (%s); "
                          "the set-up installs python3-numpy" % (sys.executable, e)) from e

PROBE_TIMEOUT = 180.0

# Rows of numbers: nil, Integers, and Floats (anything with "." or "e").
PROBE_HEAD = """
OUT = []
def rows(name)
  $orb.read_file(name).split("\\n").map do |line|
    line.split(" ").map do |t|
      if t == "nil" then nil
      elsif t.include?(".") || t.include?("e") then t.to_f
      else t.to_i
      end
    end
  end
end

# [x, y, w, h, anchor_x, anchor_y] as a Hash rect (anchors only when given).
def rect_of(a)
  r = { x: a[0], y: a[1], w: a[2], h: a[3] }
  r[:anchor_x] = a[4] unless a[4].nil?
  r[:anchor_y] = a[5] unless a[5].nil?
  r
end
"""

PROBE_TAIL = """
$orb.write_file("out.txt", OUT.join("\\n") + "\\n")
puts "R probe=done"
"""


def row_text(rows):
    """Rows of numbers (None as nil) as the text the probe's `rows` reads."""
    def token(v):
        if v is None:
            return "nil"
        if isinstance(v, bool):
            return "1" if v else "0"
        if isinstance(v, int):
            return str(v)
        f = float(v)
        if f == int(f) and abs(f) < 1e15:
            return "%d.0" % int(f)
        return repr(f)
    return "".join(" ".join(token(v) for v in row) + "\n" for row in rows)


def rb(value):
    """A Python value as a Ruby literal (dicts with Symbol keys)."""
    if value is None:
        return "nil"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, (float, Fraction)):
        f = float(value)
        if math.isnan(f):
            return "Float::NAN"
        if math.isinf(f):
            return "Float::INFINITY" if f > 0 else "-Float::INFINITY"
        return repr(f)
    if isinstance(value, str):
        return ":" + value
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(rb(v) for v in value) + "]"
    if isinstance(value, dict):
        return "{" + ", ".join("%s: %s" % (k, rb(v)) for k, v in value.items()) + "}"
    raise TypeError(value)


def number(text):
    """A Ruby number's text as a float (Infinity, -Infinity and NaN included)."""
    return float(text)


def close(a, b, rel=1e-9, abs_tol=1e-9):
    return math.isclose(a, b, rel_tol=rel, abs_tol=abs_tol)


def grid(rng, lo, hi, step):
    """A random multiple of step in [lo, hi] as a Fraction."""
    n = rng.randint(int(lo / step), int(hi / step))
    return Fraction(n) * Fraction(step)


# ---------------------------------------------------------------------------
# Oracles


def covered(rect):
    """left, bottom, right, top of a rect dict or [x, y, w, h] list, anchors applied."""
    if isinstance(rect, list):
        x, y, w, h = rect
        ax = ay = 0
    else:
        x, y, w, h = rect["x"], rect["y"], rect["w"], rect["h"]
        ax = rect.get("anchor_x") or 0
        ay = rect.get("anchor_y") or 0
    left = Fraction(x) - Fraction(w) * Fraction(ax)
    bottom = Fraction(y) - Fraction(h) * Fraction(ay)
    return left, bottom, left + Fraction(w), bottom + Fraction(h)


def overlaps(a, b, tolerance=None):
    t = Fraction(1, 10) if tolerance is None else Fraction(tolerance)
    al, ab, ar, at = covered(a)
    bl, bb, br, bt = covered(b)
    return bl + t <= ar - t and al + t <= br - t and bb + t <= at - t and ab + t <= bt - t


def touches(a, b):
    """Non-strict contact of plain rects (no anchors), as the bulk operations test."""
    ax, ay, aw, ah = (Fraction(a[k]) for k in ("x", "y", "w", "h"))
    bx, by, bw, bh = (Fraction(b[k]) for k in ("x", "y", "w", "h"))
    return ax <= bx + bw and bx <= ax + aw and ay <= by + bh and by <= ay + ah


def segment_crossing(l1, l2):
    """The crossing point of two segments as Fractions, or None (parallel lines never cross)."""
    x1, y1, x2, y2 = (Fraction(v) for v in l1)
    x3, y3, x4, y4 = (Fraction(v) for v in l2)
    d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4)
    if d == 0:
        return None
    t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)) / d
    u = ((x1 - x3) * (y1 - y2) - (y1 - y3) * (x1 - x2)) / d
    if 0 <= t <= 1 and 0 <= u <= 1:
        return (x1 + t * (x2 - x1), y1 + t * (y2 - y1))
    return None


def ray_crossing(l1, l2):
    x1, y1, x2, y2 = (Fraction(v) for v in l1)
    x3, y3, x4, y4 = (Fraction(v) for v in l2)
    d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4)
    if d == 0:
        return None
    t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)) / d
    return (x1 + t * (x2 - x1), y1 + t * (y2 - y1))


def angle_gap(a, b):
    """Distance between two angles in degrees, across the 0/360 seam."""
    d = abs(a - b) % 360
    return min(d, 360 - d)


class GeometryProbeCase(EngineTestCase):
    def probe(self, data, code):
        """Runs code in the engine with the data files (name -> rows); answers out.txt's lines."""
        box = self.sandbox()
        files = {name: row_text(rows) for name, rows in data.items()}
        files["probe.rb"] = PROBE_HEAD + code + "\n" + PROBE_TAIL
        game = box.game(files=files)
        result = box.run(["game", "--no-tick", "--eval", "probe.rb"], timeout=PROBE_TIMEOUT)
        report = "exit status %r\nstdout (tail):\n%s\nstderr:\n%s" % (
            result.returncode, result.stdout[-6000:], result.stderr[-3000:])
        self.assertIn("R probe=done", result.stdout, report)
        self.assertNotIn("* EXCEPTION", result.stdout, report)
        self.assertEqual(result.returncode, 0, report)
        with open(os.path.join(game, "out.txt"), encoding="utf-8") as f:
            return f.read().splitlines()


# ---------------------------------------------------------------------------


class RectOverlapTest(GeometryProbeCase):
    def random_rect(self, rng, anchored):
        r = {"x": grid(rng, -300, 300, 0.25), "y": grid(rng, -300, 300, 0.25),
             "w": grid(rng, 0, 60, 0.25), "h": grid(rng, 0, 60, 0.25)}
        if anchored:
            r["anchor_x"] = rng.choice([0, 0.25, 0.5, 0.75, 1, None])
            r["anchor_y"] = rng.choice([0, 0.25, 0.5, 1])
        return r

    def near(self, rng, a, anchored):
        """A rect placed around a's edges, so that touching and thin overlaps are common."""
        b = self.random_rect(rng, anchored)
        b["x"] = a["x"] + rng.choice([-1, 1]) * (a["w"] - grid(rng, -1, 1, 0.0625)) * rng.choice([0, 1, 1])
        b["y"] = a["y"] + rng.choice([-1, 1]) * (a["h"] - grid(rng, -1, 1, 0.0625)) * rng.choice([0, 1, 1])
        return b

    def test_intersect_rect_against_exact_overlap(self):
        rng = random.Random(1701)
        cases = []
        for i in range(4000):
            anchored = i % 2 == 1
            a = self.random_rect(rng, anchored)
            b = self.near(rng, a, anchored) if i % 4 else self.random_rect(rng, anchored)
            if i % 7 == 0:
                a = [a["x"], a["y"], a["w"], a["h"]]
            tolerance = rng.choice([None, None, 0, 0.5, 1, 0.1])
            cases.append((a, b, tolerance))
        def fields(r):
            if isinstance(r, list):
                return r + [None, None, 1]
            return [r["x"], r["y"], r["w"], r["h"], r.get("anchor_x"), r.get("anchor_y"), 0]
        data = {"cases.txt": [fields(a) + fields(b)[:6] + [t] for a, b, t in cases]}
        code = """
rows("cases.txt").each_with_index do |c, i|
  a = c[6] == 1 ? c[0, 4] : rect_of(c[0, 6])
  b = rect_of(c[7, 6])
  t = c[13]
  answer = if i % 2 == 1
             t.nil? ? Geometry.intersect_rect?(a, b) : Geometry.intersect_rect?(a, b, t)
           elsif a.is_a?(Hash)
             t.nil? ? a.intersect_rect?(b) : a.intersect_rect?(b, t)
           else
             t.nil? ? ORB::Geometry.intersect_rect?(a, b) : ORB::Geometry.intersect_rect?(a, b, t)
           end
  OUT << (answer ? 1 : 0)
end
"""
        out = self.probe(data, code)
        self.assertEqual(len(out), len(cases))
        expected = [1 if overlaps(a, b, t) else 0 for a, b, t in cases]
        wrong = [(i, cases[i], out[i]) for i in range(len(cases)) if int(out[i]) != expected[i]]
        self.assertEqual(wrong, [])
        # Both answers are well represented.
        self.assertGreater(sum(expected), 800)
        self.assertGreater(len(expected) - sum(expected), 800)


class SearchTest(GeometryProbeCase):
    def rects(self, rng, n):
        out = []
        for i in range(n):
            r = {"id": i, "x": grid(rng, 0, 1000, 0.125), "y": grid(rng, 0, 700, 0.125),
                 "w": grid(rng, 0, 80, 0.125), "h": grid(rng, 0, 80, 0.125)}
            if i % 3 == 0:
                r["anchor_x"] = rng.choice([0.5, 1, 0.25])
                r["anchor_y"] = rng.choice([0.5, 0, 1])
            out.append(r)
        return out

    def test_list_and_tree_searches_equal_linear_search(self):
        rng = random.Random(4242)
        rects = self.rects(rng, 700)
        queries = self.rects(rng, 80)
        for q in queries:
            q.pop("id")
        # A few large queries that hit many rects, and ones outside everything.
        queries += [{"x": 0, "y": 0, "w": 1000, "h": 700}, {"x": 400.5, "y": 300.25, "w": 200, "h": 100},
                    {"x": -500, "y": -500, "w": 10, "h": 10}]
        def fields(r):
            return [r["x"], r["y"], r["w"], r["h"], r.get("anchor_x"), r.get("anchor_y")]
        data = {"rects.txt": [[r["id"]] + fields(r) for r in rects], "queries.txt": [fields(q) for q in queries]}
        code = """
RECTS = rows("rects.txt").map { |a| rect_of(a[1, 6]).merge(id: a[0]) }
QUERIES = rows("queries.txt").map { |a| rect_of(a) }
with_nils = RECTS.each_slice(50).flat_map { |s| s + [nil] }
wrapped = RECTS.map { |r| { id: r.id, box: r } }
tree = Geometry.quadtree_create(RECTS)
count = 0
stack = [tree]
until stack.empty?
  node = stack.pop
  count += node[:rects].length
  [:top_left, :top_right, :bottom_left, :bottom_right].each { |k| stack << node[k] if node[k] }
end
OUT << "stored #{count}"
QUERIES.each do |q|
  ids = ->(list) { list.map { |r| r[:id] }.join(",") }
  OUT << "all #{ids.call(Geometry.find_all_intersect_rect(q, with_nils))}"
  first = Geometry.find_intersect_rect(q, RECTS)
  OUT << "first #{first ? first[:id] : '-'}"
  OUT << "using #{ids.call(Geometry.find_all_intersect_rect({ box: q }, wrapped, using: :box))}"
  OUT << "lambda #{ids.call(Geometry.find_all_intersect_rect({ box: q }, wrapped, using: ->(w) { w[:box] }))}"
  OUT << "tree #{ids.call(Geometry.find_all_intersect_rect_quad_tree(q, tree))}"
  hit = Geometry.find_intersect_rect_quad_tree(q, tree)
  OUT << "treefirst #{hit ? hit[:id] : '-'}"
end
"""
        out = self.probe(data, code)
        self.assertEqual(out[0], "stored %d" % len(rects))
        lines = out[1:]
        self.assertEqual(len(lines), 6 * len(queries))
        total_hits = 0
        for qi, q in enumerate(queries):
            block = dict(line.split(" ", 1) if " " in line else (line, "") for line in lines[6 * qi:6 * qi + 6])
            hits = [r["id"] for r in rects if overlaps(q, r)]
            total_hits += len(hits)
            ordered = ",".join(str(i) for i in hits)
            self.assertEqual(block["all"], ordered, "query %r" % q)
            self.assertEqual(block["first"], str(hits[0]) if hits else "-", "query %r" % q)
            self.assertEqual(block["using"], ordered, "query %r" % q)
            self.assertEqual(block["lambda"], ordered, "query %r" % q)
            tree_ids = [int(i) for i in block["tree"].split(",") if i]
            self.assertEqual(sorted(tree_ids), sorted(hits), "tree search, query %r" % q)
            if hits:
                self.assertIn(int(block["treefirst"]), hits)
            else:
                self.assertEqual(block["treefirst"], "-")
        self.assertGreater(total_hits, 500)


class BulkTest(GeometryProbeCase):
    def test_find_collisions_and_each_intersect_rect_equal_brute_force(self):
        rng = random.Random(77)
        rects = []
        for i in range(1500):
            size = rng.choice([0, 2, 5, 10, 20])
            rects.append({"id": i, "x": grid(rng, 0, 1200, 0.125), "y": grid(rng, 0, 700, 0.125),
                          "w": Fraction(size), "h": Fraction(rng.choice([0, size, 8]))})
        # Rects touching exactly at edges and corners.
        for i in range(1500, 1560):
            base = rects[i - 1500]
            rects.append({"id": i, "x": base["x"] + base["w"], "y": base["y"] + base["h"] * rng.choice([0, 1]),
                          "w": Fraction(3), "h": Fraction(3)})
        # The list holds some objects twice (by position index).
        order = list(range(len(rects))) + [5, 10, 10, 1500]
        one = rng.sample(range(len(rects)), 300) + [7, 7]
        two = rng.sample(range(len(rects)), 300) + [7]
        data = {"rects.txt": [[r["id"], r["x"], r["y"], r["w"], r["h"]] for r in rects],
                "lists.txt": [order, one, two]}
        code = """
RECTS = rows("rects.txt").map { |a| { id: a[0], x: a[1], y: a[2], w: a[3], h: a[4] } }
ORDER, ONE, TWO = rows("lists.txt")
list = ORDER.map { |i| RECTS[i] }
Geometry.find_collisions(list).each { |k, v| OUT << "c #{k[:id]} #{v[:id]}" }
a = ONE.map { |i| RECTS[i] }
b = TWO.map { |i| RECTS[i] }
Geometry.each_intersect_rect(a, b) { |p, q| OUT << "e #{p[:id]} #{q[:id]}" }
wa = a.map { |r| { r: r } }
wb = b.map { |r| { r: r } }
Geometry.each_intersect_rect(wa, wb, using: :r) { |p, q| OUT << "u #{p[:r][:id]} #{q[:r][:id]}" }
"""
        out = self.probe(data, code)
        found = {}
        pairs = []
        mapped_pairs = []
        for line in out:
            kind, p, q = line.split()
            if kind == "c":
                found[int(p)] = int(q)
            elif kind == "e":
                pairs.append((int(p), int(q)))
            else:
                mapped_pairs.append((int(p), int(q)))

        listed = set(order)
        expected_keys = {i for i in listed if any(j != i and touches(rects[i], rects[j]) for j in listed)}
        self.assertEqual(set(found), expected_keys)
        for k, v in found.items():
            self.assertNotEqual(k, v)
            self.assertTrue(touches(rects[k], rects[v]), (k, v))
        self.assertGreater(len(expected_keys), 200)

        expected_pairs = sorted((i, j) for i in one for j in two if i != j and touches(rects[i], rects[j]))
        self.assertEqual(sorted(pairs), expected_pairs)
        # Mapped through using:, the elements are distinct wrappers, so an
        # object listed on both sides pairs with itself.
        self.assertEqual(sorted(mapped_pairs),
                         sorted((i, j) for i in one for j in two if touches(rects[i], rects[j])))
        self.assertGreater(len(expected_pairs), 5)


class LinesTest(GeometryProbeCase):
    def test_segment_and_ray_crossings_against_fractions(self):
        rng = random.Random(9)
        cases = []
        # Small integer grid: many parallel, collinear, vertical and
        # horizontal segments and shared end points.
        for _ in range(2500):
            l1 = [rng.randint(-5, 5) for _ in range(4)]
            l2 = [rng.randint(-5, 5) for _ in range(4)]
            if rng.random() < 0.3:
                l2[0], l2[1] = rng.choice([(l1[0], l1[1]), (l1[2], l1[3])])
            if l1[:2] == l1[2:] or l2[:2] == l2[2:]:
                continue
            cases.append((l1, l2))
        # Polylines through fractional points: consecutive segments share a
        # joint, which is their crossing.
        joints = []
        for _ in range(300):
            pts = [(round(rng.uniform(-1000, 1000), 3), round(rng.uniform(-1000, 1000), 3)) for _ in range(3)]
            joints.append(([pts[0][0], pts[0][1], pts[1][0], pts[1][1]],
                           [pts[1][0], pts[1][1], pts[2][0], pts[2][1]]))
        all_cases = cases + joints
        data = {"cases.txt": [l1 + l2 for l1, l2 in all_cases]}
        code = """
line = ->(a) { { x: a[0], y: a[1], x2: a[2], y2: a[3] } }
rows("cases.txt").each do |c|
  a = c[0, 4]
  b = c[4, 4]
  p = Geometry.line_intersect(line.call(a), line.call(b))
  r = Geometry.ray_intersect(line.call(a), line.call(b))
  OUT << [p ? "#{p[:x]} #{p[:y]}" : "-", r ? "#{r[:x]} #{r[:y]}" : "-"].join(" | ")
end
"""
        out = self.probe(data, code)
        self.assertEqual(len(out), len(all_cases))
        crossings = 0
        for i, (l1, l2) in enumerate(all_cases):
            seg, ray = out[i].split(" | ")
            expected = segment_crossing(l1, l2)
            scale = max(abs(v) for v in l1 + l2) or 1
            if expected is None:
                self.assertEqual(seg, "-", "segments %r %r" % (l1, l2))
            else:
                crossings += 1
                self.assertNotEqual(seg, "-", "segments %r %r cross at %r" % (l1, l2, expected))
                x, y = (number(v) for v in seg.split())
                self.assertTrue(close(x, float(expected[0]), abs_tol=1e-9 * scale), (l1, l2, seg))
                self.assertTrue(close(y, float(expected[1]), abs_tol=1e-9 * scale), (l1, l2, seg))
            expected_ray = ray_crossing(l1, l2)
            if expected_ray is None:
                self.assertEqual(ray, "-", "lines %r %r" % (l1, l2))
            else:
                x, y = (number(v) for v in ray.split())
                self.assertTrue(close(x, float(expected_ray[0]), rel=1e-9, abs_tol=1e-9 * scale), (l1, l2, ray))
                self.assertTrue(close(y, float(expected_ray[1]), rel=1e-9, abs_tol=1e-9 * scale), (l1, l2, ray))
        self.assertGreater(crossings, 1000)


class AnglesTest(GeometryProbeCase):
    def test_angles_and_distances_against_math(self):
        rng = random.Random(360)
        points = [(rng.uniform(-500, 500), rng.uniform(-500, 500)) for _ in range(800)]
        pairs = [(points[i], points[i + 1]) for i in range(0, len(points) - 1)]
        angle_pairs = [(rng.uniform(-1000, 1000), rng.uniform(-1000, 1000)) for _ in range(500)]
        angle_pairs += [(rng.randint(-720, 720), rng.randint(-720, 720)) for _ in range(500)]
        data = {"pairs.txt": [list(p) + list(q) for p, q in pairs], "angles.txt": angle_pairs}
        code = """
rows("pairs.txt").each do |x1, y1, x2, y2|
  p = { x: x1, y: y1 }
  q = { x: x2, y: y2 }
  line = { x: x1, y: y1, x2: x2, y2: y2 }
  other = { x: 0, y: 0, x2: y2, y2: x1 }
  r = Geometry.rotate_point(p, x2, q)
  OUT << ["p", Geometry.angle(p, q), Geometry.angle_from(p, q), Geometry.distance(p, q),
          Geometry.distance_squared(p, q), Geometry.vec2_angle(p), Geometry.line_angle(line),
          Geometry.angle_between_lines(line, other), Geometry.line_length(line),
          Geometry.vec2_magnitude(p), Geometry.vec2_dot_product(p, q), r[:x], r[:y],
          Geometry.point_inside_circle?(p, q, 300) ? 1 : 0].join(" ")
end
rows("angles.txt").each do |a, b|
  OUT << ["a", Geometry.angle_delta(a, b), Geometry.angle_turn_direction(a, b),
          Geometry.angle_within_range?(a, b, 45) ? 1 : 0].join(" ")
end
"""
        out = self.probe(data, code)
        self.assertEqual(len(out), len(pairs) + len(angle_pairs))
        for ((x1, y1), (x2, y2)), line in zip(pairs, out):
            f = line.split()
            self.assertEqual(f[0], "p")
            v = [number(t) for t in f[1:]]
            direction = math.degrees(math.atan2(y2 - y1, x2 - x1)) % 360
            self.assertLess(angle_gap(v[0], direction), 1e-9, line)
            self.assertLess(angle_gap(v[1], direction + 180), 1e-9, line)
            self.assertTrue(0 <= v[0] < 360 and 0 <= v[1] < 360, line)
            self.assertTrue(close(v[2], math.hypot(x2 - x1, y2 - y1)), line)
            self.assertTrue(close(v[3], (x2 - x1) ** 2 + (y2 - y1) ** 2), line)
            self.assertLess(angle_gap(v[4], math.degrees(math.atan2(y1, x1))), 1e-9, line)
            m1 = (y2 - y1) / (x2 - x1)
            self.assertTrue(close(v[5], math.degrees(math.atan(m1)), abs_tol=1e-9), line)
            m2 = x1 / y2
            between = math.degrees(math.atan((m1 - m2) / (1 + m1 * m2)))
            # The same angle between the lines, up to the direction chosen at
            # a right angle.
            self.assertLess(angle_gap(v[6] * 2, between * 2), 1e-6, line)
            self.assertTrue(close(v[7], math.hypot(x2 - x1, y2 - y1)), line)
            self.assertTrue(close(v[8], math.hypot(x1, y1)), line)
            self.assertTrue(close(v[9], x1 * x2 + y1 * y2, abs_tol=1e-7), line)
            a = math.radians(x2)
            rx = (x1 - x2) * math.cos(a) - (y1 - y2) * math.sin(a) + x2
            ry = (x1 - x2) * math.sin(a) + (y1 - y2) * math.cos(a) + y2
            self.assertTrue(close(v[10], rx, abs_tol=1e-7) and close(v[11], ry, abs_tol=1e-7), line)
            self.assertEqual(int(v[12]), 1 if (x1 - x2) ** 2 + (y1 - y2) ** 2 < 300 ** 2 else 0, line)
        for (a, b), line in zip(angle_pairs, out[len(pairs):]):
            f = line.split()
            self.assertEqual(f[0], "a")
            delta = number(f[1])
            expected = (b - a + 180) % 360 - 180
            self.assertTrue(-180 <= delta < 180, line)
            self.assertLess(angle_gap(delta, expected), 1e-9, (a, b, line))
            d = (b % 360) - (a % 360)
            if abs(d) > 180:
                d = d - 360 if d > 0 else d + 360
            self.assertEqual(int(f[2]), (d > 0) - (d < 0), (a, b, line))
            self.assertEqual(int(f[3]), 1 if abs(expected) <= 45 else 0, (a, b, line))


class MatricesTest(GeometryProbeCase):
    def test_matrices_against_numpy(self):
        rng = numpy.random.default_rng(5)
        mats = {n: [rng.integers(-9, 10, size=(n, n)) for _ in range(60)] for n in (2, 3, 4)}
        vecs = {n: [rng.integers(-9, 10, size=n) for _ in range(60)] for n in (2, 3, 4)}
        data = {}
        for n in (2, 3, 4):
            data["m%d.txt" % n] = [[int(v) for v in m.flatten()] for m in mats[n]]
            data["v%d.txt" % n] = [[int(v) for v in m] for m in vecs[n]]
        tiny = [1e-10, 1e10, 1e-30]
        data["tiny.txt"] = [tiny]
        code = """
M2, M3, M4 = rows("m2.txt"), rows("m3.txt"), rows("m4.txt")
V2, V3, V4 = rows("v2.txt"), rows("v3.txt"), rows("v4.txt")
TINY = rows("tiny.txt")[0]
F = MatrixFunctions
flat = ->(v) do
  if v.is_a?(Vec2) || v.is_a?(Vec3) || v.is_a?(Vec4)
    v.values
  elsif v.nil?
    ["nil"]
  else
    v.keys.sort.flat_map { |k| v[k].values }
  end
end
{ 2 => [M2, V2], 3 => [M3, V3], 4 => [M4, V4] }.each do |n, (ms, vs)|
  make_m = ->(a) { F.send("mat#{n}", *a) }
  make_v = ->(a) { F.send("vec#{n}", *a) }
  ms.each_with_index do |a, i|
    m = make_m.call(a)
    b = make_m.call(ms[(i + 1) % ms.length])
    c = make_m.call(ms[(i + 2) % ms.length])
    v = make_v.call(vs[i])
    w = make_v.call(vs[(i + 1) % vs.length])
    OUT << "det#{n} #{F.determinant(m)}"
    OUT << "tr#{n} #{flat.call(F.transpose(m)).join(' ')}"
    OUT << "inv#{n} #{flat.call(F.inverse(m)).join(' ')}" if n == 2
    OUT << "mm#{n} #{flat.call(F.mul(m, b)).join(' ')}"
    OUT << "mmm#{n} #{flat.call(F.mul(m, b, c)).join(' ')}"
    OUT << "vm#{n} #{flat.call(F.mul(v, m)).join(' ')}"
    OUT << "vv#{n} #{flat.call(F.mul(v, w)).join(' ')}"
    OUT << "add#{n} #{flat.call(F.add(m, b)).join(' ')}"
    OUT << "addv#{n} #{flat.call(F.add(v, w)).join(' ')}"
    OUT << "dot#{n} #{F.dot(v, w)}"
    OUT << "dist#{n} #{F.distance(v, w)}"
    OUT << "norm#{n} #{flat.call(F.normalize(v)).join(' ')}"
    OUT << "cross#{n} #{flat.call(F.cross(v, w)).join(' ')}" if n == 3
  end
end
TINY.each do |s|
  OUT << "tinydet #{F.determinant(F.mat4(s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, s))}"
  OUT << "tinynorm #{flat.call(F.normalize(F.vec2(s, 2 * s))).join(' ')}"
end
"""
        out = self.probe(data, code)
        answers = {}
        for line in out:
            key, _, rest = line.partition(" ")
            answers.setdefault(key, []).append(rest)

        def nums(text):
            return [number(t) for t in text.split()]

        def check(key, i, got, expected):
            expected = numpy.asarray(expected, dtype=float).flatten()
            self.assertEqual(len(got), len(expected), (key, i))
            for g, e in zip(got, expected):
                self.assertTrue(close(g, e, rel=1e-9, abs_tol=1e-9), (key, i, got, list(expected)))

        for n in (2, 3, 4):
            ms = [m.astype(float) for m in mats[n]]
            vs = [v.astype(float) for v in vecs[n]]
            for i, m in enumerate(ms):
                b = ms[(i + 1) % len(ms)]
                c = ms[(i + 2) % len(ms)]
                v = vs[i]
                w = vs[(i + 1) % len(vs)]
                check("det", i, [number(answers["det%d" % n][i])], [numpy.linalg.det(m)])
                check("tr", i, nums(answers["tr%d" % n][i]), m.T)
                if n == 2:
                    inv = answers["inv2"][i]
                    if abs(numpy.linalg.det(m)) < 0.5:
                        self.assertEqual(inv, "nil")
                    else:
                        check("inv", i, nums(inv), numpy.linalg.inv(m))
                check("mm", i, nums(answers["mm%d" % n][i]), m @ b)
                check("mmm", i, nums(answers["mmm%d" % n][i]), m @ b @ c)
                check("vm", i, nums(answers["vm%d" % n][i]), v @ m)
                check("vv", i, nums(answers["vv%d" % n][i]), v * w)
                check("add", i, nums(answers["add%d" % n][i]), m + b)
                check("addv", i, nums(answers["addv%d" % n][i]), v + w)
                check("dot", i, [number(answers["dot%d" % n][i])], [v @ w])
                check("dist", i, [number(answers["dist%d" % n][i])], [numpy.linalg.norm(v - w)])
                length = numpy.linalg.norm(v)
                check("norm", i, nums(answers["norm%d" % n][i]), v / length if length else v)
                if n == 3:
                    check("cross", i, nums(answers["cross3"][i]), numpy.cross(v, w))
        # Components are read as 32-bit floats; the sums are kept in double,
        # so tiny and huge values neither vanish nor overflow.
        for i, s in enumerate(tiny):
            s32 = float(numpy.float32(s))
            self.assertTrue(close(number(answers["tinydet"][i]), s32 ** 4, rel=1e-12), answers["tinydet"][i])
            check("tinynorm", i, nums(answers["tinynorm"][i]), [1 / math.sqrt(5), 2 / math.sqrt(5)])


class EasingTest(GeometryProbeCase):
    CURVES = {
        "identity": lambda x: x,
        "flip": lambda x: 1 - x,
        "quad": lambda x: x ** 2,
        "cube": lambda x: x ** 3,
        "quart": lambda x: x ** 4,
        "quint": lambda x: x ** 5,
        "smooth_start_quad": lambda x: x ** 2,
        "smooth_start_cube": lambda x: x ** 3,
        "smooth_start_quart": lambda x: x ** 4,
        "smooth_start_quint": lambda x: x ** 5,
        "smooth_stop_quad": lambda x: 1 - (1 - x) ** 2,
        "smooth_stop_cube": lambda x: 1 - (1 - x) ** 3,
        "smooth_stop_quart": lambda x: 1 - (1 - x) ** 4,
        "smooth_stop_quint": lambda x: 1 - (1 - x) ** 5,
    }

    def test_easing_against_closed_forms(self):
        rng = random.Random(3)
        # A continuous spline: each curve starts where the previous one ends.
        spline = []
        start = 0.0
        for _ in range(3):
            curve = [start] + [round(rng.uniform(-1, 2), 3) for _ in range(3)]
            spline.append(curve)
            start = curve[3]
        names = sorted(self.CURVES)
        data = {}
        code = "NAMES = %s\nSPLINE = %s\n" % (rb(names), rb(spline)) + """
NAMES.each do |name|
  OUT << "ease #{name} " + (0..40).map { |t| Easing.ease(5, t, 30, name.to_sym) }.join(" ")
  OUT << "chain #{name} " + (0..40).map { |t| Easing.ease(5, t, 30, name.to_sym, :flip) }.join(" ")
end
(1..5).each do |power|
  [:smooth_start, :smooth_stop, :smooth_step].each do |m|
    OUT << "#{m} #{power} " + (0..40).map { |t| Easing.send(m, start_at: 5, duration: 30, tick_count: t, power: power) }.join(" ")
    OUT << "#{m}_perc #{power} " + (0..10).map { |p| Easing.send(m, initial: 3, final: -7, perc: p / 10, power: power) }.join(" ")
  end
end
OUT << "spline x " + (0..70).map { |t| Easing.ease_spline(5, t, 60, SPLINE) }.join(" ")
"""
        out = self.probe(data, code)

        def progress(t):
            return min(max((t - 5) / 30, 0.0), 1.0)

        def clamp(v):
            return min(max(v, 0), 1)

        rows = {}
        for line in out:
            kind, name, rest = line.split(" ", 2)
            rows[(kind, name)] = [number(v) for v in rest.split()]
        for name in names:
            f = self.CURVES[name]
            for t, got in enumerate(rows[("ease", name)]):
                self.assertTrue(close(got, clamp(f(progress(t)))), (name, t, got))
            for t, got in enumerate(rows[("chain", name)]):
                self.assertTrue(close(got, 1 - clamp(f(progress(t)))), (name, t, got))
        for power in range(1, 6):
            for t in range(41):
                p = progress(t)
                start = p ** power
                stop = 1 - (1 - p) ** power
                self.assertTrue(close(rows[("smooth_start", str(power))][t], start))
                self.assertTrue(close(rows[("smooth_stop", str(power))][t], stop))
                self.assertTrue(close(rows[("smooth_step", str(power))][t], (start + stop) / 2))
            for k in range(11):
                p = k / 10
                start = 3 + p ** power * -10
                stop = 3 + (1 - (1 - p) ** power) * -10
                self.assertTrue(close(rows[("smooth_start_perc", str(power))][k], start))
                self.assertTrue(close(rows[("smooth_stop_perc", str(power))][k], stop))
                self.assertTrue(close(rows[("smooth_step_perc", str(power))][k], (start + stop) / 2))
        for t, got in enumerate(rows[("spline", "x")]):
            if t >= 65:
                expected = spline[-1][-1]
            else:
                u = min(max((t - 5) / 60, 0.0), 1.0) * 3
                index = min(int(u), 2)
                s = u - index
                a, b, c, d = spline[index]
                expected = (1 - s) ** 3 * a + 3 * (1 - s) ** 2 * s * b + 3 * (1 - s) * s ** 2 * c + s ** 3 * d
            self.assertTrue(close(got, expected), (t, got, expected))


class HostileValuesTest(GeometryProbeCase):
    def test_hostile_numbers_return_in_bounded_time(self):
        """NaN, infinities, enormous and zero sizes through every native function.

        The probe ends (the engine exits normally within the time-out) and
        NaN and infinite coordinates read as 0.
        """
        code = """
inf = Float::INFINITY
nan = Float::NAN
values = [inf, -inf, nan, 1e39, -1e39, 1e300, 3.4e38, 0, 1e-45]
rects = []
values.each do |a|
  values.each do |b|
    rects << { x: a, y: b, w: 0, h: 0 }
    rects << { x: 0, y: 0, w: a, h: b }
    rects << { x: a, y: 1, w: b, h: 1, anchor_x: a, anchor_y: b }
  end
end
# Many zero-size rects on one point: each fits a child at every depth.
2000.times { |i| rects << { x: 640, y: 360, w: 0, h: 0, id: i } }
r = { x: 1, y: 1, w: 10, h: 10 }
OUT << "find #{Geometry.find_all_intersect_rect(r, rects).length}"
OUT << "first #{Geometry.find_intersect_rect({ x: nan, y: 1, w: 1, h: 1 }, rects).inspect}"
rects.each { |a| Geometry.intersect_rect?(a, r, nan); Geometry.intersect_rect?(r, a, inf) }
OUT << "collisions #{Geometry.find_collisions(rects).length}"
pairs = 0
Geometry.each_intersect_rect(rects.first(300), rects) { pairs += 1 }
OUT << "pairs #{pairs}"
tree = Geometry.quadtree_create(rects)
OUT << "tree #{Geometry.find_all_intersect_rect_quad_tree({ x: 639, y: 359, w: 2, h: 2 }, tree).length}"
OUT << "nan_reads_zero #{Geometry.intersect_rect?({ x: nan, y: 0, w: 10, h: 10 }, { x: 5, y: 5, w: 10, h: 10 })}"
OUT << "inf_reads_zero #{Geometry.intersect_rect?({ x: 0, y: 0, w: inf, h: 10 }, { x: 5, y: 5, w: 10, h: 10 })}"
m = MatrixFunctions
hostile = m.mat4(inf, nan, -inf, 1e300, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)
OUT << "matrix #{m.determinant(hostile)} #{m.mul(m.vec4(inf, nan, 1, 1), hostile)[:x]} #{m.normalize(m.vec2(nan, inf))}"
OUT << "easing #{Easing.ease(0, nan, 10)} #{Easing.ease(0, 5, inf)} #{Easing.smooth_stop(start_at: 0, end_at: 0, tick_count: 0)}"
"""
        out = self.probe({}, code)
        answers = dict(line.split(" ", 1) for line in out)
        self.assertEqual(set(answers), {"find", "first", "collisions", "pairs", "tree", "nan_reads_zero",
                                        "inf_reads_zero", "matrix", "easing"})
        self.assertEqual(answers["nan_reads_zero"], "true")
        self.assertEqual(answers["inf_reads_zero"], "false")
        # Every zero-size rect on the point is found through the tree.
        self.assertGreaterEqual(int(answers["tree"]), 2000)
        self.assertGreaterEqual(int(answers["collisions"]), 2000)
        self.assertNotIn("NaN", answers["matrix"])
        self.assertNotIn("NaN", answers["easing"])


if __name__ == "__main__":
    unittest.main()
