// Primitive packers and script-value packers: Ruby values in, decoded scene
// records out (through scene_decode), with the runtime library not loaded;
// the few classes the dispatchers recognise are defined here in Ruby.

#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/packers.h"
#include "render/scene.h"
#include "stream/ruby_pack.h"
#include "stream/threadstream.h"

// Tests for the packers: each case evaluates a Ruby expression, passes the value to
// packers_draw_sprite, packers_draw_label or packers_draw_line, then decodes the stream and checks
// the fields of each primitive. The Ruby fixture defines one class or module for each dispatch
// path the tests reach: hash entities, AttrSprite objects read through instance variables,
// accessor objects, draw_override objects, arrays marked by primitive_marker, and classes with
// only some readers. The Packers fixture opens a fresh mruby state and a stream positioned inside
// one pass, so each helper covers one evaluate-pack-decode round. The last two tests read numbers
// and pack script values directly, with their own state.
static const char *const ruby_fixture = R"RUBY(
module AttrSprite; end
module ORB
  class OpenEntity
    def initialize(h); @hash = h; end
    def as_hash; @hash; end
  end
  class StrictEntity
    def initialize(h); h.each { |k, v| instance_variable_set("@#{k}", v) }; end
  end
end
NAMES = [:x, :y, :w, :h, :path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h,
         :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y,
         :source_x, :source_y, :source_w, :source_h, :blendmode_enum, :anchor_x, :anchor_y,
         :scale_quality_enum, :x2, :y2, :x3, :y3, :source_x2, :source_y2, :source_x3, :source_y3,
         :r2, :g2, :b2, :a2, :r3, :g3, :b3, :a3, :text, :font, :size_enum, :alignment_enum,
         :vertical_alignment_enum, :size_px]
class Obj
  attr_accessor(*NAMES)
  def initialize(h); h.each { |k, v| send("#{k}=", v) }; end
end
class ObjZ < Obj
  attr_accessor :z
end
class IvarSprite
  include AttrSprite
  def initialize(h); h.each { |k, v| instance_variable_set("@#{k}", v) }; end
end
class Override
  include AttrSprite
  def draw_override(ffi); $override_arg = ffi; end
end
class PlainOverride
  def draw_override(ffi); $override_arg = ffi; end
end
class Raiser < Obj
  def y; raise "no y"; end
end
class NilToS
  def to_s; nil; end
end
class FakeRuntime
  def draw_sprite(a); $array_arg = [:sprite, a]; end
  def draw_label(a); $array_arg = [:label, a]; end
  def draw_line(a); $array_arg = [:line, a]; end
end
class FakeDraw; end
module SpriteMarks
  def path; at(4); end
  def primitive_marker; :sprite; end
end
module LabelMarks
  def path; nil; end
  def primitive_marker; :label; end
end
class FewReaders
  attr_reader :x, :y, :w, :h, :path
  def initialize(x, y, w, h, path); @x = x; @y = y; @w = w; @h = h; @path = path; end
end
class LabelReaders
  attr_reader :x, :y, :text
  def initialize(text); @x = 4; @y = 5; @text = text; end
end
)RUBY";

// One decoded primitive with its strings copied.
struct prim {
    // Copied from the record so a test can branch on the kind before it reads the union in rec.
    Sint32 tag;
    // Keeps the numeric fields. Its string pointers refer to the decoded list that finish frees,
    // so the strings are copied into the members below instead.
    scene_record rec;
    std::string path, text, font;
    // Set only for labels. Absent means the decoded bytes pointer is null, which is different from
    // an empty string of length 0.
    bool text_absent, font_absent;
};

// Atlas callback that knows a single path. Any other path returns 0, so the packer keeps the path
// it had. For the known path the variant depends on thresholds: a scale of 180 gives the @175 file
// with percent 175, and a scale of 150 gives the original path with percent 100.
static int atlas_lookup(void *data, const char *path, Sint32 len, int scale_percent, scene_string *out,
                        Sint32 *out_percent)
{
    // Static, so out can point at them after the call returns.
    static const char *const v175 = "sprites/hero@175.png";
    static const char *const v200 = "sprites/hero@200.png";
    // Compared through the explicit length, so the bytes do not need a terminating null.
    if (std::string(path, len) != "sprites/hero.png") {
        return 0;
    }
    *out = scene_text(scale_percent >= 200 ? v200 : scale_percent >= 175 ? v175 : path);
    *out_percent = scale_percent >= 200 ? 200 : scale_percent >= 175 ? 175 : 100;
    // Nonzero tells the packer that out and out_percent were filled.
    return 1;
}

// Gives every test a fresh interpreter and stream. Per-test state such as env.report, env.atlas or
// env.scale_percent is reset by SetUp, so each test may change it freely.
class Packers : public ::testing::Test {
protected:
    mrb_state *mrb = nullptr;
    // Zero-initialised, so the report and atlas callbacks stay null unless a test sets them.
    packers_env env = {};

    // The stream library is initialised once for the suite and shut down in TearDownTestSuite,
    // around the per-test streams.
    static void SetUpTestSuite() { ASSERT_EQ(threadstream_init(), 1); }
    static void TearDownTestSuite() { threadstream_quit(); }

    // The fixture must be evaluated before the class and module lookups below, because those
    // classes exist only after the fixture runs.
    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        packers_init(mrb);
        eval(ruby_fixture);
        env.open_entity = mrb_class_get_under(mrb, mrb_module_get(mrb, "ORB"), "OpenEntity");
        env.strict_entity = mrb_class_get_under(mrb, mrb_module_get(mrb, "ORB"), "StrictEntity");
        env.attr_sprite = mrb_module_get(mrb, "AttrSprite");
        // Kept in globals so tests can compare what draw_override received against $draw using
        // equal?, and so the objects stay reachable from Ruby.
        env.draw = eval("$draw = FakeDraw.new");
        env.runtime = eval("$runtime = FakeRuntime.new");
        // These two values are the scale percent and scale quality that expect_default_sprite
        // checks for an untouched sprite.
        env.scale_percent = 100;
        env.scale_quality = 2;
        begin();
    }

    void TearDown() override
    {
        if (env.stream) {
            threadstream_free(env.stream);
        }
        mrb_close(mrb);
    }

    // Records a failure that names the code, then clears mrb->exc. A leftover exception would make
    // later packing write nothing, as NothingIsWrittenWithoutAStreamOrWithAPendingException shows.
    mrb_value eval(const char *code)
    {
        mrb_value v = mrb_load_string(mrb, code);
        EXPECT_EQ(mrb->exc, nullptr) << code;
        mrb->exc = nullptr;
        return v;
    }

    // Lets tests compare Ruby results as inspect text, such as "[:label, [4]]".
    std::string mruby_inspect(const char *code)
    {
        mrb_value s = mrb_inspect(mrb, eval(code));
        return std::string(RSTRING_PTR(s), RSTRING_LEN(s));
    }

    // A fresh stream opened at one pass block, as the outputs walker has it.
    void begin()
    {
        // begin is also called from finish, so the stream from the previous case is released here.
        if (env.stream) {
            threadstream_free(env.stream);
        }
        env.stream = threadstream_allocate();
        scene_passes ps = {1, 0};
        scene_pass pass = {0, 0, 0, 255, {nullptr, 0}, 1280, 720, 0, 0};
        // The frame header, the passes block and one pass record come first, so primitives packed
        // afterwards decode as members of that pass.
        ASSERT_TRUE(scene_write_frame_header(env.stream) && scene_write_passes(env.stream, &ps) &&
                    scene_write_pass(env.stream, &pass));
    }

    // Closes the pass, decodes the stream and answers its primitives; the
    // stream is opened again for the next case.
    std::vector<prim> finish()
    {
        // The pass must be closed before scene_decode can read the stream.
        EXPECT_EQ(scene_write_pass_end(env.stream), 1);
        scene_record_list list = {};
        EXPECT_EQ(scene_decode(env.stream, &list), 1);
        std::vector<prim> out;
        for (int i = 0; i < list.count; i++) {
            const scene_record &r = list.records[i];
            // Frame and pass records also appear in the list; only primitives are returned.
            if (r.kind != SCENE_RECORD_PRIMITIVE) {
                continue;
            }
            prim p = {};
            p.tag = r.tag;
            p.rec = r;
            // Only sprites, triangles and labels carry strings; lines are read from rec alone.
            if (r.tag == SCENE_TAG_SPRITE) {
                p.path.assign(r.sprite.path.bytes, r.sprite.path.length);
            } else if (r.tag == SCENE_TAG_TRIANGLE) {
                p.path.assign(r.triangle.path.bytes, r.triangle.path.length);
            } else if (r.tag == SCENE_TAG_LABEL) {
                p.text_absent = r.label.text.bytes == nullptr;
                p.font_absent = r.label.font.bytes == nullptr;
                if (!p.text_absent) {
                    p.text.assign(r.label.text.bytes, r.label.text.length);
                }
                if (!p.font_absent) {
                    p.font.assign(r.label.font.bytes, r.label.font.length);
                }
            }
            out.push_back(p);
        }
        // Freed only after every string has been copied out of the records.
        scene_record_list_free(&list);
        // Reopening here means the next case decodes only what it wrote itself.
        begin();
        return out;
    }

    // These helpers expect no exception after packing. A test that expects an exception to stay
    // pending calls packers_draw_sprite directly and clears mrb->exc itself.
    std::vector<prim> sprite(const char *code)
    {
        packers_draw_sprite(mrb, &env, eval(code));
        EXPECT_EQ(mrb->exc, nullptr) << code;
        return finish();
    }
    std::vector<prim> label(const char *code)
    {
        packers_draw_label(mrb, &env, eval(code));
        EXPECT_EQ(mrb->exc, nullptr) << code;
        return finish();
    }
    std::vector<prim> line(const char *code)
    {
        packers_draw_line(mrb, &env, eval(code));
        EXPECT_EQ(mrb->exc, nullptr) << code;
        return finish();
    }
};

// The values an untouched sprite should have: -1 for the tile and source sizes, 0.5 for the angle
// anchors, 255 for every colour channel and blend 1. Scale quality is a parameter because it comes
// from env, not from a constant.
static void expect_default_sprite(const scene_sprite &s, Sint32 scale_quality)
{
    EXPECT_EQ(s.angle, 0.0f);
    EXPECT_EQ(s.r, 255);
    EXPECT_EQ(s.g, 255);
    EXPECT_EQ(s.b, 255);
    EXPECT_EQ(s.a, 255);
    EXPECT_EQ(s.tile_x, 0.0f);
    EXPECT_EQ(s.tile_y, 0.0f);
    EXPECT_EQ(s.tile_w, -1.0f);
    EXPECT_EQ(s.tile_h, -1.0f);
    EXPECT_EQ(s.source_x, 0.0f);
    EXPECT_EQ(s.source_y, 0.0f);
    EXPECT_EQ(s.source_w, -1.0f);
    EXPECT_EQ(s.source_h, -1.0f);
    EXPECT_EQ(s.flip_horizontally, 0);
    EXPECT_EQ(s.flip_vertically, 0);
    EXPECT_EQ(s.angle_anchor_x, 0.5f);
    EXPECT_EQ(s.angle_anchor_y, 0.5f);
    EXPECT_EQ(s.blend, 1);
    EXPECT_EQ(s.scale_percent, 100);
    EXPECT_EQ(s.anchor_x, 0.0f);
    EXPECT_EQ(s.anchor_y, 0.0f);
    EXPECT_EQ(s.scale_quality, scale_quality);
}

// An empty hash entry and a nil value should give the same defaults, with the path "pixel".
TEST_F(Packers, SpriteHashDefaultsAndEveryField)
{
    auto p = sprite("{x: 1, y: 2, w: 3, h: 4}");
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p[0].tag, SCENE_TAG_SPRITE);
    EXPECT_EQ(p[0].path, "pixel");
    const scene_sprite &d = p[0].rec.sprite;
    EXPECT_EQ(d.x, 1.0f);
    EXPECT_EQ(d.y, 2.0f);
    EXPECT_EQ(d.w, 3.0f);
    EXPECT_EQ(d.h, 4.0f);
    expect_default_sprite(d, 2);

    // nil values count as absent, like missing keys.
    p = sprite("{x: nil, path: nil, a: nil, r: nil, tile_w: nil, blendmode_enum: nil, scale_quality_enum: nil}");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].path, "pixel");
    expect_default_sprite(p[0].rec.sprite, 2);

    // Sets every sprite key once, with mixed Integer and Float values, so a key mapped to the
    // wrong field would show up below.
    p = sprite("{x: 1.5, y: -2, w: 30, h: 40, path: 'sprites/a.png', angle: 45.5, a: 100, r: 10, g: 20, b: 30,"
               " tile_x: 1, tile_y: 2, tile_w: 3, tile_h: 4, flip_horizontally: 0, flip_vertically: false,"
               " angle_anchor_x: 0.25, angle_anchor_y: 0.75, source_x: 5, source_y: 6, source_w: 7, source_h: 8,"
               " blendmode_enum: 3, anchor_x: 0.5, anchor_y: 1, scale_quality_enum: 1}");
    ASSERT_EQ(p.size(), 1u);
    const scene_sprite &s = p[0].rec.sprite;
    EXPECT_EQ(p[0].path, "sprites/a.png");
    EXPECT_EQ(s.x, 1.5f);
    EXPECT_EQ(s.y, -2.0f);
    EXPECT_EQ(s.w, 30.0f);
    EXPECT_EQ(s.h, 40.0f);
    EXPECT_EQ(s.angle, 45.5f);
    EXPECT_EQ(s.a, 100);
    EXPECT_EQ(s.r, 10);
    EXPECT_EQ(s.g, 20);
    EXPECT_EQ(s.b, 30);
    EXPECT_EQ(s.tile_x, 1.0f);
    EXPECT_EQ(s.tile_y, 2.0f);
    EXPECT_EQ(s.tile_w, 3.0f);
    EXPECT_EQ(s.tile_h, 4.0f);
    EXPECT_EQ(s.flip_horizontally, 1);   // 0 is truthy in Ruby
    EXPECT_EQ(s.flip_vertically, 0);
    EXPECT_EQ(s.angle_anchor_x, 0.25f);
    EXPECT_EQ(s.angle_anchor_y, 0.75f);
    EXPECT_EQ(s.source_x, 5.0f);
    EXPECT_EQ(s.source_y, 6.0f);
    EXPECT_EQ(s.source_w, 7.0f);
    EXPECT_EQ(s.source_h, 8.0f);
    EXPECT_EQ(s.blend, 3);
    EXPECT_EQ(s.scale_percent, 100);
    EXPECT_EQ(s.anchor_x, 0.5f);
    EXPECT_EQ(s.anchor_y, 1.0f);
    EXPECT_EQ(s.scale_quality, 1);
}

// Alpha is truncated toward zero, and the primitive is skipped when the result is 0 or alpha is
// not a number. So 0.5 and -0.9 both become 0 and are skipped, 200.9 becomes 200 and is drawn, and
// -5 is drawn. nil, NaN and the infinities take the default 255, and out-of-range values saturate
// at the Sint32 limits.
TEST_F(Packers, SpriteAlphaSuppression)
{
    struct {
        const char *a;
        bool drawn;
        Sint32 alpha;
    } cases[] = {
        {"0", false, 0},        {"0.5", false, 0},   {"-0.9", false, 0},   {"'x'", false, 0},
        {":a", false, 0},       {"true", false, 0},  {"false", false, 0},  {"[]", false, 0},
        {"nil", true, 255},     {"128", true, 128},  {"200.9", true, 200}, {"-5", true, -5},
        {"0.0/0.0", true, 255}, {"1.0/0", true, 255}, {"-1.0/0", true, 255},
        {"1e20", true, SDL_MAX_SINT32}, {"-1e20", true, SDL_MIN_SINT32}, {"2**40", true, SDL_MAX_SINT32},
    };
    for (const auto &c : cases) {
        // The case text is spliced into a hash literal, so "0.0/0.0" reaches the packer as a NaN
        // Float.
        std::string code = std::string("{x: 1, y: 1, w: 1, h: 1, a: ") + c.a + "}";
        auto p = sprite(code.c_str());
        ASSERT_EQ(p.size(), c.drawn ? 1u : 0u) << c.a;
        if (c.drawn) {
            EXPECT_EQ(p[0].rec.sprite.a, c.alpha) << c.a;
        }
        // Triangles and labels follow the same rule.
        code = std::string("{x: 1, source_x3: 0, a: ") + c.a + "}";
        // source_x3 makes the same hash a triangle, as TriangleDetectionAndColourInheritance
        // shows.
        EXPECT_EQ(sprite(code.c_str()).size(), c.drawn ? 1u : 0u) << "triangle " << c.a;
        code = std::string("{x: 1, text: 'hi', a: ") + c.a + "}";
        EXPECT_EQ(label(code.c_str()).size(), c.drawn ? 1u : 0u) << "label " << c.a;
    }
}

// x is a float field and r is an int field whose default is 255. Floats keep fractions, and finite
// values beyond float range clamp to the largest float, so 1e300 becomes about 3.4e38. Ints
// truncate toward zero and saturate, so 2**31, one more than SDL_MAX_SINT32, clamps to it. NaN,
// the infinities and non-numbers give the default: 0 for x and 255 for r.
TEST_F(Packers, ScriptNumbersAreSanitised)
{
    struct {
        const char *value;
        float as_float;   // x
        Sint32 as_int;    // r (default 255)
    } cases[] = {
        {"7", 7.0f, 7},
        {"2.9", 2.9f, 2},
        {"-2.9", -2.9f, -2},
        {"0.0/0.0", 0.0f, 255},
        {"1.0/0", 0.0f, 255},
        {"-1.0/0", 0.0f, 255},
        {"1e20", 1e20f, SDL_MAX_SINT32},
        {"-1e20", -1e20f, SDL_MIN_SINT32},
        {"1e300", 3.4028234663852886e38f, SDL_MAX_SINT32},
        {"-1e300", -3.4028234663852886e38f, SDL_MIN_SINT32},
        {"2**40", 1099511627776.0f, SDL_MAX_SINT32},
        {"-(2**40)", -1099511627776.0f, SDL_MIN_SINT32},
        {"2**31", 2147483648.0f, SDL_MAX_SINT32},
        {"-(2**31)", -2147483648.0f, SDL_MIN_SINT32},
        {"'12'", 0.0f, 255},
        {":r", 0.0f, 255},
        {"true", 0.0f, 255},
        {"[1]", 0.0f, 255},
        {"{}", 0.0f, 255},
    };
    for (const auto &c : cases) {
        std::string code = std::string("{x: ") + c.value + ", r: " + c.value + "}";
        auto p = sprite(code.c_str());
        ASSERT_EQ(p.size(), 1u) << c.value;
        EXPECT_EQ(p[0].rec.sprite.x, c.as_float) << c.value;
        EXPECT_EQ(p[0].rec.sprite.r, c.as_int) << c.value;
    }
}

TEST_F(Packers, SpriteHashIgnoresStringKeysAndUnknownNames)
{
    // Only Symbol keys are read. 'x', 'path' and 'a' as Strings are ignored, so x stays 0, the
    // path stays "pixel" and the alpha of 0 does not hide the sprite; the unknown :speed and the
    // key 1 are skipped.
    auto p = sprite("{'x' => 5, 'path' => 'a.png', 'a' => 0, w: 3, speed: 9, 1 => 2}");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].rec.sprite.x, 0.0f);
    EXPECT_EQ(p[0].rec.sprite.w, 3.0f);
    EXPECT_EQ(p[0].path, "pixel");

    // A default proc is never asked for missing keys.
    p = sprite("h = Hash.new { |hh, k| raise 'asked' }; h[:x] = 4; h");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].rec.sprite.x, 4.0f);
}

TEST_F(Packers, SpritePaths)
{
    // A Symbol is written by its name, and any value that is neither a String nor a Symbol becomes
    // "pixel". An empty String is kept as "" rather than replaced.
    struct {
        const char *path;
        const char *written;
    } cases[] = {
        {"'sprites/a.png'", "sprites/a.png"}, {":square", "square"}, {"nil", "pixel"},
        {"42", "pixel"},                      {"''", ""},             {"['a']", "pixel"},
    };
    for (const auto &c : cases) {
        std::string code = std::string("{path: ") + c.path + "}";
        auto p = sprite(code.c_str());
        ASSERT_EQ(p.size(), 1u) << c.path;
        EXPECT_EQ(p[0].path, c.written) << c.path;
    }
}

TEST_F(Packers, TriangleDetectionAndColourInheritance)
{
    // For a hash, the key source_x3 decides that the value is a triangle, even when its value is
    // 0.
    auto p = sprite("{x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6, source_x3: 0}");
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p[0].tag, SCENE_TAG_TRIANGLE);
    const scene_triangle &t = p[0].rec.triangle;
    EXPECT_EQ(t.x, 1.0f);
    EXPECT_EQ(t.y, 2.0f);
    EXPECT_EQ(t.x2, 3.0f);
    EXPECT_EQ(t.y2, 4.0f);
    EXPECT_EQ(t.x3, 5.0f);
    EXPECT_EQ(t.y3, 6.0f);
    EXPECT_EQ(p[0].path, "pixel");
    EXPECT_EQ(t.blend, 1);
    EXPECT_EQ(t.scale_percent, 100);
    // Without any colour keys, all three vertices take 255 on every channel.
    const Sint32 all[] = {t.r, t.g, t.b, t.a, t.r2, t.g2, t.b2, t.a2, t.r3, t.g3, t.b3, t.a3};
    for (Sint32 c : all) {
        EXPECT_EQ(c, 255);
    }

    // Without source_x3 the same hash is a zero-size sprite.
    p = sprite("{x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6}");
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p[0].tag, SCENE_TAG_SPRITE);
    EXPECT_EQ(p[0].rec.sprite.w, 0.0f);
    EXPECT_EQ(p[0].rec.sprite.h, 0.0f);

    // Each channel of vertex 2 defaults to vertex 1's value, and each channel of vertex 3 defaults
    // to vertex 2's value. Traced: g is 20, so g2 is 20, while g3 is given as 60; r2 is 50, so r3
    // is 50; b2 is the invalid 'x', so it becomes b's 30, and b3 follows it to 30.
    p = sprite("{source_x3: 9, path: 'tri.png', r: 10, g: 20, b: 30, a: 40, r2: 50, b2: 'x', g3: 60, a3: 70,"
               " source_x: 1, source_y: 2, source_x2: 3, source_y2: 4, source_y3: 6, blendmode_enum: 2}");
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p[0].tag, SCENE_TAG_TRIANGLE);
    const scene_triangle &c = p[0].rec.triangle;
    EXPECT_EQ(p[0].path, "tri.png");
    EXPECT_EQ(c.r, 10);
    EXPECT_EQ(c.g, 20);
    EXPECT_EQ(c.b, 30);
    EXPECT_EQ(c.a, 40);
    EXPECT_EQ(c.r2, 50);
    EXPECT_EQ(c.g2, 20);
    EXPECT_EQ(c.b2, 30);   // not a number: the inherited default
    EXPECT_EQ(c.a2, 40);
    EXPECT_EQ(c.r3, 50);   // from the inherited r2
    EXPECT_EQ(c.g3, 60);
    EXPECT_EQ(c.b3, 30);
    EXPECT_EQ(c.a3, 70);
    EXPECT_EQ(c.source_x, 1.0f);
    EXPECT_EQ(c.source_y, 2.0f);
    EXPECT_EQ(c.source_x2, 3.0f);
    EXPECT_EQ(c.source_y2, 4.0f);
    EXPECT_EQ(c.source_x3, 9.0f);
    EXPECT_EQ(c.source_y3, 6.0f);
    EXPECT_EQ(c.blend, 2);
}

// Packing makes no script objects for the primitives games push every
// tick: Hash sprites and labels whose text is a String, a Symbol or an
// Integer, marked sprite Arrays and attribute objects.
TEST_F(Packers, PackingMakesNoScriptObjects)
{
    const mrb_value items = eval("[{x: 1, y: 2, text: 'changing'}, {x: 1, text: :sym}, {x: 1, text: 2**20},"
                                 " {x: 1, y: 2, w: 3, h: 4, path: 'a.png', r: 2.5},"
                                 " [1, 2, 3, 4, 'a.png'].extend(SpriteMarks), IvarSprite.new(w: 1, h: 1),"
                                 " {x: 1, text: 0.1 + 0.2}]");
    // The items array is built before the baseline, so only the packing calls could change the
    // live count.
    const mrb_value *v = RARRAY_PTR(items);
    // A full collection first settles the count, so any allocation made during the loop would show
    // as a difference.
    mrb_full_gc(mrb);
    const size_t live = mrb->gc.live;
    // Seven primitives per round for 100 rounds, all in one stream, gives the 700 records that
    // finish should decode.
    for (int round = 0; round < 100; round++) {
        packers_draw_label(mrb, &env, v[0]);
        packers_draw_label(mrb, &env, v[1]);
        packers_draw_label(mrb, &env, v[2]);
        packers_draw_sprite(mrb, &env, v[3]);
        packers_draw_sprite(mrb, &env, v[4]);
        packers_draw_sprite(mrb, &env, v[5]);
        packers_draw_label(mrb, &env, v[6]);
    }
    EXPECT_EQ(mrb->gc.live, live);
    EXPECT_EQ(finish().size(), 700u);
}

TEST_F(Packers, LabelDefaultsFieldsAndTextConversion)
{
    // A label's defaults differ from a sprite's: black colour, vertical alignment 2, size_px -1,
    // and no font.
    auto p = label("{x: 10, y: 20, text: 'hello'}");
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p[0].tag, SCENE_TAG_LABEL);
    const scene_label &d = p[0].rec.label;
    EXPECT_EQ(p[0].text, "hello");
    EXPECT_TRUE(p[0].font_absent);
    EXPECT_EQ(d.x, 10.0f);
    EXPECT_EQ(d.y, 20.0f);
    EXPECT_EQ(d.size_enum, 0.0f);
    EXPECT_EQ(d.alignment, 0);
    EXPECT_EQ(d.r, 0);
    EXPECT_EQ(d.g, 0);
    EXPECT_EQ(d.b, 0);
    EXPECT_EQ(d.a, 255);
    EXPECT_EQ(d.vertical_alignment, 2);
    EXPECT_EQ(d.blend, 1);
    EXPECT_EQ(d.size_px, -1.0f);
    EXPECT_EQ(d.anchor_x_given, 0);
    EXPECT_EQ(d.anchor_y_given, 0);

    // Every label key is given, so each field can be matched with its own value; size_enum keeps
    // its fraction as a float.
    p = label("{text: 't', font: 'fonts/a.ttf', size_enum: 2.5, alignment_enum: 1, r: 1, g: 2, b: 3, a: 4,"
              " vertical_alignment_enum: 0, blendmode_enum: 2, size_px: 30, anchor_x: 0.5, anchor_y: 0}");
    ASSERT_EQ(p.size(), 1u);
    const scene_label &l = p[0].rec.label;
    EXPECT_EQ(p[0].font, "fonts/a.ttf");
    EXPECT_EQ(l.size_enum, 2.5f);
    EXPECT_EQ(l.alignment, 1);
    EXPECT_EQ(l.r, 1);
    EXPECT_EQ(l.g, 2);
    EXPECT_EQ(l.b, 3);
    EXPECT_EQ(l.a, 4);
    EXPECT_EQ(l.vertical_alignment, 0);
    EXPECT_EQ(l.blend, 2);
    EXPECT_EQ(l.size_px, 30.0f);
    EXPECT_EQ(l.anchor_x_given, 1);
    EXPECT_EQ(l.anchor_x, 0.5f);
    EXPECT_EQ(l.anchor_y_given, 1);   // 0 is given
    EXPECT_EQ(l.anchor_y, 0.0f);

    // Text conversion: Integers print in decimal, a Symbol by its name, and an Array as "[1, 2]".
    // nil, and an object whose to_s returns nil, leave the text absent rather than empty.
    struct {
        const char *text;
        const char *written;   // none: the absent string
    } cases[] = {
        {"42", "42"},     {"-7", "-7"},     {"2**40", "1099511627776"}, {"1.5", "1.5"},
        {":sym", "sym"},  {"''", ""},       {"nil", nullptr},           {"NilToS.new", nullptr},
        {"[1, 2]", "[1, 2]"},
    };
    for (const auto &c : cases) {
        std::string code = std::string("{text: ") + c.text + "}";
        p = label(code.c_str());
        ASSERT_EQ(p.size(), 1u) << c.text;
        if (c.written) {
            EXPECT_FALSE(p[0].text_absent) << c.text;
            EXPECT_EQ(p[0].text, c.written) << c.text;
        } else {
            EXPECT_TRUE(p[0].text_absent) << c.text;
        }
    }

    // A Float prints as its to_s, whatever its size, sign or kind.
    const char *floats[] = {"0.1 + 0.2", "100.0", "-0.0", "1.0e20", "1.0e15", "99999999999999.9", "0.0001",
                            "0.00001", "2.0 / 3", "-1.5e-300", "1.0 / 0", "-1.0 / 0", "0.0 / 0", "5e-324"};
    for (const char *f : floats) {
        // The expected text comes from Ruby's own Float#to_s for the same expression, so the label
        // must match it exactly, including "Infinity" and "NaN" forms.
        const mrb_value expected = eval((std::string("(") + f + ").to_s").c_str());
        p = label((std::string("{text: ") + f + "}").c_str());
        ASSERT_EQ(p.size(), 1u) << f;
        EXPECT_EQ(p[0].text, std::string(RSTRING_PTR(expected), RSTRING_LEN(expected))) << f;
    }
}

TEST_F(Packers, LineEndFromSizeAndAlwaysWritten)
{
    // The end point comes from x2 and y2 when y2 is given, with a missing or nil x2 read as 0, so
    // {x2: nil, y2: 2} ends at (0, 2). Otherwise it is x + w and y + h, where a lone x2 is
    // ignored: 10 + 5 = 15 and 10 + 2 = 12. With neither, the end point is the start point.
    struct {
        const char *hash;
        float x2, y2;
    } cases[] = {
        {"{x: 10, y: 10, w: 5, h: 0}", 15.0f, 10.0f},
        {"{x: 10, y: 10, x2: 99, w: 5, h: 2}", 15.0f, 12.0f},   // x2 without y2 is ignored
        {"{x: 10, y: 10}", 10.0f, 10.0f},
        {"{x: 10, y: 10, x2: 1, y2: 2, w: 5, h: 5}", 1.0f, 2.0f},
        {"{x: 10, y: 10, x2: nil, y2: 2}", 0.0f, 2.0f},
    };
    for (const auto &c : cases) {
        auto p = line(c.hash);
        ASSERT_EQ(p.size(), 1u) << c.hash;
        ASSERT_EQ(p[0].tag, SCENE_TAG_LINE);
        EXPECT_EQ(p[0].rec.line.x, 10.0f) << c.hash;
        EXPECT_EQ(p[0].rec.line.x2, c.x2) << c.hash;
        EXPECT_EQ(p[0].rec.line.y2, c.y2) << c.hash;
        EXPECT_EQ(p[0].rec.line.r, 0);
        EXPECT_EQ(p[0].rec.line.a, 255);
        EXPECT_EQ(p[0].rec.line.blend, 1);
    }
    // Unlike sprites and labels, a line with alpha 0 is still written, and blendmode 0 is kept
    // rather than replaced by 1.
    auto p = line("{a: 0, r: 1, g: 2, b: 3, blendmode_enum: 0}");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].rec.line.a, 0);
    EXPECT_EQ(p[0].rec.line.r, 1);
    EXPECT_EQ(p[0].rec.line.blend, 0);
    // Accessor objects use the same size rule: 1 + 3 = 4 and 2 + 4 = 6.
    p = line("Obj.new(x: 1, y: 2, w: 3, h: 4, r: 9)");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].rec.line.x2, 4.0f);
    EXPECT_EQ(p[0].rec.line.y2, 6.0f);
    EXPECT_EQ(p[0].rec.line.r, 9);
}

TEST_F(Packers, AttributeObjects)
{
    // Through an accessor, a Symbol flag counts as true, and the missing tile_w keeps its -1
    // default.
    auto p = sprite("Obj.new(x: 1, y: 2, w: 3, h: 4, path: 'o.png', r: 7, flip_vertically: :yes)");
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p[0].tag, SCENE_TAG_SPRITE);
    EXPECT_EQ(p[0].path, "o.png");
    EXPECT_EQ(p[0].rec.sprite.x, 1.0f);
    EXPECT_EQ(p[0].rec.sprite.h, 4.0f);
    EXPECT_EQ(p[0].rec.sprite.r, 7);
    EXPECT_EQ(p[0].rec.sprite.flip_vertically, 1);
    EXPECT_EQ(p[0].rec.sprite.tile_w, -1.0f);

    // w and h both nil: a triangle, whatever source_x3 says.
    p = sprite("Obj.new(x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6, r: 10)");
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p[0].tag, SCENE_TAG_TRIANGLE);
    EXPECT_EQ(p[0].rec.triangle.y3, 6.0f);
    EXPECT_EQ(p[0].rec.triangle.r3, 10);

    // A zero alpha hides accessor objects as well.
    EXPECT_EQ(sprite("Obj.new(w: 1, a: 0)").size(), 0u);

    // Labels call z only where it exists.
    p = label("Obj.new(x: 5, text: 'abc')");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].text, "abc");
    EXPECT_EQ(p[0].rec.label.x, 5.0f);
    // ObjZ adds a z reader; the Integer text 99 is converted just as it is for hashes.
    p = label("ObjZ.new(x: 5, z: 3, text: 99)");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].text, "99");

    // A raising attribute writes nothing and leaves the exception pending.
    packers_draw_sprite(mrb, &env, eval("Raiser.new(x: 1, w: 1)"));
    EXPECT_NE(mrb->exc, nullptr);
    // Cleared so finish and later helpers do not see the exception; finish then confirms that
    // nothing reached the stream.
    mrb->exc = nullptr;
    EXPECT_EQ(finish().size(), 0u);
}

TEST_F(Packers, InstanceVariableObjectsAndEntities)
{
    // IvarSprite includes AttrSprite, so its fields come from instance variables; b is given and g
    // keeps 255.
    auto p = sprite("IvarSprite.new(x: 3, y: 4, w: 5, h: 6, path: :hero, b: 9, anchor_x: 0.5)");
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p[0].tag, SCENE_TAG_SPRITE);
    EXPECT_EQ(p[0].path, "hero");
    EXPECT_EQ(p[0].rec.sprite.x, 3.0f);
    EXPECT_EQ(p[0].rec.sprite.h, 6.0f);
    EXPECT_EQ(p[0].rec.sprite.b, 9);
    EXPECT_EQ(p[0].rec.sprite.g, 255);
    EXPECT_EQ(p[0].rec.sprite.anchor_x, 0.5f);

    // No methods are called: the ivar object has no readers at all.
    p = sprite("ORB::StrictEntity.new(x: 1, y: 2, x2: 3, source_x3: 4, r: 8)");
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p[0].tag, SCENE_TAG_TRIANGLE);
    EXPECT_EQ(p[0].rec.triangle.x2, 3.0f);
    EXPECT_EQ(p[0].rec.triangle.source_x3, 4.0f);
    // The triangle's vertex 2 inherits from vertex 1 here too: r2 takes r's 8, while g2 takes the
    // default g of 255.
    EXPECT_EQ(p[0].rec.triangle.g2, 255);
    EXPECT_EQ(p[0].rec.triangle.r2, 8);

    EXPECT_EQ(sprite("IvarSprite.new(a: 0)").size(), 0u);

    // An OpenEntity is packed from the hash it holds; one that holds nil draws nothing.
    p = sprite("ORB::OpenEntity.new({x: 11, path: 'e.png'})");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].rec.sprite.x, 11.0f);
    EXPECT_EQ(p[0].path, "e.png");
    EXPECT_EQ(sprite("ORB::OpenEntity.new(nil)").size(), 0u);

    p = label("ORB::OpenEntity.new({x: 12, text: 'ent'})");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].text, "ent");
    // Lines read an entity's hash as well: the end point is 1 + 2 = 3.
    p = line("ORB::OpenEntity.new({x: 1, y: 1, w: 2, h: 2})");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].rec.line.x2, 3.0f);
}

// An object with draw_override gets env.draw and writes nothing, whether or not it includes
// AttrSprite. An unmarked Array goes to the runtime's draw method for its kind, and nil draws
// nothing.
TEST_F(Packers, DrawOverrideAndArraysGoToTheScript)
{
    const char *overrides[] = {"Override.new", "PlainOverride.new"};
    for (const char *o : overrides) {
        eval("$override_arg = nil");
        EXPECT_EQ(sprite(o).size(), 0u) << o;
        // equal? checks identity, so the override must have received the $draw object itself, not
        // a copy.
        EXPECT_EQ(mruby_inspect("$override_arg.equal?($draw)"), "true") << o;
        eval("$override_arg = nil");
        EXPECT_EQ(label(o).size(), 0u) << o;
        EXPECT_EQ(mruby_inspect("$override_arg.equal?($draw)"), "true") << o;
        eval("$override_arg = nil");
        EXPECT_EQ(line(o).size(), 0u) << o;
        EXPECT_EQ(mruby_inspect("$override_arg.equal?($draw)"), "true") << o;
    }
    EXPECT_EQ(sprite("[1, 2, 3]").size(), 0u);
    EXPECT_EQ(mruby_inspect("$array_arg"), "[:sprite, [1, 2, 3]]");
    EXPECT_EQ(label("[4]").size(), 0u);
    EXPECT_EQ(mruby_inspect("$array_arg"), "[:label, [4]]");
    EXPECT_EQ(line("[5]").size(), 0u);
    EXPECT_EQ(mruby_inspect("$array_arg"), "[:line, [5]]");
    EXPECT_EQ(sprite("nil").size(), 0u);
}

// The outputs walker's checked packing: the first field with the wrong
// type, or a size or text that is missing, is reported and nothing is
// written; objects answer only the readers they have.
static std::vector<std::string> reports;

static void record_report(mrb_state *, const packers_env *, const char *kind, const char *field, const char *expected,
                          mrb_value value)
{
    // Formats a report as kind, field and expected type, and adds " nil" when the value was nil,
    // for example "sprite w (a number) nil".
    reports.push_back(std::string(kind) + " " + field + " (" + expected + ")" + (mrb_nil_p(value) ? " nil" : ""));
}

// An Array marked as a sprite is read by position without the script,
// when its path is a String or nil; any other goes to the runtime's
// draw_sprite, which converts the path with to_s.
TEST_F(Packers, MarkedSpriteArraysArePackedByPosition)
{
    eval("$array_arg = nil");
    // The marked Array is read by position: x, y, w and h, then the path at index 4.
    auto p = sprite("[1, 2, 3, 4, 'a.png'].extend(SpriteMarks)");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].path, "a.png");
    EXPECT_EQ(p[0].rec.sprite.x, 1.0f);
    EXPECT_EQ(p[0].rec.sprite.h, 4.0f);
    expect_default_sprite(p[0].rec.sprite, 2);

    // Every position, and the 26th and later ignored as the runtime does.
    p = sprite("(1..30).map { |i| i * 2 }.tap { |a| a[4] = 'p' }.extend(SpriteMarks)");
    ASSERT_EQ(p.size(), 1u);
    const scene_sprite &s = p[0].rec.sprite;
    EXPECT_EQ(s.angle, 12.0f);
    EXPECT_EQ(s.a, 14);
    EXPECT_EQ(s.b, 20);
    EXPECT_EQ(s.tile_h, 28.0f);
    EXPECT_EQ(s.flip_vertically, 1);
    EXPECT_EQ(s.source_h, 44.0f);
    EXPECT_EQ(s.blend, 46);
    EXPECT_EQ(s.anchor_y, 50.0f);
    EXPECT_EQ(s.scale_quality, 2);

    // A four-element marked Array has no path at index 4, so it falls back to "pixel" without
    // calling the runtime.
    p = sprite("[5, 6, 7, 8].extend(SpriteMarks)");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].path, "pixel");
    EXPECT_EQ(mruby_inspect("$array_arg"), "nil");

    // A Symbol path, a numeric path, a label marker and a missing marker each send the Array to
    // the runtime's draw_sprite.
    const char *scripted[] = {"[1, 2, 3, 4, :sym].extend(SpriteMarks)", "[1, 2, 3, 4, 5].extend(SpriteMarks)",
                              "[1, 2, 3, 4].extend(LabelMarks)", "[1, 2, 3, 4, 'a.png']"};
    for (const char *code : scripted) {
        eval("$array_arg = nil");
        EXPECT_EQ(sprite(code).size(), 0u) << code;
        EXPECT_EQ(mruby_inspect("$array_arg.first"), ":sprite") << code;
    }

    // With a report callback, a non-number at index 1 is reported under the field name y, and
    // nothing is written.
    env.report = record_report;
    reports.clear();
    EXPECT_EQ(sprite("[1, 'y', 3, 4, 'a.png'].extend(SpriteMarks)").size(), 0u);
    EXPECT_EQ(reports, std::vector<std::string>{"sprite y (a number)"});
}

// A constant marker is read from the method itself; a marker of the
// Array's own, or one redefined in script, is called.
TEST_F(Packers, ConstantMarkersAreReadAndRedefinedOnesCalled)
{
    eval("module ConstSprite; def path; at(4); end; end; module ConstLabel; def path; nil; end; end");
    // Defines primitive_marker on each module to answer the given symbol; the next two checks show
    // that it returns that symbol and refuses arguments.
    ruby_define_constant_marker(mrb, mrb_module_get(mrb, "ConstSprite"), mrb_intern_lit(mrb, "sprite"));
    ruby_define_constant_marker(mrb, mrb_module_get(mrb, "ConstLabel"), mrb_intern_lit(mrb, "label"));
    EXPECT_EQ(mruby_inspect("[1, 2, 3, 4, 'a.png'].extend(ConstSprite).primitive_marker"), ":sprite");
    EXPECT_EQ(mruby_inspect("begin; [].extend(ConstLabel).primitive_marker(1); rescue ArgumentError; :refused; end"),
              ":refused");
    EXPECT_EQ(sprite("[1, 2, 3, 4, 'a.png'].extend(ConstSprite)").size(), 1u);
    // A label marker, and a marker redefined on the Array itself, both go to the runtime. An Array
    // that keeps the constant marker is packed directly.
    struct {
        const char *code;
        size_t packed;   // 0: handed to the runtime's draw_sprite
    } cases[] = {
        {"[1, 2, 3, 4].extend(ConstLabel)", 0},
        {"[1, 2, 3, 4, 'a.png'].extend(ConstSprite).tap { |a| def a.primitive_marker; :solid; end }", 0},
        {"[1, 2, 3, 4, 'a.png'].extend(ConstSprite)", 1},
    };
    for (int round = 0; round < 2; round++) {
        // In round 1, the ConstSprite marker is redefined in script, so every case, including the
        // third, must now go through the runtime.
        if (round == 1)
            eval("module ConstSprite; def primitive_marker; :label; end; end");
        for (const auto &c : cases) {
            eval("$array_arg = nil");
            const size_t expected = round == 1 ? 0 : c.packed;
            EXPECT_EQ(sprite(c.code).size(), expected) << c.code << " round " << round;
            // $array_arg stays nil exactly when the Array was packed without the runtime.
            EXPECT_EQ(mruby_inspect("$array_arg.nil?"), expected ? "true" : "false") << c.code << " round " << round;
        }
    }
}

// What a class is and whether it draws itself is remembered per class, and
// asked again once any class changes.
TEST_F(Packers, ClassAnswersFollowChanges)
{
    // Instance variables that are not fields (dx, text), and x2 when there is no triangle, do not
    // affect the sprite.
    eval("$late = IvarSprite.new(w: 1, h: 1, x: 2, dx: 5, x2: 9, text: 'unused')");
    auto p = sprite("$late");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].rec.sprite.x, 2.0f);
    // Adding draw_override after the class has been packed must change the next result, so an
    // answer remembered for the class cannot be reused once the class changes.
    eval("class IvarSprite; def draw_override(ffi); $override_arg = ffi; end; end");
    eval("$override_arg = nil");
    EXPECT_EQ(sprite("$late").size(), 0u);
    EXPECT_EQ(mruby_inspect("$override_arg.equal?($draw)"), "true");
    // Removing the method sends the same object back to direct packing.
    eval("class IvarSprite; remove_method :draw_override; end");
    EXPECT_EQ(sprite("$late").size(), 1u);

    // A class that becomes an entity is read as one from then on.
    eval("class Obj; end; $obj = Obj.new(x: 7, w: 1, h: 1)");
    EXPECT_EQ(sprite("$obj")[0].rec.sprite.x, 7.0f);
    // Once Obj includes AttrSprite, x is read from the instance variable @x (8), not from the
    // singleton reader, which returns 9.
    eval("class Obj; include AttrSprite; end; $obj.instance_variable_set(:@x, 8); def $obj.x; 9; end");
    EXPECT_EQ(sprite("$obj")[0].rec.sprite.x, 8.0f);
}

TEST_F(Packers, AtlasVariantsByScalePercent)
{
    // The scale percent chooses the variant for sprites and triangles alike, as atlas_lookup's
    // thresholds dictate.
    env.atlas = atlas_lookup;
    struct {
        int percent;
        const char *path;
        Sint32 variant;
    } cases[] = {{100, "sprites/hero.png", 100}, {175, "sprites/hero@175.png", 175}, {200, "sprites/hero@200.png", 200}};
    for (const auto &c : cases) {
        env.scale_percent = c.percent;
        auto p = sprite("{path: 'sprites/hero.png'}");
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].path, c.path);
        EXPECT_EQ(p[0].rec.sprite.scale_percent, c.variant);
        p = sprite("{path: 'sprites/hero.png', source_x3: 1}");
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].path, c.path);
        EXPECT_EQ(p[0].rec.triangle.scale_percent, c.variant);
    }
    // A path unknown to the atlas is kept as it is, with scale_percent 100 even though env asks
    // for 200.
    env.scale_percent = 200;
    auto p = sprite("{path: 'sprites/other.png'}");
    EXPECT_EQ(p[0].path, "sprites/other.png");
    EXPECT_EQ(p[0].rec.sprite.scale_percent, 100);
    p = sprite("{path: :'sprites/hero.png'}");   // only String paths are looked up
    EXPECT_EQ(p[0].path, "sprites/hero.png");
    EXPECT_EQ(p[0].rec.sprite.scale_percent, 100);
}

TEST_F(Packers, NothingIsWrittenWithoutAStreamOrWithAPendingException)
{
    // The stream is detached while packing, then restored, so finish can show that nothing was
    // written.
    threadstream *s = env.stream;
    env.stream = nullptr;
    packers_draw_sprite(mrb, &env, eval("{x: 1}"));
    packers_draw_label(mrb, &env, eval("{x: 1}"));
    packers_draw_line(mrb, &env, eval("{x: 1}"));
    env.stream = s;
    EXPECT_EQ(finish().size(), 0u);

    mrb_value h = eval("{x: 1}");
    // Sets a pending exception by hand on an already evaluated hash; packing must write nothing
    // while it stays set.
    mrb->exc = mrb_obj_ptr(eval("RuntimeError.new('pending')"));
    packers_draw_sprite(mrb, &env, h);
    mrb->exc = nullptr;
    EXPECT_EQ(finish().size(), 0u);
}

TEST_F(Packers, CheckedPrimitivesAreReportedAndSkipped)
{
    env.report = record_report;
    enum { SPRITE, LABEL, LINE };
    // The report field is null when the primitive should be written. Only the first bad field is
    // reported: {w: 1, h: 1, a: 0, r: 'x'} is reported even though alpha 0 would hide it, so types
    // are checked before visibility. A line's h is checked even when x2 and y2 decide the end
    // point. NaN, -0.0, huge values and a non-boolean flag are all accepted.
    struct {
        int kind;
        const char *code;
        const char *report;   // none: written
    } cases[] = {
        {SPRITE, "{x: 1, y: 1, w: 2, h: 2, path: :p, flip_horizontally: 'yes'}", nullptr},
        {SPRITE, "{x: 'abc', w: 2, h: 2}", "sprite x (a number)"},
        {SPRITE, "{x: 1, y: 1, h: 2, path: 'a.png'}", "sprite w (a number) nil"},
        {SPRITE, "{w: 1, h: nil}", "sprite h (a number) nil"},
        {SPRITE, "{w: 1, h: 1, path: 5}", "sprite path (a String or Symbol)"},
        {SPRITE, "{w: 1, h: 1, a: 'x'}", "sprite a (a number)"},
        {SPRITE, "{w: 1, h: 1, angle: [1]}", "sprite angle (a number)"},
        {SPRITE, "{w: 1, h: 1, x: -0.0, y: 1e300, angle: Float::NAN, r: 2**40, tile_x: 1.5, a: 0.0 / 0}", nullptr},
        {SPRITE, "{w: 1, h: 1, r: :red}", "sprite r (a number)"},
        {SPRITE, "{w: 1, h: 1, g: false}", "sprite g (a number)"},
        {SPRITE, "{w: 1, h: 1, scale_quality_enum: '2'}", "sprite scale_quality_enum (a number)"},
        {SPRITE, "{w: 1, h: 1, a: 0, r: 'x'}", "sprite r (a number)"},
        {SPRITE, "{source_x3: 1, x2: :a}", "triangle x2 (a number)"},
        {SPRITE, "{source_x3: 1, a3: 'z'}", "triangle a3 (a number)"},
        {SPRITE, "Obj.new(x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6)", nullptr},
        {SPRITE, "FewReaders.new(1, 2, 3, 4, 'a.png')", nullptr},
        {SPRITE, "FewReaders.new(1, 2, nil, 4, 'a.png')", "sprite w (a number) nil"},
        {SPRITE, "FewReaders.new(1, 2, nil, nil, 'a.png')", "sprite w (a number) nil"},
        {SPRITE, "FewReaders.new('1', 2, 3, 4, 'a.png')", "sprite x (a number)"},
        {LABEL, "{x: 1, y: 1, text: 'ok', font: :f}", nullptr},
        {LABEL, "{x: 1, y: 1, text: nil}", "label text (a String) nil"},
        {LABEL, "{x: 1, y: 1}", "label text (a String) nil"},
        {LABEL, "{text: 'a', size_px: '30'}", "label size_px (a number)"},
        {LABEL, "{text: 'a', font: 3}", "label font (a String or Symbol)"},
        {LABEL, "LabelReaders.new('hi')", nullptr},
        {LABEL, "LabelReaders.new(nil)", "label text (a String) nil"},
        {LINE, "{x: 1, y: 1, x2: 5, y2: 5}", nullptr},
        {LINE, "{x: 1, y2: 'b'}", "line y2 (a number)"},
        {LINE, "{x: 1, y: 1, w: true}", "line w (a number)"},
        {LINE, "{x: 1, y: 1, x2: 3, y2: 4, h: 'unused'}", "line h (a number)"},
        {LINE, "{x: 1, y: 1, w: 3, x2: []}", "line x2 (a number)"},
    };
    for (const auto &c : cases) {
        reports.clear();
        // The kind picks which packer runs. Each helper calls finish, so reports and records
        // belong to this case only.
        auto p = c.kind == SPRITE ? sprite(c.code) : c.kind == LABEL ? label(c.code) : line(c.code);
        if (c.report) {
            EXPECT_EQ(p.size(), 0u) << c.code;
            EXPECT_EQ(reports, std::vector<std::string>{c.report}) << c.code;
        } else {
            EXPECT_EQ(p.size(), 1u) << c.code;
            EXPECT_TRUE(reports.empty()) << c.code << ": " << (reports.empty() ? "" : reports[0]);
        }
    }
    // A valid primitive that is invisible is neither written nor reported.
    reports.clear();
    EXPECT_EQ(sprite("{w: 1, h: 1, a: 0.5}").size(), 0u);
    EXPECT_EQ(label("{text: 'a', a: 0}").size(), 0u);
    EXPECT_TRUE(reports.empty());
    // Missing optional readers take their defaults.
    auto p = sprite("FewReaders.new(1, 2, 3, 4, 'a.png')");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].path, "a.png");
    expect_default_sprite(p[0].rec.sprite, 2);
    // An Integer text passes the check after conversion; the colour and alignment that
    // LabelReaders lacks keep their defaults.
    p = label("LabelReaders.new(42)");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].text, "42");
    EXPECT_EQ(p[0].rec.label.a, 255);
    EXPECT_EQ(p[0].rec.label.vertical_alignment, 2);
}

// Number reads through every representation: fixnums, boxed Integers,
// inline Floats (common magnitudes), heap Floats (-0.0, NaN, infinities,
// tiny and huge values), and values that are not numbers.
TEST(RubyPack, NumberReads)
{
    // Uses a bare interpreter with no fixture, because only value reads are tested.
    mrb_state *mrb = mrb_open();
    struct {
        const char *code;
        float as_float;
        Sint32 as_int;
        int wrong;
    } cases[] = {
        {"7", 7.0f, 7, 0},
        {"-3", -3.0f, -3, 0},
        {"2**40", 1099511627776.0f, SDL_MAX_SINT32, 0},
        {"-(2**62)", -4611686018427387904.0f, SDL_MIN_SINT32, 0},
        {"2.75", 2.75f, 2, 0},
        {"-2.75", -2.75f, -2, 0},
        {"0.0", 0.0f, 0, 0},
        {"-0.0", -0.0f, 0, 0},
        {"1e-300", 0.0f, 0, 0},
        {"3e9", 3e9f, SDL_MAX_SINT32, 0},
        {"-3e9", -3e9f, SDL_MIN_SINT32, 0},
        {"1e60", 3.4028234663852886e38f, SDL_MAX_SINT32, 0},
        {"-1e300", -3.4028234663852886e38f, SDL_MIN_SINT32, 0},
        {"Float::NAN", 9.0f, 9, 0},
        {"Float::INFINITY", 9.0f, 9, 0},
        {"nil", 9.0f, 9, 0},
        {"false", 9.0f, 9, 1},
        {"true", 9.0f, 9, 1},
        {":x", 9.0f, 9, 1},
        {"'1'", 9.0f, 9, 1},
        {"[1]", 9.0f, 9, 1},
    };
    // Each value is read as a float and as an int with default 9. nil, NaN and the infinities
    // return the default without setting the wrong flag, while booleans, Symbols, Strings and
    // Arrays return it and set the flag. ruby_value_is_number is expected to be true for NaN and
    // infinity, and false for nil and for non-numbers.
    for (const auto &c : cases) {
        const mrb_value v = mrb_load_string(mrb, c.code);
        ASSERT_EQ(mrb->exc, nullptr) << c.code;
        int wrong_f = 0, wrong_i = 0;
        const float f = ruby_value_read_float(v, 9.0f, &wrong_f);
        EXPECT_EQ(f, c.as_float) << c.code;
        // The sign is checked separately, because -0.0f compares equal to 0.0f; -0.0 must keep its
        // sign through the float read.
        EXPECT_EQ(std::signbit(f), std::signbit(c.as_float)) << c.code;
        EXPECT_EQ(ruby_value_read_int(v, 9, &wrong_i), c.as_int) << c.code;
        EXPECT_EQ(wrong_f, c.wrong) << c.code;
        EXPECT_EQ(wrong_i, c.wrong) << c.code;
        EXPECT_EQ(ruby_value_is_number(v), !c.wrong && c.code[0] != 'n') << c.code;
    }
    mrb_close(mrb);
}

TEST(RubyPack, ScriptValuePackers)
{
    // This test does not use the fixture, so it starts and stops the stream library itself.
    ASSERT_EQ(threadstream_init(), 1);
    mrb_state *mrb = mrb_open();
    threadstream *s = threadstream_allocate();
    const mrb_value big = mrb_load_string(mrb, "2**40");
    const mrb_value nan = mrb_float_value(mrb, NAN);
    const mrb_value str = mrb_str_new_lit(mrb, "abc");

    // Values are unpacked in the order they were packed. 2.9 and -2.9 truncate to 2 and -2, and a
    // nil with no default packs 0. nil and a String fall back to 7, 2**40 saturates, and NaN takes
    // the default 9.
    EXPECT_EQ(threadstream_pack_ruby_int(s, mrb_float_value(mrb, 2.9)), 1);
    threadstream_pack_ruby_int(s, mrb_float_value(mrb, -2.9));
    threadstream_pack_ruby_int(s, mrb_nil_value());
    threadstream_pack_ruby_int_or_default(s, mrb_nil_value(), 7);
    threadstream_pack_ruby_int_or_default(s, str, 7);
    threadstream_pack_ruby_int(s, big);
    threadstream_pack_ruby_int_or_default(s, nan, 9);
    // Float packing turns the Integer 3 into 3.0, while true and NaN take their defaults 1.5 and
    // 2.5.
    threadstream_pack_ruby_float(s, mrb_fixnum_value(3));
    threadstream_pack_ruby_float_or_default(s, mrb_true_value(), 1.5f);
    threadstream_pack_ruby_float_or_default(s, nan, 2.5f);
    threadstream_pack_ruby_string(s, str);
    // A nil String is packed as absent and unpacks as null, unlike the default "def" written by
    // the next call.
    threadstream_pack_ruby_string(s, mrb_nil_value());
    threadstream_pack_ruby_string_or_default(s, mrb_nil_value(), "def");

    EXPECT_EQ(threadstream_unpack_int(s), 2);
    EXPECT_EQ(threadstream_unpack_int(s), -2);
    EXPECT_EQ(threadstream_unpack_int(s), 0);
    EXPECT_EQ(threadstream_unpack_int(s), 7);
    EXPECT_EQ(threadstream_unpack_int(s), 7);
    EXPECT_EQ(threadstream_unpack_int(s), SDL_MAX_SINT32);
    EXPECT_EQ(threadstream_unpack_int(s), 9);
    EXPECT_EQ(threadstream_unpack_float(s), 3.0f);
    EXPECT_EQ(threadstream_unpack_float(s), 1.5f);
    EXPECT_EQ(threadstream_unpack_float(s), 2.5f);
    Sint32 len = 0;
    EXPECT_STREQ(threadstream_unpack_string(s, &len), "abc");
    EXPECT_EQ(len, 3);
    EXPECT_EQ(threadstream_unpack_string(s, &len), nullptr);
    EXPECT_STREQ(threadstream_unpack_string(s, &len), "def");
    // Reaching the end without a failure shows that each pack wrote exactly what its unpack read.
    EXPECT_TRUE(threadstream_eos(s));
    EXPECT_FALSE(s->failed);

    threadstream_free(s);
    mrb_close(mrb);
    threadstream_quit();
}
