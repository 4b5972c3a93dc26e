// Scene stream records: the byte format of the stream that every simulation
// step hands to the render thread. A scene is an 8-byte frame header
// followed by tagged records; a passes record carries pass blocks, each a
// header, primitive records and an end tag. Writers append one whole record
// (tag included) or nothing; readers take the fields that follow a tag the
// caller has already read, with strings pointing into the stream.
#pragma once

#include <SDL.h>

#include "stream/threadstream.h"

enum scene_tag {
    SCENE_TAG_PADDING = 0,
    SCENE_TAG_SOLID = 1,
    SCENE_TAG_SPRITE = 2,
    SCENE_TAG_LABEL = 3,
    SCENE_TAG_LINE = 4,
    SCENE_TAG_BORDER = 5,
    SCENE_TAG_SCREENSHOT = 6,
    SCENE_TAG_GRID = 7,
    SCENE_TAG_PASSES = 8,
    SCENE_TAG_PASS_END = 9,
    SCENE_TAG_UNLOAD_SPRITE = 10,
    SCENE_TAG_CURSOR_VISIBILITY = 11,
    SCENE_TAG_FULLSCREEN = 12,
    SCENE_TAG_WINDOW_SCALE = 13,
    SCENE_TAG_PIXEL_ARRAY = 14,
    SCENE_TAG_OPEN_URL = 15,
    SCENE_TAG_CURSOR_IMAGE = 16,
    SCENE_TAG_SYSTEM_CURSOR = 17,
    SCENE_TAG_TRIANGLE = 18,
    SCENE_TAG_MOUSE_GRAB = 19,
    SCENE_TAG_WINDOW_TITLE = 20,
    SCENE_TAG_A11Y_NODES = 21,
    SCENE_TAG_MOVE_TO_NEXT_DISPLAY = 22,
    SCENE_TAG_MAXIMIZE_WINDOW = 23,
    SCENE_TAG_TOGGLE_ORIENTATION = 24,
    SCENE_TAG_SCALE_QUALITY = 25,
    SCENE_TAG_HD_MAX_SCALE = 26,
    SCENE_TAG_TOGGLE_HD_LETTERBOX = 27,
    SCENE_TAG_TOGGLE_ORIENTATION_NO_RESIZE = 28,
    SCENE_TAG_WINDOW_SIZE = 29,
    SCENE_TAG_WINDOW_POSITION = 30,
    SCENE_TAG_RAISE_WINDOW = 31,
};

// Fewest bytes a pass block (header with an absent name, plus its end tag)
// and an accessibility node (four absent strings, four floats) can take;
// readers refuse counts that the bytes left cannot hold.
#define SCENE_PASS_MIN_BYTES 40
#define SCENE_A11Y_NODE_MIN_BYTES 32
// Largest pixel payload: a string's length word is a signed 32-bit int.
#define SCENE_PIXELS_MAX_BYTES ((Uint64)SDL_MAX_SINT32)

// A string item. bytes none is the absent string (-1 on the wire, length
// 0). Read strings point into the stream and are NUL-terminated there.
struct scene_string {
    const char *bytes;
    Sint32 length;
};

static inline scene_string scene_text(const char *text)
{
    scene_string str = {text, text ? (Sint32)SDL_strlen(text) : 0};
    return str;
}

struct scene_frame_header {
    Sint32 time_stamp;   // ms since the first hand-off
    Sint32 marker;       // always 1
};

// ---- the record table ----
//
// Every record's layout is stated once, here; the structs below, the
// writers, readers, skipper and decoder in scene.cpp and the table-driven
// tests are generated from it, so a new field or record is one entry.
//
// SCENE_FIELDS_<struct>(X) lists a struct's fields in wire order as
// X(wire, name) or X(wire, name, default). Wire types:
//   F  float                      I  32-bit int
//   S  string item (scene_string) Z  reserved int: written 0, skipped on read
//   L  layout word: 1 when every FD and ID field holds its default (the
//      short layout, which leaves them and the Z fields out), else 0
//   FD, ID  float, int with the default the short layout restores
//   P, N  struct-only pointers (pixel payload, node list) of hand-written
//      records; not on the wire through the generated code
// Reserved fields are not part of the structs.

#define SCENE_FIELDS_solid(X) /* solid (tag 1) and border (tag 5) */ \
    X(F, x) X(F, y) X(Z, reserved) X(F, w) X(F, h) \
    X(I, r) X(I, g) X(I, b) X(I, a) X(I, blend) X(F, anchor_x) X(F, anchor_y)

/* scale_percent: the image variant's resolution, 100, 125, ... 400 */
#define SCENE_FIELDS_sprite(X) \
    X(S, path) X(F, x) X(F, y) X(L, layout) X(F, w) X(F, h) \
    X(Z, reserved1) X(Z, reserved2) X(FD, angle, 0.0f) \
    X(I, r) X(I, g) X(I, b) X(I, a) \
    X(FD, tile_x, 0.0f) X(FD, tile_y, 0.0f) X(FD, tile_w, -1.0f) X(FD, tile_h, -1.0f) \
    X(FD, source_x, 0.0f) X(FD, source_y, 0.0f) X(FD, source_w, -1.0f) X(FD, source_h, -1.0f) \
    X(ID, flip_horizontally, 0) X(ID, flip_vertically, 0) \
    X(FD, angle_anchor_x, 0.5f) X(FD, angle_anchor_y, 0.5f) X(ID, blend, 1) \
    X(I, scale_percent) X(FD, anchor_x, 0.0f) X(FD, anchor_y, 0.0f) X(I, scale_quality)

/* font absent: the fallback font; size_px is used when greater than 0 */
#define SCENE_FIELDS_label(X) \
    X(F, x) X(F, y) X(Z, reserved) X(S, text) X(S, font) \
    X(F, size_enum) X(I, alignment) X(I, r) X(I, g) X(I, b) X(I, a) \
    X(I, vertical_alignment) X(I, blend) X(F, size_px) \
    X(I, anchor_x_given) X(F, anchor_x) X(I, anchor_y_given) X(F, anchor_y)

#define SCENE_FIELDS_line(X) \
    X(F, x) X(F, y) X(Z, reserved) X(F, x2) X(F, y2) \
    X(I, r) X(I, g) X(I, b) X(I, a) X(I, blend)

#define SCENE_FIELDS_triangle(X) \
    X(F, x) X(F, y) X(Z, reserved1) X(F, x2) X(F, y2) X(Z, reserved2) X(F, x3) X(F, y3) X(Z, reserved3) \
    X(I, r) X(I, g) X(I, b) X(I, a) X(S, path) \
    X(F, source_x) X(F, source_y) X(F, source_x2) X(F, source_y2) X(F, source_x3) X(F, source_y3) \
    X(I, blend) X(I, scale_percent) \
    X(I, r2) X(I, g2) X(I, b2) X(I, a2) X(I, r3) X(I, g3) X(I, b3) X(I, a3)

#define SCENE_FIELDS_screenshot(X) \
    X(S, path) X(F, x) X(F, y) X(F, w) X(F, h) \
    X(I, tolerance) X(I, key_r) X(I, key_g) X(I, key_b) X(I, alpha)

/* direction: carried for the script side; drawing ignores it */
#define SCENE_FIELDS_grid(X) X(F, origin_x) X(F, origin_y) X(I, direction)

/* capture: the last pass is also drawn into the capture target */
#define SCENE_FIELDS_passes(X) X(I, count) X(I, capture)

/* The header of one pass block: background colour, target (absent: the
   default target), canvas size in canvas units. */
#define SCENE_FIELDS_pass(X) \
    X(I, r) X(I, g) X(I, b) X(I, a) X(S, target) \
    X(I, width) X(I, height) X(I, transient) X(I, clear)

#define SCENE_FIELDS_unload_sprite(X) X(S, path)
#define SCENE_FIELDS_cursor_visibility(X) X(I, visible)
#define SCENE_FIELDS_fullscreen(X) X(I, on)
#define SCENE_FIELDS_window_scale(X) X(F, scale) X(I, aspect_width) X(I, aspect_height)
/* width x height pixels, rows from the top, bytes R, G, B, A */
#define SCENE_FIELDS_pixel_array(X) X(S, name) X(I, width) X(I, height) X(P, pixels)
#define SCENE_FIELDS_open_url(X) X(S, url)
#define SCENE_FIELDS_cursor_image(X) X(S, path) X(I, hot_x) X(I, hot_y)
#define SCENE_FIELDS_system_cursor(X) X(S, name)
/* mode: 0 free, 1 grab window, 2 relative mode */
#define SCENE_FIELDS_mouse_grab(X) X(I, mode)
#define SCENE_FIELDS_window_title(X) X(S, title)
#define SCENE_FIELDS_a11y_node(X) \
    X(S, a11y_id) X(S, a11y_text) X(S, a11y_trait) X(S, a11y_notification_target) \
    X(F, x) X(F, y) X(F, w) X(F, h)
/* nodes: the count nodes, or none when they are written or read one by one */
#define SCENE_FIELDS_a11y_nodes(X) X(I, count) X(N, nodes)
#define SCENE_FIELDS_scale_quality(X) X(I, quality)
#define SCENE_FIELDS_hd_max_scale(X) X(I, max_scale)
#define SCENE_FIELDS_window_size(X) X(I, width) X(I, height)
#define SCENE_FIELDS_window_position(X) X(I, x) X(I, y)

// R(name, struct, tag, place, commands, form): the records with fields.
//   place     TOP: starts a top-level record; PRIM: read with its fields
//             inside a pass block; NONE: has no tag and follows another
//             record (pass headers, accessibility nodes)
//   commands  1: the scene does more than draw (commands, screenshots,
//             a grid origin that is sent only when it changes), so the
//             render thread runs it even when a newer scene arrives before
//             it is drawn. Passes into named targets are noted on
//             the stream instead (threadstream_note_target): such a scene
//             gives way only to one that redraws those targets.
//   form      GEN: reader and writer generated; SHARED: as GEN, on another
//             record's struct; CHECKED: generated, then wrapped by hand for
//             counts and conditional commands; HAND: written by hand
//             (payloads and node lists)
#define SCENE_RECORDS(R) \
    R(solid, solid, SCENE_TAG_SOLID, PRIM, 0, GEN) \
    R(sprite, sprite, SCENE_TAG_SPRITE, PRIM, 0, GEN) \
    R(label, label, SCENE_TAG_LABEL, PRIM, 0, GEN) \
    R(line, line, SCENE_TAG_LINE, PRIM, 0, GEN) \
    R(border, solid, SCENE_TAG_BORDER, PRIM, 0, SHARED) \
    R(screenshot, screenshot, SCENE_TAG_SCREENSHOT, TOP, 1, GEN) \
    R(grid, grid, SCENE_TAG_GRID, TOP, 1, GEN) \
    R(passes, passes, SCENE_TAG_PASSES, TOP, 0, CHECKED) \
    R(pass, pass, -1, NONE, 0, CHECKED) \
    R(unload_sprite, unload_sprite, SCENE_TAG_UNLOAD_SPRITE, TOP, 1, GEN) \
    R(cursor_visibility, cursor_visibility, SCENE_TAG_CURSOR_VISIBILITY, TOP, 1, GEN) \
    R(fullscreen, fullscreen, SCENE_TAG_FULLSCREEN, TOP, 1, GEN) \
    R(window_scale, window_scale, SCENE_TAG_WINDOW_SCALE, TOP, 1, GEN) \
    R(pixel_array, pixel_array, SCENE_TAG_PIXEL_ARRAY, TOP, 1, HAND) \
    R(open_url, open_url, SCENE_TAG_OPEN_URL, TOP, 1, GEN) \
    R(cursor_image, cursor_image, SCENE_TAG_CURSOR_IMAGE, TOP, 1, GEN) \
    R(system_cursor, system_cursor, SCENE_TAG_SYSTEM_CURSOR, TOP, 1, GEN) \
    R(triangle, triangle, SCENE_TAG_TRIANGLE, PRIM, 0, GEN) \
    R(mouse_grab, mouse_grab, SCENE_TAG_MOUSE_GRAB, TOP, 1, GEN) \
    R(window_title, window_title, SCENE_TAG_WINDOW_TITLE, TOP, 1, GEN) \
    R(a11y_nodes, a11y_nodes, SCENE_TAG_A11Y_NODES, TOP, 0, HAND) \
    R(a11y_node, a11y_node, -1, NONE, 0, GEN) \
    R(scale_quality, scale_quality, SCENE_TAG_SCALE_QUALITY, TOP, 1, GEN) \
    R(hd_max_scale, hd_max_scale, SCENE_TAG_HD_MAX_SCALE, TOP, 1, GEN) \
    R(window_size, window_size, SCENE_TAG_WINDOW_SIZE, TOP, 1, GEN) \
    R(window_position, window_position, SCENE_TAG_WINDOW_POSITION, TOP, 1, GEN)

// T(name, tag, place, commands): the records that are a tag alone.
#define SCENE_TAG_RECORDS(T) \
    T(padding, SCENE_TAG_PADDING, TOP, 0) \
    T(pass_end, SCENE_TAG_PASS_END, NONE, 0) \
    T(move_to_next_display, SCENE_TAG_MOVE_TO_NEXT_DISPLAY, TOP, 1) \
    T(maximize_window, SCENE_TAG_MAXIMIZE_WINDOW, TOP, 1) \
    T(toggle_orientation, SCENE_TAG_TOGGLE_ORIENTATION, TOP, 1) \
    T(toggle_hd_letterbox, SCENE_TAG_TOGGLE_HD_LETTERBOX, TOP, 1) \
    T(toggle_orientation_no_resize, SCENE_TAG_TOGGLE_ORIENTATION_NO_RESIZE, TOP, 1) \
    T(raise_window, SCENE_TAG_RAISE_WINDOW, TOP, 1)

// The structs.
#define SCENE_MEMBER_F(name, ...) float name;
#define SCENE_MEMBER_FD(name, ...) float name;
#define SCENE_MEMBER_I(name, ...) Sint32 name;
#define SCENE_MEMBER_ID(name, ...) Sint32 name;
#define SCENE_MEMBER_S(name, ...) scene_string name;
#define SCENE_MEMBER_Z(name, ...)
#define SCENE_MEMBER_L(name, ...)
#define SCENE_MEMBER_P(name, ...) const Uint8 *name;
#define SCENE_MEMBER_N(name, ...) struct scene_a11y_node *name;
#define SCENE_MEMBER(wire, ...) SCENE_MEMBER_##wire(__VA_ARGS__)
#define SCENE_STRUCT_GEN(type) struct scene_##type { SCENE_FIELDS_##type(SCENE_MEMBER) };
#define SCENE_STRUCT_CHECKED SCENE_STRUCT_GEN
#define SCENE_STRUCT_HAND SCENE_STRUCT_GEN
#define SCENE_STRUCT_SHARED(type)
#define SCENE_STRUCT(name, type, tag, place, commands, form) SCENE_STRUCT_##form(type)
SCENE_RECORDS(SCENE_STRUCT)
typedef scene_solid scene_border;

// Each record's tag and whether it marks the scene, by record name, for
// other tables keyed by record name (-1: the record has no tag).
#define SCENE_RECORD_CONSTANTS(name, tag, place, commands) \
    static constexpr Sint32 scene_##name##_tag = (tag); \
    static constexpr int scene_##name##_commands = (commands);
#define SCENE_RECORD_CONSTANTS_R(name, type, tag, place, commands, form) \
    SCENE_RECORD_CONSTANTS(name, tag, place, commands)
SCENE_RECORDS(SCENE_RECORD_CONSTANTS_R)
SCENE_TAG_RECORDS(SCENE_RECORD_CONSTANTS)

// Writers: append the whole record and return 1, or return 0 and append
// nothing: for a none or failed stream, a string whose length is negative,
// a refused record, or when growing the stream fails (which also marks it
// failed). The reason is in SDL_GetError().
int scene_write_frame_header(threadstream *s);
// Overwrites the time stamp of a stream that holds a frame header.
int scene_write_frame_stamp(threadstream *s, Sint32 ms);

int scene_write_solid(threadstream *s, const scene_solid *in);
int scene_write_border(threadstream *s, const scene_border *in);
int scene_write_sprite(threadstream *s, const scene_sprite *in);
int scene_write_label(threadstream *s, const scene_label *in);
int scene_write_line(threadstream *s, const scene_line *in);
int scene_write_triangle(threadstream *s, const scene_triangle *in);

int scene_write_passes(threadstream *s, const scene_passes *in);   // count >= 0
int scene_write_pass(threadstream *s, const scene_pass *in);
int scene_write_pass_end(threadstream *s);

int scene_write_padding(threadstream *s);
int scene_write_screenshot(threadstream *s, const scene_screenshot *in);
int scene_write_grid(threadstream *s, const scene_grid *in);
int scene_write_unload_sprite(threadstream *s, const scene_unload_sprite *in);
int scene_write_cursor_visibility(threadstream *s, const scene_cursor_visibility *in);
int scene_write_fullscreen(threadstream *s, const scene_fullscreen *in);
int scene_write_window_scale(threadstream *s, const scene_window_scale *in);
// Refused unless width and height are positive, width x height x 4 is at
// most SCENE_PIXELS_MAX_BYTES and pixels is given.
int scene_write_pixel_array(threadstream *s, const scene_pixel_array *in);
// As scene_write_pixel_array (in->pixels is not used), but returns the
// record's zeroed pixel bytes inside the stream for the caller to fill,
// valid until the stream is next written; none when refused.
Uint8 *scene_write_pixel_array_space(threadstream *s, const scene_pixel_array *in);
int scene_write_open_url(threadstream *s, const scene_open_url *in);
int scene_write_cursor_image(threadstream *s, const scene_cursor_image *in);
int scene_write_system_cursor(threadstream *s, const scene_system_cursor *in);
int scene_write_mouse_grab(threadstream *s, const scene_mouse_grab *in);
int scene_write_window_title(threadstream *s, const scene_window_title *in);
// Writes the tag and the count, then the count nodes of in->nodes when it
// is given; otherwise the caller follows with count scene_write_a11y_node.
int scene_write_a11y_nodes(threadstream *s, const scene_a11y_nodes *in);   // count >= 0
int scene_write_a11y_node(threadstream *s, const scene_a11y_node *in);
int scene_write_move_to_next_display(threadstream *s);
int scene_write_maximize_window(threadstream *s);
int scene_write_toggle_orientation(threadstream *s);
int scene_write_scale_quality(threadstream *s, const scene_scale_quality *in);
int scene_write_hd_max_scale(threadstream *s, const scene_hd_max_scale *in);
int scene_write_toggle_hd_letterbox(threadstream *s);
int scene_write_toggle_orientation_no_resize(threadstream *s);
int scene_write_window_size(threadstream *s, const scene_window_size *in);
int scene_write_window_position(threadstream *s, const scene_window_position *in);
int scene_write_raise_window(threadstream *s);

// Tags that may start a top-level record (0, 6, 7, 8, 10 to 17, 19 to 31);
// any other tag ends the scene.
int scene_tag_is_top_level(Sint32 tag);
// Tags read with fields inside a pass block (1 to 5 and 18); other tags
// there, except the end tag, stand alone.
int scene_tag_is_primitive(Sint32 tag);

// Readers. Each returns 1 with *out filled, or 0 with *out zeroed and the
// stream's failed flag set (reason in SDL_GetError()); a stream that has
// already failed reads nothing. Nothing is read past the stream's length.

// Rewinds to the header and forgets an earlier failed read (a stream that
// reaches the reader has never failed while being written).
void scene_rewind(threadstream *s);
int scene_read_frame_header(threadstream *s, scene_frame_header *out);
int scene_read_tag(threadstream *s, Sint32 *tag);

// Fields after the tag.
int scene_read_solid(threadstream *s, scene_solid *out);
int scene_read_border(threadstream *s, scene_border *out);
int scene_read_sprite(threadstream *s, scene_sprite *out);
int scene_read_label(threadstream *s, scene_label *out);
int scene_read_line(threadstream *s, scene_line *out);
int scene_read_triangle(threadstream *s, scene_triangle *out);
// Consumes the fields of a primitive tag (none for a lone tag): for pass
// blocks that are read but not drawn.
int scene_skip_primitive(threadstream *s, Sint32 tag);

// Refuses a count below 0 or above what the bytes left can hold.
int scene_read_passes(threadstream *s, scene_passes *out);
int scene_read_pass(threadstream *s, scene_pass *out);

int scene_read_screenshot(threadstream *s, scene_screenshot *out);
int scene_read_grid(threadstream *s, scene_grid *out);
int scene_read_unload_sprite(threadstream *s, scene_unload_sprite *out);
int scene_read_cursor_visibility(threadstream *s, scene_cursor_visibility *out);
int scene_read_fullscreen(threadstream *s, scene_fullscreen *out);
int scene_read_window_scale(threadstream *s, scene_window_scale *out);
// Refuses what the writer refuses, and a pixel string that is absent or
// not exactly width x height x 4 bytes long.
int scene_read_pixel_array(threadstream *s, scene_pixel_array *out);
int scene_read_open_url(threadstream *s, scene_open_url *out);
int scene_read_cursor_image(threadstream *s, scene_cursor_image *out);
int scene_read_system_cursor(threadstream *s, scene_system_cursor *out);
int scene_read_mouse_grab(threadstream *s, scene_mouse_grab *out);
int scene_read_window_title(threadstream *s, scene_window_title *out);
// Reads the count only (out->nodes stays none); refuses a count below 0 or
// above what the bytes left can hold. The nodes follow.
int scene_read_a11y_nodes(threadstream *s, scene_a11y_nodes *out);
int scene_read_a11y_node(threadstream *s, scene_a11y_node *out);
// Reads the count and the nodes and discards them.
int scene_skip_a11y_nodes(threadstream *s);
int scene_read_scale_quality(threadstream *s, scene_scale_quality *out);
int scene_read_hd_max_scale(threadstream *s, scene_hd_max_scale *out);
int scene_read_window_size(threadstream *s, scene_window_size *out);
int scene_read_window_position(threadstream *s, scene_window_position *out);

// Decoding a whole scene into records with owned copies of every string,
// pixel payload and node list (for tests).
enum scene_record_kind {
    SCENE_RECORD_TOP,         // a top-level record, fields per tag
    SCENE_RECORD_PASS,        // a pass block header (no tag on the wire)
    SCENE_RECORD_PRIMITIVE,   // a primitive inside a pass, fields per tag
    SCENE_RECORD_LONE_TAG,    // a tag inside a pass consumed without fields
    SCENE_RECORD_PASS_END,    // tag 9
};

struct scene_record {
    scene_record_kind kind;
    Sint32 tag;   // the wire tag; 0 for SCENE_RECORD_PASS
#define SCENE_UNION_MEMBER(name, type, ...) scene_##type name;
    union {
        SCENE_RECORDS(SCENE_UNION_MEMBER)
    };
};

enum scene_end {
    SCENE_END_STREAM,        // read to the end of the stream
    SCENE_END_UNKNOWN_TAG,   // a top-level tag outside the table ended it
    SCENE_END_FAILED,        // a read failed (truncated or malformed)
};

struct scene_record_list {
    scene_frame_header header;
    scene_record *records;
    int count;
    int capacity;
    scene_end end;
    Sint32 stop_tag;   // the tag that ended the scene (SCENE_END_UNKNOWN_TAG)
};

// Decodes the whole stream from its start, as the render thread reads it.
// Returns 0 when a read failed or memory ran out (out holds the records
// before the failure); always release out with scene_record_list_free.
int scene_decode(threadstream *s, scene_record_list *out);
void scene_record_list_free(scene_record_list *list);
