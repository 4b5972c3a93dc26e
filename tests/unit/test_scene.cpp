// Scene stream records: exact bytes of every record, decoding of a scene
// holding every tag, truncated and mutated scenes, and refused records.
#include "render/scene.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Expected and actual stream contents are compared as whole byte vectors, so a failing case prints
// both in full.
typedef std::vector<Uint8> bytes_t;

// Expected streams are written as little-endian 32-bit words.
bytes_t words(std::initializer_list<Uint32> list)
{
    bytes_t out;
    for (Uint32 w : list) {
        // Least significant byte first, so words({1}) is 01 00 00 00 on any host, the byte order
        // the stream writers produce.
        out.push_back((Uint8)(w & 0xFF));
        out.push_back((Uint8)((w >> 8) & 0xFF));
        out.push_back((Uint8)((w >> 16) & 0xFF));
        out.push_back((Uint8)(w >> 24));
    }
    return out;
}

bytes_t contents(const threadstream *s)
{
    // Copies only the written length, not the capacity, so bytes left in a reused buffer past the
    // end are never compared.
    return bytes_t(s->data, s->data + s->length);
}

// A stream over exactly n heap bytes, so that AddressSanitizer reports any
// read past its length.
struct exact_stream {
    // Filled in by hand instead of by threadstream_allocate, and never passed to
    // threadstream_free; buffer owns the bytes it points to.
    threadstream s;
    std::unique_ptr<Uint8[]> buffer;

    // n may be less than bytes.size(), which is how the truncation tests cut a scene at any
    // offset. When n is 0 the copy is skipped, so the pointer of an empty vector is never used.
    explicit exact_stream(const bytes_t &bytes, size_t n)
    {
        buffer.reset(new Uint8[n]);
        if (n)
            memcpy(buffer.get(), bytes.data(), n);
        // Zeroing the whole struct first makes read_pos, failed and every other field start
        // cleared before data, length and capacity are set.
        memset(&s, 0, sizeof s);
        s.data = buffer.get();
        s.length = n;
        // Length and capacity both equal n, so the readers see exactly n bytes and no slack after
        // them.
        s.capacity = n;
    }
    explicit exact_stream(const bytes_t &bytes) : exact_stream(bytes, bytes.size()) {}
};

// The decoded record list, released on scope exit.
struct decoded {
    scene_record_list list;
    int ok;

    // Decodes at construction and keeps scene_decode's result in ok. The destructor frees whatever
    // the list holds, whether the decode succeeded or failed.
    explicit decoded(threadstream *s) { ok = scene_decode(s, &list); }
    ~decoded() { scene_record_list_free(&list); }
    // Copying is deleted so that the list is freed exactly once.
    decoded(const decoded &) = delete;
    decoded &operator=(const decoded &) = delete;
};

std::string text(const scene_string &str)
{
    // A null bytes pointer renders as "<absent>", so an absent string never compares equal to an
    // empty one. The stored length is used rather than strlen, so embedded NULs are kept.
    return str.bytes ? std::string(str.bytes, (size_t)str.length) : std::string("<absent>");
}

struct SceneTest : ::testing::Test {
    // Every stream in these tests comes from threadstream_allocate, which needs threadstream_init
    // first; TearDown undoes it after each test.
    void SetUp() override { ASSERT_TRUE(threadstream_init()); }
    void TearDown() override { threadstream_quit(); }
};

// ---- exact bytes ----

struct golden_case {
    const char *name;
    // Returns the writer's result, so a refused write fails the ASSERT before the bytes are
    // compared.
    std::function<int(threadstream *)> write;
    bytes_t expected;
};

// Eight bytes for the 2 by 1 pixel arrays below, at four bytes per pixel.
const Uint8 two_pixels[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// One node with two present and two absent strings plus four floats. Both accessibility cases
// share it, so their expected bytes are identical.
scene_a11y_node golden_node()
{
    scene_a11y_node n = {scene_text("b1"), scene_text(nullptr), scene_text("x"), scene_text(nullptr),
                         1.0f, 2.0f, 3.0f, 4.0f};
    return n;
}

// A sprite whose fields beyond position, size, path and colour are the
// defaults the packers write.
static scene_sprite plain_sprite(void)
{
    scene_sprite r = {};
    r.path = scene_text("sprites/p.png");
    r.a = 255;
    // These defaults, together with angle, flips, anchors and tile and source origins left at
    // zero, are what lets the sprite writer choose its short layout. Changing any one of them
    // forces the full layout, as the per-field test below shows.
    r.tile_w = r.tile_h = r.source_w = r.source_h = -1.0f;
    r.angle_anchor_x = r.angle_anchor_y = 0.5f;
    r.blend = 1;
    r.scale_percent = 100;
    return r;
}

std::vector<golden_case> golden_cases()
{
    // Each case writes one record into a fresh stream, and its expected bytes start with the
    // record's tag word, except for a pass, which has no tag.
    std::vector<golden_case> c;
    c.push_back({"frame header", [](threadstream *s) { return scene_write_frame_header(s); }, words({0, 1})});
    c.push_back({"solid",
                 [](threadstream *s) {
                     // The wire order differs from the struct's: a zero word follows the first two
                     // floats before the size, and the line and triangle records put the same kind
                     // of zero word after each point.
                     scene_solid r = {10, 20, 100, 50, 1, 2, 3, 255, 2, 0.5f, 0.25f};
                     return scene_write_solid(s, &r);
                 },
                 words({1, 0x41200000, 0x41A00000, 0, 0x42C80000, 0x42480000, 1, 2, 3, 255, 2, 0x3F000000,
                        0x3E800000})});
    c.push_back({"border",
                 [](threadstream *s) {
                     scene_border r = {10, 20, 100, 50, 1, 2, 3, 255, 2, 0.5f, 0.25f};
                     return scene_write_border(s, &r);
                 },
                 words({5, 0x41200000, 0x41A00000, 0, 0x42C80000, 0x42480000, 1, 2, 3, 255, 2, 0x3F000000,
                        0x3E800000})});
    c.push_back({"sprite",
                 [](threadstream *s) {
                     // Angle, source rectangle, flip, anchors and blend all differ from
                     // plain_sprite's defaults, so this sprite takes the full layout. The third
                     // float word after the path is 0 here, and 1 in the short layout below.
                     scene_sprite r = {};
                     r.path = scene_text("pixel");
                     r.x = 1, r.y = 2, r.w = 3, r.h = 4, r.angle = 90;
                     r.r = 10, r.g = 20, r.b = 30, r.a = 40;
                     r.tile_x = 0, r.tile_y = 0, r.tile_w = -1, r.tile_h = -1;
                     r.source_x = 5, r.source_y = 6, r.source_w = 7, r.source_h = 8;
                     r.flip_horizontally = 1, r.flip_vertically = 0;
                     r.angle_anchor_x = 0.5f, r.angle_anchor_y = 0.75f;
                     r.blend = 3, r.scale_percent = 200;
                     r.anchor_x = 0.25f, r.anchor_y = 0.125f, r.scale_quality = 2;
                     return scene_write_sprite(s, &r);
                 },
                 words({2, 5, 0x65786970, 0x0000006C, 0x3F800000, 0x40000000, 0, 0x40400000, 0x40800000, 0, 0,
                        0x42B40000, 10, 20, 30, 40, 0, 0, 0xBF800000, 0xBF800000, 0x40A00000, 0x40C00000,
                        0x40E00000, 0x41000000, 1, 0, 0x3F000000, 0x3F400000, 3, 200, 0x3E800000, 0x3E000000,
                        2})});
    // Only position, size, path, colour and scale set: the short layout.
    c.push_back({"plain sprite",
                 [](threadstream *s) {
                     // Only fields that the short layout carries differ from the defaults, so the
                     // record is 15 words against the full sprite's 33. The word after x and y
                     // becomes 1, marking the short layout.
                     scene_sprite r = plain_sprite();
                     r.path = scene_text("pixel");
                     r.x = 1, r.y = 2, r.w = 3, r.h = 4;
                     r.r = 10, r.g = 20, r.b = 30, r.a = 40, r.scale_percent = 200, r.scale_quality = 2;
                     return scene_write_sprite(s, &r);
                 },
                 words({2, 5, 0x65786970, 0x0000006C, 0x3F800000, 0x40000000, 1, 0x40400000, 0x40800000, 10, 20,
                        30, 40, 200, 2})});
    c.push_back({"label",
                 [](threadstream *s) {
                     scene_label r = {};
                     r.x = 1, r.y = 2;
                     r.text = scene_text("Hi");
                     r.font = scene_text(nullptr);
                     r.size_enum = 2, r.alignment = 1;
                     r.r = 4, r.g = 5, r.b = 6, r.a = 255;
                     // The absent font is written as the length word 0xFFFFFFFF with no bytes
                     // after it, while "Hi" takes a length word and one padded word.
                     r.vertical_alignment = 2, r.blend = 1, r.size_px = -1;
                     r.anchor_x_given = 1, r.anchor_x = 0.5f, r.anchor_y_given = 0, r.anchor_y = 0;
                     return scene_write_label(s, &r);
                 },
                 words({3, 0x3F800000, 0x40000000, 0, 2, 0x00006948, 0xFFFFFFFF, 0x40000000, 1, 4, 5, 6, 255, 2,
                        1, 0xBF800000, 1, 0x3F000000, 0, 0})});
    c.push_back({"line",
                 [](threadstream *s) {
                     scene_line r = {1, 2, 3, 4, 1, 2, 3, 4, 0};
                     return scene_write_line(s, &r);
                 },
                 words({4, 0x3F800000, 0x40000000, 0, 0x40400000, 0x40800000, 1, 2, 3, 4, 0})});
    c.push_back({"triangle",
                 [](threadstream *s) {
                     scene_triangle r = {};
                     r.x = 1, r.y = 2, r.x2 = 3, r.y2 = 4, r.x3 = 5, r.y3 = 6;
                     r.r = 1, r.g = 2, r.b = 3, r.a = 4;
                     // "abcd" fills its word exactly, so a whole zero word follows it: padding
                     // always adds at least one NUL.
                     r.path = scene_text("abcd");
                     r.source_x = 1, r.source_y = 2, r.source_x2 = 3, r.source_y2 = 4, r.source_x3 = 5,
                     r.source_y3 = 6;
                     r.blend = 4, r.scale_percent = 100;
                     r.r2 = 5, r.g2 = 6, r.b2 = 7, r.a2 = 8, r.r3 = 9, r.g3 = 10, r.b3 = 11, r.a3 = 12;
                     return scene_write_triangle(s, &r);
                 },
                 words({18, 0x3F800000, 0x40000000, 0, 0x40400000, 0x40800000, 0, 0x40A00000, 0x40C00000, 0, 1,
                        2, 3, 4, 4, 0x64636261, 0, 0x3F800000, 0x40000000, 0x40400000, 0x40800000, 0x40A00000,
                        0x40C00000, 4, 100, 5, 6, 7, 8, 9, 10, 11, 12})});
    c.push_back({"passes",
                 [](threadstream *s) {
                     // The passes header holds the number of pass blocks that follow and a capture
                     // flag, in that order.
                     scene_passes r = {2, 1};
                     return scene_write_passes(s, &r);
                 },
                 words({8, 2, 1})});
    c.push_back({"pass into a named target",
                 [](threadstream *s) {
                     // A pass has no tag word of its own. Its fields start right away because it
                     // can only follow a passes header or a pass end.
                     scene_pass r = {10, 20, 30, 255, scene_text("rt"), 100, 50, 1, 0};
                     return scene_write_pass(s, &r);
                 },
                 words({10, 20, 30, 255, 2, 0x00007472, 100, 50, 1, 0})});
    c.push_back({"pass into the default target",
                 [](threadstream *s) {
                     // An absent target string, written as 0xFFFFFFFF with no bytes, means the
                     // window rather than a named target.
                     scene_pass r = {0, 0, 0, 255, scene_text(nullptr), 1280, 720, 0, 1};
                     return scene_write_pass(s, &r);
                 },
                 words({0, 0, 0, 255, 0xFFFFFFFF, 1280, 720, 0, 1})});
    c.push_back({"pass end", [](threadstream *s) { return scene_write_pass_end(s); }, words({9})});
    c.push_back({"padding", [](threadstream *s) { return scene_write_padding(s); }, words({0})});
    c.push_back({"screenshot",
                 [](threadstream *s) {
                     scene_screenshot r = {scene_text("s.png"), 0, 0, 1280, 720, 10, 255, 0, 255, 0};
                     return scene_write_screenshot(s, &r);
                 },
                 words({6, 5, 0x6E702E73, 0x00000067, 0, 0, 0x44A00000, 0x44340000, 10, 255, 0, 255, 0})});
    c.push_back({"grid",
                 [](threadstream *s) {
                     scene_grid r = {0, 720, -1};
                     return scene_write_grid(s, &r);
                 },
                 words({7, 0, 0x44340000, 0xFFFFFFFF})});
    c.push_back({"unload sprite",
                 [](threadstream *s) {
                     // An empty string still takes its length word 0 and one zero padding word,
                     // whereas an absent string is only 0xFFFFFFFF.
                     scene_unload_sprite r = {scene_text("")};
                     return scene_write_unload_sprite(s, &r);
                 },
                 words({10, 0, 0})});
    c.push_back({"cursor visibility",
                 [](threadstream *s) {
                     scene_cursor_visibility r = {1};
                     return scene_write_cursor_visibility(s, &r);
                 },
                 words({11, 1})});
    c.push_back({"fullscreen",
                 [](threadstream *s) {
                     scene_fullscreen r = {0};
                     return scene_write_fullscreen(s, &r);
                 },
                 words({12, 0})});
    c.push_back({"window scale",
                 [](threadstream *s) {
                     scene_window_scale r = {1.5f, 16, 9};
                     return scene_write_window_scale(s, &r);
                 },
                 words({13, 0x3FC00000, 16, 9})});
    c.push_back({"pixel array",
                 [](threadstream *s) {
                     scene_pixel_array r = {scene_text("px"), 2, 1, two_pixels};
                     // The pixels are written like a string of width × height × 4 bytes: the
                     // length word 8, two words of pixels, then a whole zero word of padding
                     // because 8 is a multiple of four.
                     return scene_write_pixel_array(s, &r);
                 },
                 words({14, 2, 0x00007870, 2, 1, 8, 0x44332211, 0x88776655, 0})});
    c.push_back({"pixel array filled in place",
                 [](threadstream *s) {
                     scene_pixel_array r = {scene_text("px"), 2, 1, nullptr};
                     // The writer reserves the pixel bytes and returns a pointer to them inside
                     // the stream, or null on failure. The caller fills them, and the stream bytes
                     // come out the same as when the pixels are copied.
                     Uint8 *p = scene_write_pixel_array_space(s, &r);
                     if (!p)
                         return 0;
                     memcpy(p, two_pixels, 8);
                     return 1;
                 },
                 words({14, 2, 0x00007870, 2, 1, 8, 0x44332211, 0x88776655, 0})});
    c.push_back({"open URL",
                 [](threadstream *s) {
                     scene_open_url r = {scene_text("http://a")};
                     return scene_write_open_url(s, &r);
                 },
                 words({15, 8, 0x70747468, 0x612F2F3A, 0})});
    c.push_back({"cursor image",
                 [](threadstream *s) {
                     scene_cursor_image r = {scene_text("c"), 3, 4};
                     return scene_write_cursor_image(s, &r);
                 },
                 words({16, 1, 0x00000063, 3, 4})});
    c.push_back({"system cursor",
                 [](threadstream *s) {
                     scene_system_cursor r = {scene_text("hand")};
                     return scene_write_system_cursor(s, &r);
                 },
                 words({17, 4, 0x646E6168, 0})});
    c.push_back({"mouse grab",
                 [](threadstream *s) {
                     scene_mouse_grab r = {2};
                     return scene_write_mouse_grab(s, &r);
                 },
                 words({19, 2})});
    c.push_back({"window title",
                 [](threadstream *s) {
                     scene_window_title r = {scene_text("abc")};
                     return scene_write_window_title(s, &r);
                 },
                 words({20, 3, 0x00636261})});
    // Tag 21, the node count 1, then each node's four strings in order followed by its four
    // floats.
    bytes_t a11y = words({21, 1, 2, 0x00003162, 0xFFFFFFFF, 1, 0x00000078, 0xFFFFFFFF, 0x3F800000, 0x40000000,
                          0x40400000, 0x40800000});
    c.push_back({"accessibility nodes",
                 [](threadstream *s) {
                     scene_a11y_node node = golden_node();
                     scene_a11y_nodes r = {1, &node};
                     return scene_write_a11y_nodes(s, &r);
                 },
                 a11y});
    c.push_back({"accessibility nodes one by one",
                 [](threadstream *s) {
                     scene_a11y_node node = golden_node();
                     scene_a11y_nodes r = {1, nullptr};
                     // A node list whose count is 1 but whose array is null writes only the tag
                     // and count. scene_write_a11y_node then appends the node, and the result
                     // matches the array form byte for byte.
                     return scene_write_a11y_nodes(s, &r) && scene_write_a11y_node(s, &node);
                 },
                 a11y});
    // Records without fields, from here on, are only their tag word.
    c.push_back({"move to next display", [](threadstream *s) { return scene_write_move_to_next_display(s); },
                 words({22})});
    c.push_back({"maximize window", [](threadstream *s) { return scene_write_maximize_window(s); }, words({23})});
    c.push_back({"toggle orientation", [](threadstream *s) { return scene_write_toggle_orientation(s); },
                 words({24})});
    c.push_back({"scale quality",
                 [](threadstream *s) {
                     scene_scale_quality r = {1};
                     return scene_write_scale_quality(s, &r);
                 },
                 words({25, 1})});
    c.push_back({"HD maximum scale",
                 [](threadstream *s) {
                     scene_hd_max_scale r = {150};
                     return scene_write_hd_max_scale(s, &r);
                 },
                 words({26, 150})});
    c.push_back({"toggle HD letterbox", [](threadstream *s) { return scene_write_toggle_hd_letterbox(s); },
                 words({27})});
    c.push_back({"toggle orientation without resize",
                 [](threadstream *s) { return scene_write_toggle_orientation_no_resize(s); }, words({28})});
    c.push_back({"window size",
                 [](threadstream *s) {
                     scene_window_size r = {1280, 720};
                     return scene_write_window_size(s, &r);
                 },
                 words({29, 1280, 720})});
    c.push_back({"window position",
                 [](threadstream *s) {
                     scene_window_position r = {-5, 7};
                     return scene_write_window_position(s, &r);
                 },
                 words({30, 0xFFFFFFFB, 7})});
    c.push_back({"raise window", [](threadstream *s) { return scene_write_raise_window(s); }, words({31})});
    return c;
}

TEST_F(SceneTest, EveryRecordHasItsExactBytes)
{
    // Each case gets its own stream from the pool, and a successful write must leave the stream's
    // failed flag at 0 as well as produce the expected bytes.
    for (const golden_case &c : golden_cases()) {
        SCOPED_TRACE(c.name);
        threadstream *s = threadstream_allocate();
        ASSERT_TRUE(c.write(s));
        EXPECT_EQ(contents(s), c.expected);
        EXPECT_EQ(s->failed, 0);
        threadstream_free(s);
    }
}

TEST_F(SceneTest, StringsArePaddedWithZerosToFourBytes)
{
    struct {
        const char *text;
        size_t length;
        bytes_t expected;
    } cases[] = {
        {"", 0, {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a", 1, {10, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0}},
        {"ab", 2, {10, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 0, 0}},
        {"abc", 3, {10, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0}},
        {"abcd", 4, {10, 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0}},
        {"abcde", 5, {10, 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0}},
        {"a\0b", 3, {10, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 'b', 0}},
        {nullptr, 0, {10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (auto &c : cases) {
        // Each string is followed by one to four NULs, reaching the next multiple of four: "abc"
        // gets one and "abcd" gets four. The absent string is only the length word 0xFFFFFFFF.
        SCOPED_TRACE(testing::Message() << "string of " << c.length << " bytes" << (c.text ? "" : " (absent)"));
        threadstream *s = threadstream_allocate();
        // A recycled buffer holds old bytes: the padding must not leak them.
        memset(s->data, 0xAA, s->capacity);
        // Built from a pointer and a length instead of scene_text, so the embedded NUL case keeps
        // all three bytes and the null case keeps length 0.
        scene_unload_sprite r = {{c.text, (Sint32)c.length}};
        ASSERT_TRUE(scene_write_unload_sprite(s, &r));
        EXPECT_EQ(contents(s), c.expected);

        // Reading the record back must give the same string and end at the stream's length, which
        // shows that the reader skips the padding as well.
        scene_rewind(s);
        Sint32 tag;
        scene_unload_sprite back;
        ASSERT_TRUE(scene_read_tag(s, &tag));
        ASSERT_TRUE(scene_read_unload_sprite(s, &back));
        EXPECT_EQ(text(back.path), c.text ? std::string(c.text, c.length) : "<absent>");
        EXPECT_EQ(s->read_pos, s->length);
        threadstream_free(s);
    }
}

// ---- a scene holding every record ----

struct scene_build {
    bytes_t bytes;
    // Only cuts at these offsets may decode successfully. Offsets inside a passes block are left
    // out, because the block ends only with its last pass end.
    std::vector<size_t> top_ends;   // stream lengths after the header and after each top-level record
};

// Sixteen bytes for the 2 by 2 pixel array, distinct so that any shuffled byte shows.
const Uint8 four_pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Writes each record kind at least once, and several in more than one form: full and short sprite,
// named, window and empty pass, and a label with and without strings. The offsets after each
// top-level record are kept for the truncation test.
scene_build build_full_scene()
{
    scene_build b;
    threadstream *s = threadstream_allocate();
    // Called only between top-level records, where a truncated stream ends cleanly.
    auto mark = [&] { b.top_ends.push_back(s->length); };

    scene_write_frame_header(s);
    // The stamp 1234 is read back as the decoded header's time_stamp.
    scene_write_frame_stamp(s, 1234);
    mark();
    scene_grid grid = {0, 720, -1};
    scene_write_grid(s, &grid);
    mark();
    scene_write_padding(s);
    mark();

    // The header announces three passes, and exactly three pass blocks follow, each closed by a
    // pass end. There is no mark inside the block, since a cut there leaves the record unfinished.
    scene_passes passes = {3, 1};
    scene_write_passes(s, &passes);
    scene_pass named = {1, 2, 3, 4, scene_text("target"), 100, 50, 1, 1};
    scene_write_pass(s, &named);
    scene_solid solid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0.5f, 0.75f};
    scene_write_solid(s, &solid);
    // Negative coordinates and a colour of 300 are outside any usual range. The round trip below
    // checks that writer and decoder pass them through unchanged.
    scene_border border = {-1, -2, -3, -4, 300, -6, 0, 255, 77, 1, 0};
    scene_write_border(s, &border);
    // Aggregate initialisation follows scene_sprite's field order, and every value differs from
    // plain_sprite's defaults, so this sprite takes the full layout.
    scene_sprite sprite = {scene_text("sprites/a.png"), 1, 2, 3, 4, 45, 5, 6, 7, 8, 9, 10, 11, 12,
                           13, 14, 15, 16, 1, 1, 0.5f, 0.5f, 2, 150, 0.1f, 0.2f, 1};
    scene_write_sprite(s, &sprite);
    // Only x, w and h differ from the defaults, so this sprite takes the short layout and the
    // decoder must fill in the fields it omits.
    scene_sprite short_sprite = plain_sprite();
    short_sprite.x = 7, short_sprite.w = 32, short_sprite.h = 16;
    scene_write_sprite(s, &short_sprite);
    scene_write_pass_end(s);

    scene_pass plain = {9, 8, 7, 255, scene_text(nullptr), 1280, 720, 0, 0};
    scene_write_pass(s, &plain);
    scene_label label = {3, 4, scene_text("hello"), scene_text("fonts/x.ttf"), 1.5f, 2, 10, 20, 30, 40,
                         1, 3, 18, 1, 0.5f, 1, 0.25f};
    scene_write_label(s, &label);
    // Both strings are absent; the decoded record must keep them null, not empty.
    scene_label bare = {0, 0, scene_text(nullptr), scene_text(nullptr), 0, 0, 0, 0, 0, 255, 2, 1, -1, 0, 0, 0, 0};
    scene_write_label(s, &bare);
    scene_line line = {1, 2, 3, 4, 5, 6, 7, 8, 2};
    scene_write_line(s, &line);
    // Tags that stand alone inside a pass.
    threadstream_pack_int(s, SCENE_TAG_GRID);
    threadstream_pack_int(s, 40);
    threadstream_pack_int(s, SCENE_TAG_PADDING);
    scene_triangle tri = {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, scene_text("pixel"), 0.1f, 0.2f, 0.3f, 0.4f, 0.5f,
                          0.6f, 1, 100, 21, 22, 23, 24, 31, 32, 33, 34};
    scene_write_triangle(s, &tri);
    scene_write_pass_end(s);

    // An empty but present target name with no primitives before its end: a pass block may hold
    // nothing.
    scene_pass empty = {0, 0, 0, 0, scene_text(""), 0, 0, 0, 0};
    scene_write_pass(s, &empty);
    scene_write_pass_end(s);
    mark();

    // A passes header with count 0 is still a top-level record of its own, with no pass blocks
    // after it.
    scene_passes none = {0, 0};
    scene_write_passes(s, &none);
    mark();

    scene_screenshot shot = {scene_text("shot.png"), 1, 2, 3, 4, 5, 6, 7, 8, 9};
    scene_write_screenshot(s, &shot);
    mark();
    scene_unload_sprite unload = {scene_text("sprites/old.png")};
    scene_write_unload_sprite(s, &unload);
    mark();
    scene_cursor_visibility cursor = {0};
    scene_write_cursor_visibility(s, &cursor);
    mark();
    scene_fullscreen full = {1};
    scene_write_fullscreen(s, &full);
    mark();
    scene_window_scale scale = {1.25f, 4, 3};
    scene_write_window_scale(s, &scale);
    mark();
    scene_pixel_array pixels = {scene_text("canvas"), 2, 2, four_pixels};
    scene_write_pixel_array(s, &pixels);
    mark();
    scene_open_url url = {scene_text("https://example.org/")};
    scene_write_open_url(s, &url);
    mark();
    scene_cursor_image image = {scene_text("cursor.png"), 5, 6};
    scene_write_cursor_image(s, &image);
    mark();
    scene_system_cursor sys = {scene_text("ibeam")};
    scene_write_system_cursor(s, &sys);
    mark();
    scene_mouse_grab grab = {1};
    scene_write_mouse_grab(s, &grab);
    mark();
    scene_window_title title = {scene_text("My Game")};
    scene_write_window_title(s, &title);
    mark();
    // The first node has three strings and the second has only its notification target, so absent
    // strings occur in every node position.
    scene_a11y_node nodes[2] = {
        {scene_text("id1"), scene_text("Play"), scene_text("button"), scene_text(nullptr), 1, 2, 3, 4},
        {scene_text(nullptr), scene_text(nullptr), scene_text(nullptr), scene_text("n"), 0, 0, 0, 0},
    };
    scene_a11y_nodes a11y = {2, nodes};
    scene_write_a11y_nodes(s, &a11y);
    mark();
    scene_write_move_to_next_display(s);
    mark();
    scene_write_maximize_window(s);
    mark();
    scene_write_toggle_orientation(s);
    mark();
    scene_scale_quality quality = {2};
    scene_write_scale_quality(s, &quality);
    mark();
    scene_hd_max_scale hd = {250};
    scene_write_hd_max_scale(s, &hd);
    mark();
    scene_write_toggle_hd_letterbox(s);
    mark();
    scene_write_toggle_orientation_no_resize(s);
    mark();
    scene_window_size size = {800, 600};
    scene_write_window_size(s, &size);
    mark();
    scene_window_position pos = {10, -20};
    scene_write_window_position(s, &pos);
    mark();
    scene_write_raise_window(s);
    mark();

    // Any writer that failed would have set failed, so this one check covers every call above.
    EXPECT_EQ(s->failed, 0);
    b.bytes = contents(s);
    threadstream_free(s);
    return b;
}

// Writes decoded records back; with the writers' bytes fixed by the golden
// test, equal bytes mean that decoding kept every field.
int encode_records(threadstream *s, const scene_record_list *list)
{
    // The header is rewritten from the decoded time stamp, then each record is dispatched by kind
    // and tag. Any tag the switches do not list sets ok to 0, which ends the loop.
    int ok = scene_write_frame_header(s) && scene_write_frame_stamp(s, list->header.time_stamp);
    for (int i = 0; ok && i < list->count; i++) {
        const scene_record *r = &list->records[i];
        switch (r->kind) {
        case SCENE_RECORD_PASS:
            ok = scene_write_pass(s, &r->pass);
            break;
        case SCENE_RECORD_PASS_END:
            ok = scene_write_pass_end(s);
            break;
        case SCENE_RECORD_LONE_TAG:
            // A lone tag was decoded with no fields, so only the tag word is written back.
            ok = threadstream_pack_int(s, r->tag);
            break;
        case SCENE_RECORD_PRIMITIVE:
            switch (r->tag) {
            case SCENE_TAG_SOLID: ok = scene_write_solid(s, &r->solid); break;
            case SCENE_TAG_BORDER: ok = scene_write_border(s, &r->border); break;
            case SCENE_TAG_SPRITE: ok = scene_write_sprite(s, &r->sprite); break;
            case SCENE_TAG_LABEL: ok = scene_write_label(s, &r->label); break;
            case SCENE_TAG_LINE: ok = scene_write_line(s, &r->line); break;
            case SCENE_TAG_TRIANGLE: ok = scene_write_triangle(s, &r->triangle); break;
            default: ok = 0;
            }
            break;
        case SCENE_RECORD_TOP:
            switch (r->tag) {
            case SCENE_TAG_PADDING: ok = scene_write_padding(s); break;
            case SCENE_TAG_SCREENSHOT: ok = scene_write_screenshot(s, &r->screenshot); break;
            case SCENE_TAG_GRID: ok = scene_write_grid(s, &r->grid); break;
            case SCENE_TAG_PASSES: ok = scene_write_passes(s, &r->passes); break;
            case SCENE_TAG_UNLOAD_SPRITE: ok = scene_write_unload_sprite(s, &r->unload_sprite); break;
            case SCENE_TAG_CURSOR_VISIBILITY: ok = scene_write_cursor_visibility(s, &r->cursor_visibility); break;
            case SCENE_TAG_FULLSCREEN: ok = scene_write_fullscreen(s, &r->fullscreen); break;
            case SCENE_TAG_WINDOW_SCALE: ok = scene_write_window_scale(s, &r->window_scale); break;
            case SCENE_TAG_PIXEL_ARRAY: ok = scene_write_pixel_array(s, &r->pixel_array); break;
            case SCENE_TAG_OPEN_URL: ok = scene_write_open_url(s, &r->open_url); break;
            case SCENE_TAG_CURSOR_IMAGE: ok = scene_write_cursor_image(s, &r->cursor_image); break;
            case SCENE_TAG_SYSTEM_CURSOR: ok = scene_write_system_cursor(s, &r->system_cursor); break;
            case SCENE_TAG_MOUSE_GRAB: ok = scene_write_mouse_grab(s, &r->mouse_grab); break;
            case SCENE_TAG_WINDOW_TITLE: ok = scene_write_window_title(s, &r->window_title); break;
            case SCENE_TAG_A11Y_NODES: ok = scene_write_a11y_nodes(s, &r->a11y_nodes); break;
            case SCENE_TAG_MOVE_TO_NEXT_DISPLAY: ok = scene_write_move_to_next_display(s); break;
            case SCENE_TAG_MAXIMIZE_WINDOW: ok = scene_write_maximize_window(s); break;
            case SCENE_TAG_TOGGLE_ORIENTATION: ok = scene_write_toggle_orientation(s); break;
            case SCENE_TAG_SCALE_QUALITY: ok = scene_write_scale_quality(s, &r->scale_quality); break;
            case SCENE_TAG_HD_MAX_SCALE: ok = scene_write_hd_max_scale(s, &r->hd_max_scale); break;
            case SCENE_TAG_TOGGLE_HD_LETTERBOX: ok = scene_write_toggle_hd_letterbox(s); break;
            case SCENE_TAG_TOGGLE_ORIENTATION_NO_RESIZE: ok = scene_write_toggle_orientation_no_resize(s); break;
            case SCENE_TAG_WINDOW_SIZE: ok = scene_write_window_size(s, &r->window_size); break;
            case SCENE_TAG_WINDOW_POSITION: ok = scene_write_window_position(s, &r->window_position); break;
            case SCENE_TAG_RAISE_WINDOW: ok = scene_write_raise_window(s); break;
            default: ok = 0;
            }
            break;
        }
    }
    return ok;
}

TEST_F(SceneTest, DecodingEveryTagAndWritingItBackGivesTheSameBytes)
{
    scene_build b = build_full_scene();
    // An exactly sized buffer, so any read past the end reaches outside the allocation.
    exact_stream in(b.bytes);
    decoded d(&in.s);
    ASSERT_TRUE(d.ok) << SDL_GetError();
    // SCENE_END_STREAM shows that decoding stopped because the bytes ran out at a record boundary,
    // not at an unknown tag.
    EXPECT_EQ(d.list.end, SCENE_END_STREAM);
    EXPECT_EQ(d.list.header.time_stamp, 1234);
    EXPECT_EQ(d.list.header.marker, 1);

    // Every wire tag appears, each in its place.
    std::vector<int> top, prim;
    for (int i = 0; i < d.list.count; i++) {
        const scene_record &r = d.list.records[i];
        if (r.kind == SCENE_RECORD_TOP)
            top.push_back(r.tag);
        if (r.kind == SCENE_RECORD_PRIMITIVE || r.kind == SCENE_RECORD_LONE_TAG || r.kind == SCENE_RECORD_PASS_END)
            prim.push_back(r.tag);
    }
    EXPECT_EQ(top, (std::vector<int>{7, 0, 8, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 26,
                                     27, 28, 29, 30, 31}));
    EXPECT_EQ(prim, (std::vector<int>{1, 5, 2, 2, 9, 3, 3, 4, 7, 40, 0, 18, 9, 9}));
    EXPECT_EQ(d.list.records[3].kind, SCENE_RECORD_PASS);
    EXPECT_EQ(text(d.list.records[3].pass.target), "target");
    EXPECT_EQ(d.list.records[7].tag, SCENE_TAG_SPRITE);
    EXPECT_EQ(d.list.records[7].sprite.w, 32.0f);
    // The short sprite's omitted tile width is filled with its default -1 by the decoder.
    EXPECT_EQ(d.list.records[7].sprite.tile_w, -1.0f);
    EXPECT_EQ(d.list.records[9].kind, SCENE_RECORD_PASS);
    EXPECT_EQ(text(d.list.records[9].pass.target), "<absent>");
    EXPECT_EQ(d.list.records[13].kind, SCENE_RECORD_LONE_TAG);
    EXPECT_EQ(d.list.records[13].tag, 7);

    // The decoded records own their strings: they outlive the stream bytes.
    memset(in.buffer.get(), 0xEE, b.bytes.size());
    // The buffer has just been overwritten with 0xEE, so these strings can only match if the
    // decoder copied them out of the stream.
    const scene_record &label = d.list.records[10];
    ASSERT_EQ(label.tag, SCENE_TAG_LABEL);
    EXPECT_EQ(text(label.label.text), "hello");
    EXPECT_EQ(text(label.label.font), "fonts/x.ttf");
    const scene_record &bare = d.list.records[11];
    EXPECT_EQ(bare.label.text.bytes, nullptr);
    EXPECT_EQ(bare.label.font.bytes, nullptr);
    for (int i = 0; i < d.list.count; i++) {
        const scene_record &r = d.list.records[i];
        if (r.kind == SCENE_RECORD_TOP && r.tag == SCENE_TAG_PIXEL_ARRAY) {
            // The pixel bytes were copied as well, and they still match after the stream is
            // overwritten.
            EXPECT_EQ(memcmp(r.pixel_array.pixels, four_pixels, 16), 0);
        }
        if (r.kind == SCENE_RECORD_TOP && r.tag == SCENE_TAG_A11Y_NODES) {
            ASSERT_EQ(r.a11y_nodes.count, 2);
            EXPECT_EQ(text(r.a11y_nodes.nodes[0].a11y_trait), "button");
            EXPECT_EQ(text(r.a11y_nodes.nodes[1].a11y_notification_target), "n");
            EXPECT_EQ(r.a11y_nodes.nodes[1].a11y_id.bytes, nullptr);
        }
    }

    threadstream *again = threadstream_allocate();
    ASSERT_TRUE(encode_records(again, &d.list));
    // The writers' bytes are fixed by the golden test, so equal bytes here mean that no decoded
    // field was lost or changed.
    EXPECT_EQ(contents(again), b.bytes);
    threadstream_free(again);
}

TEST_F(SceneTest, ReadersTakeTheFieldsAfterATagAndPointIntoTheStream)
{
    threadstream *s = threadstream_allocate();
    scene_write_frame_header(s);
    scene_sprite sprite = {};
    sprite.path = scene_text("a.png");
    sprite.w = 32;
    sprite.a = 255;
    sprite.scale_quality = 1;
    scene_write_sprite(s, &sprite);

    scene_rewind(s);
    scene_frame_header h;
    Sint32 tag;
    scene_sprite back;
    ASSERT_TRUE(scene_read_frame_header(s, &h));
    ASSERT_TRUE(scene_read_tag(s, &tag));
    EXPECT_EQ(tag, SCENE_TAG_SPRITE);
    ASSERT_TRUE(scene_read_sprite(s, &back));
    // The path starts 16 bytes in, after the 8-byte frame header, the tag and the length word.
    // Unlike scene_decode, the reader returns a pointer into the stream, valid only while those
    // bytes are.
    EXPECT_EQ(back.path.bytes, (const char *)s->data + 16);
    EXPECT_STREQ(back.path.bytes, "a.png");
    EXPECT_EQ(back.w, 32.0f);
    EXPECT_EQ(back.scale_quality, 1);
    EXPECT_TRUE(threadstream_eos(s));

    // Past the end: a failure, zeroed output, and nothing more is read.
    EXPECT_FALSE(scene_read_tag(s, &tag));
    // A read past the end sets the stream's failed flag and leaves it set.
    EXPECT_EQ(s->failed, 1);
    scene_line line;
    EXPECT_FALSE(scene_read_line(s, &line));
    // The reader zeroes its output when it fails, so blend reads as 0 even though the struct was
    // never initialised.
    EXPECT_EQ(line.blend, 0);

    // A rewind forgets the failed read so that the scene can be drawn again.
    scene_rewind(s);
    EXPECT_EQ(s->failed, 0);
    ASSERT_TRUE(scene_read_frame_header(s, &h));
    // Skipping the sprite by its tag consumes exactly its bytes, reaching the end with no failure.
    EXPECT_TRUE(scene_read_tag(s, &tag) && scene_skip_primitive(s, tag));
    EXPECT_TRUE(threadstream_eos(s));
    EXPECT_EQ(s->failed, 0);
    threadstream_free(s);
}

// ---- top-level and in-pass tag rules ----

TEST_F(SceneTest, SpritesKeepEveryFieldWhicheverLayoutTheyTake)
{
    // One field away from the defaults each: the full layout, read back whole.
    struct {
        const char *name;
        void (*change)(scene_sprite *);
    } cases[] = {
        {"nothing changed", [](scene_sprite *) {}},
        {"angle", [](scene_sprite *r) { r->angle = 1; }},
        {"tile x", [](scene_sprite *r) { r->tile_x = 1; }},
        {"tile y", [](scene_sprite *r) { r->tile_y = 1; }},
        {"tile w", [](scene_sprite *r) { r->tile_w = 8; }},
        {"tile h", [](scene_sprite *r) { r->tile_h = 8; }},
        {"source x", [](scene_sprite *r) { r->source_x = 1; }},
        {"source y", [](scene_sprite *r) { r->source_y = 1; }},
        {"source w", [](scene_sprite *r) { r->source_w = 8; }},
        {"source h", [](scene_sprite *r) { r->source_h = 8; }},
        {"horizontal flip", [](scene_sprite *r) { r->flip_horizontally = 1; }},
        {"vertical flip", [](scene_sprite *r) { r->flip_vertically = 1; }},
        {"angle anchor x", [](scene_sprite *r) { r->angle_anchor_x = 0; }},
        {"angle anchor y", [](scene_sprite *r) { r->angle_anchor_y = 1; }},
        {"blend mode", [](scene_sprite *r) { r->blend = 2; }},
        {"anchor x", [](scene_sprite *r) { r->anchor_x = 0.5f; }},
        {"anchor y", [](scene_sprite *r) { r->anchor_y = 0.5f; }},
        {"NaN angle", [](scene_sprite *r) { r->angle = NAN; }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The base sprite already has non-default values in every field the short layout carries,
        // so only the change made by each case can force the full layout.
        scene_sprite in = plain_sprite();
        in.x = 1.5f, in.y = -2, in.w = 32, in.h = 16, in.r = 1, in.g = 2, in.b = 3, in.a = 4;
        in.scale_percent = 150, in.scale_quality = 2;
        c.change(&in);
        threadstream *s = threadstream_allocate();
        ASSERT_TRUE(scene_write_sprite(s, &in));
        // Only the first case keeps every default, giving the short layout's 44 bytes of fields
        // against the full layout's 116. A NaN angle also takes the full layout, since NaN is not
        // equal to the default 0.
        const bool plain = &c == &cases[0];
        // tag, path (length, 13 bytes and NUL padded to 16), then the fields
        EXPECT_EQ(s->length, 4u + 20u + (plain ? 44u : 116u));

        scene_rewind(s);
        Sint32 tag;
        scene_sprite back;
        ASSERT_TRUE(scene_read_tag(s, &tag));
        ASSERT_TRUE(scene_read_sprite(s, &back));
        EXPECT_TRUE(threadstream_eos(s));
        EXPECT_STREQ(back.path.bytes, "sprites/p.png");
        // The path pointer is restored so that memcmp compares all other fields byte for byte. A
        // bytewise compare also lets a NaN angle match itself, which a float comparison would not.
        back.path = in.path;
        EXPECT_EQ(memcmp(&back, &in, sizeof in), 0);
        threadstream_free(s);
    }
}

TEST_F(SceneTest, TagsOutsideTheTopLevelTableEndTheScene)
{
    // Primitive tags, pass end, triangle, unlisted tags, -1 and the largest tag are all read at
    // top level. Each ends decoding successfully with SCENE_END_UNKNOWN_TAG and that tag recorded,
    // keeping the fullscreen record before it and never reading the raise window after it.
    for (Sint32 stop : {1, 2, 3, 4, 5, 9, 18, 32, 40, -1, SDL_MAX_SINT32}) {
        SCOPED_TRACE(testing::Message() << "tag " << stop);
        threadstream *s = threadstream_allocate();
        scene_write_frame_header(s);
        scene_fullscreen f = {1};
        scene_write_fullscreen(s, &f);
        threadstream_pack_int(s, stop);
        scene_write_raise_window(s);   // never reached
        decoded d(s);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.list.end, SCENE_END_UNKNOWN_TAG);
        EXPECT_EQ(d.list.stop_tag, stop);
        ASSERT_EQ(d.list.count, 1);
        EXPECT_EQ(d.list.records[0].tag, SCENE_TAG_FULLSCREEN);
        threadstream_free(s);
    }
    for (Sint32 t = -2; t < 64; t++) {
        // Top level holds 0, 6, 7, 8 and 10 to 31 except 18, while primitives are 1 to 5 and 18.
        // Tag 9 is in neither, since a pass end only closes a pass. The range runs from -2 to 63
        // so that negatives and tags past the table are checked too.
        bool top = t == 0 || t == 6 || t == 7 || t == 8 || (t >= 10 && t <= 31 && t != 18);
        bool prim = (t >= 1 && t <= 5) || t == 18;
        EXPECT_EQ(scene_tag_is_top_level(t), top) << t;
        EXPECT_EQ(scene_tag_is_primitive(t), prim) << t;
    }
}

// A scene that only draws into the window may be superseded before it is
// drawn; anything else marks it, so the render thread still runs it.
TEST_F(SceneTest, RecordsBeyondTheWindowMarkTheScene)
{
    const std::function<void(threadstream *)> drawing[] = {
        [](threadstream *s) { scene_passes p = {1, 0}; scene_write_passes(s, &p); },
        [](threadstream *s) { scene_pass p = {0, 0, 0, 255, scene_text(nullptr), 1280, 720, 0, 1}; scene_write_pass(s, &p); },
        [](threadstream *s) { scene_solid r = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0.5f, 0.75f}; scene_write_solid(s, &r); },
        [](threadstream *s) { scene_write_pass_end(s); },
        // Noted as a target instead (below).
        [](threadstream *s) { scene_pass p = {0, 0, 0, 255, scene_text("rt"), 64, 64, 1, 1}; scene_write_pass(s, &p); },
    };
    const std::function<void(threadstream *)> beyond[] = {
        [](threadstream *s) { scene_passes p = {1, 1}; scene_write_passes(s, &p); },
        [](threadstream *s) { scene_screenshot r = {scene_text("a.png"), 0, 0, 10, 10, 0, 0, 0, 0, 0}; scene_write_screenshot(s, &r); },
        [](threadstream *s) { scene_window_title t = {scene_text("t")}; scene_write_window_title(s, &t); },
        [](threadstream *s) { scene_unload_sprite u = {scene_text("a.png")}; scene_write_unload_sprite(s, &u); },
        [](threadstream *s) { scene_write_raise_window(s); },
        // The origin is sent only when it changes: a scene that drops it
        // would leave every later frame drawn at the old origin.
        [](threadstream *s) { scene_grid g = {0, 720, -1}; scene_write_grid(s, &g); },
    };
    for (const auto &write : drawing) {
        threadstream *s = threadstream_allocate();
        write(s);
        // Window drawing alone leaves commands at 0, including a pass into a named target, which
        // is tracked as a target instead.
        EXPECT_EQ(s->commands, 0);
        threadstream_free(s);
    }
    int i = 0;
    for (const auto &write : beyond) {
        threadstream *s = threadstream_allocate();
        write(s);
        EXPECT_EQ(s->commands, 1) << "record " << i++;
        threadstream_free(s);
        EXPECT_EQ(s->commands, 0) << "a recycled stream starts unmarked";
    }

    // Queued: a waiting unmarked scene gives way to the next one; a marked
    // one stays and the next queues behind it.
    threadstreamqueue *q = threadstreamqueue_create();
    // a is queued alone, then b supersedes it and a is handed back. b is then marked, so c queues
    // behind it. d then supersedes the unmarked c, leaving b and d queued in that order.
    threadstream *a = threadstream_allocate(), *b = threadstream_allocate(), *c = threadstream_allocate();
    threadstream *d = threadstream_allocate();
    EXPECT_EQ(threadstreamqueue_putitem_superseding(q, a), nullptr);
    EXPECT_EQ(threadstreamqueue_putitem_superseding(q, b), a);
    b->commands = 1;
    EXPECT_EQ(threadstreamqueue_putitem_superseding(q, c), nullptr);
    EXPECT_EQ(threadstreamqueue_putitem_superseding(q, d), c);
    EXPECT_EQ(threadstreamqueue_getcount(q), 2);
    EXPECT_EQ(threadstreamqueue_getitem(q), b);
    EXPECT_EQ(threadstreamqueue_getitem(q), d);
    EXPECT_EQ(threadstreamqueue_getitem(q), nullptr);
    // On the emptied queue, a reused scene is simply queued again with nothing handed back.
    EXPECT_EQ(threadstreamqueue_putitem_superseding(q, a), nullptr);
    EXPECT_EQ(threadstreamqueue_getitem(q), a);
    for (threadstream *s : {a, b, c, d})
        threadstream_free(s);
    threadstreamqueue_unref(q);
}

// Writes a scene of passes, each "name" (clearing) or "name+" (drawing over
// what the target holds), "" for the window; "!" adds a window title, "@"
// sets the capture flag.
static threadstream *scene_of_passes(std::initializer_list<const char *> passes)
{
    // Each listed name becomes a passes entry of one solid between a pass and its pass end. The
    // capture flag goes into the header instead of taking up a pass.
    threadstream *s = threadstream_allocate();
    scene_write_frame_header(s);
    int capture = 0;
    for (const char *p : passes)
        capture |= std::string(p) == "@";
    scene_passes head = {(Sint32)passes.size() - capture, capture};
    scene_write_passes(s, &head);
    for (const char *p : passes) {
        std::string name = p;
        if (name == "@")
            continue;
        if (name == "!") {
            scene_window_title t = {scene_text("t")};
            scene_write_window_title(s, &t);
            continue;
        }
        const bool keeps = !name.empty() && name.back() == '+';
        if (keeps)
            name.pop_back();
        // The last pass field is 1 for a pass that clears and 0 for "name+", which draws over what
        // the target holds. An empty name gives an absent target, meaning the window.
        scene_pass pass = {0, 0, 0, 0, scene_text(name.empty() ? nullptr : name.c_str()), 64, 64, 1, keeps ? 0 : 1};
        scene_write_pass(s, &pass);
        scene_solid r = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0};
        scene_write_solid(s, &r);
        scene_write_pass_end(s);
    }
    return s;
}

// A waiting scene that draws render targets gives way only to a scene that
// clears and redraws every one of them; otherwise its target content would
// be lost. One with commands stays, and is marked so that its target passes
// are not drawn when it runs for its commands, unless it takes a screenshot.
TEST_F(SceneTest, AWaitingSceneWithTargetsGivesWayOnlyToOneRedrawingThem)
{
    struct queue_case {
        const char *what;
        std::initializer_list<const char *> older, newer;
        bool superseded;
        bool targets_superseded;   // for an older scene that stays
    } cases[] = {
        {"window only", {""}, {""}, true, false},
        {"the same target", {"rt", ""}, {"rt", ""}, true, false},
        {"more targets, any order", {"a", "b", ""}, {"c", "b", "a", ""}, true, false},
        {"a target the newer one skips", {"a", "b", ""}, {"a", ""}, false, false},
        {"no targets in the newer one", {"rt", ""}, {""}, false, false},
        {"a name that is a prefix", {"rt", ""}, {"r", ""}, false, false},
        {"a longer name", {"r", ""}, {"rt", ""}, false, false},
        {"the newer one draws over the old content", {"rt", ""}, {"rt+", ""}, false, false},
        {"the older one drew over, the newer clears", {"rt+", ""}, {"rt", ""}, true, false},
        {"cleared later in the newer scene", {"rt", ""}, {"rt+", "rt", ""}, true, false},
        {"the older one has a command", {"rt", "!", ""}, {"rt", ""}, false, true},
        {"the older one has a command, targets not covered", {"rt", "!", ""}, {"rt+", ""}, false, false},
        {"the older one takes a screenshot", {"@", "rt", ""}, {"rt", ""}, false, false},
        {"the newer one has a command", {"rt", ""}, {"rt", "!", ""}, true, false},
    };
    // The older scene must be handed back only when the newer one clears every target the older
    // one drew. In "a target the newer one skips", the newer scene redraws a but not b, so the
    // older scene stays.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        threadstreamqueue *q = threadstreamqueue_create();
        threadstream *older = scene_of_passes(c.older), *newer = scene_of_passes(c.newer);
        EXPECT_EQ(threadstreamqueue_putitem_superseding(q, older), nullptr);
        threadstream *dropped = threadstreamqueue_putitem_superseding(q, newer);
        EXPECT_EQ(dropped, c.superseded ? older : nullptr);
        std::vector<threadstream *> queued;
        while (threadstream *s = threadstreamqueue_getitem(q))
            queued.push_back(s);
        const std::vector<threadstream *> expected =
            c.superseded ? std::vector<threadstream *>{newer} : std::vector<threadstream *>{older, newer};
        EXPECT_EQ(queued, expected);
        // targets_superseded is set only when the older scene stays for a command while the newer
        // scene covers its targets. A screenshot or a target left uncovered keeps it at 0.
        EXPECT_EQ(older->targets_superseded, c.targets_superseded);
        EXPECT_EQ(newer->targets_superseded, 0);
        threadstream_free(older);
        threadstream_free(newer);
        threadstreamqueue_unref(q);
    }

    // A newer scene that shows a target before redrawing it shows the waiting
    // scene's drawing of it: that scene stays with its target passes, and the
    // scene before it gives way instead, unless the waiting one is kept for
    // a command (which may show the targets of the scene before).
    struct early_case {
        const char *what;
        std::initializer_list<const char *> middle;
        std::vector<int> queued;   // indices of first, middle, last left in the queue
        int first_dropped;
    } early[] = {
        {"plain scenes", {"rt", ""}, {1, 2}, 1},
        {"the middle one has a command", {"rt", "!", ""}, {0, 1, 2}, 0},
    };
    for (const auto &c : early) {
        SCOPED_TRACE(c.what);
        threadstreamqueue *q = threadstreamqueue_create();
        threadstream *scenes[3] = {scene_of_passes({"rt", ""}), scene_of_passes(c.middle), scene_of_passes({"rt", ""})};
        // Set by hand: the middle and last scenes show a target before they redraw it.
        scenes[1]->samples_targets_early = scenes[2]->samples_targets_early = 1;
        EXPECT_EQ(threadstreamqueue_putitem_superseding(q, scenes[0]), nullptr);
        EXPECT_EQ(threadstreamqueue_putitem_superseding(q, scenes[1]), nullptr);
        EXPECT_EQ(scenes[0]->targets_superseded, 0);
        // In the plain case the third scene displaces the first rather than the middle one,
        // because the third shows the middle scene's drawing of rt. When the middle scene has a
        // command, nothing is handed back and all three stay queued.
        EXPECT_EQ(threadstreamqueue_putitem_superseding(q, scenes[2]), c.first_dropped ? scenes[0] : nullptr);
        EXPECT_EQ(threadstreamqueue_getcount(q), (int)c.queued.size());
        std::vector<threadstream *> queued, expected;
        while (threadstream *s = threadstreamqueue_getitem(q))
            queued.push_back(s);
        for (int i : c.queued)
            expected.push_back(scenes[i]);
        EXPECT_EQ(queued, expected);
        for (threadstream *s : scenes) {
            EXPECT_EQ(s->targets_superseded, 0);
            threadstream_free(s);
        }
        threadstreamqueue_unref(q);
    }

    // Many targets, written into a recycled stream whose buffers grew: every
    // name is compared, the last one included.
    std::vector<std::string> names;
    for (int i = 0; i < 40; i++)
        names.push_back("target_" + std::to_string(i));
    // Builds a scene drawing the 40 targets in order, leaving out the one at index skip, or none
    // when skip is -1.
    auto many = [&](int skip) {
        threadstream *s = threadstream_allocate();
        scene_write_frame_header(s);
        for (int i = 0; i < (int)names.size(); i++) {
            if (i == skip)
                continue;
            scene_pass pass = {0, 0, 0, 0, scene_text(names[i].c_str()), 64, 64, 1, 1};
            scene_write_pass(s, &pass);
            scene_write_pass_end(s);
        }
        return s;
    };
    threadstream *all = many(-1), *all_again = many(-1), *missing_last = many(39);
    EXPECT_EQ(all->target_count, 40);
    // threadstream_covers_targets(a, b) holds when a redraws every target of b. Dropping only the
    // last of 40 names is enough to make it fail, while a superset still covers a subset.
    EXPECT_TRUE(threadstream_covers_targets(all_again, all));
    EXPECT_FALSE(threadstream_covers_targets(missing_last, all));
    EXPECT_TRUE(threadstream_covers_targets(all, missing_last));
    for (threadstream *s : {all, all_again, missing_last})
        threadstream_free(s);
    // A stream from the pool after these frees must start with no targets and every queue flag
    // cleared.
    threadstream *recycled = threadstream_allocate();
    EXPECT_EQ(recycled->target_count, 0) << "a recycled stream starts without targets";
    EXPECT_EQ(recycled->targets_superseded, 0);
    EXPECT_EQ(recycled->samples_targets_early, 0);
    EXPECT_EQ(recycled->capture, 0);
    threadstream_free(recycled);
}

TEST_F(SceneTest, PassWithCountZeroCarriesOnlyItsHeader)
{
    threadstream *s = threadstream_allocate();
    scene_write_frame_header(s);
    scene_passes none = {0, 1};
    scene_write_passes(s, &none);
    // 8 header bytes plus the tag, count and capture words make 20. A count of 0 means no pass
    // blocks follow, and the next top-level record decodes normally.
    EXPECT_EQ(s->length, 20u);
    scene_write_maximize_window(s);
    decoded d(s);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.list.count, 2);
    EXPECT_EQ(d.list.records[0].passes.count, 0);
    EXPECT_EQ(d.list.records[0].passes.capture, 1);
    EXPECT_EQ(d.list.records[1].tag, SCENE_TAG_MAXIMIZE_WINDOW);
    threadstream_free(s);
}

// ---- truncated and hostile streams ----

TEST_F(SceneTest, TruncationAtEveryOffsetFailsCleanlyUnlessItEndsARecord)
{
    scene_build b = build_full_scene();
    exact_stream whole(b.bytes);
    decoded full(&whole.s);
    ASSERT_TRUE(full.ok);

    // Every cut from 0 to one byte short of the whole, including cuts inside the frame header.
    // Those cuts are never boundaries, since the first recorded offset comes after the header and
    // stamp.
    for (size_t cut = 0; cut < b.bytes.size(); cut++) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << b.bytes.size());
        exact_stream in(b.bytes, cut);
        decoded d(&in.s);
        // Even a failed decode must not have read past the cut.
        EXPECT_LE(in.s.read_pos, cut);
        bool boundary = false;
        for (size_t end : b.top_ends)
            boundary |= end == cut;
        EXPECT_EQ(d.ok, boundary ? 1 : 0);
        EXPECT_EQ(d.list.end, boundary ? SCENE_END_STREAM : SCENE_END_FAILED);
        // What was read before the cut is what the whole scene starts with.
        ASSERT_LE(d.list.count, full.list.count);
        for (int i = 0; i < d.list.count; i++) {
            ASSERT_EQ(d.list.records[i].kind, full.list.records[i].kind) << i;
            ASSERT_EQ(d.list.records[i].tag, full.list.records[i].tag) << i;
        }
        if (!boundary) {
            EXPECT_EQ(in.s.failed, 1);
        }
    }
}

struct hostile_case {
    const char *name;
    bytes_t body;   // after the frame header
};

TEST_F(SceneTest, MalformedRecordsStopTheScene)
{
    const Uint32 neg2 = 0xFFFFFFFE, min = 0x80000000, max = 0x7FFFFFFF;
    // Each body follows a valid frame header and makes one length, count or size impossible. For
    // example 65536 × 16384 × 4 pixel bytes is 2^32, which wraps to 0 in 32 bits, and 32768 ×
    // 16384 × 4 is 2^31, one past the largest signed 32-bit length.
    hostile_case cases[] = {
        {"string length -2", words({10, neg2, 0, 0})},
        {"string length INT_MIN", words({20, min, 0, 0})},
        {"string longer than the stream", words({20, 100, 0x00636261})},
        {"string without its NUL", words({20, 4, 0x64636261})},
        {"string cut inside its padding", bytes_t{20, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 0}},
        {"more passes than bytes", words({8, 1000, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0, 9})},
        {"negative pass count", words({8, 0xFFFFFFFF, 0})},
        {"pass without its end tag", words({8, 1, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0, 4})},
        {"huge accessibility count", words({21, max, 0xFFFFFFFF})},
        {"negative accessibility count", words({21, 0xFFFFFFFF})},
        {"pixel array of zero width", words({14, 0xFFFFFFFF, 0, 1, 0})},
        {"pixel array of negative height", words({14, 0xFFFFFFFF, 1, 0xFFFFFFFF, 0})},
        {"pixel array whose size wraps 32 bits", words({14, 0xFFFFFFFF, 65536, 16384, 0})},
        {"pixel array larger than a string can be", words({14, 0xFFFFFFFF, 32768, 16384, 0})},
        {"pixel array without pixels", words({14, 0xFFFFFFFF, 1, 1, 0xFFFFFFFF})},
        {"pixel array with too few pixels", words({14, 0xFFFFFFFF, 2, 1, 4, 0x01020304, 0})},
        {"pixel array with too many pixels", words({14, 0xFFFFFFFF, 1, 1, 8, 1, 2, 0})},
        {"sprite cut short", words({8, 1, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0, 2, 0xFFFFFFFF, 0, 0, 0})},
        {"plain sprite cut short",
         words({8, 1, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0, 2, 0xFFFFFFFF, 0, 0, 1, 0, 0, 255, 255, 255})},
        {"sprite of an unknown layout", words({8, 1, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0, 2, 0xFFFFFFFF, 0, 0, 2,
                                               0, 0, 255, 255, 255, 255, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4})},
        {"tag cut short", bytes_t{7, 0}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        bytes_t bytes = words({0, 1});
        bytes.insert(bytes.end(), c.body.begin(), c.body.end());
        exact_stream in(bytes);
        decoded d(&in.s);
        EXPECT_EQ(d.ok, 0);
        EXPECT_EQ(d.list.end, SCENE_END_FAILED);
        EXPECT_EQ(in.s.failed, 1);
        // Whatever the corruption, decoding must fail, set failed, and stop inside the buffer.
        EXPECT_LE(in.s.read_pos, in.s.length);
    }
}

// Reads a scene the way the render thread does, skipping what it would
// draw; used to check that the skipping readers agree with the decoder.
size_t walk_scene(threadstream *s)
{
    // Walks the scene with the reading and skipping functions, stopping on the same conditions as
    // scene_decode. It returns where reading ended, so the two paths can be compared on the same
    // bytes.
    scene_rewind(s);
    scene_frame_header h;
    if (!scene_read_frame_header(s, &h))
        return s->read_pos;
    while (!threadstream_eos(s)) {
        Sint32 tag;
        // A failed tag read or a tag outside the top-level table ends the walk, as
        // SCENE_END_UNKNOWN_TAG ends decoding.
        if (!scene_read_tag(s, &tag) || !scene_tag_is_top_level(tag))
            break;
        scene_record r;
        int ok = 1;
        switch (tag) {
        case SCENE_TAG_PASSES: {
            scene_passes passes;
            scene_pass pass;
            ok = scene_read_passes(s, &passes);
            // Each pass reads its fields, then skips primitives until a pass end tag. Assigning ok
            // inside the while condition makes a failed tag read end both loops.
            for (Sint32 i = 0; ok && i < passes.count; i++) {
                ok = scene_read_pass(s, &pass);
                Sint32 t = 0;
                while (ok && (ok = scene_read_tag(s, &t)) && t != SCENE_TAG_PASS_END)
                    ok = scene_skip_primitive(s, t);
            }
            break;
        }
        case SCENE_TAG_A11Y_NODES: ok = scene_skip_a11y_nodes(s); break;
        case SCENE_TAG_SCREENSHOT: ok = scene_read_screenshot(s, &r.screenshot); break;
        case SCENE_TAG_GRID: ok = scene_read_grid(s, &r.grid); break;
        case SCENE_TAG_UNLOAD_SPRITE: ok = scene_read_unload_sprite(s, &r.unload_sprite); break;
        case SCENE_TAG_CURSOR_VISIBILITY: ok = scene_read_cursor_visibility(s, &r.cursor_visibility); break;
        case SCENE_TAG_FULLSCREEN: ok = scene_read_fullscreen(s, &r.fullscreen); break;
        case SCENE_TAG_WINDOW_SCALE: ok = scene_read_window_scale(s, &r.window_scale); break;
        case SCENE_TAG_PIXEL_ARRAY: ok = scene_read_pixel_array(s, &r.pixel_array); break;
        case SCENE_TAG_OPEN_URL: ok = scene_read_open_url(s, &r.open_url); break;
        case SCENE_TAG_CURSOR_IMAGE: ok = scene_read_cursor_image(s, &r.cursor_image); break;
        case SCENE_TAG_SYSTEM_CURSOR: ok = scene_read_system_cursor(s, &r.system_cursor); break;
        case SCENE_TAG_MOUSE_GRAB: ok = scene_read_mouse_grab(s, &r.mouse_grab); break;
        case SCENE_TAG_WINDOW_TITLE: ok = scene_read_window_title(s, &r.window_title); break;
        case SCENE_TAG_SCALE_QUALITY: ok = scene_read_scale_quality(s, &r.scale_quality); break;
        case SCENE_TAG_HD_MAX_SCALE: ok = scene_read_hd_max_scale(s, &r.hd_max_scale); break;
        case SCENE_TAG_WINDOW_SIZE: ok = scene_read_window_size(s, &r.window_size); break;
        case SCENE_TAG_WINDOW_POSITION: ok = scene_read_window_position(s, &r.window_position); break;
        // Records without fields, which the switch does not list, have nothing more to read.
        default: break;
        }
        if (!ok)
            break;
    }
    return s->read_pos;
}

TEST_F(SceneTest, MutatedScenesNeverReadPastTheirEnd)
{
    scene_build full = build_full_scene();
    // A second, small scene so that mutations also hit short streams.
    threadstream *small = threadstream_allocate();
    scene_write_frame_header(small);
    scene_passes one = {1, 0};
    scene_write_passes(small, &one);
    scene_pass pass = {0, 0, 0, 255, scene_text(nullptr), 1280, 720, 0, 0};
    scene_write_pass(small, &pass);
    scene_solid solid = {0, 0, 10, 10, 255, 0, 0, 255, 1, 0, 0};
    scene_write_solid(small, &solid);
    scene_write_pass_end(small);
    scene_pixel_array px = {scene_text("p"), 1, 1, four_pixels};
    scene_write_pixel_array(small, &px);
    const bytes_t bases[] = {full.bytes, contents(small)};
    threadstream_free(small);

    // A fixed seed makes every iteration, and so every failure, reproducible.
    std::mt19937 rng(20240611u);
    // Returns 0 for n of 0 rather than taking a modulo by zero, so the mutations also work on a
    // stream cut to nothing.
    auto pick = [&](size_t n) { return n ? (size_t)(rng() % n) : 0; };
    const Uint32 specials[] = {0xFFFFFFFF, 0xFFFFFFFE, 0x80000000, 0x7FFFFFFF, 0, 1, 2, 4, 7, 8, 9, 14, 21,
                               40, 0x7FFFFFF0, 0x00010000, 0x40000000};
    int failures = 0, clean = 0, stopped = 0;
    for (int iter = 0; iter < 20000; iter++) {
        bytes_t b = bases[iter % 2];
        // One to three mutations per iteration, alternating between the full scene and the small
        // one.
        int mutations = 1 + (int)pick(3);
        for (int m = 0; m < mutations; m++) {
            // Counted again for each mutation, since an earlier truncation, drop or duplicate
            // changes the size.
            size_t words_n = b.size() / 4;
            Uint32 v;
            switch (pick(6)) {
            case 0:   // flip one bit
                if (!b.empty())
                    b[pick(b.size())] ^= (Uint8)(1u << pick(8));
                break;
            case 1:   // a length, count or tag set to a hostile value
                if (words_n) {
                    v = specials[pick(sizeof specials / sizeof specials[0])];
                    memcpy(&b[4 * pick(words_n)], &v, 4);
                }
                break;
            case 2:   // a random word
                if (words_n) {
                    v = (Uint32)rng();
                    memcpy(&b[4 * pick(words_n)], &v, 4);
                }
                break;
            case 3:   // truncate
                // Any length from 0 to the whole is possible, including ones that are not a
                // multiple of four.
                b.resize(pick(b.size() + 1));
                break;
            case 4:   // drop one word
                if (words_n) {
                    size_t at = 4 * pick(words_n);
                    b.erase(b.begin() + (long)at, b.begin() + (long)at + 4);
                }
                break;
            default:   // duplicate one word
                if (words_n) {
                    size_t at = 4 * pick(words_n);
                    bytes_t w(b.begin() + (long)at, b.begin() + (long)at + 4);
                    b.insert(b.begin() + (long)at, w.begin(), w.end());
                }
                break;
            }
        }
        // An exact allocation for each mutated scene, so AddressSanitizer catches any overread in
        // decoding or walking.
        exact_stream in(b);
        decoded d(&in.s);
        size_t decoded_end = in.s.read_pos;
        int decoded_failed = in.s.failed;
        ASSERT_LE(decoded_end, b.size()) << "iteration " << iter;
        // Each record takes at least one word, so the decoded count can never exceed the number of
        // words.
        ASSERT_LE((size_t)d.list.count, b.size() / 4) << "iteration " << iter;
        ASSERT_EQ(d.ok, !decoded_failed) << "iteration " << iter;

        // Decoder and walker must stop at the same offset with the same failed flag, which keeps
        // the skipping readers in step with scene_decode on every mutated input.
        size_t walked_end = walk_scene(&in.s);
        ASSERT_EQ(walked_end, decoded_end) << "iteration " << iter;
        ASSERT_EQ(in.s.failed, decoded_failed) << "iteration " << iter;

        failures += !d.ok;
        clean += d.ok && d.list.end == SCENE_END_STREAM;
        stopped += d.ok && d.list.end == SCENE_END_UNKNOWN_TAG;
    }
    // The mutations exercise all three outcomes.
    EXPECT_GT(failures, 1000);
    EXPECT_GT(clean, 100);
    EXPECT_GT(stopped, 100);
}

// ---- refused writes ----

TEST_F(SceneTest, RefusedRecordsWriteNothing)
{
    // Static so that the captureless lambdas below can refer to it.
    static Uint8 one_pixel[4] = {1, 2, 3, 4};
    struct {
        const char *name;
        std::function<int(threadstream *)> write;
    } cases[] = {
        {"pixel array of zero width",
         [](threadstream *s) {
             scene_pixel_array r = {scene_text("p"), 0, 1, one_pixel};
             return scene_write_pixel_array(s, &r);
         }},
        {"pixel array of negative height",
         [](threadstream *s) {
             scene_pixel_array r = {scene_text("p"), 1, -1, one_pixel};
             return scene_write_pixel_array(s, &r);
         }},
        {"pixel array whose size wraps 32 bits",
         [](threadstream *s) {
             scene_pixel_array r = {scene_text("p"), 65536, 65536, one_pixel};
             return scene_write_pixel_array(s, &r);
         }},
        {"pixel array larger than a string can be",
         [](threadstream *s) {
             scene_pixel_array r = {scene_text("p"), 32768, 16384, one_pixel};
             return scene_write_pixel_array_space(s, &r) != nullptr;
         }},
        {"pixel array without pixels",
         [](threadstream *s) {
             scene_pixel_array r = {scene_text("p"), 1, 1, nullptr};
             return scene_write_pixel_array(s, &r);
         }},
        {"negative string length",
         [](threadstream *s) {
             scene_sprite r = {};
             r.path.bytes = "pixel";
             r.path.length = -5;
             return scene_write_sprite(s, &r);
         }},
        {"negative string length in the second string",
         [](threadstream *s) {
             scene_label r = {};
             r.text = scene_text("ok");
             r.font.bytes = "f";
             r.font.length = -1;
             return scene_write_label(s, &r);
         }},
        {"negative string length in a later node",
         [](threadstream *s) {
             scene_a11y_node nodes[2] = {};
             nodes[1].a11y_text.bytes = "t";
             nodes[1].a11y_text.length = -3;
             scene_a11y_nodes r = {2, nodes};
             return scene_write_a11y_nodes(s, &r);
         }},
        {"negative pass count",
         [](threadstream *s) {
             scene_passes r = {-1, 0};
             return scene_write_passes(s, &r);
         }},
        {"negative node count",
         [](threadstream *s) {
             scene_a11y_nodes r = {-2, nullptr};
             return scene_write_a11y_nodes(s, &r);
         }},
        {"no record", [](threadstream *s) { return scene_write_solid(s, nullptr); }},
    };
    // A refused write sets an SDL error but leaves the stream at its 8 header bytes and its failed
    // flag at 0. The stream stays usable, and nothing partial is written even when only a later
    // string or node is bad.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        threadstream *s = threadstream_allocate();
        scene_write_frame_header(s);
        SDL_ClearError();
        EXPECT_FALSE(c.write(s));
        EXPECT_STRNE(SDL_GetError(), "");
        EXPECT_EQ(s->length, 8u);
        EXPECT_EQ(s->failed, 0);
        threadstream_free(s);
    }
}

TEST_F(SceneTest, WritersDoNothingWithoutAStreamOrOnAFailedOne)
{
    scene_solid solid = {};
    // Without a stream every writer returns 0, the frame header writer included.
    EXPECT_FALSE(scene_write_solid(nullptr, &solid));
    EXPECT_FALSE(scene_write_raise_window(nullptr));
    EXPECT_FALSE(scene_write_frame_header(nullptr));

    threadstream *s = threadstream_allocate();
    scene_write_frame_header(s);
    // Once failed is set, writers refuse, and length stays at the header's 8 bytes.
    s->failed = 1;
    EXPECT_FALSE(scene_write_solid(s, &solid));
    EXPECT_FALSE(scene_write_pass_end(s));
    scene_window_title title = {scene_text("t")};
    EXPECT_FALSE(scene_write_window_title(s, &title));
    EXPECT_EQ(s->length, 8u);
    threadstream_free(s);
}

TEST_F(SceneTest, PixelArraySpaceIsZeroedAndReadBack)
{
    threadstream *s = threadstream_allocate();
    scene_write_frame_header(s);
    // Old bytes are planted past the header, so the zero check below shows that the reserved space
    // is cleared rather than left as it was.
    memset(s->data + 8, 0xAB, s->capacity - 8);
    scene_pixel_array r = {scene_text(nullptr), 3, 2, nullptr};
    Uint8 *p = scene_write_pixel_array_space(s, &r);
    ASSERT_NE(p, nullptr);
    // 3 × 2 pixels at four bytes each is 24 bytes, all of which must be zero.
    for (int i = 0; i < 24; i++)
        EXPECT_EQ(p[i], 0) << i;
    p[23] = 0x7F;

    scene_rewind(s);
    scene_frame_header h;
    Sint32 tag;
    scene_pixel_array back;
    ASSERT_TRUE(scene_read_frame_header(s, &h) && scene_read_tag(s, &tag));
    ASSERT_TRUE(scene_read_pixel_array(s, &back));
    EXPECT_EQ(back.name.bytes, nullptr);
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    // The reader returns the same pointer the writer handed out, so a byte written through it is
    // read back in place.
    EXPECT_EQ(back.pixels, p);
    EXPECT_EQ(back.pixels[23], 0x7F);
    EXPECT_TRUE(threadstream_eos(s));
    threadstream_free(s);
}

// ---- every record as the record table states it ----

// Each field gets a value of its own (a defaulted field its default in the
// short layout); the expected bytes are built from the table's wire types,
// independently of the writers.
struct table_record {
    bytes_t want;
    // Counts the fields filled so far, giving each field a value of its own: floats n + 0.25 and
    // ints 1000 + n.
    int next = 0;
};

void want_word(table_record &t, Uint32 w)
{
    bytes_t b = words({w});
    t.want.insert(t.want.end(), b.begin(), b.end());
}

float table_float(table_record &t)
{
    // The third field filled, for example, is 3.25f; memcpy takes its bit pattern as the expected
    // word.
    float v = (float)++t.next + 0.25f;
    Uint32 w;
    memcpy(&w, &v, 4);
    want_word(t, w);
    return v;
}

Sint32 table_int(table_record &t)
{
    Sint32 v = 1000 + ++t.next;
    want_word(t, (Uint32)v);
    return v;
}

// Lengths 0 to 4 and the absent string, so every padding occurs.
scene_string table_string(table_record &t)
{
    // k cycles through 0 to 5, where 0 to 4 are lengths and 5 is the absent string. "abcd" + (4 -
    // k) gives the last k letters, "cd" for k of 2. The do-while always adds at least one NUL, so
    // lengths 0 and 4 each get a whole zero word.
    int k = ++t.next % 6;
    if (k == 5) {
        want_word(t, 0xFFFFFFFF);
        return scene_text(nullptr);
    }
    scene_string str = {"abcd" + (4 - k), k};
    want_word(t, (Uint32)k);
    t.want.insert(t.want.end(), str.bytes, str.bytes + k);
    do
        t.want.push_back(0);
    while (t.want.size() % 4);
    return str;
}

// Each wire type fills the record and adds its expected bytes. Z is a zero word written only in
// the full layout, and L is the layout word, 1 in the short layout. FD and ID are defaulted
// fields: set to their default and not written in the short layout, given a fresh value and
// written otherwise. P and N add nothing.
#define FILL_F(name, ...) rec.name = table_float(t);
#define FILL_I(name, ...) rec.name = table_int(t);
#define FILL_S(name, ...) rec.name = table_string(t);
#define FILL_Z(name, ...) \
    if (!plain) { \
        want_word(t, 0); \
    }
#define FILL_L(name, ...) want_word(t, (Uint32)plain);
#define FILL_FD(name, def) \
    if (plain) \
        rec.name = (def); \
    else \
        rec.name = table_float(t);
#define FILL_ID(name, def) \
    if (plain) \
        rec.name = (def); \
    else \
        rec.name = table_int(t);
#define FILL_P(...)
#define FILL_N(...)
#define FILL(wire, ...) FILL_##wire(__VA_ARGS__)

// Read-back checks by wire type. A present string must also point inside the stream's bytes,
// showing that the reader returns no copy. Z, L, P and N fields are not compared.
#define SAME_F(name, ...) EXPECT_EQ(back.name, rec.name) << #name;
#define SAME_I SAME_F
#define SAME_FD SAME_F
#define SAME_ID SAME_F
#define SAME_S(name, ...) \
    EXPECT_EQ(text(back.name), text(rec.name)) << #name; \
    if (rec.name.bytes) { \
        EXPECT_TRUE(back.name.bytes > (const char *)in.s.data && back.name.bytes < (const char *)in.s.data + in.want_size) \
            << #name << " points into the stream"; \
    }
#define SAME_Z(...)
#define SAME_L(...)
#define SAME_P(...)
#define SAME_N(...)
#define SAME(wire, ...) SAME_##wire(__VA_ARGS__)

// Counts a type's layout words. "0 SCENE_FIELDS_##type(LAYOUT_WORD)" becomes 0 plus one per L
// field, so a record with a layout word is tried in both layouts and any other only in the full
// layout.
#define LAYOUT_WORD_L 1
#define LAYOUT_WORD_F 0
#define LAYOUT_WORD_I 0
#define LAYOUT_WORD_S 0
#define LAYOUT_WORD_Z 0
#define LAYOUT_WORD_FD 0
#define LAYOUT_WORD_ID 0
#define LAYOUT_WORD_P 0
#define LAYOUT_WORD_N 0
#define LAYOUT_WORD(wire, ...) +LAYOUT_WORD_##wire

struct table_stream : exact_stream {
    size_t want_size;
    // want_size is the cut length, which bounds the pointer check when the record is read back
    // whole.
    table_stream(const bytes_t &bytes, size_t n) : exact_stream(bytes, n), want_size(n) {}
};

// Writes the record, compares its bytes, reads it back after its tag and
// checks that every cut of it fails without reading past the cut.
#define TABLE_ROUND_TRIP(name, type, tag) \
    for (int plain = 0; plain <= (0 SCENE_FIELDS_##type(LAYOUT_WORD)); plain++) { \
        SCOPED_TRACE(std::string(#name) + (plain ? " (short layout)" : "")); \
        table_record t; \
        scene_##type rec{}; \
        if ((tag) >= 0) \
            want_word(t, (Uint32)(tag)); \
        SCENE_FIELDS_##type(FILL) \
        threadstream *s = threadstream_allocate(); \
        ASSERT_TRUE(scene_write_##name(s, &rec)) << SDL_GetError(); \
        EXPECT_EQ(contents(s), t.want); \
        threadstream_free(s); \
        const size_t head = (tag) >= 0 ? 4 : 0; \
        for (size_t cut = head; cut <= t.want.size(); cut++) { \
            table_stream in(t.want, cut); \
            Sint32 read_tag = -1; \
            if (head) { \
                ASSERT_TRUE(scene_read_tag(&in.s, &read_tag) && read_tag == (tag)); \
            } \
            scene_##type back; \
            if (cut < t.want.size()) { \
                EXPECT_FALSE(scene_read_##name(&in.s, &back)) << "cut at " << cut; \
                EXPECT_TRUE(in.s.failed) << "cut at " << cut; \
                continue; \
            } \
            ASSERT_TRUE(scene_read_##name(&in.s, &back)) << SDL_GetError(); \
            EXPECT_EQ(in.s.read_pos, t.want.size()); \
            SCENE_FIELDS_##type(SAME) \
        } \
    }
// Generated and shared records get the full round trip, while checked and hand-written ones are
// not tested here.
#define TABLE_ROUND_TRIP_GEN TABLE_ROUND_TRIP
#define TABLE_ROUND_TRIP_SHARED TABLE_ROUND_TRIP
// Checked records refuse counts the bytes cannot hold; pass headers have
// none.
#define TABLE_ROUND_TRIP_CHECKED(...)
#define TABLE_ROUND_TRIP_HAND(...)
// Selects the round trip by the record's form; the place and commands columns are not used.
#define TABLE_ROUND_TRIP_BY_FORM(name, type, tag, place, commands, form) TABLE_ROUND_TRIP_##form(name, type, tag)

TEST_F(SceneTest, EveryTableRecordWritesItsFieldsInTableOrderAndReadsThemBack)
{
    // The pass is run on its own with tag -1: no tag word is expected and the cuts start at offset
    // 0.
    SCENE_RECORDS(TABLE_ROUND_TRIP_BY_FORM)
    TABLE_ROUND_TRIP(pass, pass, -1)
}

// A tag-only writer must produce just its tag word and mark the stream's commands exactly as the
// table says.
#define TABLE_TAG_ONLY(name, tag, place, marks) \
    { \
        SCOPED_TRACE(#name); \
        threadstream *s = threadstream_allocate(); \
        ASSERT_TRUE(scene_write_##name(s)); \
        EXPECT_EQ(contents(s), words({(Uint32)(tag)})); \
        EXPECT_EQ(s->commands, (marks)); \
        threadstream_free(s); \
    }

TEST_F(SceneTest, EveryTagOnlyRecordIsItsTag)
{
    SCENE_TAG_RECORDS(TABLE_TAG_ONLY)
}

// The place column is TOP or PRIM. Records with tag -1, such as the pass, have no wire tag and are
// skipped.
#define TABLE_PLACE(name, type, tag, place, ...) \
    if ((tag) >= 0) { \
        EXPECT_EQ(scene_tag_is_top_level(tag), std::string(#place) == "TOP") << #name; \
        EXPECT_EQ(scene_tag_is_primitive(tag), std::string(#place) == "PRIM") << #name; \
    }
#define TABLE_TAG_PLACE(name, tag, place, ...) TABLE_PLACE(name, name, tag, place)

TEST_F(SceneTest, TagsArePlacedAsTheTableSays)
{
    SCENE_RECORDS(TABLE_PLACE)
    SCENE_TAG_RECORDS(TABLE_TAG_PLACE)
    EXPECT_FALSE(scene_tag_is_top_level(SCENE_TAG_RAISE_WINDOW + 1));
    EXPECT_FALSE(scene_tag_is_primitive(-1));
}

}   // namespace
