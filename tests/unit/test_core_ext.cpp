// Native core class extensions driven through the interpreter: Hash
// properties (table, aliases, lazily defined methods, forwarding), Hash,
// Array, Enumerable and Fn class methods with their error texts and
// arrays that shrink under the walk, String.split against the
// interpreter's own split, and ORB::OutputsArray#add_dwim / resolved?
// over a small stand-in of the runtime's outputs class.
#include <gtest/gtest.h>

#include "mruby_run.h"
#include "temp_vfs.h"

#include <random>
#include <string>
#include <vector>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include "bindings/ffi.h"

namespace {

// `expected` is the text `mruby_run` gives for the result. An exception appears as its class name,
// a colon and its message.
struct ruby_case {
    const char *code;
    const char *expected;
};

// What the runtime library defines before the bindings are registered,
// reduced to what add_dwim and split rely on.
const char *const runtime_stand_in = R"RUBY(
module ValueType; end
class Integer; include ValueType; end
class String
  include ValueType
  alias __original_split__ split
end
module ORB
  class OpenEntity
    def method_missing(name, *args); nil; end
  end
  class Fn; end
  class OutputsArray < Array
    def array_primitive?(candidate)
      candidate.any? { |e| e.is_a?(Numeric) || e.is_a?(String) }
    end
    def mark_and_id!(candidate)
      $marked << candidate
      candidate
    end
  end
end
class Marked
  def initialize(m); @m = m; end
  def primitive_marker; @m; end
end
class Drawn; def draw_override(ffi); end; end
class Labelish; def text; "t"; end; end
class Plain; end
class Pair
  include Enumerable
  def initialize(*e); @e = e; end
  def each(&b); @e.each(&b); end
end
Point = Struct.new(:x, :y)
)RUBY";

// Each test gets a new interpreter. The Ruby source above is loaded first, so `ffi_init` finds the
// ORB classes and the aliased `split` when it registers.
class CoreExtTest : public ::testing::Test {
protected:
    mrb_state *mrb = nullptr;

    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        // The alias `__original_split__` keeps the interpreter's own split reachable for the
        // comparison test.
        mrb_load_string(mrb, runtime_stand_in);
        ASSERT_EQ(mrb->exc, nullptr);
        // `temp_root` serves as both roots.
        ASSERT_TRUE(ffi_init(temp_root.c_str(), temp_root.c_str(), mrb, nullptr)) << SDL_GetError();
    }

    void TearDown() override
    {
        // `mrb` is null only if `mrb_open` failed in SetUp.
        if (mrb) {
            mrb_close(mrb);
        }
    }

    std::string run(const std::string &code) { return mruby_run(mrb, code); }

    void expect_cases(const std::vector<ruby_case> &cases)
    {
        for (const auto &c : cases) {
            // The Ruby code is printed with any mismatch.
            EXPECT_EQ(run(c.code), c.expected) << c.code;
        }
    }
};

// Hash properties

TEST_F(CoreExtTest, HashPropertyTableReadsAndWritesItsKeys)
{
    // Table names map to Hash keys: `x1` reads `:x`, `y1` reads `:y`, and `tick` reads and writes
    // `:s`. A setter's expression gives the assigned value. A missing key falls back to the Hash's
    // default value or default block. Getters take no argument and setters take exactly one.
    expect_cases({
        {"{x: 1}.x1", "1"},
        {"{y: 2}.y1", "2"},
        {"{s: 3}.tick", "3"},
        {"h = {}; h.tick = 4; h", "{:s=>4}"},
        {"h = {}; h.x1 = 5; h.y1 = 6; h", "{:x=>5, :y=>6}"},
        {"h = {}; [h.w = 7, h]", "[7, {:w=>7}]"},
        {"{path: 'p', blendmode_enum: 2, hypotenuse: 5}.then { |h| [h.path, h.blendmode_enum, h.hypotenuse] }",
         "[\"p\", 2, 5]"},
        {"{}.x", "nil"},
        {"Hash.new(9).angle", "9"},
        {"Hash.new { |h, k| k.to_s * 2 }.anchor_x", "\"anchor_xanchor_x\""},
        // Table methods are real methods: no method_missing involved.
        {"Hash.instance_method(:source_w).owner", "Hash"},
        {"%i[x x1 y y1 dx dy x2 y2 x3 y3 w h text size_enum size_px alignment_enum vertical_alignment_enum pos z r g "
         "b a font tile_x tile_y tile_w tile_h source_x source_y source_w source_h flip_horizontally flip_vertically "
         "angle_anchor_x angle_anchor_y angle angle_x angle_y blendmode_enum at path anchor_x anchor_y s id area "
         "hypotenuse tick].all? { |n| Hash.method_defined?(n) && Hash.method_defined?(\"#{n}=\".to_sym) }",
         "true"},
        {"{x: 1}.freeze.x = 2", "FrozenError: can't modify frozen Hash: {:x=>1}"},
        {"{}.x(1)", "ArgumentError: wrong number of arguments (given 1, expected 0)"},
        {"{}.send(:x=)", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
    });
}

TEST_F(CoreExtTest, HashLazyPropertiesBecomeMethodsOnFirstUse)
{
    // `speed` is not defined until its first read and is a method afterwards, and the same holds
    // for `speed=` on its first write. `class_` reads the `:class` key. `__set_hash_property__`
    // rejects a name without a trailing `=`.
    expect_cases({
        {"Hash.method_defined?(:speed)", "false"},
        {"{}.speed", "nil"},
        {"Hash.method_defined?(:speed)", "true"},
        {"{speed: 3}.speed", "3"},
        {"h = {}; [(h.speed = 8), h, Hash.method_defined?(:speed=)]", "[8, {:speed=>8}, true]"},
        {"{class: :k}.class_", ":k"},
        {"{}.__get_hash_property__(:colour)", "nil"},
        {"h = {colour: 1}; [h.__get_hash_property__(:colour), h.colour]", "[1, 1]"},
        {"h = {}; [h.__set_hash_property__(:shade=, 2), h, h.shade]", "[2, {:shade=>2}, 2]"},
        {"{}.__set_hash_property__(:shade, 2)",
         "ArgumentError: ~Hash#__set_hash_property__~ expects a setter name ending in =, but received shade."},
    });
}

TEST_F(CoreExtTest, HashMethodMissingForwardsWhatIsNotAProperty)
{
    // Predicate names, bang names, calls with arguments and calls with a block reach the original
    // `method_missing` and raise NoMethodError. None of them becomes a defined method. An
    // assignment with two values gives the right-hand array as the expression's value.
    expect_cases({
        {"{}.ready?", "NoMethodError: undefined method 'ready?' for an instance of Hash"},
        {"{}.go!", "NoMethodError: undefined method 'go!' for an instance of Hash"},
        {"{}.thing(1)", "NoMethodError: undefined method 'thing' for an instance of Hash"},
        {"{}.thing(1, 2)", "NoMethodError: undefined method 'thing' for an instance of Hash"},
        {"{}.thing { 1 }", "NoMethodError: undefined method 'thing' for an instance of Hash"},
        {"{}.thing = 1, 2", "[1, 2]"},
        {"[Hash.method_defined?(:ready?), Hash.method_defined?(:thing)]", "[false, false]"},
        {"Hash.method_defined?(:__original_method_missing__)", "true"},
    });
}

// Hash class methods

TEST_F(CoreExtTest, HashClassMergeAndSelect)
{
    // `Hash.merge` leaves its first argument unchanged and returns an instance of that argument's
    // class. A block decides conflicting keys: in `merge!` it gives x as 1 + 2 = 3, and `merge!`
    // returns its first argument. `select` and `find_all` give an Array of pairs, or an Enumerator
    // without a block.
    expect_cases({
        {"a = {x: 1, y: 2}; [Hash.merge(a, {y: 3, z: 4}), a]", "[{:x=>1, :y=>3, :z=>4}, {:x=>1, :y=>2}]"},
        {"Hash.merge({x: 1, y: 2}, {y: 3, z: 4}) { |k, a, b| [k, a, b] }", "{:x=>1, :y=>[:y, 2, 3], :z=>4}"},
        {"a = {x: 1}; r = Hash.merge!(a, {x: 2, w: 5}) { |k, a, b| a + b }; [r.equal?(a), a]", "[true, {:x=>3, :w=>5}]"},
        {"class MyHash < Hash; end; Hash.merge(MyHash.new, {a: 1}).class", "MyHash"},
        {"Hash.merge({}, 1)", "TypeError: no implicit conversion of Integer into Hash"},
        {"Hash.select({a: 1, b: 2}) { |k, v| v > 1 }", "[[:b, 2]]"},
        {"Hash.find_all({a: 1, b: 2}) { |k, v| k == :a }", "[[:a, 1]]"},
        {"Hash.select({a: 1}).class", "Enumerator"},
        // A block that deletes a later key skips it instead of reading a default.
        {"h = {a: 1, b: 2, c: 3}; Hash.select(h) { |k, v| h.delete(:b); true }", "[[:a, 1], [:c, 3]]"},
    });
}

// Array class methods

TEST_F(CoreExtTest, ArrayClassMethodsAnswers)
{
    // `each` and `each_with_index` return nil. `map!`, `reject!`, `select!` and `compact!` return
    // the very Array they were given, even when nothing was removed, as the `reject!` with false
    // and the `compact!` without nils show.
    expect_cases({
        {"Array.map([1, 2, 3]) { |e| e * 2 }", "[2, 4, 6]"},
        {"a = [1, 2]; [Array.map!(a) { |e| e + 1 }.equal?(a), a]", "[true, [2, 3]]"},
        {"Array.map_with_index([5, 6]) { |e, i| [e, i] }", "[[5, 0], [6, 1]]"},
        {"r = []; [Array.each([1, 2]) { |e| r << e }, r]", "[nil, [1, 2]]"},
        {"r = []; [Array.each_with_index([:a, :b]) { |e, i| r << [e, i] }, r]", "[nil, [[:a, 0], [:b, 1]]]"},
        {"Array.reject([1, nil, 2, false]) { |e| e }", "[nil, false]"},
        {"a = [1, 2, 3, 4]; [Array.reject!(a) { |e| e % 2 == 0 }.equal?(a), a]", "[true, [1, 3]]"},
        {"a = [1, 3]; Array.reject!(a) { false }.equal?(a)", "true"},
        {"Array.select([1, 2, 3]) { |e| e > 1 }", "[2, 3]"},
        {"Array.find_all([1, 2, 3]) { |e| e < 2 }", "[1]"},
        {"a = [1, 2, 3, 4]; [Array.select!(a) { |e| e > 2 }.equal?(a), a]", "[true, [3, 4]]"},
        {"Array.compact([1, nil, false, nil])", "[1, false]"},
        {"a = [nil, 1, nil]; [Array.compact!(a).equal?(a), a]", "[true, [1]]"},
        {"a = [1, 2]; Array.compact!(a).equal?(a)", "true"},
        {"Array.filter_map([1, 2, 3]) { |e| e * 10 if e % 2 == 1 }", "[10, 30]"},
        {"Array.flat_map([1, 2]) { |e| [e, e] }", "[1, 1, 2, 2]"},
        {"Array.map([]) { 1 }", "[]"},
    });
}

TEST_F(CoreExtTest, ArrayClassMethodsErrors)
{
    // The message names the method as `~Array::name~` and prints the value as text, so nil prints
    // as empty and `:s` prints as `s`. `find_all` reports `select`, and `each_with_index` reports
    // `each`.
    expect_cases({
        {"Array.map(1) { }", "TypeError: ~Array::map~ expects an array, but received 1."},
        {"Array.map!(nil) { }", "TypeError: ~Array::map!~ expects an array, but received ."},
        {"Array.map_with_index(:s) { }", "TypeError: ~Array::map_with_index~ expects an array, but received s."},
        {"Array.each({}) { }", "TypeError: ~Array::each~ expects an array, but received {}."},
        {"Array.each_with_index('x') { }", "TypeError: ~Array::each~ expects an array, but received x."},
        {"Array.reject(1) { }", "TypeError: ~Array::reject~ expects an array, but received 1."},
        {"Array.reject!(1) { }", "TypeError: ~Array::reject!~ expects an array, but received 1."},
        {"Array.select(1) { }", "TypeError: ~Array::select~ expects an array, but received 1."},
        {"Array.find_all(1) { }", "TypeError: ~Array::select~ expects an array, but received 1."},
        {"Array.select!(1) { }", "TypeError: ~Array::select!~ expects an array, but received 1."},
        {"Array.compact(1)", "TypeError: ~Array::compact~ expects an array, but received 1."},
        {"Array.compact!(1)", "TypeError: ~Array::compact!~ expects an array, but received 1."},
        {"Array.filter_map(1) { }", "TypeError: ~Array::filter_map~ expects an array, but received 1."},
        {"Array.flat_map(1) { }", "TypeError: ~Array::flat_map~ expects an array, but received 1."},
        {"Array.flat_map([1]) { |e| e }",
         "TypeError: ~Array::flat_map~ expects a block that returns an array, but received 1."},
        {"Array.map([1])", "ArgumentError: no block given"},
        {"Array.select!([1])", "ArgumentError: no block given"},
        {"Array.map!([1].freeze) { 2 }", "FrozenError: can't modify frozen Array: [1]"},
    });
}

// A block that empties or shortens the Array ends the walk at the new end;
// nothing past it is read and no nil elements are made up.
TEST_F(CoreExtTest, ArrayClassMethodsSurviveShrinkingArrays)
{
    // Trace of the first case: at index 0 the block pops 4, leaving size 3. At index 1 it pops 3,
    // leaving size 2. Index 2 is past the end, so the result is `[1, 2]`. The growing case runs to
    // length 5: `[1, 2, 1, 2, 1]`.
    expect_cases({
        {"a = [1, 2, 3, 4]; Array.map(a) { |e| a.pop; e }", "[1, 2]"},
        {"a = [1, 2, 3, 4]; r = []; Array.each(a) { |e| a.clear; r << e }; r", "[1]"},
        {"a = [1, 2, 3, 4]; Array.each_with_index(a) { |e, i| a.shift }; a", "[3, 4]"},
        {"a = [1, 2, 3, 4]; Array.map!(a) { |e| a.pop; e * 10 }", "[10, 20]"},
        {"a = [1, 2, 3, 4]; Array.select!(a) { |e| a.pop; true }", "[1, 2]"},
        {"a = [1, 2, 3, 4, 5, 6]; Array.reject!(a) { |e| a.pop; a.pop; false }", "[1, 2]"},
        {"a = [1, 2, 3]; Array.select(a) { |e| a.clear; true }", "[1]"},
        {"a = [1, 2, 3]; Array.flat_map(a) { |e| a.pop; [e] }", "[1, 2]"},
        {"a = (1..50).to_a; Array.map(a) { |e| a.replace([]); GC.start; e }", "[1]"},
        {"a = [1, 2]; Array.map(a) { |e| a << e if a.size < 5; e }", "[1, 2, 1, 2, 1]"},
        // The element being looked at stays alive after the block drops it.
        {"a = ['x' * 3, 'y' * 3]; Array.select(a) { |e| a.clear; GC.start; 'z' * 3; true }", "[\"xxx\"]"},
        {"a = ['x' * 3, 'y' * 3, 'w' * 3]; Array.select!(a) { |e| a.pop; GC.start; 'z' * 3; true }", "[\"xxx\", \"yyy\"]"},
    });
}

// Enumerable and Fn class methods

TEST_F(CoreExtTest, EnumerableAndFnClassMethods)
{
    // `Enumerable.select` accepts anything with `each`, such as an Array, a Range or `Pair`.
    // `Fn.each_send` calls the named method on the receiver with each element and returns nil,
    // also for a nil collection. `Fn` takes its callable either as a lambda argument or as a
    // block. `ORB::Fn` answers like `Fn`.
    expect_cases({
        {"Enumerable.select([1, 2, 3]) { |e| e != 2 }", "[1, 3]"},
        {"Enumerable.find_all(Pair.new(1, 2, 3)) { |e| e > 1 }", "[2, 3]"},
        {"Enumerable.select(1..4) { |e| e % 2 == 0 }", "[2, 4]"},
        {"Enumerable.select([1]).class", "Enumerator"},
        {"Enumerable.select(5) { true }", "TypeError: ~Enumerable::select~ expects an enumerable, but received 5."},
        {"$r = []; def rec(e); $r << e; end; [Fn.each_send([1, 2], self, :rec), $r]", "[nil, [1, 2]]"},
        {"$r = []; def rec2(e, i); $r << [e, i]; end; Fn.each_with_index_send([:a, :b], self, :rec2); $r",
         "[[:a, 0], [:b, 1]]"},
        {"Fn.each_send(nil, self, :rec)", "nil"},
        {"r = []; [Fn.each([1, 2], ->(e) { r << e }), r]", "[nil, [1, 2]]"},
        {"r = []; Fn.each_with_index([7, 8]) { |e, i| r << e + i }; r", "[7, 9]"},
        {"Fn.map([1, 2], ->(e) { e * 3 })", "[3, 6]"},
        {"Fn.map([1, 2]) { |e| -e }", "[-1, -2]"},
        {"Fn.each(1, ->(e) { })", "TypeError: ~Fn::each~ expects an array, but received 1."},
        {"Fn.map([1])", "ArgumentError: no block given"},
        {"ORB::Fn.map([1, 2]) { |e| e + 1 }", "[2, 3]"},
    });
}

// String.split

TEST_F(CoreExtTest, StringSplitCases)
{
    // Without a limit, trailing empty fields are dropped while leading ones are kept. Limit 1
    // returns the whole string as one field, and limit 2 on `','` gives two empty fields. An empty
    // separator splits per character. A nil separator splits on the space byte only, so the tab
    // stays inside `"a\tb"`.
    expect_cases({
        {"String.split('a,,b,,', ',')", "[\"a\", \"\", \"b\"]"},
        {"String.split(',a', ',')", "[\"\", \"a\"]"},
        {"String.split('abc', '', 2)", "[\"a\", \"bc\"]"},
        {"String.split('abc', '')", "[\"a\", \"b\", \"c\"]"},
        {"String.split('', ',')", "[]"},
        {"String.split(',', ',')", "[]"},
        {"String.split(',', ',', 0)", "[]"},
        {"String.split(',', ',', 1)", "[\",\"]"},
        {"String.split(',', ',', 2)", "[\"\", \"\"]"},
        {"String.split('a,b,c', ',', 2)", "[\"a\", \"b,c\"]"},
        // The limit holds at the last byte too: never more fields than asked.
        {"String.split('a,b,', ',', 2)", "[\"a\", \"b,\"]"},
        {"String.split('a,,', ',', 5)", "[\"a\", \"\", \"\"]"},
        {"String.split('a::b::c', '::')", "[\"a\", \"b\", \"c\"]"},
        {"String.split('a::b::c', '::', 2)", "[\"a\", \"b::c\"]"},
        // A space is an ordinary separator byte: runs are not collapsed.
        {"String.split(' a  b ')", "[\"\", \"a\", \"\", \"b\"]"},
        {"String.split(\"a\\tb c\", nil)", "[\"a\\tb\", \"c\"]"},
        {"String.split(\"\\xff\\x00\\xff\", \"\\x00\")", "[\"\\xFF\", \"\\xFF\"]"},
        {"String.split(1, ',')", "TypeError: ~String::split~ expects a string, but received 1."},
        {"String.split(nil)", "TypeError: ~String::split~ expects a string, but received ."},
        {"String.split('a', 1)", "TypeError: ~String::split~ expects a string separator, but received 1."},
        {"String.split('a', ',', 1.5)", "TypeError: ~String::split~ expects an integer limit, but received 1.5."},
    });
}

// Random strings over a small alphabet, split natively and by the
// interpreter's own split on one-byte and empty separators with limits
// absent, 0, 1, 2 and 3. The documented differences are not drawn: a
// space separator (the interpreter's whitespace mode) and negative limits
// (they keep trailing empty fields in the interpreter's split).
TEST_F(CoreExtTest, StringSplitMatchesInterpreterSplit)
{
    // A fixed seed draws the same strings on every run, so a failure repeats.
    std::mt19937 rng(20261211);
    // The comma appears twice, so it is drawn twice as often, giving runs of separators and empty
    // fields.
    const char alphabet[] = {'a', 'b', ',', ',', ';', 'c'};
    std::uniform_int_distribution<int> pick(0, (int)sizeof(alphabet) - 1);
    // Lengths start at 0, so the empty string is drawn too.
    std::uniform_int_distribution<int> length(0, 12);
    const char *const separators[] = {",", ";", "a", ""};
    const int limits[] = {-100, 0, 1, 2, 3};   // -100: no limit argument

    mrb_value string_class = mrb_obj_value(mrb->string_class);
    mrb_sym split = mrb_intern_lit(mrb, "split");
    mrb_sym original = mrb_intern_lit(mrb, "__original_split__");
    int compared = 0;
    for (int n = 0; n < 400; n++) {
        std::string s;
        for (int k = length(rng); k > 0; k--) {
            s += alphabet[pick(rng)];
        }
        for (const char *sep : separators) {
            for (int limit : limits) {
                // The arena is saved and restored each pass. Objects made in one comparison are
                // then no longer kept alive by the arena across the 8000 passes.
                const int ai = mrb_gc_arena_save(mrb);
                mrb_value str = mrb_str_new(mrb, s.data(), s.size());
                mrb_value sepv = mrb_str_new_cstr(mrb, sep);
                mrb_value native_args[3] = {str, sepv, mrb_fixnum_value(limit)};
                mrb_value own_args[2] = {sepv, mrb_fixnum_value(limit)};
                // At -100 the limit is left out: the class method gets the string and separator,
                // and the instance method gets only the separator.
                const int extra = limit == -100 ? 0 : 1;
                mrb_value native = mrb_funcall_argv(mrb, string_class, split, 2 + extra, native_args);
                ASSERT_EQ(mrb->exc, nullptr);
                mrb_value own = mrb_funcall_argv(mrb, str, original, 1 + extra, own_args);
                ASSERT_EQ(mrb->exc, nullptr);
                EXPECT_TRUE(mrb_equal(mrb, native, own))
                    << "\"" << s << "\" on \"" << sep << "\" limit " << limit << ": "
                    << RSTRING_PTR(mrb_inspect(mrb, native)) << " vs " << RSTRING_PTR(mrb_inspect(mrb, own));
                compared++;
                mrb_gc_arena_restore(mrb, ai);
            }
        }
    }
    // 400 strings times 4 separators times 5 limits gives 8000 comparisons.
    EXPECT_EQ(compared, 400 * 4 * 5);
}

// ORB::OutputsArray

TEST_F(CoreExtTest, OutputsResolved)
{
    // The first list answers true: a Hash, an OpenEntity whose `method_missing` answers
    // everything, a Struct, an object with `draw_override`, and the marker `:solid`. The second
    // list answers false: a nil or `:pending` marker, a plain object, an Array, a number and nil.
    expect_cases({
        {"o = ORB::OutputsArray.new; [{}, ORB::OpenEntity.new, Point.new(1, 2), Drawn.new, Marked.new(:solid)]"
         ".map { |e| o.resolved?(e) }",
         "[true, true, true, true, true]"},
        {"o = ORB::OutputsArray.new; [Marked.new(nil), Marked.new(:pending), Plain.new, [1], 1, nil]"
         ".map { |e| o.resolved?(e) }",
         "[false, false, false, false, false, false]"},
    });
}

TEST_F(CoreExtTest, OutputsAddDwim)
{
    // nil, an empty Array, a number and an empty Enumerable add nothing. An Array for which
    // `array_primitive?` holds is passed to `mark_and_id!` and kept as one element. `Labelish` and
    // a `:pending` marker are accepted here even though they are not resolved. `add_dwim` returns
    // the receiver. Adding `o` to itself takes its one element once, giving size 2.
    expect_cases({
        {"o = ORB::OutputsArray.new; o.add_dwim(nil).add_dwim([]).add_dwim(5).add_dwim(Pair.new); o", "[]"},
        {"o = ORB::OutputsArray.new; h = {x: 1}; o.add_dwim(h); [o.size, o[0].equal?(h)]", "[1, true]"},
        {"o = ORB::OutputsArray.new; p = Point.new(1, 2); o.add_dwim(p); o", "[#<struct Point x=1, y=2>]"},
        // Every element resolved: a flat concatenation.
        {"o = ORB::OutputsArray.new; o.add_dwim([{a: 1}, [{b: 2}].first, Drawn.new]); o.size", "3"},
        // An array primitive is marked and kept as one element.
        {"o = ORB::OutputsArray.new; $marked = []; o.add_dwim([10, 20, 30]); [o, $marked.size, $marked[0].equal?(o[0])]",
         "[[[10, 20, 30]], 1, true]"},
        // Nested Arrays are taken apart element by element.
        {"o = ORB::OutputsArray.new; o.add_dwim([[{a: 1}, [{b: 2}]], {c: 3}]); o", "[{:a=>1}, {:b=>2}, {:c=>3}]"},
        // An Enumerable goes in through its to_a.
        {"o = ORB::OutputsArray.new; o.add_dwim(Pair.new({a: 1}, {b: 2})); o", "[{:a=>1}, {:b=>2}]"},
        {"o = ORB::OutputsArray.new; o.add_dwim(Labelish.new); o.add_dwim(Marked.new(:pending)); o.map(&:class)",
         "[Labelish, Marked]"},
        {"o = ORB::OutputsArray.new; r = o.add_dwim({}); r.equal?(o)", "true"},
        {"o = ORB::OutputsArray.new; o << {a: 1}; o.add_dwim(o); o.size", "2"},
    });
    // An object meeting none of the listed rules raises this TypeError, which names the class and
    // every rule.
    EXPECT_EQ(run("ORB::OutputsArray.new.add_dwim(Plain.new)"),
              "TypeError: ~Plain~ does not look like a rendering primitive.\n\n"
              "The object must adhere to AT LEAST ONE of the following be considered a primitive:\n"
              "- Object must respond to ~primitive_marker~ returning either ~:solid~, ~:label~, ~:sprite~, ~:line~, "
              "or ~:border~.\n"
              "- Object must respond to ~:x~, ~:y~, ~:w~, ~:h~, and ~:path~.\n"
              "- Object must respond to ~:x~, ~:y~, and ~:text~.\n"
              "- Object must implement ~draw_override~.\n");
    // A Plain object nested inside Arrays raises the same error, so only the start of the message
    // is compared.
    EXPECT_EQ(run("ORB::OutputsArray.new.add_dwim([{}, [Plain.new]])").substr(0, 22), "TypeError: ~Plain~ doe");
}

TEST_F(CoreExtTest, OutputsAddDwimRefusesSelfContainingArrays)
{
    // A cycle is refused whether the Array contains itself directly or through another Array.
    // Three hundred one wrappings around `[{}]` exceed the depth limit. `s` given twice yields its
    // two elements twice, so the size is 4.
    expect_cases({
        {"a = [Marked.new(:pending)]; a << a; ORB::OutputsArray.new.add_dwim(a)",
         "ArgumentError: ~add_dwim~ received an Array that contains itself."},
        {"a = [Marked.new(:pending)]; b = [Marked.new(:pending), a]; a << b; ORB::OutputsArray.new.add_dwim(a)",
         "ArgumentError: ~add_dwim~ received an Array that contains itself."},
        {"a = [{}]; (0..300).each { a = [Marked.new(:pending), a] }; ORB::OutputsArray.new.add_dwim(a)",
         "ArgumentError: ~add_dwim~ received Arrays nested too deeply."},
        // The same Array twice side by side is not a cycle.
        {"s = [{a: 1}, Marked.new(:pending)]; o = ORB::OutputsArray.new; o.add_dwim([s, s]); o.size", "4"},
    });
}

// Without the runtime library's class nothing is defined and nothing fails.
TEST(CoreExtBare, WithoutRuntimeClassesRegistrationSucceeds)
{
    // No Ruby source is loaded before registration, so the ORB classes and the split alias are
    // absent.
    mrb_state *mrb = mrb_open();
    ASSERT_NE(mrb, nullptr);
    ASSERT_TRUE(ffi_init(temp_root.c_str(), temp_root.c_str(), mrb, nullptr)) << SDL_GetError();
    // Registration does not create ORB or OutputsArray on its own.
    EXPECT_EQ(mruby_run(mrb, "Object.const_defined?(:ORB) && ORB.const_defined?(:OutputsArray)"), "false");
    // The Hash property table is registered without any of those classes.
    EXPECT_EQ(mruby_run(mrb, "{x: 1}.x1"), "1");
    // A separator longer than one byte falls back to the plain split.
    EXPECT_EQ(mruby_run(mrb, "String.split('a--b', '--')"), "[\"a\", \"b\"]");
    mrb_close(mrb);
}

}   // namespace
