// Primitive packers: read the fields of one sprite, triangle, label or line
// from a script Hash (one pass over its own keys), an object's attribute
// methods, its instance variables (one pass over those it has) or a sprite
// Array's positions, sanitise them with the script-value conversions (which
// also tell a field of the wrong type) and write the record through the
// scene writers. Depends on the interpreter's value API, stream/ruby_pack
// and render/scene.

#include "render/packers.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/numeric.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "stream/ruby_pack.h"

static const char *const pk_names[PK_NAME_COUNT] = {
    "x", "y", "w", "h", "path", "angle", "a", "r", "g", "b",
    "tile_x", "tile_y", "tile_w", "tile_h", "flip_horizontally", "flip_vertically",
    "angle_anchor_x", "angle_anchor_y", "source_x", "source_y", "source_w", "source_h",
    "blendmode_enum", "anchor_x", "anchor_y", "scale_quality_enum",
    "x2", "y2", "x3", "y3", "source_x2", "source_y2", "source_x3", "source_y3",
    "r2", "g2", "b2", "a2", "r3", "g3", "b3", "a3",
    "z", "text", "font", "size_enum", "alignment_enum", "vertical_alignment_enum", "size_px",
};

const Uint8 packers_sprite_fields[26] = {
    PK_X, PK_Y, PK_W, PK_H, PK_PATH, PK_ANGLE, PK_A, PK_R, PK_G, PK_B,
    PK_TILE_X, PK_TILE_Y, PK_TILE_W, PK_TILE_H, PK_FLIP_HORIZONTALLY, PK_FLIP_VERTICALLY,
    PK_ANGLE_ANCHOR_X, PK_ANGLE_ANCHOR_Y, PK_SOURCE_X, PK_SOURCE_Y, PK_SOURCE_W, PK_SOURCE_H,
    PK_BLENDMODE_ENUM, PK_ANCHOR_X, PK_ANCHOR_Y, PK_SCALE_QUALITY_ENUM,
};
const Uint8 packers_triangle_fields[26] = {
    PK_X, PK_Y, PK_X2, PK_Y2, PK_X3, PK_Y3, PK_R, PK_G, PK_B, PK_A, PK_PATH,
    PK_SOURCE_X, PK_SOURCE_Y, PK_SOURCE_X2, PK_SOURCE_Y2, PK_SOURCE_X3, PK_SOURCE_Y3, PK_BLENDMODE_ENUM,
    PK_R2, PK_G2, PK_B2, PK_A2, PK_R3, PK_G3, PK_B3, PK_A3,
};
const Uint8 packers_label_fields[15] = {
    PK_X, PK_Y, PK_TEXT, PK_SIZE_ENUM, PK_ALIGNMENT_ENUM, PK_R, PK_G, PK_B, PK_A, PK_FONT,
    PK_VERTICAL_ALIGNMENT_ENUM, PK_BLENDMODE_ENUM, PK_SIZE_PX, PK_ANCHOR_X, PK_ANCHOR_Y,
};
const Uint8 packers_line_fields[9] = {PK_X, PK_Y, PK_X2, PK_Y2, PK_R, PK_G, PK_B, PK_A, PK_BLENDMODE_ENUM};
const Uint8 packers_rect_fields[11] = {
    PK_X, PK_Y, PK_W, PK_H, PK_R, PK_G, PK_B, PK_A, PK_BLENDMODE_ENUM, PK_ANCHOR_X, PK_ANCHOR_Y,
};

// Attribute order of each primitive after the leading names every object
// packer fetches first.
static const Uint8 sprite_rest[] = {
    PK_ANGLE, PK_A, PK_R, PK_G, PK_B, PK_TILE_X, PK_TILE_Y, PK_TILE_W, PK_TILE_H,
    PK_FLIP_HORIZONTALLY, PK_FLIP_VERTICALLY, PK_ANGLE_ANCHOR_X, PK_ANGLE_ANCHOR_Y,
    PK_SOURCE_X, PK_SOURCE_Y, PK_SOURCE_W, PK_SOURCE_H, PK_BLENDMODE_ENUM,
    PK_ANCHOR_X, PK_ANCHOR_Y, PK_SCALE_QUALITY_ENUM,
};
static const Uint8 triangle_rest[] = {
    PK_X2, PK_Y2, PK_X3, PK_Y3, PK_R, PK_G, PK_B, PK_A,
    PK_SOURCE_X, PK_SOURCE_Y, PK_SOURCE_X2, PK_SOURCE_Y2, PK_SOURCE_X3, PK_SOURCE_Y3,
    PK_BLENDMODE_ENUM, PK_R2, PK_G2, PK_B2, PK_A2, PK_R3, PK_G3, PK_B3, PK_A3,
};
static const Uint8 label_rest[] = {
    PK_TEXT, PK_FONT, PK_SIZE_ENUM, PK_ALIGNMENT_ENUM, PK_R, PK_G, PK_B, PK_A,
    PK_VERTICAL_ALIGNMENT_ENUM, PK_BLENDMODE_ENUM, PK_SIZE_PX, PK_ANCHOR_X, PK_ANCHOR_Y,
};
static const Uint8 line_names[] = {
    PK_X, PK_Y, PK_W, PK_H, PK_X2, PK_Y2, PK_R, PK_G, PK_B, PK_A, PK_BLENDMODE_ENUM,
};

// Symbol -> name index, open addressing; sized well above twice
// PK_NAME_COUNT so probes stay short. Instance-variable names ("@x") map to
// PK_IVAR plus the index.
#define PK_SLOTS 512
#define PK_EMPTY 0xFF
#define PK_IVAR 0x80

struct packers_syms {
    mrb_state *mrb;                   // the interpreter the symbols belong to
    mrb_sym name[PK_NAME_COUNT];
    mrb_sym slot_sym[PK_SLOTS];
    Uint8 slot_index[PK_SLOTS];
    mrb_sym draw_override, draw_sprite, draw_label, draw_line, as_hash, to_s, ivar_hash, primitive_marker, sprite;
};

static packers_syms pk;

static Uint32 pk_slot(mrb_sym sym)
{
    return ((Uint32)sym * 2654435761u) >> 23;
}

static void slot_add(mrb_sym sym, Uint8 index)
{
    Uint32 slot = pk_slot(sym);
    while (pk.slot_index[slot] != PK_EMPTY) {
        slot = (slot + 1) & (PK_SLOTS - 1);
    }
    pk.slot_sym[slot] = sym;
    pk.slot_index[slot] = index;
}

void packers_init(mrb_state *mrb)
{
    SDL_memset(pk.slot_index, PK_EMPTY, sizeof pk.slot_index);
    char ivname[64];
    for (int i = 0; i < PK_NAME_COUNT; i++) {
        pk.name[i] = mrb_intern_cstr(mrb, pk_names[i]);
        SDL_snprintf(ivname, sizeof ivname, "@%s", pk_names[i]);
        slot_add(pk.name[i], (Uint8)i);
        slot_add(mrb_intern_cstr(mrb, ivname), (Uint8)(PK_IVAR + i));
    }
    pk.primitive_marker = mrb_intern_lit(mrb, "primitive_marker");
    pk.sprite = mrb_intern_lit(mrb, "sprite");
    pk.draw_override = mrb_intern_lit(mrb, "draw_override");
    pk.draw_sprite = mrb_intern_lit(mrb, "draw_sprite");
    pk.draw_label = mrb_intern_lit(mrb, "draw_label");
    pk.draw_line = mrb_intern_lit(mrb, "draw_line");
    pk.as_hash = mrb_intern_lit(mrb, "as_hash");
    pk.to_s = mrb_intern_lit(mrb, "to_s");
    pk.ivar_hash = mrb_intern_lit(mrb, "@hash");
    pk.mrb = mrb;
}

static int pk_lookup(mrb_sym sym)
{
    Uint32 slot = pk_slot(sym);
    while (pk.slot_index[slot] != PK_EMPTY) {
        if (pk.slot_sym[slot] == sym) {
            return pk.slot_index[slot];
        }
        slot = (slot + 1) & (PK_SLOTS - 1);
    }
    return -1;
}

static void values_clear(mrb_value *v)
{
    for (int i = 0; i < PK_NAME_COUNT; i++) {
        v[i] = mrb_nil_value();
    }
}

static int hash_collect(mrb_state *mrb, mrb_value key, mrb_value val, void *data)
{
    if (mrb_symbol_p(key) && !mrb_nil_p(val)) {
        const int i = pk_lookup(mrb_symbol(key));
        if (i >= 0 && i < PK_IVAR) {
            ((mrb_value *)data)[i] = val;
        }
    }
    return 0;
}

static int ivar_collect(mrb_state *mrb, mrb_sym name, mrb_value val, void *data)
{
    const int i = pk_lookup(name);
    if (i >= PK_IVAR) {
        ((mrb_value *)data)[i - PK_IVAR] = val;
    }
    return 0;
}

// Fills v from the hash's own Symbol keys; String keys and unknown names
// are ignored, and a default value or default proc is never consulted.
static void values_from_hash(mrb_state *mrb, mrb_value hash, mrb_value *v)
{
    values_clear(v);
    mrb_hash_foreach(mrb, mrb_hash_ptr(hash), hash_collect, v);
}

static int env_ready(mrb_state *mrb, const packers_env *env)
{
    return env && env->stream && !env->stream->failed && pk.mrb == mrb && !mrb->exc;
}

static int has_override(mrb_state *mrb, mrb_value obj)
{
    static ruby_class_memo memo;
    return ruby_value_responds(mrb, obj, pk.draw_override, &memo);
}

static void call_override(mrb_state *mrb, const packers_env *env, mrb_value obj)
{
    mrb_funcall_argv(mrb, obj, pk.draw_override, 1, &env->draw);
}

// One attribute call; 0 once the call raised (mrb->exc is left set). An
// object without the reader leaves the field nil, so it takes its default.
static int call_attr(mrb_state *mrb, mrb_value obj, mrb_value *v, int i)
{
    if (!mrb_respond_to(mrb, obj, pk.name[i])) {
        v[i] = mrb_nil_value();
        return 1;
    }
    v[i] = mrb_funcall_argv(mrb, obj, pk.name[i], 0, NULL);
    return mrb->exc == NULL;
}

// What a field holds when it is given: paths and fonts are names, a
// label's text and the flips may be anything, the rest are numbers.
enum packers_type { PKT_NUMBER, PKT_NAME, PKT_ANY };

static int field_type(int i)
{
    switch (i) {
    case PK_PATH: case PK_FONT: return PKT_NAME;
    case PK_TEXT: case PK_FLIP_HORIZONTALLY: case PK_FLIP_VERTICALLY: return PKT_ANY;
    default: return PKT_NUMBER;
    }
}

static const char *const type_names[] = {"a number", "a String or Symbol", "a value"};

static int field_fits(mrb_value v, int type)
{
    if (mrb_nil_p(v) || type == PKT_ANY) {
        return 1;
    }
    if (type == PKT_NUMBER) {
        return ruby_value_is_number(v);
    }
    return mrb_string_p(v) || mrb_symbol_p(v);
}

// Reports the first fault of a primitive whose conversion saw one: a
// required field (a PK_NAME_COUNT-ended list) missing, else the first
// listed field without its type. Runs only on that failure path, so valid
// primitives pay nothing for the checks.
static void report_fault(mrb_state *mrb, const packers_env *env, const char *kind, const mrb_value *v,
                         const Uint8 *fields, int count, const Uint8 *required)
{
    for (; *required != PK_NAME_COUNT; required++) {
        if (mrb_nil_p(v[*required])) {
            const char *expected = *required == PK_TEXT ? "a String" : type_names[field_type(*required)];
            env->report(mrb, env, kind, pk_names[*required], expected, v[*required]);
            return;
        }
    }
    for (int i = 0; i < count; i++) {
        const int type = field_type(fields[i]);
        if (!field_fits(v[fields[i]], type)) {
            env->report(mrb, env, kind, pk_names[fields[i]], type_names[type], v[fields[i]]);
            return;
        }
    }
}

static const Uint8 size_required[] = {PK_W, PK_H, PK_NAME_COUNT};
static const Uint8 text_required[] = {PK_TEXT, PK_NAME_COUNT};
static const Uint8 none_required[] = {PK_NAME_COUNT};


// Field conversions: a field that holds something other than nil or a
// number takes its default and sets *faults; which field it was is found
// again only when it is reported. Forced inline: a sprite converts some
// twenty fields, and as calls the fault flag would live in memory.
SDL_FORCE_INLINE Sint32 int_of(const mrb_value *v, int i, Sint32 def, int *faults)
{
    return ruby_value_read_int(v[i], def, faults);
}

SDL_FORCE_INLINE float float_of(const mrb_value *v, int i, float def, int *faults)
{
    return ruby_value_read_float(v[i], def, faults);
}

// 1 when a required field is missing.
static int missing(const mrb_value *v, const Uint8 *required)
{
    int any = 0;
    for (; *required != PK_NAME_COUNT; required++) {
        any |= mrb_nil_p(v[*required]);
    }
    return any;
}

// Sprite and triangle paths: String or Symbol bytes, else "pixel"; a String
// path with an atlas variant at the current scale writes that variant. A
// path of another type sets *faults.
static void image_path(mrb_state *mrb, const packers_env *env, mrb_value path, scene_string *out, Sint32 *percent,
                       int *faults)
{
    *percent = 100;
    if (!ruby_value_text(mrb, path, &out->bytes, &out->length)) {
        *faults |= !mrb_nil_p(path);
        *out = scene_text("pixel");
        return;
    }
    if (env->atlas && mrb_string_p(path)) {
        scene_string variant;
        Sint32 variant_percent;
        if (env->atlas(env->atlas_data, out->bytes, out->length, env->scale_percent, &variant, &variant_percent)) {
            *out = variant;
            *percent = variant_percent;
        }
    }
}

// The alpha of a record: 255 for nil; a value that is not a number sets
// *faults. *hidden tells that the record is not drawn: its alpha is no
// number or truncates to 0.
static Sint32 alpha_of(mrb_value a, int *faults, int *hidden)
{
    int wrong = 0;
    const Sint32 alpha = ruby_value_read_int(a, 255, &wrong);
    *faults |= wrong;
    *hidden = wrong || alpha == 0;
    return alpha;
}

int packers_alpha(mrb_value a, Sint32 *out)
{
    int faults = 0, hidden;
    *out = alpha_of(a, &faults, &hidden);
    return !hidden;
}

// 1 when the converted record may be written: no fault, or nobody asked for
// checks (then a wrong field has taken its default); the first fault is
// reported otherwise. A hidden record is not written either way.
static int record_ok(mrb_state *mrb, const packers_env *env, const char *kind, const mrb_value *v, int faults,
                     const Uint8 *fields, int count, const Uint8 *required, int hidden)
{
    if (faults && env->report) {
        report_fault(mrb, env, kind, v, fields, count, required);
        return 0;
    }
    return !hidden;
}

void threadstream_pack_sprite(mrb_state *mrb, const packers_env *env, const mrb_value *v)
{
    if (!env_ready(mrb, env)) {
        return;
    }
    scene_sprite sp;
    int faults = missing(v, size_required);
    int hidden;
    sp.a = alpha_of(v[PK_A], &faults, &hidden);
    image_path(mrb, env, v[PK_PATH], &sp.path, &sp.scale_percent, &faults);
    sp.x = float_of(v, PK_X, 0.0f, &faults);
    sp.y = float_of(v, PK_Y, 0.0f, &faults);
    sp.w = float_of(v, PK_W, 0.0f, &faults);
    sp.h = float_of(v, PK_H, 0.0f, &faults);
    sp.angle = float_of(v, PK_ANGLE, 0.0f, &faults);
    sp.r = int_of(v, PK_R, 255, &faults);
    sp.g = int_of(v, PK_G, 255, &faults);
    sp.b = int_of(v, PK_B, 255, &faults);
    sp.tile_x = float_of(v, PK_TILE_X, 0.0f, &faults);
    sp.tile_y = float_of(v, PK_TILE_Y, 0.0f, &faults);
    sp.tile_w = float_of(v, PK_TILE_W, -1.0f, &faults);
    sp.tile_h = float_of(v, PK_TILE_H, -1.0f, &faults);
    sp.source_x = float_of(v, PK_SOURCE_X, 0.0f, &faults);
    sp.source_y = float_of(v, PK_SOURCE_Y, 0.0f, &faults);
    sp.source_w = float_of(v, PK_SOURCE_W, -1.0f, &faults);
    sp.source_h = float_of(v, PK_SOURCE_H, -1.0f, &faults);
    sp.flip_horizontally = mrb_test(v[PK_FLIP_HORIZONTALLY]) ? 1 : 0;
    sp.flip_vertically = mrb_test(v[PK_FLIP_VERTICALLY]) ? 1 : 0;
    sp.angle_anchor_x = float_of(v, PK_ANGLE_ANCHOR_X, 0.5f, &faults);
    sp.angle_anchor_y = float_of(v, PK_ANGLE_ANCHOR_Y, 0.5f, &faults);
    sp.blend = int_of(v, PK_BLENDMODE_ENUM, 1, &faults);
    sp.anchor_x = float_of(v, PK_ANCHOR_X, 0.0f, &faults);
    sp.anchor_y = float_of(v, PK_ANCHOR_Y, 0.0f, &faults);
    sp.scale_quality = int_of(v, PK_SCALE_QUALITY_ENUM, env->scale_quality, &faults);
    if (record_ok(mrb, env, "sprite", v, faults, packers_sprite_fields, 26, size_required, hidden)) {
        scene_write_sprite(env->stream, &sp);
    }
}

void threadstream_pack_triangle(mrb_state *mrb, const packers_env *env, const mrb_value *v)
{
    if (!env_ready(mrb, env)) {
        return;
    }
    scene_triangle t;
    int faults = 0;
    int hidden;
    t.a = alpha_of(v[PK_A], &faults, &hidden);
    image_path(mrb, env, v[PK_PATH], &t.path, &t.scale_percent, &faults);
    t.x = float_of(v, PK_X, 0.0f, &faults);
    t.y = float_of(v, PK_Y, 0.0f, &faults);
    t.x2 = float_of(v, PK_X2, 0.0f, &faults);
    t.y2 = float_of(v, PK_Y2, 0.0f, &faults);
    t.x3 = float_of(v, PK_X3, 0.0f, &faults);
    t.y3 = float_of(v, PK_Y3, 0.0f, &faults);
    t.r = int_of(v, PK_R, 255, &faults);
    t.g = int_of(v, PK_G, 255, &faults);
    t.b = int_of(v, PK_B, 255, &faults);
    t.source_x = float_of(v, PK_SOURCE_X, 0.0f, &faults);
    t.source_y = float_of(v, PK_SOURCE_Y, 0.0f, &faults);
    t.source_x2 = float_of(v, PK_SOURCE_X2, 0.0f, &faults);
    t.source_y2 = float_of(v, PK_SOURCE_Y2, 0.0f, &faults);
    t.source_x3 = float_of(v, PK_SOURCE_X3, 0.0f, &faults);
    t.source_y3 = float_of(v, PK_SOURCE_Y3, 0.0f, &faults);
    t.blend = int_of(v, PK_BLENDMODE_ENUM, 1, &faults);
    // Each vertex colour defaults to the previous vertex's.
    t.r2 = int_of(v, PK_R2, t.r, &faults);
    t.g2 = int_of(v, PK_G2, t.g, &faults);
    t.b2 = int_of(v, PK_B2, t.b, &faults);
    t.a2 = int_of(v, PK_A2, t.a, &faults);
    t.r3 = int_of(v, PK_R3, t.r2, &faults);
    t.g3 = int_of(v, PK_G3, t.g2, &faults);
    t.b3 = int_of(v, PK_B3, t.b2, &faults);
    t.a3 = int_of(v, PK_A3, t.a2, &faults);
    if (record_ok(mrb, env, "triangle", v, faults, packers_triangle_fields, 26, none_required, hidden)) {
        scene_write_triangle(env->stream, &t);
    }
}

void thread_stream_pack_label(mrb_state *mrb, const packers_env *env, const mrb_value *v)
{
    if (!env_ready(mrb, env)) {
        return;
    }
    scene_label l;
    int faults = missing(v, text_required);
    int hidden;
    l.a = alpha_of(v[PK_A], &faults, &hidden);
    if (!ruby_value_text(mrb, v[PK_FONT], &l.font.bytes, &l.font.length)) {
        faults |= !mrb_nil_p(v[PK_FONT]);
        l.font.bytes = NULL;
        l.font.length = 0;
    }
    l.x = float_of(v, PK_X, 0.0f, &faults);
    l.y = float_of(v, PK_Y, 0.0f, &faults);
    l.size_enum = float_of(v, PK_SIZE_ENUM, 0.0f, &faults);
    l.alignment = int_of(v, PK_ALIGNMENT_ENUM, 0, &faults);
    l.r = int_of(v, PK_R, 0, &faults);
    l.g = int_of(v, PK_G, 0, &faults);
    l.b = int_of(v, PK_B, 0, &faults);
    l.vertical_alignment = int_of(v, PK_VERTICAL_ALIGNMENT_ENUM, 2, &faults);
    l.blend = int_of(v, PK_BLENDMODE_ENUM, 1, &faults);
    l.size_px = float_of(v, PK_SIZE_PX, -1.0f, &faults);
    l.anchor_x_given = mrb_nil_p(v[PK_ANCHOR_X]) ? 0 : 1;
    l.anchor_x = float_of(v, PK_ANCHOR_X, 0.0f, &faults);
    l.anchor_y_given = mrb_nil_p(v[PK_ANCHOR_Y]) ? 0 : 1;
    l.anchor_y = float_of(v, PK_ANCHOR_Y, 0.0f, &faults);
    // Decided before the text is made: a label that is not written never
    // has its text's to_s called.
    if (!record_ok(mrb, env, "label", v, faults, packers_label_fields, 15, text_required, hidden)) {
        return;
    }
    const int ai = mrb_gc_arena_save(mrb);
    // Numbers print here as their to_s would, without a String a label a tick.
    char digits[SDL_max(24, MRB_FLOAT_TEXT_SIZE)];
    const mrb_value text = v[PK_TEXT];
    l.text.bytes = NULL;
    l.text.length = 0;
    if (mrb_nil_p(text)) {
        // absent
    } else if (mrb_integer_p(text)) {
        l.text.length = SDL_snprintf(digits, sizeof digits, "%lld", (long long)mrb_integer(text));
        l.text.bytes = digits;
    } else if (mrb_float_p(text)) {
        l.text.length = mrb_float_text(mrb_float(text), digits);
        l.text.bytes = digits;
    } else if (!ruby_value_text(mrb, text, &l.text.bytes, &l.text.length)) {
        const mrb_value str = mrb_funcall_argv(mrb, text, pk.to_s, 0, NULL);
        if (mrb->exc) {
            mrb_gc_arena_restore(mrb, ai);
            return;
        }
        if (!mrb_string_p(str) || !ruby_value_text(mrb, str, &l.text.bytes, &l.text.length)) {
            l.text.bytes = NULL;
            l.text.length = 0;
        }
    }
    scene_write_label(env->stream, &l);
    mrb_gc_arena_restore(mrb, ai);
}

void threadstream_pack_line(mrb_state *mrb, const packers_env *env, const mrb_value *v)
{
    if (!env_ready(mrb, env)) {
        return;
    }
    scene_line l;
    int faults = 0;
    l.x = float_of(v, PK_X, 0.0f, &faults);
    l.y = float_of(v, PK_Y, 0.0f, &faults);
    if (mrb_nil_p(v[PK_Y2])) {
        l.x2 = l.x + float_of(v, PK_W, 0.0f, &faults);
        l.y2 = l.y + float_of(v, PK_H, 0.0f, &faults);
    } else {
        l.x2 = float_of(v, PK_X2, 0.0f, &faults);
        l.y2 = float_of(v, PK_Y2, 0.0f, &faults);
    }
    l.r = int_of(v, PK_R, 0, &faults);
    l.g = int_of(v, PK_G, 0, &faults);
    l.b = int_of(v, PK_B, 0, &faults);
    l.a = int_of(v, PK_A, 255, &faults);
    l.blend = int_of(v, PK_BLENDMODE_ENUM, 1, &faults);
    if (mrb_nil_p(v[PK_Y2])) {
        // Checked even where the end point made them unused.
        float_of(v, PK_X2, 0.0f, &faults);
    } else {
        float_of(v, PK_W, 0.0f, &faults);
        float_of(v, PK_H, 0.0f, &faults);
    }
    if (!faults || !env->report) {
        scene_write_line(env->stream, &l);
    } else {
        report_fault(mrb, env, "line", v, line_names, (int)SDL_arraysize(line_names), none_required);
    }
}

void threadstream_pack_rect(mrb_state *mrb, const packers_env *env, const mrb_value *v, int border)
{
    if (!env_ready(mrb, env)) {
        return;
    }
    scene_solid s;
    int faults = missing(v, size_required);
    int hidden;
    s.a = alpha_of(v[PK_A], &faults, &hidden);
    s.x = float_of(v, PK_X, 0.0f, &faults);
    s.y = float_of(v, PK_Y, 0.0f, &faults);
    s.w = float_of(v, PK_W, 0.0f, &faults);
    s.h = float_of(v, PK_H, 0.0f, &faults);
    s.r = int_of(v, PK_R, 0, &faults);
    s.g = int_of(v, PK_G, 0, &faults);
    s.b = int_of(v, PK_B, 0, &faults);
    s.blend = int_of(v, PK_BLENDMODE_ENUM, 1, &faults);
    s.anchor_x = float_of(v, PK_ANCHOR_X, 0.0f, &faults);
    s.anchor_y = float_of(v, PK_ANCHOR_Y, 0.0f, &faults);
    if (!record_ok(mrb, env, border ? "border" : "solid", v, faults, packers_rect_fields, 11, size_required, hidden)) {
        return;
    }
    if (border) {
        scene_write_border(env->stream, &s);
    } else {
        scene_write_solid(env->stream, &s);
    }
}

void threadstream_pack_sprite_hash(mrb_state *mrb, const packers_env *env, mrb_value hash)
{
    if (!env_ready(mrb, env) || !mrb_hash_p(hash)) {
        return;
    }
    mrb_value v[PK_NAME_COUNT];
    values_from_hash(mrb, hash, v);
    if (!mrb_nil_p(v[PK_SOURCE_X3])) {
        threadstream_pack_triangle(mrb, env, v);
    } else {
        threadstream_pack_sprite(mrb, env, v);
    }
}

// Calls the attributes of names on obj; 0 once one raised.
static int call_attrs(mrb_state *mrb, mrb_value obj, mrb_value *v, const Uint8 *names, int count)
{
    for (int i = 0; i < count; i++) {
        if (!call_attr(mrb, obj, v, names[i])) {
            return 0;
        }
    }
    return 1;
}

void threadstream_pack_sprite_object(mrb_state *mrb, const packers_env *env, mrb_value obj)
{
    if (!env_ready(mrb, env)) {
        return;
    }
    if (has_override(mrb, obj)) {
        call_override(mrb, env, obj);
        return;
    }
    static const Uint8 lead[] = {PK_W, PK_H, PK_PATH, PK_X, PK_Y};
    const int ai = mrb_gc_arena_save(mrb);
    mrb_value v[PK_NAME_COUNT];
    values_clear(v);
    if (call_attrs(mrb, obj, v, lead, (int)SDL_arraysize(lead))) {
        if (mrb_nil_p(v[PK_W]) && mrb_nil_p(v[PK_H])) {
            // Without a size it is a triangle; when checks are asked for,
            // one without a third point is a sprite that lacks its size.
            if (call_attrs(mrb, obj, v, triangle_rest, (int)SDL_arraysize(triangle_rest))) {
                if (env->report && mrb_nil_p(v[PK_X3])) {
                    threadstream_pack_sprite(mrb, env, v);
                } else {
                    threadstream_pack_triangle(mrb, env, v);
                }
            }
        } else if (call_attrs(mrb, obj, v, sprite_rest, (int)SDL_arraysize(sprite_rest))) {
            threadstream_pack_sprite(mrb, env, v);
        }
    }
    mrb_gc_arena_restore(mrb, ai);
}

void threadstream_pack_sprite_ivars(mrb_state *mrb, const packers_env *env, mrb_value obj)
{
    if (!env_ready(mrb, env) || mrb_immediate_p(obj)) {
        return;
    }
    // One pass over the instance variables the object has, rather than a
    // look-up (mostly a miss) for every field a sprite could have.
    mrb_value v[PK_NAME_COUNT];
    values_clear(v);
    mrb_iv_foreach(mrb, obj, ivar_collect, v);
    if (!mrb_nil_p(v[PK_SOURCE_X3])) {
        threadstream_pack_triangle(mrb, env, v);
    } else {
        threadstream_pack_sprite(mrb, env, v);
    }
}

void threadstream_pack_label_hash(mrb_state *mrb, const packers_env *env, mrb_value hash)
{
    if (!env_ready(mrb, env) || !mrb_hash_p(hash)) {
        return;
    }
    mrb_value v[PK_NAME_COUNT];
    values_from_hash(mrb, hash, v);
    thread_stream_pack_label(mrb, env, v);
}

void threadstream_pack_label_object(mrb_state *mrb, const packers_env *env, mrb_value obj)
{
    if (!env_ready(mrb, env)) {
        return;
    }
    if (has_override(mrb, obj)) {
        call_override(mrb, env, obj);
        return;
    }
    static const Uint8 lead[] = {PK_X, PK_Y};
    const int ai = mrb_gc_arena_save(mrb);
    mrb_value v[PK_NAME_COUNT];
    values_clear(v);
    if (call_attrs(mrb, obj, v, lead, 2) && call_attr(mrb, obj, v, PK_Z) &&
        call_attrs(mrb, obj, v, label_rest, (int)SDL_arraysize(label_rest))) {
        thread_stream_pack_label(mrb, env, v);
    }
    mrb_gc_arena_restore(mrb, ai);
}

void threadstream_pack_line_hash(mrb_state *mrb, const packers_env *env, mrb_value hash)
{
    if (!env_ready(mrb, env) || !mrb_hash_p(hash)) {
        return;
    }
    mrb_value v[PK_NAME_COUNT];
    values_from_hash(mrb, hash, v);
    threadstream_pack_line(mrb, env, v);
}

void threadstream_pack_line_object(mrb_state *mrb, const packers_env *env, mrb_value obj)
{
    if (!env_ready(mrb, env)) {
        return;
    }
    if (has_override(mrb, obj)) {
        call_override(mrb, env, obj);
        return;
    }
    const int ai = mrb_gc_arena_save(mrb);
    mrb_value v[PK_NAME_COUNT];
    values_clear(v);
    if (call_attrs(mrb, obj, v, line_names, (int)SDL_arraysize(line_names))) {
        threadstream_pack_line(mrb, env, v);
    }
    mrb_gc_arena_restore(mrb, ai);
}

static int is_a(mrb_state *mrb, mrb_value v, RClass *cls)
{
    return cls && mrb_obj_is_kind_of(mrb, v, cls);
}

static void draw_array(mrb_state *mrb, const packers_env *env, mrb_sym method, mrb_value array)
{
    if (!mrb_nil_p(env->runtime)) {
        mrb_funcall_argv(mrb, env->runtime, method, 1, &array);
    }
}

// A sprite Array keeps its fields at the positions of packers_sprite_fields:
// one marked as a sprite whose path is a String or nil is packed here
// (answers 1); any other goes to the runtime's draw_sprite (answers 0).
static int pack_sprite_array(mrb_state *mrb, const packers_env *env, mrb_value array)
{
    static ruby_class_memo paths, constants;
    if (!ruby_value_responds(mrb, array, pk.name[PK_PATH], &paths)) {
        return 0;
    }
    const mrb_value marker = ruby_value_marker(mrb, array, pk.primitive_marker, &constants);
    if (mrb->exc) {
        return 1;
    }
    if (!mrb_symbol_p(marker) || mrb_symbol(marker) != pk.sprite) {
        return 0;
    }
    const mrb_int n = SDL_min(RARRAY_LEN(array), (mrb_int)(SDL_arraysize(packers_sprite_fields) - 1));
    const mrb_value *items = RARRAY_PTR(array);
    const mrb_int path_at = 4;
    if (n > path_at && !mrb_nil_p(items[path_at]) && !mrb_string_p(items[path_at])) {
        return 0;   // the runtime converts other paths with to_s
    }
    mrb_value v[PK_NAME_COUNT];
    values_clear(v);
    for (mrb_int i = 0; i < n; i++) {
        v[packers_sprite_fields[i]] = items[i];
    }
    threadstream_pack_sprite(mrb, env, v);
    return 1;
}

// How a sprite object is read, by its class: an entity by its Hash, an
// attribute object by its instance variables, any other by its readers.
enum sprite_reading { READ_ENTITY, READ_IVARS, READ_READERS };

static int sprite_reading_of(mrb_state *mrb, const packers_env *env, mrb_value v)
{
    // Remembered for the class last asked about and the classes it was
    // asked against.
    static ruby_class_memo memo;
    static RClass *against[3];
    int answer;
    const int same_classes =
        against[0] == env->open_entity && against[1] == env->attr_sprite && against[2] == env->strict_entity;
    if (ruby_class_memo_find(mrb, v, &memo, &answer) && same_classes) {
        return answer;
    }
    against[0] = env->open_entity;
    against[1] = env->attr_sprite;
    against[2] = env->strict_entity;
    return ruby_class_memo_keep(&memo, is_a(mrb, v, env->open_entity) ? READ_ENTITY
                                       : is_a(mrb, v, env->attr_sprite) || is_a(mrb, v, env->strict_entity) ? READ_IVARS
                                       : READ_READERS);
}

void packers_draw_sprite(mrb_state *mrb, const packers_env *env, mrb_value v)
{
    if (mrb_nil_p(v) || !env_ready(mrb, env)) {
        return;
    }
    int reading;
    if (mrb_hash_p(v)) {
        threadstream_pack_sprite_hash(mrb, env, v);
    } else if (mrb_array_p(v)) {
        if (!mrb_nil_p(env->runtime) && !pack_sprite_array(mrb, env, v)) {
            draw_array(mrb, env, pk.draw_sprite, v);
        }
    } else if (mrb_immediate_p(v)) {
        threadstream_pack_sprite_object(mrb, env, v);
    } else if ((reading = sprite_reading_of(mrb, env, v)) == READ_ENTITY) {
        const mrb_value hash = mrb_iv_get(mrb, v, pk.ivar_hash);
        if (mrb_hash_p(hash)) {
            threadstream_pack_sprite_hash(mrb, env, hash);
        }
    } else if (reading == READ_IVARS) {
        if (has_override(mrb, v)) {
            call_override(mrb, env, v);
        } else {
            threadstream_pack_sprite_ivars(mrb, env, v);
        }
    } else {
        threadstream_pack_sprite_object(mrb, env, v);
    }
}

// Labels and lines share their dispatch: entities by their as_hash.
static void draw_other(mrb_state *mrb, const packers_env *env, mrb_value v, mrb_sym array_method,
                       void (*pack_hash)(mrb_state *, const packers_env *, mrb_value),
                       void (*pack_object)(mrb_state *, const packers_env *, mrb_value))
{
    if (mrb_nil_p(v) || !env_ready(mrb, env)) {
        return;
    }
    if (mrb_hash_p(v)) {
        pack_hash(mrb, env, v);
    } else if (mrb_array_p(v)) {
        draw_array(mrb, env, array_method, v);
    } else if (!mrb_immediate_p(v) && is_a(mrb, v, env->open_entity)) {
        const int ai = mrb_gc_arena_save(mrb);
        const mrb_value hash = mrb_funcall_argv(mrb, v, pk.as_hash, 0, NULL);
        if (!mrb->exc) {
            pack_hash(mrb, env, hash);
        }
        mrb_gc_arena_restore(mrb, ai);
    } else {
        pack_object(mrb, env, v);
    }
}

void packers_draw_label(mrb_state *mrb, const packers_env *env, mrb_value v)
{
    draw_other(mrb, env, v, pk.draw_label, threadstream_pack_label_hash, threadstream_pack_label_object);
}

void packers_draw_line(mrb_state *mrb, const packers_env *env, mrb_value v)
{
    draw_other(mrb, env, v, pk.draw_line, threadstream_pack_line_hash, threadstream_pack_line_object);
}
