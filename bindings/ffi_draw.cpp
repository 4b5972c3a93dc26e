// FFI::Draw: the native methods the runtime library calls to draw into the
// current step's scene stream and to command the window. The primitive
// methods take their fields positionally (nil for any field takes its
// default) and share the packers' record writers, so sanitising, the alpha
// rule and the HD atlas choice are the same as for packed Hashes. Window,
// cursor and display commands append one record each for the render
// thread. Depends on mruby, the packers, the scene writers and the outputs
// walker's binding.
#include "bindings/ffi_draw.h"

#include "audio/audio.h"
#include "bindings/audio_sync.h"

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "bindings/ffi.h"
#include "base/engine_state.h"
#include "render/outputs.h"
#include "render/packers.h"
#include "render/render_context.h"
#include "render/scene.h"
#include "stream/ruby_pack.h"
#include "stream/threadstream.h"

// The method's arguments, exactly count of them.
static const mrb_value *args_exactly(mrb_state *mrb, mrb_int count)
{
    // "*" collects every argument whatever their number; nearly all methods are registered with
    // MRB_ARGS_ANY, so the arity is enforced here, raising ArgumentError before any field is read.
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    if (argc != count)
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "wrong number of arguments (given %i, expected %i)", argc, count);
    // The pointer refers to the interpreter's argument area and is valid only during the current
    // method call.
    return argv;
}

static void require_string(mrb_state *mrb, mrb_value v, const char *what)
{
    // Raises TypeError naming the class that was given, e.g. "the sprite's path must be a String
    // (given Integer)".
    if (!mrb_string_p(v))
        mrb_raisef(mrb, E_TYPE_ERROR, "%s must be a String (given %s)", what, mrb_obj_classname(mrb, v));
}

// Primitives are written only inside the pass the walker has open.
static int current_env(mrb_state *mrb, packers_env *env)
{
    // Both must succeed: when no pass is open, or the packers environment for the current stream
    // cannot be built, the caller skips the record and answers nil without raising.
    return outputs_pass_open() && outputs_packers_env(mrb, simulation_current_stream(), env);
}

// Top-level records only between passes.
static threadstream *top_level_stream(void)
{
    // Null while a pass is open, so a window or display command issued in the middle of a pass is
    // dropped rather than mixed in with primitive records.
    return outputs_pass_open() ? nullptr : simulation_current_stream();
}

static void fields_from_args(mrb_value *v, const mrb_value *a, const Uint8 *fields, int count)
{
    // Every slot starts as nil, so fields that a shorter variant does not take fall back to the
    // packers' defaults.
    for (int i = 0; i < PK_NAME_COUNT; i++)
        v[i] = mrb_nil_value();
    // Argument i lands in slot fields[i]; the fields table must have at least count entries, and
    // args_exactly has already made sure a holds exactly count values.
    for (int i = 0; i < count; i++)
        v[fields[i]] = a[i];
}

// ---------------------------------------------------------------------------
// Solids and borders: x, y, w, h, r, g, b, a [, blendmode_enum [, anchor_x, anchor_y]]

static mrb_value rect_primitive(mrb_state *mrb, int count, int border)
{
    // The argument count is checked before current_env, so a wrong count raises even when the
    // record would be skipped.
    const mrb_value *a = args_exactly(mrb, count);
    packers_env env;
    if (!current_env(mrb, &env))
        return mrb_nil_value();
    mrb_value v[PK_NAME_COUNT];
    // The counts are 8 for x through a, 9 adding blendmode_enum, and 11 adding anchor_x and
    // anchor_y.
    fields_from_args(v, a, packers_rect_fields, count);
    threadstream_pack_rect(mrb, &env, v, border);
    return mrb_nil_value();
}

// Solids pass border 0 and borders pass 1; otherwise the two families share the rect writer and
// its field table.
static mrb_value draw_solid(mrb_state *mrb, mrb_value) { return rect_primitive(mrb, 8, 0); }
static mrb_value draw_solid_2(mrb_state *mrb, mrb_value) { return rect_primitive(mrb, 9, 0); }
static mrb_value draw_solid_3(mrb_state *mrb, mrb_value) { return rect_primitive(mrb, 11, 0); }
static mrb_value draw_border(mrb_state *mrb, mrb_value) { return rect_primitive(mrb, 8, 1); }
static mrb_value draw_border_2(mrb_state *mrb, mrb_value) { return rect_primitive(mrb, 9, 1); }
static mrb_value draw_border_3(mrb_state *mrb, mrb_value) { return rect_primitive(mrb, 11, 1); }

// ---------------------------------------------------------------------------
// Sprites: positional fields in this order, each method taking a prefix.


static mrb_value sprite_primitive(mrb_state *mrb, int count)
{
    const mrb_value *a = args_exactly(mrb, count);
    // The path is the fifth argument in every variant, so even the five-argument form requires it;
    // the check runs before current_env, so a bad path raises even outside a pass.
    require_string(mrb, a[4], "the sprite's path");
    packers_env env;
    if (!current_env(mrb, &env))
        return mrb_nil_value();
    mrb_value v[PK_NAME_COUNT];
    fields_from_args(v, a, packers_sprite_fields, count);
    threadstream_pack_sprite(mrb, &env, v);
    return mrb_nil_value();
}

// Each variant takes a longer prefix of packers_sprite_fields: 5, 7, 22, 23, 25 or 26 values.
static mrb_value draw_sprite(mrb_state *mrb, mrb_value) { return sprite_primitive(mrb, 5); }
static mrb_value draw_sprite_2(mrb_state *mrb, mrb_value) { return sprite_primitive(mrb, 7); }
static mrb_value draw_sprite_3(mrb_state *mrb, mrb_value) { return sprite_primitive(mrb, 22); }
static mrb_value draw_sprite_4(mrb_state *mrb, mrb_value) { return sprite_primitive(mrb, 23); }
static mrb_value draw_sprite_5(mrb_state *mrb, mrb_value) { return sprite_primitive(mrb, 25); }
static mrb_value draw_sprite_6(mrb_state *mrb, mrb_value) { return sprite_primitive(mrb, 26); }

static mrb_value draw_sprite_hash(mrb_state *mrb, mrb_value)
{
    mrb_value hash;
    // "H" raises TypeError for anything but a Hash; the Hash goes to the packer whole instead of
    // being mapped through a field table.
    mrb_get_args(mrb, "H", &hash);
    packers_env env;
    if (current_env(mrb, &env))
        threadstream_pack_sprite_hash(mrb, &env, hash);
    return mrb_nil_value();
}

// ---------------------------------------------------------------------------
// Triangles: x, y, x2, y2, x3, y3, r, g, b, a, path, six source values,
// blendmode_enum [, r2, g2, b2, a2, r3, g3, b3, a3]


static mrb_value triangle_primitive(mrb_state *mrb, int count)
{
    const mrb_value *a = args_exactly(mrb, count);
    packers_env env;
    if (!current_env(mrb, &env))
        return mrb_nil_value();
    mrb_value v[PK_NAME_COUNT];
    // 18 arguments are six coordinates, four colour values, the path, six source values and
    // blendmode_enum; 26 adds the eight values r2 through a3.
    fields_from_args(v, a, packers_triangle_fields, count);
    threadstream_pack_triangle(mrb, &env, v);
    return mrb_nil_value();
}

static mrb_value draw_triangle(mrb_state *mrb, mrb_value) { return triangle_primitive(mrb, 18); }
static mrb_value draw_triangle_2(mrb_state *mrb, mrb_value) { return triangle_primitive(mrb, 26); }

// ---------------------------------------------------------------------------
// Labels: x, y, text, size_enum, alignment_enum, r, g, b, a, font
// [, vertical_alignment_enum [, blendmode_enum [, size_px [, anchor_x, anchor_y]]]]


static mrb_value label_primitive(mrb_state *mrb, int count)
{
    const mrb_value *a = args_exactly(mrb, count);
    // nil text is bad game data, not a bad call: it is reported and skipped.
    if (!mrb_nil_p(a[2]))
        require_string(mrb, a[2], "the label's text");
    packers_env env;
    if (!current_env(mrb, &env))
        return mrb_nil_value();
    mrb_value v[PK_NAME_COUNT];
    // The counts are 10 for the base set, 11 adding vertical_alignment_enum, 12 blendmode_enum, 13
    // size_px and 15 both anchors.
    fields_from_args(v, a, packers_label_fields, count);
    thread_stream_pack_label(mrb, &env, v);
    return mrb_nil_value();
}

static mrb_value draw_label(mrb_state *mrb, mrb_value) { return label_primitive(mrb, 10); }
static mrb_value draw_label_2(mrb_state *mrb, mrb_value) { return label_primitive(mrb, 11); }
static mrb_value draw_label_3(mrb_state *mrb, mrb_value) { return label_primitive(mrb, 12); }
static mrb_value draw_label_4(mrb_state *mrb, mrb_value) { return label_primitive(mrb, 13); }
static mrb_value draw_label_5(mrb_state *mrb, mrb_value) { return label_primitive(mrb, 15); }

// ---------------------------------------------------------------------------
// Lines: x, y, x2, y2, r, g, b, a [, blendmode_enum]


static mrb_value line_primitive(mrb_state *mrb, int count)
{
    const mrb_value *a = args_exactly(mrb, count);
    packers_env env;
    Sint32 alpha;
    // a[7] is the alpha argument; when packers_alpha does not accept it, the whole line is skipped
    // and no record is written.
    if (!current_env(mrb, &env) || !packers_alpha(a[7], &alpha))
        return mrb_nil_value();
    mrb_value v[PK_NAME_COUNT];
    fields_from_args(v, a, packers_line_fields, count);
    // The end point always comes from the arguments: a nil end is 0, never
    // an end derived from w and h.
    if (mrb_nil_p(v[PK_X2]))
        v[PK_X2] = mrb_fixnum_value(0);
    if (mrb_nil_p(v[PK_Y2]))
        v[PK_Y2] = mrb_fixnum_value(0);
    threadstream_pack_line(mrb, &env, v);
    return mrb_nil_value();
}

// The 9-argument form adds blendmode_enum.
static mrb_value draw_line(mrb_state *mrb, mrb_value) { return line_primitive(mrb, 8); }
static mrb_value draw_line_2(mrb_state *mrb, mrb_value) { return line_primitive(mrb, 9); }

// ---------------------------------------------------------------------------
// Screenshots, grid, accessibility

// path, x, y, w, h, tolerance, alpha, key r, g, b, then twelve values that
// are accepted and not used.
static mrb_value draw_screenshot(mrb_state *mrb, mrb_value)
{
    // 22 arguments: the ten that are used and twelve that are only counted.
    const mrb_value *a = args_exactly(mrb, 22);
    // The path check comes before top_level_stream, so a non-String path raises even during a
    // pass, when nothing would be written.
    require_string(mrb, a[0], "the screenshot's path");
    threadstream *s = top_level_stream();
    scene_screenshot shot;
    // The screenshot is skipped when the path's text cannot be taken.
    if (!s || !ruby_value_text(mrb, a[0], &shot.path.bytes, &shot.path.length))
        return mrb_nil_value();
    // A value that is not a number takes the default given here: 0 for position, size, tolerance
    // and key colour, and 255 for alpha.
    shot.x = ruby_value_to_float(a[1], 0.0f);
    shot.y = ruby_value_to_float(a[2], 0.0f);
    shot.w = ruby_value_to_float(a[3], 0.0f);
    shot.h = ruby_value_to_float(a[4], 0.0f);
    shot.tolerance = ruby_value_to_int(a[5], 0);
    shot.alpha = ruby_value_to_int(a[6], 255);
    shot.key_r = ruby_value_to_int(a[7], 0);
    shot.key_g = ruby_value_to_int(a[8], 0);
    shot.key_b = ruby_value_to_int(a[9], 0);
    scene_write_screenshot(s, &shot);
    return mrb_nil_value();
}

// set_grid(origin x, origin y, n): the grid record of this step's scene;
// a move between the bottom-left and the centred origin is remembered so
// the walker places this step's letterbox background where the grid goes.
static mrb_value draw_set_grid(mrb_state *mrb, mrb_value)
{
    mrb_value ox, oy, n;
    mrb_get_args(mrb, "ooo", &ox, &oy, &n);
    // Any value is accepted; a non-number origin becomes 0.0 and a non-number n becomes 0.
    scene_grid grid = {ruby_value_to_float(ox, 0.0f), ruby_value_to_float(oy, 0.0f), ruby_value_to_int(n, 0)};
    threadstream *s = top_level_stream();
    if (!s)
        return mrb_nil_value();
    // Only the x origin is passed on; during a pass both the note and the record are skipped.
    outputs_note_grid_origin(grid.origin_x);
    scene_write_grid(s, &grid);
    return mrb_nil_value();
}

static void a11y_string(mrb_state *mrb, mrb_value node, const char *key, scene_string *out)
{
    // The key is looked up as a Symbol, so a String key "x" does not match; a missing key gives
    // the Hash's default.
    mrb_value v = mrb_hash_get(mrb, node, mrb_symbol_value(mrb_intern_cstr(mrb, key)));
    out->bytes = nullptr;
    out->length = 0;
    // The result is reset again on failure so a partial result never reaches the record; a missing
    // or non-text value becomes an empty string.
    if (!ruby_value_text(mrb, v, &out->bytes, &out->length)) {
        out->bytes = nullptr;
        out->length = 0;
    }
}

static float a11y_float(mrb_state *mrb, mrb_value node, const char *key)
{
    // A missing or non-number value becomes 0.0.
    return ruby_value_to_float(mrb_hash_get(mrb, node, mrb_symbol_value(mrb_intern_cstr(mrb, key))), 0.0f);
}

// draw_a11ys(nodes): one record with every Hash of the Array; other
// elements are skipped so the count always matches the nodes written.
static mrb_value draw_a11ys(mrb_state *mrb, mrb_value)
{
    mrb_value nodes;
    mrb_get_args(mrb, "A", &nodes);
    threadstream *s = top_level_stream();
    if (!s)
        return mrb_nil_value();
    Sint32 count = 0;
    // The first pass counts the Hashes and stops at SDL_MAX_SINT32, so the count fits the header's
    // Sint32 field.
    for (mrb_int i = 0; i < RARRAY_LEN(nodes) && count < SDL_MAX_SINT32; i++)
        if (mrb_hash_p(RARRAY_PTR(nodes)[i]))
            count++;
    scene_a11y_nodes header = {count, nullptr};
    // The header with its count goes out first and the nodes follow one by one; if the header
    // write fails, no node is written.
    if (!scene_write_a11y_nodes(s, &header))
        return mrb_nil_value();
    Sint32 written = 0;
    // The written < count guard keeps the number of nodes equal to the header count even when the
    // cap stopped the first pass early.
    for (mrb_int i = 0; i < RARRAY_LEN(nodes) && written < count; i++) {
        mrb_value node = RARRAY_PTR(nodes)[i];
        if (!mrb_hash_p(node))
            continue;
        scene_a11y_node n;
        a11y_string(mrb, node, "a11y_id", &n.a11y_id);
        a11y_string(mrb, node, "a11y_text", &n.a11y_text);
        a11y_string(mrb, node, "a11y_trait", &n.a11y_trait);
        a11y_string(mrb, node, "a11y_notification_target", &n.a11y_notification_target);
        n.x = a11y_float(mrb, node, "x");
        n.y = a11y_float(mrb, node, "y");
        n.w = a11y_float(mrb, node, "w");
        n.h = a11y_float(mrb, node, "h");
        if (!scene_write_a11y_node(s, &n))
            s->failed = 1;   // a short record would misread everything after it
        written++;
    }
    return mrb_nil_value();
}


// ---------------------------------------------------------------------------
// Window, cursor and display commands: one top-level record each, executed
// by the render thread when it reads the scene.

static void optional_string(mrb_state *mrb, mrb_value v, const char *what, scene_string *out)
{
    // nil gives an empty string (null bytes, length 0), and the record is still written; any other
    // value that is not a String raises TypeError.
    out->bytes = nullptr;
    out->length = 0;
    if (mrb_nil_p(v))
        return;
    require_string(mrb, v, what);
    if (!ruby_value_text(mrb, v, &out->bytes, &out->length)) {
        out->bytes = nullptr;
        out->length = 0;
    }
}

// Integer or Float truncated; anything else 0.
static Sint32 number_or_zero(mrb_value v) { return ruby_value_to_int(v, 0); }

static mrb_value draw_unload_sprite(mrb_state *mrb, mrb_value)
{
    const mrb_value *a = args_exactly(mrb, 1);
    scene_unload_sprite c;
    optional_string(mrb, a[0], "the sprite's path", &c.path);
    if (threadstream *s = top_level_stream())
        scene_write_unload_sprite(s, &c);
    return mrb_nil_value();
}

static mrb_value draw_toggle_cursor(mrb_state *mrb, mrb_value)
{
    const mrb_value *a = args_exactly(mrb, 1);
    // mrb_test applies Ruby truthiness: nil and false give 0, and everything else, including 0 and
    // "", gives 1.
    scene_cursor_visibility c = {mrb_test(a[0]) ? 1 : 0};
    if (threadstream *s = top_level_stream())
        scene_write_cursor_visibility(s, &c);
    return mrb_nil_value();
}

static mrb_value draw_toggle_fullscreen(mrb_state *mrb, mrb_value)
{
    const mrb_value *a = args_exactly(mrb, 1);
    scene_fullscreen c = {mrb_test(a[0]) ? 1 : 0};
    if (threadstream *s = top_level_stream())
        scene_write_fullscreen(s, &c);
    return mrb_nil_value();
}

// set_window_scale(scale, aspect width = 16, aspect height = 9): a scale
// that is not a finite number is 1.0; an aspect unit that is not positive
// takes its default.
static mrb_value draw_set_window_scale(mrb_state *mrb, mrb_value)
{
    mrb_value scale, aw = mrb_nil_value(), ah = mrb_nil_value();
    mrb_get_args(mrb, "o|oo", &scale, &aw, &ah);
    // A scale that is neither Float nor Integer counts as 1.0.
    double value = mrb_float_p(scale) ? mrb_float(scale) : mrb_integer_p(scale) ? (double)mrb_integer(scale) : 1.0;
    // value == value is false only for NaN, and the ±1e9 bounds also catch the infinities; NaN and
    // 1e12 both become 1.0, while -2.0 passes unchanged.
    if (!(value == value) || value > 1e9 || value < -1e9)
        value = 1.0;
    scene_window_scale c = {(float)value, number_or_zero(aw), number_or_zero(ah)};
    // An aw of nil, 0 or -4 becomes 16 (and ah becomes 9 the same way), so set_window_scale(2)
    // writes 2.0, 16, 9.
    if (c.aspect_width <= 0)
        c.aspect_width = 16;
    if (c.aspect_height <= 0)
        c.aspect_height = 9;
    if (threadstream *s = top_level_stream())
        scene_write_window_scale(s, &c);
    return mrb_nil_value();
}

// upload_pixel_array(name, width, height, pixels): every pixel an Integer
// whose low 32 bits are the pixel (R in the low byte); a short Array is
// padded with 0 and anything but an Integer counts as 0.
static mrb_value draw_upload_pixel_array(mrb_state *mrb, mrb_value)
{
    // Kept across calls and grown only when a larger array arrives; it is never shrunk or freed,
    // and it holds only the most recent upload.
    static Uint8 *buffer;
    static size_t buffer_size;
    const mrb_value *a = args_exactly(mrb, 4);
    scene_pixel_array c;
    // The name is checked before the pixels, so a non-String name raises first.
    optional_string(mrb, a[0], "the pixel array's name", &c.name);
    if (!mrb_array_p(a[3]))
        mrb_raisef(mrb, E_TYPE_ERROR, "the pixels must be an Array (given %s)", mrb_obj_classname(mrb, a[3]));
    // An Integer is taken at its full mrb_int width before the range check, while a Float is
    // truncated by number_or_zero.
    const mrb_int w = mrb_integer_p(a[1]) ? mrb_integer(a[1]) : (mrb_int)number_or_zero(a[1]);
    const mrb_int h = mrb_integer_p(a[2]) ? mrb_integer(a[2]) : (mrb_int)number_or_zero(a[2]);
    render_context *rc = ffi_render_context();
    // When there is no render context or its limit is 0, each side falls back to 16384.
    const mrb_int max_w = rc && rc->max_texture_w > 0 ? rc->max_texture_w : 16384;
    const mrb_int max_h = rc && rc->max_texture_h > 0 ? rc->max_texture_h : 16384;
    // The byte count is computed in 64 bits, so 100000 x 100000 x 4 cannot wrap before the
    // comparison; the limits are checked before the stream test, so a bad size raises even during
    // a pass.
    if (w <= 0 || h <= 0 || w > max_w || h > max_h || (Uint64)w * (Uint64)h * 4 > SCENE_PIXELS_MAX_BYTES)
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "a pixel array of %i x %i pixels cannot be uploaded (1 to %i x %i)", w, h,
                   max_w, max_h);
    threadstream *s = top_level_stream();
    if (!s)
        return mrb_nil_value();
    const size_t count = (size_t)w * (size_t)h;
    // count * 4 cannot overflow here, because the check above bounded it by
    // SCENE_PIXELS_MAX_BYTES.
    if (buffer_size < count * 4) {
        Uint8 *grown = (Uint8 *)SDL_realloc(buffer, count * 4);
        if (!grown) {
            SDL_OutOfMemory();
            // A failed allocation marks the stream as failed and answers nil instead of raising.
            s->failed = 1;
            return mrb_nil_value();
        }
        buffer = grown;
        buffer_size = count * 4;
    }
    Uint32 *px = (Uint32 *)buffer;
    const mrb_value pixels = a[3];
    for (size_t i = 0; i < count; i++) {
        // Elements beyond w*h are ignored.
        mrb_value v = (mrb_int)i < RARRAY_LEN(pixels) ? RARRAY_PTR(pixels)[i] : mrb_fixnum_value(0);
        // The cast through Uint64 keeps the low 32 bits, so -1 becomes 0xFFFFFFFF.
        Uint32 value = mrb_integer_p(v) ? (Uint32)(Uint64)mrb_integer(v) : 0;
        // Stored little-endian, so the low byte (R) is the first byte in memory on any host;
        // 0x000000FF gives the bytes FF 00 00 00.
        px[i] = SDL_SwapLE32(value);
    }
    c.width = (Sint32)w;
    c.height = (Sint32)h;
    // The record points at the shared static buffer, which the next upload overwrites.
    c.pixels = buffer;
    scene_write_pixel_array(s, &c);
    return mrb_nil_value();
}

static mrb_value draw_openurl(mrb_state *mrb, mrb_value)
{
    const mrb_value *a = args_exactly(mrb, 1);
    scene_open_url c;
    optional_string(mrb, a[0], "the URL", &c.url);
    if (threadstream *s = top_level_stream())
        scene_write_open_url(s, &c);
    return mrb_nil_value();
}

static mrb_value draw_set_cursor(mrb_state *mrb, mrb_value)
{
    const mrb_value *a = args_exactly(mrb, 3);
    scene_cursor_image c;
    optional_string(mrb, a[0], "the cursor's path", &c.path);
    c.hot_x = number_or_zero(a[1]);
    // A hot spot that is not a number becomes 0.
    c.hot_y = number_or_zero(a[2]);
    if (threadstream *s = top_level_stream())
        scene_write_cursor_image(s, &c);
    return mrb_nil_value();
}

static mrb_value draw_set_system_cursor(mrb_state *mrb, mrb_value)
{
    const mrb_value *a = args_exactly(mrb, 1);
    scene_system_cursor c;
    optional_string(mrb, a[0], "the cursor's name", &c.name);
    if (threadstream *s = top_level_stream())
        scene_write_system_cursor(s, &c);
    return mrb_nil_value();
}

static mrb_value draw_set_mouse_grab(mrb_state *mrb, mrb_value)
{
    const mrb_value *a = args_exactly(mrb, 1);
    // A non-number mode becomes 0.
    scene_mouse_grab c = {number_or_zero(a[0])};
    if (threadstream *s = top_level_stream())
        scene_write_mouse_grab(s, &c);
    return mrb_nil_value();
}

static mrb_value draw_set_window_title(mrb_state *mrb, mrb_value)
{
    const mrb_value *a = args_exactly(mrb, 1);
    scene_window_title c;
    optional_string(mrb, a[0], "the window title", &c.title);
    if (threadstream *s = top_level_stream())
        scene_write_window_title(s, &c);
    return mrb_nil_value();
}

static mrb_value draw_set_scale_quality(mrb_state *mrb, mrb_value)
{
    const mrb_value *a = args_exactly(mrb, 1);
    // A non-number argument writes quality 0 without raising.
    scene_scale_quality c = {0};
    if (ruby_value_is_number(a[0])) {
        const double q = mrb_float_p(a[0]) ? mrb_float(a[0]) : (double)mrb_integer(a[0]);
        // NaN fails the comparison and raises just like an out-of-range value; in-range Floats are
        // truncated, so 1.9 becomes 1.
        if (!(q >= 0.0 && q < 3.0))
            mrb_raise(mrb, E_ARGUMENT_ERROR, "Invalid scale quality. Must be 0, 1, or 2.");
        c.quality = (Sint32)q;
    }
    if (threadstream *s = top_level_stream())
        scene_write_scale_quality(s, &c);
    return mrb_nil_value();
}

static mrb_value draw_set_hd_max_scale(mrb_state *mrb, mrb_value)
{
    const mrb_value *a = args_exactly(mrb, 1);
    // A non-number becomes 0; no range is checked here.
    scene_hd_max_scale c = {number_or_zero(a[0])};
    if (threadstream *s = top_level_stream())
        scene_write_hd_max_scale(s, &c);
    return mrb_nil_value();
}

static mrb_value draw_set_window_size(mrb_state *mrb, mrb_value)
{
    const mrb_value *a = args_exactly(mrb, 2);
    scene_window_size c = {number_or_zero(a[0]), number_or_zero(a[1])};
    // Only an exact 0, which includes any non-number argument, takes the 1280 x 720 default;
    // negative sizes pass through unchanged.
    if (c.width == 0)
        c.width = 1280;
    if (c.height == 0)
        c.height = 720;
    if (threadstream *s = top_level_stream())
        scene_write_window_size(s, &c);
    return mrb_nil_value();
}

static mrb_value draw_set_window_position(mrb_state *mrb, mrb_value)
{
    const mrb_value *a = args_exactly(mrb, 2);
    // There are no defaults: 0 is a valid position.
    scene_window_position c = {number_or_zero(a[0]), number_or_zero(a[1])};
    if (threadstream *s = top_level_stream())
        scene_write_window_position(s, &c);
    return mrb_nil_value();
}

// The commands without fields.
static mrb_value tag_only(mrb_state *mrb, int (*writer)(threadstream *))
{
    // Called only to reject any argument; the writer's result is ignored.
    args_exactly(mrb, 0);
    if (threadstream *s = top_level_stream())
        writer(s);
    return mrb_nil_value();
}

static mrb_value draw_move_window_to_next_display(mrb_state *mrb, mrb_value)
{
    return tag_only(mrb, scene_write_move_to_next_display);
}
static mrb_value draw_maximize_window(mrb_state *mrb, mrb_value) { return tag_only(mrb, scene_write_maximize_window); }
static mrb_value draw_toggle_orientation(mrb_state *mrb, mrb_value)
{
    return tag_only(mrb, scene_write_toggle_orientation);
}
static mrb_value draw_toggle_hd_letterbox(mrb_state *mrb, mrb_value)
{
    return tag_only(mrb, scene_write_toggle_hd_letterbox);
}
static mrb_value draw_toggle_orientation_no_resize(mrb_state *mrb, mrb_value)
{
    return tag_only(mrb, scene_write_toggle_orientation_no_resize);
}
static mrb_value draw_raise_window(mrb_state *mrb, mrb_value) { return tag_only(mrb, scene_write_raise_window); }

// The renderer resets a game can provoke to test its handling of them; the
// render thread reports them in the next event stream.
static mrb_value push_event(mrb_state *mrb, Uint32 type)
{
    args_exactly(mrb, 0);
    // Gated on a current simulation stream rather than on the pass state, because the event goes
    // into SDL's event queue and not into the scene.
    if (!simulation_current_stream())
        return mrb_nil_value();
    SDL_Event e;
    // Zeroed so every field except the type is 0; the result of SDL_PushEvent is ignored.
    SDL_zero(e);
    e.type = type;
    SDL_PushEvent(&e);
    return mrb_nil_value();
}
static mrb_value draw_simulate_render_targets_reset(mrb_state *mrb, mrb_value)
{
    return push_event(mrb, SDL_RENDER_TARGETS_RESET);
}
static mrb_value draw_simulate_render_device_reset(mrb_state *mrb, mrb_value)
{
    return push_event(mrb, SDL_RENDER_DEVICE_RESET);
}

// ---------------------------------------------------------------------------
// Registration, in the runtime's definition order

struct draw_method {
    // One instance method of FFI::Draw; aspec is only what mruby records, because each function
    // checks its own argument count.
    const char *name;
    mrb_func_t func;
    mrb_aspec aspec;
};

// Most entries are MRB_ARGS_ANY because args_exactly or mrb_get_args in the C function does the
// count check.
static const draw_method draw_methods[] = {
    {"draw_triangle", draw_triangle, MRB_ARGS_ANY()},
    {"draw_triangle_2", draw_triangle_2, MRB_ARGS_ANY()},
    {"draw_solid", draw_solid, MRB_ARGS_ANY()},
    {"draw_solid_2", draw_solid_2, MRB_ARGS_ANY()},
    {"draw_solid_3", draw_solid_3, MRB_ARGS_ANY()},
    {"draw_sprite", draw_sprite, MRB_ARGS_ANY()},
    {"draw_sprite_2", draw_sprite_2, MRB_ARGS_ANY()},
    {"draw_sprite_3", draw_sprite_3, MRB_ARGS_ANY()},
    {"draw_sprite_4", draw_sprite_4, MRB_ARGS_ANY()},
    {"draw_sprite_5", draw_sprite_5, MRB_ARGS_ANY()},
    {"draw_sprite_6", draw_sprite_6, MRB_ARGS_ANY()},
    {"draw_label", draw_label, MRB_ARGS_ANY()},
    {"draw_label_2", draw_label_2, MRB_ARGS_ANY()},
    {"draw_label_3", draw_label_3, MRB_ARGS_ANY()},
    {"draw_label_4", draw_label_4, MRB_ARGS_ANY()},
    {"draw_label_5", draw_label_5, MRB_ARGS_ANY()},
    {"draw_line", draw_line, MRB_ARGS_ANY()},
    {"draw_line_2", draw_line_2, MRB_ARGS_ANY()},
    {"draw_border", draw_border, MRB_ARGS_ANY()},
    {"draw_border_2", draw_border_2, MRB_ARGS_ANY()},
    {"draw_border_3", draw_border_3, MRB_ARGS_ANY()},
    {"draw_screenshot", draw_screenshot, MRB_ARGS_ANY()},
    {"set_grid", draw_set_grid, MRB_ARGS_REQ(3)},
    {"unload_sprite", draw_unload_sprite, MRB_ARGS_ANY()},
    {"set_cursor", draw_set_cursor, MRB_ARGS_ANY()},
    {"set_system_cursor", draw_set_system_cursor, MRB_ARGS_ANY()},
    {"toggle_cursor", draw_toggle_cursor, MRB_ARGS_ANY()},
    {"raise_window", draw_raise_window, MRB_ARGS_ANY()},
    {"set_mouse_grab", draw_set_mouse_grab, MRB_ARGS_ANY()},
    {"toggle_fullscreen", draw_toggle_fullscreen, MRB_ARGS_ANY()},
    {"set_window_scale", draw_set_window_scale, MRB_ARGS_ANY()},
    {"set_window_size", draw_set_window_size, MRB_ARGS_ANY()},
    {"set_window_position", draw_set_window_position, MRB_ARGS_ANY()},
    {"set_window_title", draw_set_window_title, MRB_ARGS_ANY()},
    {"move_window_to_next_display", draw_move_window_to_next_display, MRB_ARGS_ANY()},
    {"maximize_window", draw_maximize_window, MRB_ARGS_ANY()},
    {"toggle_orientation", draw_toggle_orientation, MRB_ARGS_ANY()},
    {"toggle_orientation_no_resize", draw_toggle_orientation_no_resize, MRB_ARGS_ANY()},
    {"set_scale_quality", draw_set_scale_quality, MRB_ARGS_ANY()},
    {"set_hd_max_scale", draw_set_hd_max_scale, MRB_ARGS_ANY()},
    {"toggle_hd_letterbox", draw_toggle_hd_letterbox, MRB_ARGS_ANY()},
    {"upload_pixel_array", draw_upload_pixel_array, MRB_ARGS_ANY()},
    {"openurl", draw_openurl, MRB_ARGS_ANY()},
    {"simulate_render_targets_reset", draw_simulate_render_targets_reset, MRB_ARGS_ANY()},
    {"simulate_render_device_reset", draw_simulate_render_device_reset, MRB_ARGS_ANY()},
    {"draw_a11ys", draw_a11ys, MRB_ARGS_REQ(1)},
    // Used by the runtime's own drawing of Hash sprites.
    {"draw_sprite_hash", draw_sprite_hash, MRB_ARGS_REQ(1)},
    {"update_simulation_audio_state", audio_sync_draw_method, MRB_ARGS_ANY()},
};

void ffi_draw_define(mrb_state *mrb)
{
    // mrb_module_get raises when FFI is missing, so ffi_init must have defined the module first.
    RClass *ffi = mrb_module_get(mrb, "FFI");
    // An existing Draw with Object as superclass is reopened; the methods are instance methods, so
    // they are called on a Draw object.
    RClass *draw = mrb_define_class_under(mrb, ffi, "Draw", mrb->object_class);
    // Methods are defined in table order, so a repeated name would replace the earlier method.
    for (const draw_method &m : draw_methods)
        mrb_define_method(mrb, draw, m.name, m.func, m.aspec);
}
