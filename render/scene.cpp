// Scene stream records: writers, readers and a decoder for the byte format
// that carries every frame from the simulation thread to the render thread,
// generated from the record table in scene.h. A writer measures its record, claims the space once and fills it, so a
// refused or failed record leaves the stream as it was. Readers check the
// bytes left before taking a record's fields, bound every count by those
// bytes and mark the stream failed at the first bad item, so a truncated or
// hostile stream can neither loop nor be read past its length. Depends on
// the thread streams and SDL's allocator.
#include "render/scene.h"

#include <string.h>

// ---- writing ----

struct scene_out {
    threadstream *s;
    Uint8 *p;
};

// Upper bound of a string item: length word, bytes, NUL and padding.
static size_t string_space(const scene_string *str)
{
    return str->bytes ? 8 + (size_t)str->length : 4;
}

static int string_valid(const scene_string *str)
{
    if (str->bytes && str->length < 0) {
        SDL_SetError("Scene string with negative length %d", (int)str->length);
        return 0;
    }
    return 1;
}

static int out_begin(scene_out *o, threadstream *s, const void *in, size_t most)
{
    if (!s) {
        SDL_InvalidParamError("stream");
        return 0;
    }
    if (!in) {
        SDL_InvalidParamError("record");
        return 0;
    }
    if (s->failed) {
        SDL_SetError("Scene stream has failed");
        return 0;
    }
    if (!threadstream_claim_space(s, most))
        return 0;
    o->s = s;
    o->p = s->data + s->length;
    return 1;
}

static void out_int(scene_out *o, Sint32 v)
{
    memcpy(o->p, &v, 4);
    o->p += 4;
}

static void out_float(scene_out *o, float v)
{
    memcpy(o->p, &v, 4);
    o->p += 4;
}

// Padding is counted from the stream start and zeroed, so equal scenes are
// equal bytes.
static void out_string(scene_out *o, const scene_string *str)
{
    if (!str->bytes) {
        out_int(o, -1);
        return;
    }
    size_t n = (size_t)str->length;
    out_int(o, str->length);
    if (n)
        memcpy(o->p, str->bytes, n);
    size_t at = (size_t)(o->p - o->s->data) + n;
    size_t end = (at + 4) & ~(size_t)3;
    memset(o->p + n, 0, end - at);
    o->p = o->s->data + end;
}

static int out_end(scene_out *o)
{
    o->s->length = (size_t)(o->p - o->s->data);
    return 1;
}

// The scene does more than draw (commands, screenshots, captures): the
// render thread must run it even when a newer scene arrives before it is
// drawn.
static void mark_commands(threadstream *s)
{
    if (s)
        s->commands = 1;
}

int scene_write_frame_header(threadstream *s)
{
    scene_out o;
    if (!out_begin(&o, s, s, 8))
        return 0;
    out_int(&o, 0);
    out_int(&o, 1);
    return out_end(&o);
}

int scene_write_frame_stamp(threadstream *s, Sint32 ms)
{
    if (!s || s->length < 8) {
        SDL_SetError("Scene stream has no frame header");
        return 0;
    }
    memcpy(s->data, &ms, 4);
    return 1;
}

// Byte counts of a field in the full and short layouts, and what each wire
// type does when written and read; the generated code below expands the
// record table through them.
#define FULL_BYTES_F 4
#define FULL_BYTES_I 4
#define FULL_BYTES_Z 4
#define FULL_BYTES_L 4
#define FULL_BYTES_FD 4
#define FULL_BYTES_ID 4
#define FULL_BYTES_S 0
#define FULL_BYTES_P 0
#define FULL_BYTES_N 0
#define SHORT_BYTES_F 4
#define SHORT_BYTES_I 4
#define SHORT_BYTES_Z 0
#define SHORT_BYTES_L 4
#define SHORT_BYTES_FD 0
#define SHORT_BYTES_ID 0
#define SHORT_BYTES_S 0
#define SHORT_BYTES_P 0
#define SHORT_BYTES_N 0
// Least bytes a string item takes on the wire (the absent string).
#define STRING_MIN_BYTES_S 4
#define PLUS_FULL(wire, ...) +FULL_BYTES_##wire
#define PLUS_SHORT(wire, ...) +SHORT_BYTES_##wire
#define PLUS_STRING_MIN(wire, ...) +STRING_MIN_BYTES_##wire
#define STRING_MIN_BYTES_F 0
#define STRING_MIN_BYTES_I 0
#define STRING_MIN_BYTES_Z 0
#define STRING_MIN_BYTES_L 0
#define STRING_MIN_BYTES_FD 0
#define STRING_MIN_BYTES_ID 0
#define STRING_MIN_BYTES_P 0
#define STRING_MIN_BYTES_N 0
#define HAS_LAYOUT_L 1
#define PLUS_LAYOUT(wire, ...) +HAS_LAYOUT_##wire
#define HAS_LAYOUT_F 0
#define HAS_LAYOUT_I 0
#define HAS_LAYOUT_Z 0
#define HAS_LAYOUT_FD 0
#define HAS_LAYOUT_ID 0
#define HAS_LAYOUT_S 0
#define HAS_LAYOUT_P 0
#define HAS_LAYOUT_N 0

// A record may take the short layout when it has a layout word and every
// defaulted field holds its default.
#define AT_DEFAULT_FD(name, def) &&in->name == (def)
#define AT_DEFAULT_ID(name, def) &&in->name == (def)
#define AT_DEFAULT_F(name, ...)
#define AT_DEFAULT_I(name, ...)
#define AT_DEFAULT_S(name, ...)
#define AT_DEFAULT_Z(name, ...)
#define AT_DEFAULT_L(name, ...)
#define AT_DEFAULT_P(name, ...)
#define AT_DEFAULT_N(name, ...)
#define AT_DEFAULT(wire, ...) AT_DEFAULT_##wire(__VA_ARGS__)

#define STRING_CHECK_S(name, ...) \
    if (!string_valid(&in->name)) \
        return 0; \
    space += string_space(&in->name);
#define STRING_CHECK_F(name, ...)
#define STRING_CHECK_I(name, ...)
#define STRING_CHECK_Z(name, ...)
#define STRING_CHECK_L(name, ...)
#define STRING_CHECK_FD(name, ...)
#define STRING_CHECK_ID(name, ...)
#define STRING_CHECK_P(name, ...)
#define STRING_CHECK_N(name, ...)
#define STRING_CHECK(wire, ...) STRING_CHECK_##wire(__VA_ARGS__)

#define OUT_F(name, ...) out_float(&o, in->name);
#define OUT_I(name, ...) out_int(&o, in->name);
#define OUT_S(name, ...) out_string(&o, &in->name);
#define OUT_Z(name, ...) \
    if (!plain) \
        out_int(&o, 0);
#define OUT_L(name, ...) out_int(&o, plain);
#define OUT_FD(name, ...) \
    if (!plain) \
        out_float(&o, in->name);
#define OUT_ID(name, ...) \
    if (!plain) \
        out_int(&o, in->name);
#define OUT_P(name, ...)
#define OUT_N(name, ...)
#define OUT_FIELD(wire, ...) OUT_##wire(__VA_ARGS__)

#define MARK_COMMANDS_1(s) mark_commands(s)
#define MARK_COMMANDS_0(s)

// For each record: whether it takes the short layout, its bytes (tag
// excluded; 0 when a string is invalid), and its fields put in place.
#define RECORD_CODEC_WRITE(name, type, tag, place, commands, form) \
    static int is_short_##name(const scene_##type *in) \
    { \
        (void)in; \
        return (0 SCENE_FIELDS_##type(PLUS_LAYOUT)) != 0 SCENE_FIELDS_##type(AT_DEFAULT); \
    } \
    static size_t measure_##name(const scene_##type *in, int plain) \
    { \
        size_t space = plain ? 0 SCENE_FIELDS_##type(PLUS_SHORT) : 0 SCENE_FIELDS_##type(PLUS_FULL); \
        SCENE_FIELDS_##type(STRING_CHECK) \
        return space; \
    } \
    static void put_##name(scene_out *op, const scene_##type *in, int plain) \
    { \
        scene_out &o = *op; \
        (void)plain; \
        SCENE_FIELDS_##type(OUT_FIELD) \
    }
#define RECORD_CODEC_WRITE_BY_TYPE(name, type, tag, place, commands, form) \
    RECORD_CODEC_WRITE_##form(name, type, tag, place, commands, form)
#define RECORD_CODEC_WRITE_GEN RECORD_CODEC_WRITE
#define RECORD_CODEC_WRITE_CHECKED RECORD_CODEC_WRITE
#define RECORD_CODEC_WRITE_HAND(...)
#define RECORD_CODEC_WRITE_SHARED(...)
SCENE_RECORDS(RECORD_CODEC_WRITE_BY_TYPE)

// The writer of a whole record: measures it, claims the space once and
// fills it, tag first when it has one.
#define WRITE_FIELDS(name, type, tag, place, commands, form) \
    static int write_fields_##name(threadstream *s, const scene_##type *in) \
    { \
        scene_out o; \
        MARK_COMMANDS_##commands(s); \
        if (!in) { \
            SDL_InvalidParamError("record"); \
            return 0; \
        } \
        const int plain = is_short_##type(in); \
        const size_t fields = measure_##type(in, plain); \
        if (!fields || !out_begin(&o, s, in, ((tag) >= 0 ? 4 : 0) + fields)) \
            return 0; \
        if ((tag) >= 0) \
            out_int(&o, (tag)); \
        put_##type(&o, in, plain); \
        return out_end(&o); \
    }
#define WRITE_FIELDS_FORM_GEN WRITE_FIELDS
#define WRITE_FIELDS_FORM_SHARED WRITE_FIELDS
#define WRITE_FIELDS_FORM_CHECKED WRITE_FIELDS
#define WRITE_FIELDS_FORM_HAND(...)
#define WRITE_FIELDS_BY_FORM(name, type, tag, place, commands, form) \
    WRITE_FIELDS_FORM_##form(name, type, tag, place, commands, form)
SCENE_RECORDS(WRITE_FIELDS_BY_FORM)

#define PUBLIC_WRITER(name, type) \
    int scene_write_##name(threadstream *s, const scene_##type *in) \
    { \
        return write_fields_##name(s, in); \
    }
#define PUBLIC_WRITER_GEN PUBLIC_WRITER
#define PUBLIC_WRITER_SHARED PUBLIC_WRITER
#define PUBLIC_WRITER_CHECKED(...)
#define PUBLIC_WRITER_HAND(...)
#define PUBLIC_WRITER_BY_FORM(name, type, tag, place, commands, form) PUBLIC_WRITER_##form(name, type)
SCENE_RECORDS(PUBLIC_WRITER_BY_FORM)

#define TAG_WRITER(name, tag, place, commands) \
    int scene_write_##name(threadstream *s) \
    { \
        scene_out o; \
        MARK_COMMANDS_##commands(s); \
        if (!out_begin(&o, s, s, 4)) \
            return 0; \
        out_int(&o, (tag)); \
        return out_end(&o); \
    }
SCENE_TAG_RECORDS(TAG_WRITER)

int scene_write_passes(threadstream *s, const scene_passes *in)
{
    if (in && in->capture) {
        mark_commands(s);
        if (s)
            s->capture = 1;
    }
    if (in && in->count < 0) {
        SDL_SetError("Scene passes record with %d passes", (int)in->count);
        return 0;
    }
    return write_fields_passes(s, in);
}

// A pass into a named target is noted with its name's place in the stream
// (after the four colour words and the string's length word): a waiting
// scene may only give way to one that redraws every target it draws.
int scene_write_pass(threadstream *s, const scene_pass *in)
{
    const size_t start = s ? s->length : 0;
    const int ok = write_fields_pass(s, in);
    if (ok && in->target.bytes)
        threadstream_note_target(s, start + 5 * 4, in->target.length, in->clear != 0);
    return ok;
}

static int pixel_size(Sint32 width, Sint32 height, size_t *bytes)
{
    if (width <= 0 || height <= 0) {
        SDL_SetError("Pixel array of %d x %d pixels", (int)width, (int)height);
        return 0;
    }
    Uint64 n = (Uint64)width * (Uint64)height * 4;
    if (n > SCENE_PIXELS_MAX_BYTES) {
        SDL_SetError("Pixel array of %d x %d pixels is too large", (int)width, (int)height);
        return 0;
    }
    *bytes = (size_t)n;
    return 1;
}

// Writes the record with its payload left for the caller; returns the
// payload's place in the stream.
static Uint8 *write_pixel_array(threadstream *s, const scene_pixel_array *in)
{
    scene_out o;
    size_t n;
    if (!in) {
        SDL_InvalidParamError("record");
        return NULL;
    }
    if (!string_valid(&in->name) || !pixel_size(in->width, in->height, &n))
        return NULL;
    if (!out_begin(&o, s, in, 4 + string_space(&in->name) + 8 + 8 + n))
        return NULL;
    out_int(&o, SCENE_TAG_PIXEL_ARRAY);
    out_string(&o, &in->name);
    out_int(&o, in->width);
    out_int(&o, in->height);
    out_int(&o, (Sint32)n);
    Uint8 *pixels = o.p;
    size_t at = (size_t)(pixels - s->data) + n;
    size_t end = (at + 4) & ~(size_t)3;
    memset(pixels + n, 0, end - at);
    o.p = s->data + end;
    out_end(&o);
    return pixels;
}

int scene_write_pixel_array(threadstream *s, const scene_pixel_array *in)
{
    mark_commands(s);
    if (in && !in->pixels) {
        SDL_SetError("Pixel array without pixels");
        return 0;
    }
    Uint8 *pixels = write_pixel_array(s, in);
    if (!pixels)
        return 0;
    memcpy(pixels, in->pixels, (size_t)in->width * (size_t)in->height * 4);
    return 1;
}

Uint8 *scene_write_pixel_array_space(threadstream *s, const scene_pixel_array *in)
{
    Uint8 *pixels = write_pixel_array(s, in);
    if (pixels)
        memset(pixels, 0, (size_t)in->width * (size_t)in->height * 4);
    return pixels;
}

int scene_write_a11y_nodes(threadstream *s, const scene_a11y_nodes *in)
{
    scene_out o;
    if (!in) {
        SDL_InvalidParamError("record");
        return 0;
    }
    if (in->count < 0) {
        SDL_SetError("Accessibility record with %d nodes", (int)in->count);
        return 0;
    }
    size_t space = 8;
    if (in->nodes) {
        for (Sint32 i = 0; i < in->count; i++) {
            const size_t node = measure_a11y_node(&in->nodes[i], 0);
            if (!node)
                return 0;
            space += node;
        }
    }
    if (!out_begin(&o, s, in, space))
        return 0;
    out_int(&o, SCENE_TAG_A11Y_NODES);
    out_int(&o, in->count);
    if (in->nodes) {
        for (Sint32 i = 0; i < in->count; i++)
            put_a11y_node(&o, &in->nodes[i], 0);
    }
    return out_end(&o);
}

// ---- reading ----

#define PLACE_CASE(name, type, tag, place, ...) \
    case tag: \
        return SCENE_PLACE_##place;
#define PLACE_CASE_T(name, tag, place, ...) PLACE_CASE(name, name, tag, place)
#define PLACE_CASE_R(name, type, tag, place, ...) PLACE_CASE_R_##place(name, type, tag, place)
#define PLACE_CASE_R_TOP PLACE_CASE
#define PLACE_CASE_R_PRIM PLACE_CASE
#define PLACE_CASE_R_NONE(...)

enum scene_place { SCENE_PLACE_NONE, SCENE_PLACE_TOP, SCENE_PLACE_PRIM };

// Tagless records (place NONE) have no case: their -1 is no tag.
static scene_place tag_place(Sint32 tag)
{
    switch (tag) {
        SCENE_RECORDS(PLACE_CASE_R)
        SCENE_TAG_RECORDS(PLACE_CASE_T)
    default:
        return SCENE_PLACE_NONE;
    }
}

int scene_tag_is_top_level(Sint32 tag)
{
    return tag_place(tag) == SCENE_PLACE_TOP;
}

int scene_tag_is_primitive(Sint32 tag)
{
    return tag_place(tag) == SCENE_PLACE_PRIM;
}

static size_t bytes_left(const threadstream *s)
{
    return s->read_pos < s->length ? s->length - s->read_pos : 0;
}

static int read_fail(threadstream *s, const char *why)
{
    s->failed = 1;
    SDL_SetError("Scene stream: %s", why);
    return 0;
}

static int in_ok(threadstream *s)
{
    if (!s) {
        SDL_InvalidParamError("stream");
        return 0;
    }
    if (s->failed) {
        SDL_SetError("Scene stream has failed");
        return 0;
    }
    return 1;
}

// The next n bytes, or none (the stream marked failed) when fewer are left.
static const Uint8 *in_take(threadstream *s, size_t n)
{
    if (!in_ok(s))
        return NULL;
    if (bytes_left(s) < n) {
        read_fail(s, "ends inside a record");
        return NULL;
    }
    const Uint8 *p = s->data + s->read_pos;
    s->read_pos += n;
    return p;
}

static Sint32 get_int(const Uint8 **p)
{
    Sint32 v;
    memcpy(&v, *p, 4);
    *p += 4;
    return v;
}

static float get_float(const Uint8 **p)
{
    float v;
    memcpy(&v, *p, 4);
    *p += 4;
    return v;
}

// The stream's own unpacking rejects negative lengths other than -1 and
// strings whose bytes and NUL do not fit; the padding must fit as well, so
// that a stream cut inside a string's padding counts as truncated.
static int in_string(threadstream *s, scene_string *out)
{
    if (!in_ok(s))
        return 0;
    size_t start = s->read_pos;
    Sint32 len = 0;
    const char *bytes = (const char *)threadstream_unpack_buffer(s, &len);
    if (s->failed)
        return read_fail(s, "malformed string");
    if (bytes && (((start + 4 + (size_t)len + 4) & ~(size_t)3) > s->length))
        return read_fail(s, "ends inside a string's padding");
    out->bytes = bytes;
    out->length = bytes ? len : 0;
    return 1;
}

void scene_rewind(threadstream *s)
{
    if (s) {
        s->read_pos = 0;
        s->failed = 0;
    }
}

int scene_read_frame_header(threadstream *s, scene_frame_header *out)
{
    SDL_zerop(out);
    const Uint8 *p = in_take(s, 8);
    if (!p)
        return 0;
    out->time_stamp = get_int(&p);
    out->marker = get_int(&p);
    return 1;
}

int scene_read_tag(threadstream *s, Sint32 *tag)
{
    *tag = 0;
    const Uint8 *p = in_take(s, 4);
    if (!p)
        return 0;
    *tag = get_int(&p);
    return 1;
}

// Bytes left from p, failing the stream when fewer than need.
static int has_bytes(threadstream *s, const Uint8 *p, size_t need)
{
    const size_t at = (size_t)(p - s->data);
    if ((at < s->length ? s->length - at : 0) < need)
        return read_fail(s, "ends inside a record");
    return 1;
}

// need counts the fewest bytes the fields not yet read can take, so one
// check covers every fixed field up to the next string or layout word.
// Z, FD and ID fields follow the layout word of a record that has one.
#define IN_F(name, ...) \
    out->name = get_float(&p); \
    need -= 4;
#define IN_I(name, ...) \
    out->name = get_int(&p); \
    need -= 4;
#define IN_DEFAULTED(name, def, wire) \
    if (plain) { \
        out->name = (def); \
    } else { \
        IN_##wire(name) \
    }
#define IN_Z(name, ...) \
    if (!plain) { \
        p += 4; \
        need -= 4; \
    }
#define IN_FD(name, def) IN_DEFAULTED(name, def, F)
#define IN_ID(name, def) IN_DEFAULTED(name, def, I)
#define IN_S(name, ...) \
    need -= STRING_MIN_BYTES_S; \
    s->read_pos = (size_t)(p - s->data); \
    if (!in_string(s, &out->name)) \
        goto fail; \
    p = s->data + s->read_pos; \
    if (!has_bytes(s, p, need)) \
        goto fail;
#define IN_L(name, ...) \
    { \
        const Sint32 layout = get_int(&p); \
        need -= 4; \
        if (layout == 1) { \
            plain = 1; \
        } else if (layout != 0) { \
            read_fail(s, "has a record of an unknown layout"); \
            goto fail; \
        } else { \
            need += full_bytes - short_bytes; \
            if (!has_bytes(s, p, need)) \
                goto fail; \
        } \
    }
#define IN_P(name, ...)
#define IN_N(name, ...)
#define IN_FIELD(wire, ...) IN_##wire(__VA_ARGS__)

// The reader of a record's fields after its tag.
#define RECORD_CODEC_READ(name, type, tag, place, commands, form) \
    static int read_fields_##name(threadstream *s, scene_##type *out) \
    { \
        const size_t full_bytes = 0 SCENE_FIELDS_##type(PLUS_FULL); \
        const size_t short_bytes = 0 SCENE_FIELDS_##type(PLUS_SHORT); \
        const int has_layout = (0 SCENE_FIELDS_##type(PLUS_LAYOUT)) != 0; \
        size_t need = (has_layout ? short_bytes : full_bytes) + (0 SCENE_FIELDS_##type(PLUS_STRING_MIN)); \
        int plain = 0; \
        const Uint8 *p; \
        (void)plain; \
        SDL_zerop(out); \
        if (!in_ok(s)) \
            return 0; \
        p = s->data + s->read_pos; \
        if (!has_bytes(s, p, need)) \
            goto fail; \
        SCENE_FIELDS_##type(IN_FIELD) \
        s->read_pos = (size_t)(p - s->data); \
        return 1; \
    fail: \
        SDL_zerop(out); \
        return 0; \
    }
#define RECORD_CODEC_READ_GEN RECORD_CODEC_READ
#define RECORD_CODEC_READ_CHECKED RECORD_CODEC_READ
#define RECORD_CODEC_READ_HAND(...)
#define RECORD_CODEC_READ_SHARED(...)
#define RECORD_CODEC_READ_BY_FORM(name, type, tag, place, commands, form) \
    RECORD_CODEC_READ_##form(name, type, tag, place, commands, form)
SCENE_RECORDS(RECORD_CODEC_READ_BY_FORM)

#define PUBLIC_READER(name, type) \
    int scene_read_##name(threadstream *s, scene_##type *out) \
    { \
        return read_fields_##type(s, out); \
    }
#define PUBLIC_READER_GEN PUBLIC_READER
#define PUBLIC_READER_SHARED PUBLIC_READER
#define PUBLIC_READER_CHECKED(...)
#define PUBLIC_READER_HAND(...)
#define PUBLIC_READER_BY_FORM(name, type, tag, place, commands, form) PUBLIC_READER_##form(name, type)
SCENE_RECORDS(PUBLIC_READER_BY_FORM)

#define SKIP_CASE_PRIM(name, type, tag) \
    case tag: { \
        scene_##type r; \
        return scene_read_##name(s, &r); \
    }
#define SKIP_CASE_TOP(...)
#define SKIP_CASE_NONE(...)
#define SKIP_CASE(name, type, tag, place, commands, form) SKIP_CASE_##place(name, type, tag)

int scene_skip_primitive(threadstream *s, Sint32 tag)
{
    switch (tag) {
        SCENE_RECORDS(SKIP_CASE)
    default:
        return in_ok(s);
    }
}

int scene_read_passes(threadstream *s, scene_passes *out)
{
    if (!read_fields_passes(s, out))
        return 0;
    if (out->count < 0 || (size_t)out->count > bytes_left(s) / SCENE_PASS_MIN_BYTES) {
        SDL_zerop(out);
        return read_fail(s, "more passes than bytes");
    }
    return 1;
}

int scene_read_pass(threadstream *s, scene_pass *out)
{
    return read_fields_pass(s, out);
}

int scene_read_pixel_array(threadstream *s, scene_pixel_array *out)
{
    scene_string pixels;
    size_t n;
    const Uint8 *p;
    SDL_zerop(out);
    if (!in_string(s, &out->name) || !(p = in_take(s, 8))) {
        SDL_zerop(out);
        return 0;
    }
    Sint32 width = get_int(&p);
    Sint32 height = get_int(&p);
    if (!pixel_size(width, height, &n)) {
        SDL_zerop(out);
        s->failed = 1;
        return 0;
    }
    if (!in_string(s, &pixels)) {
        SDL_zerop(out);
        return 0;
    }
    if (!pixels.bytes || (size_t)pixels.length != n) {
        SDL_zerop(out);
        return read_fail(s, "pixel array size does not match its pixels");
    }
    out->width = width;
    out->height = height;
    out->pixels = (const Uint8 *)pixels.bytes;
    return 1;
}

int scene_read_a11y_nodes(threadstream *s, scene_a11y_nodes *out)
{
    SDL_zerop(out);
    const Uint8 *p = in_take(s, 4);
    if (!p)
        return 0;
    Sint32 count = get_int(&p);
    if (count < 0 || (size_t)count > bytes_left(s) / SCENE_A11Y_NODE_MIN_BYTES)
        return read_fail(s, "more accessibility nodes than bytes");
    out->count = count;
    return 1;
}

int scene_skip_a11y_nodes(threadstream *s)
{
    scene_a11y_nodes list;
    scene_a11y_node node;
    if (!scene_read_a11y_nodes(s, &list))
        return 0;
    for (Sint32 i = 0; i < list.count; i++) {
        if (!scene_read_a11y_node(s, &node))
            return 0;
    }
    return 1;
}

// ---- decoding ----

// The string fields of a record, for copying and freeing.
#define RECORD_MAX_STRINGS 4
#define COLLECT_S(name, ...) out[n++] = &fields->name;
#define COLLECT_F(...)
#define COLLECT_I(...)
#define COLLECT_Z(...)
#define COLLECT_L(...)
#define COLLECT_FD(...)
#define COLLECT_ID(...)
#define COLLECT_P(...)
#define COLLECT_N(...)
#define COLLECT(wire, ...) COLLECT_##wire(__VA_ARGS__)
#define STRINGS_CASE(name, type, tag) \
    case tag: { \
        static_assert((0 SCENE_FIELDS_##type(PLUS_STRING_MIN)) / 4 <= RECORD_MAX_STRINGS); \
        scene_##type *fields = &r->name; \
        (void)fields; \
        SCENE_FIELDS_##type(COLLECT) break; \
    }
#define STRINGS_CASE_TOP STRINGS_CASE
#define STRINGS_CASE_PRIM STRINGS_CASE
#define STRINGS_CASE_NONE(...)
#define STRINGS_CASE_BY_PLACE(name, type, tag, place, ...) STRINGS_CASE_##place(name, type, tag)

static int record_strings(scene_record *r, scene_string **out)
{
    int n = 0;
    if (r->kind == SCENE_RECORD_PASS) {
        scene_pass *fields = &r->pass;
        SCENE_FIELDS_pass(COLLECT)
    } else if (r->kind == SCENE_RECORD_PRIMITIVE || r->kind == SCENE_RECORD_TOP) {
        switch (r->tag) {
            SCENE_RECORDS(STRINGS_CASE_BY_PLACE)
        default:
            break;
        }
    }
    return n;
}

static void string_free(scene_string *str)
{
    SDL_free((void *)str->bytes);
    str->bytes = NULL;
}

// Replaces a string that points into the stream by an owned copy; on
// failure the string becomes absent.
static int string_own(scene_string *str)
{
    if (!str->bytes)
        return 1;
    char *copy = (char *)SDL_malloc((size_t)str->length + 1);
    if (!copy) {
        str->bytes = NULL;
        SDL_OutOfMemory();
        return 0;
    }
    memcpy(copy, str->bytes, (size_t)str->length);
    copy[str->length] = 0;
    str->bytes = copy;
    return 1;
}

static int a11y_node_strings(scene_a11y_node *fields, scene_string **out)
{
    int n = 0;
    SCENE_FIELDS_a11y_node(COLLECT)
    return n;
}

static void a11y_node_free(scene_a11y_node *node)
{
    scene_string *strings[RECORD_MAX_STRINGS];
    const int n = a11y_node_strings(node, strings);
    for (int i = 0; i < n; i++)
        string_free(strings[i]);
}

static int a11y_node_own(scene_a11y_node *node)
{
    // Each copy is attempted so that a failure leaves only owned or absent
    // strings behind.
    scene_string *strings[RECORD_MAX_STRINGS];
    const int n = a11y_node_strings(node, strings);
    int ok = 1;
    for (int i = 0; i < n; i++)
        ok &= string_own(strings[i]);
    return ok;
}

static void record_free(scene_record *r)
{
    scene_string *strings[RECORD_MAX_STRINGS];
    int n = record_strings(r, strings);
    for (int i = 0; i < n; i++)
        string_free(strings[i]);
    if (r->kind == SCENE_RECORD_TOP && r->tag == SCENE_TAG_PIXEL_ARRAY) {
        SDL_free((void *)r->pixel_array.pixels);
        r->pixel_array.pixels = NULL;
    }
    if (r->kind == SCENE_RECORD_TOP && r->tag == SCENE_TAG_A11Y_NODES && r->a11y_nodes.nodes) {
        for (Sint32 i = 0; i < r->a11y_nodes.count; i++)
            a11y_node_free(&r->a11y_nodes.nodes[i]);
        SDL_free(r->a11y_nodes.nodes);
        r->a11y_nodes.nodes = NULL;
    }
}

// Copies what the record points at in the stream (its node list is owned
// already) and appends it; on failure the record is released.
static int list_append(scene_record_list *list, scene_record *r)
{
    scene_string *strings[RECORD_MAX_STRINGS];
    int n = record_strings(r, strings);
    int ok = 1;
    for (int i = 0; i < n; i++)
        ok &= string_own(strings[i]);
    if (ok && r->kind == SCENE_RECORD_TOP && r->tag == SCENE_TAG_PIXEL_ARRAY) {
        size_t bytes = (size_t)r->pixel_array.width * (size_t)r->pixel_array.height * 4;
        Uint8 *copy = (Uint8 *)SDL_malloc(bytes);
        if (copy)
            memcpy(copy, r->pixel_array.pixels, bytes);
        else
            SDL_OutOfMemory();
        r->pixel_array.pixels = copy;
        ok = copy != NULL;
    } else if (r->kind == SCENE_RECORD_TOP && r->tag == SCENE_TAG_PIXEL_ARRAY) {
        r->pixel_array.pixels = NULL;
    }
    if (ok && list->count == list->capacity) {
        int capacity = list->capacity ? list->capacity * 2 : 64;
        scene_record *grown = (scene_record *)SDL_realloc(list->records, (size_t)capacity * sizeof(*grown));
        if (grown) {
            list->records = grown;
            list->capacity = capacity;
        } else {
            SDL_OutOfMemory();
            ok = 0;
        }
    }
    if (!ok) {
        record_free(r);
        return 0;
    }
    list->records[list->count++] = *r;
    return 1;
}

// -1: a read failed; 0: out of memory; 1: appended.
static int decode_a11y(threadstream *s, scene_record *r)
{
    if (!scene_read_a11y_nodes(s, &r->a11y_nodes))
        return -1;
    Sint32 count = r->a11y_nodes.count;
    r->a11y_nodes.count = 0;
    if (count == 0)
        return 1;
    // The count is bounded by the bytes left, so this is at most a few
    // times the stream's size.
    r->a11y_nodes.nodes = (scene_a11y_node *)SDL_calloc((size_t)count, sizeof(scene_a11y_node));
    if (!r->a11y_nodes.nodes) {
        SDL_OutOfMemory();
        return 0;
    }
    for (Sint32 i = 0; i < count; i++) {
        scene_a11y_node *node = &r->a11y_nodes.nodes[i];
        if (!scene_read_a11y_node(s, node)) {
            record_free(r);
            return -1;
        }
        r->a11y_nodes.count = i + 1;
        if (!a11y_node_own(node)) {
            record_free(r);
            return 0;
        }
    }
    return 1;
}

// Reads the fields of a top-level or primitive record (none for a record
// that is a tag alone).
#define READ_CASE(name, type, tag) \
    case tag: \
        return scene_read_##name(s, &r->name);
#define READ_CASE_TOP READ_CASE
#define READ_CASE_PRIM READ_CASE
#define READ_CASE_NONE(...)
#define READ_CASE_BY_PLACE(name, type, tag, place, ...) READ_CASE_##place(name, type, tag)

static int decode_fields(threadstream *s, scene_record *r)
{
    switch (r->tag) {
        SCENE_RECORDS(READ_CASE_BY_PLACE)
    default:
        return 1;
    }
}

// -1: a read failed; 0: out of memory; 1: the passes and their blocks were
// appended.
static int decode_passes(threadstream *s, scene_record_list *list, scene_record *r)
{
    if (!scene_read_passes(s, &r->passes))
        return -1;
    Sint32 count = r->passes.count;
    if (!list_append(list, r))
        return 0;
    for (Sint32 i = 0; i < count; i++) {
        scene_record pass;
        SDL_zero(pass);
        pass.kind = SCENE_RECORD_PASS;
        if (!scene_read_pass(s, &pass.pass))
            return -1;
        if (!list_append(list, &pass))
            return 0;
        for (;;) {
            scene_record prim;
            SDL_zero(prim);
            if (!scene_read_tag(s, &prim.tag))
                return -1;
            if (prim.tag == SCENE_TAG_PASS_END) {
                prim.kind = SCENE_RECORD_PASS_END;
            } else if (scene_tag_is_primitive(prim.tag)) {
                prim.kind = SCENE_RECORD_PRIMITIVE;
                if (!decode_fields(s, &prim))
                    return -1;
            } else {
                prim.kind = SCENE_RECORD_LONE_TAG;
            }
            if (!list_append(list, &prim))
                return 0;
            if (prim.kind == SCENE_RECORD_PASS_END)
                break;
        }
    }
    return 1;
}

int scene_decode(threadstream *s, scene_record_list *out)
{
    SDL_zerop(out);
    out->end = SCENE_END_FAILED;
    if (!s) {
        SDL_InvalidParamError("stream");
        return 0;
    }
    scene_rewind(s);
    if (!scene_read_frame_header(s, &out->header))
        return 0;
    while (!threadstream_eos(s)) {
        scene_record r;
        SDL_zero(r);
        r.kind = SCENE_RECORD_TOP;
        if (!scene_read_tag(s, &r.tag))
            break;
        if (!scene_tag_is_top_level(r.tag)) {
            out->end = SCENE_END_UNKNOWN_TAG;
            out->stop_tag = r.tag;
            return 1;
        }
        int got;
        if (r.tag == SCENE_TAG_PASSES) {
            got = decode_passes(s, out, &r);
        } else if (r.tag == SCENE_TAG_A11Y_NODES) {
            got = decode_a11y(s, &r);
            if (got == 1)
                got = list_append(out, &r);
        } else {
            got = decode_fields(s, &r) ? list_append(out, &r) : -1;
        }
        if (got == 0)
            return 0;
        if (got < 0)
            break;
    }
    if (s->failed)
        return 0;
    out->end = SCENE_END_STREAM;
    return 1;
}

void scene_record_list_free(scene_record_list *list)
{
    if (!list)
        return;
    for (int i = 0; i < list->count; i++)
        record_free(&list->records[i]);
    SDL_free(list->records);
    list->records = NULL;
    list->count = 0;
    list->capacity = 0;
}
