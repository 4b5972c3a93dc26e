// The function table handed to native extensions: 506 distinct names, every
// entry a function, the lookup answering exactly the table's entries, the
// fixed positions extensions rely on, pixel-array uploads into the frame
// being built, and the stand-ins for names mruby
// keeps only as macros or inline functions behaving as those did.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>

#include <mruby.h>
#include <mruby/string.h>

#include "bindings/native_ext.h"
#include "engine/engine.h"
#include "render/scene.h"
#include "stream/threadstream.h"
#include "moonforge_ext.h"

TEST(NativeApiTable, NamesEntriesAndLookupAgree)
{
    // The loop below uses this count as its bound, and entry 506 further down checks the index
    // just past the last one.
    ASSERT_EQ(native_api_count(), 506);
    std::set<std::string> names;
    // Indices here start at 0, while the fixed positions listed below are counted from 1.
    for (int i = 0; i < native_api_count(); i++) {
        const char *name = native_api_name(i);
        ASSERT_NE(name, nullptr);
        // std::set::insert sets .second to false when the name is already present, so a repeated
        // name fails here and is reported by its text.
        EXPECT_TRUE(names.insert(name).second) << "duplicate " << name;
        EXPECT_NE(native_api_entry(i), nullptr) << name;
        // The lookup by name must return the same pointer stored at that index, so the name list
        // and the entry list cannot fall out of step.
        EXPECT_EQ(native_api_lookup(name), native_api_entry(i)) << name;
    }
    // Unknown, empty and null names all answer null rather than a stray entry.
    EXPECT_EQ(native_api_lookup("mrb_open_with_a_typo"), nullptr);
    EXPECT_EQ(native_api_lookup(""), nullptr);
    EXPECT_EQ(native_api_lookup(nullptr), nullptr);
    // Index 506 is one past the last valid index, so it must answer null.
    EXPECT_EQ(native_api_entry(506), nullptr);

    // These are positions that extensions rely on; moving any listed name to another slot fails
    // this check.
    const struct {
        int entry;   // 1-based, as extension authors count
        const char *name;
        void *function;
    } fixed[] = {
        {1, "mrb_raise", (void *)&mrb_raise},
        {13, "mrb_data_object_alloc", (void *)&mrb_data_object_alloc},
        {25, "mnf_log_write", nullptr},
        {26, "mrb_Float", (void *)&mnf_mrb_Float},
        {346, "mrb_yield_with_class", (void *)&mrb_yield_with_class},
        {352, "mrb_obj_value", (void *)&mnf_mrb_obj_value},
        {357, "SDL_GetPlatform", (void *)&SDL_GetPlatform},
        {476, "PHYSFS_close", (void *)&PHYSFS_close},
        {495, "mnf_android_get_jni_env", (void *)&mnf_android_get_jni_env},
        {506, "SDL_GetTicks", (void *)&SDL_GetTicks},
    };
    // Subtracting 1 turns the 1-based position into an index, e.g. entry 1 checks index 0 for
    // "mrb_raise".
    for (const auto &f : fixed) {
        EXPECT_STREQ(native_api_name(f.entry - 1), f.name);
        // Entries listed with a null function, such as mnf_log_write, have only their name
        // checked.
        if (f.function) {
            EXPECT_EQ(native_api_entry(f.entry - 1), f.function) << f.name;
        }
    }
}

TEST(NativeApiTable, StandInsBehaveLikeTheOldNames)
{
    mrb_state *mrb = mrb_open();
    ASSERT_NE(mrb, nullptr);
    // Ruby's inspect text lets each result be compared as a string; strings come back quoted, so
    // "ff" reads as "\"ff\"".
    auto text = [&](mrb_value v) {
        mrb_value s = mrb_inspect(mrb, v);
        return std::string(RSTRING_PTR(s), RSTRING_LEN(s));
    };
    // The 0x prefix is honoured, so "0x1f" converts to 31.
    EXPECT_EQ(text(mnf_mrb_Integer(mrb, mrb_str_new_cstr(mrb, "0x1f"))), "31");
    // Float to Integer truncates, so 2.75 becomes 2.
    EXPECT_EQ(text(mnf_mrb_Integer(mrb, mrb_float_value(mrb, 2.75))), "2");
    EXPECT_EQ(text(mnf_mrb_Float(mrb, mrb_str_new_cstr(mrb, "1.5"))), "1.5");
    // An integer converted to Float prints with a fractional part: 3 becomes 3.0.
    EXPECT_EQ(text(mnf_mrb_Float(mrb, mrb_fixnum_value(3))), "3.0");
    // Both ends of the 64-bit range must come back whole rather than being cut down.
    EXPECT_EQ(text(mnf_mrb_int_value(mrb, INT64_MAX)), "9223372036854775807");
    EXPECT_EQ(text(mnf_mrb_word_boxing_int_value(mrb, INT64_MIN)), "-9223372036854775808");
    // Base 16 turns 255 into "ff".
    EXPECT_EQ(text(mnf_mrb_fixnum_to_str(mrb, mrb_fixnum_value(255), 16)), "\"ff\"");
    // Base 8 reads "777" as 7*64 + 7*8 + 7 = 511.
    EXPECT_EQ(text(mnf_mrb_cstr_to_inum(mrb, "777", 8, TRUE)), "511");
    EXPECT_DOUBLE_EQ(mnf_mrb_cstr_to_dbl(mrb, "2.5", TRUE), 2.5);
    EXPECT_DOUBLE_EQ(mnf_mrb_to_flo(mrb, mrb_fixnum_value(4)), 4.0);
    EXPECT_TRUE(mrb_nil_p(mnf_mrb_nil_value()));
    EXPECT_EQ(text(mnf_mrb_symbol_value(mrb_intern_lit(mrb, "sym"))), ":sym");
    EXPECT_EQ(text(mnf_mrb_float_value(mrb, 0.5)), "0.5");
    char buf[32];
    // 1.005 has no exact binary double and is stored slightly below it, so "%.2f" rounds down to
    // "1.00"; the buffer size bounds the write.
    mnf_mrb_float_to_cstr(mrb, buf, sizeof buf, "%.2f", 1.005);
    EXPECT_STREQ(buf, "1.00");
    mrb_close(mrb);
}

TEST(NativeApiTable, PixelArrayUploadWritesIntoTheFrameBeingBuilt)
{
    // The stream pool must be set up before any stream is allocated.
    ASSERT_TRUE(threadstream_init());
    threadstream *s = threadstream_allocate();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(scene_write_frame_header(s));
    // The length after the header is kept so the test can show that refused uploads append
    // nothing.
    const size_t header = s->length;
    const Uint8 pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    // No current stream is set yet, so this call has nowhere to write.
    mnf_upload_pixel_array("noise", 2, 1, pixels);   // no frame: nothing
    simulation_set_current_stream(s);
    // A zero width and a null pixel pointer are both refused without writing.
    mnf_upload_pixel_array("bad", 0, 1, pixels);
    mnf_upload_pixel_array("bad", 2, 1, nullptr);
    EXPECT_EQ(s->length, header);
    // Two by one pixels take the 8 bytes given, i.e. 4 bytes per pixel.
    mnf_upload_pixel_array("noise", 2, 1, pixels);
    // The current stream is cleared before the stream is freed, so nothing keeps pointing at it.
    simulation_set_current_stream(nullptr);

    // Reading starts again from the frame header.
    scene_rewind(s);
    scene_frame_header h;
    Sint32 tag = 0;
    scene_pixel_array back;
    ASSERT_TRUE(scene_read_frame_header(s, &h) && scene_read_tag(s, &tag));
    EXPECT_EQ(tag, SCENE_TAG_PIXEL_ARRAY);
    ASSERT_TRUE(scene_read_pixel_array(s, &back));
    EXPECT_EQ(std::string(back.name.bytes, back.name.length), "noise");
    EXPECT_EQ(back.width, 2);
    EXPECT_EQ(back.height, 1);
    EXPECT_EQ(memcmp(back.pixels, pixels, sizeof pixels), 0);
    // Reaching the end after one record shows the "noise" call made before any stream was current
    // left nothing behind.
    EXPECT_TRUE(threadstream_eos(s));
    threadstream_free(s);
    threadstream_quit();
}
