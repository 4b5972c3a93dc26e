// The native geometry and matrix bindings in a bare interpreter (no runtime
// library: Hash readers come from the core class extensions): the bulk
// operations' native tree under hostile numbers and nesting, elements kept
// alive while blocks run, raises out of blocks, script trees that are
// cyclic or very deep, and the matrix operations' double accumulation.
// Under the sanitizer build these cases also check memory use.
#include <gtest/gtest.h>

#include "ffi_fixture.h"
#include "mruby_run.h"
#include "temp_vfs.h"

#include <string>

#include <mruby.h>
#include <mruby/compile.h>

#include "bindings/ffi.h"

namespace {

class GeometryTest : public FfiTest {};

TEST_F(GeometryTest, HostileNumbersEndAndReadAsZero)
{
    struct {
        const char *code;
        const char *expected;
    } cases[] = {
        // Zero-size rects on one point fit a child at every depth.
        {"r = Array.new(3000) { |i| { x: 640, y: 360, w: 0, h: 0, i: i } }; "
         "ORB::Geometry.find_collisions(r).length",
         "3000"},
        // Rects too small to separate in 32-bit floats.
        {"r = Array.new(500) { |i| { x: 1.0e30, y: 1.0e30, w: 1.0e-30 * i, h: 0, i: i } }; "
         "ORB::Geometry.find_collisions(r).length",
         "500"},
        {"inf = 1.0 / 0; nan = 0.0 / 0; "
         "vals = [inf, -inf, nan, 1.0e39, -1.0e39, 1.0e300, 3.4e38, 0, 5]; "
         "r = vals.product(vals).map { |a, b| { x: a, y: b, w: b, h: a } }; "
         "n = 0; ORB::Geometry.each_intersect_rect(r, r) { n += 1 }; "
         "[ORB::Geometry.find_collisions(r).length > 0, n > 0]",
         "[true, true]"},
        {"ORB::Geometry.intersect_rect?({ x: 0.0 / 0, y: 0, w: 10, h: 10 }, { x: 5, y: 5, w: 10, h: 10 })", "true"},
        {"ORB::Geometry.intersect_rect?({ x: 0, y: 0, w: 1.0 / 0, h: 10 }, { x: 5, y: 5, w: 10, h: 10 })", "false"},
        // Edges beyond the float range saturate: the huge rect still covers 5.
        {"ORB::Geometry.intersect_rect?({ x: -1.0e300, y: -1.0e300, w: 2.0e300, h: 2.0e300 }, "
         "{ x: 5, y: 5, w: 1, h: 1 })",
         "true"},
        {"ORB::Geometry.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: 5, y: 5, w: 10, h: 10 }, 0.0 / 0)", "true"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.code), c.expected) << c.code;
    }
}

// The block drops every reference the script holds and collects garbage;
// the pairs it receives must still be the live elements.
TEST_F(GeometryTest, ElementsStayAliveWhileBlocksRun)
{
    EXPECT_EQ(run("a = Array.new(300) { |i| { x: i, y: 0, w: 2, h: 2, s: 'a' * 40 } }\n"
                  "b = Array.new(300) { |i| { x: i, y: 1, w: 2, h: 2, s: 'b' * 40 } }\n"
                  "ok = 0\n"
                  "ORB::Geometry.each_intersect_rect(a, b) do |p, q|\n"
                  "  a.clear; b.clear\n"
                  "  GC.start\n"
                  "  Array.new(50) { 'x' * 64 }\n"
                  "  ok += 1 if p[:s] == 'a' * 40 && q[:s] == 'b' * 40\n"
                  "end\n"
                  "ok > 300"),
              "true");
}

// Blocks that start further bulk operations, deeper than the pool of
// reused trees, and raises out of nested blocks leave later calls working.
TEST_F(GeometryTest, NestedCallsAndRaisesFromBlocks)
{
    EXPECT_EQ(run("$r = Array.new(20) { |i| { x: i, y: 0, w: 1, h: 1 } }\n"
                  "def nest(depth)\n"
                  "  return 1 if depth == 0\n"
                  "  n = 0\n"
                  "  ORB::Geometry.each_intersect_rect($r.first(2), $r.first(2)) { n += nest(depth - 1) }\n"
                  "  n\n"
                  "end\n"
                  "nest(7)"),
              "128");
    EXPECT_EQ(run("begin\n"
                  "  ORB::Geometry.each_intersect_rect($r, $r) do\n"
                  "    ORB::Geometry.each_intersect_rect($r, $r) { raise 'inner' }\n"
                  "  end\n"
                  "rescue => e\n"
                  "  e.message\n"
                  "end"),
              "\"inner\"");
    EXPECT_EQ(run("ORB::Geometry.find_collisions($r).length"), "20");
    EXPECT_EQ(run("n = 0; ORB::Geometry.each_intersect_rect($r, $r) { n += 1 }; n"), "38");
}

// find_collisions answers each rect's first match in the tree's query
// order without walking the tree when the rects suit a grid. Whatever path
// it takes, the answer must be the first pair each_intersect_rect yields
// for that rect over the same list (which always queries the tree).
TEST_F(GeometryTest, CollisionsMatchTheTreesQueryOrder)
{
    run("$seed = 7\n"
        "def rnd(n) = ($seed = ($seed * 1103515245 + 12345) % 2147483648) % n\n"
        "def first_pairs(list)\n"
        "  first = {}\n"
        "  ORB::Geometry.each_intersect_rect(list, list) { |p, q| first[p] = q unless first.key?(p) }\n"
        "  first.map { |k, v| [k[:i], v[:i]] }.sort\n"
        "end\n"
        "def collisions(list) = ORB::Geometry.find_collisions(list).map { |k, v| [k[:i], v[:i]] }.sort\n");
    struct {
        const char *name;
        const char *list;
    } cases[] = {
        // Mixed sizes (zero included), quarter-unit coordinates so edges
        // touch exactly, objects listed twice and nils.
        {"mixed", "r = Array.new(3000) { |i| s = [0, 2, 5, 10, 40][rnd(5)]; "
                  "{ x: rnd(4000) / 4.0, y: rnd(2800) / 4.0, w: s, h: [0, s, 8][rnd(3)], i: i } }; "
                  "r + r.first(50) + [nil, r[3], nil]"},
        {"edges", "Array.new(400) { |i| { x: (i % 20) * 10, y: (i / 20) * 10, w: 10, h: 10, i: i } }"},
        // A few rects far larger than the rest.
        {"huge", "Array.new(2000) { |i| s = i % 500 == 0 ? 600 : 6; "
                 "{ x: rnd(1200), y: rnd(700), w: s, h: s, i: i } }"},
        // Everything on one line, and everything on one point (the grid
        // gives way to the tree).
        {"line", "Array.new(1000) { |i| { x: rnd(5000) / 2.0, y: 3, w: rnd(4), h: 0, i: i } }"},
        {"point", "Array.new(1000) { |i| { x: 5, y: 5, w: 0, h: 0, i: i } }"},
        {"hostile", "inf = 1.0 / 0; v = [inf, -inf, 0.0 / 0, 1.0e39, -1.0e39, 3.4e38, 0, 5]; "
                    "v.product(v).each_with_index.map { |(a, b), i| { x: a, y: b, w: b, h: a, i: i } }"},
    };
    for (const auto &c : cases) {
        run(std::string("$list = (") + c.list + ")");
        const std::string found = run("collisions($list)");
        EXPECT_EQ(found, run("first_pairs($list)")) << c.name;
        EXPECT_NE(found, "[]") << c.name;
    }
}

TEST_F(GeometryTest, ScriptTreesThatAreCyclicOrDeep)
{
    EXPECT_EQ(run("hit = { x: 1, y: 1, w: 5, h: 5 }\n"
                  "t = { bounding_box: { x: 0, y: 0, w: 100, h: 100 }, rects: [hit] }\n"
                  "t[:top_left] = t; t[:top_right] = t; t[:bottom_left] = t; t[:bottom_right] = t\n"
                  "ORB::Geometry.find_all_intersect_rect_quad_tree({ x: 2, y: 2, w: 1, h: 1 }, t).length"),
              "1");
    EXPECT_EQ(run("root = { bounding_box: { x: 0, y: 0, w: 100, h: 100 }, rects: [] }\n"
                  "node = root\n"
                  "100_000.times do\n"
                  "  child = { bounding_box: { x: 0, y: 0, w: 100, h: 100 }, rects: [{ x: 1, y: 1, w: 5, h: 5 }] }\n"
                  "  node[:bottom_right] = child\n"
                  "  node = child\n"
                  "end\n"
                  "ORB::Geometry.find_intersect_rect_quad_tree({ x: 2, y: 2, w: 1, h: 1 }, root)"),
              "{:x=>1, :y=>1, :w=>5, :h=>5}");
}

TEST_F(GeometryTest, MatrixSumsAreKeptInDouble)
{
    struct {
        const char *code;
        const char *expected;
    } cases[] = {
        // In 32-bit floats the squares underflow and the length is 0.
        {"v = Vec2.new; v[:x] = 3.0e-30; v[:y] = 4.0e-30; MatrixFunctions.normalize(v)[:x].round(6)", "0.6"},
        // 2e19 * 2e19 overflows a 32-bit float (Infinity, and NaN after the
        // subtraction); the determinant is 3e38.
        {"m = Mat2.new; a = Vec2.new; a[:x] = 2.0e19; a[:y] = 1.0e19; b = Vec2.new; b[:x] = 1.0e19; "
         "b[:y] = 2.0e19; m[0] = a; m[1] = b; (MatrixFunctions.determinant(m) / 3.0e38).round(5)",
         "1.0"},
        {"MatrixFunctions.add(1, 2)", "3.0"},
        {"MatrixFunctions.mul(5, 6)", "nil"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.code), c.expected) << c.code;
    }
}

} // namespace
