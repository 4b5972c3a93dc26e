// The render thread's frame (draw_iteration) and the scene reader
// (draw_scene). Polls window-system events into one event stream per frame,
// consumes the queued scene streams (older ones with commands only), draws
// the newest one's passes into the window and named render targets, runs
// its cursor and window commands, writes screenshots, presents and measures
// the render frame rate. Canvas coordinates (y up from the active origin)
// are mapped to output pixels with the render scale and letterbox offsets.
// Records are dispatched through one table (DRAW_RECORDS), by the names of
// the scene's record table.
// Depends on SDL2, the thread streams, the scene records, the render
// context, the texture and glyph caches, the PNG encoder and the loop's
// atomics.
#include "render/draw.h"

#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include "config/cvar.h"
#include "config/metadata.h"
#include "base/engine_state.h"
#include "base/util.h"
#include "image/image.h"
#include "log/log.h"
#include "render/render_context.h"
#include "render/scene.h"
#include "render/texture_cache.h"
#include "stream/threadstream.h"
#include "text/fontatlas.h"

static_assert(sizeof(SDL_Event) == 56, "event streams carry 56-byte events");

// No output is anywhere near this many pixels across; coordinates beyond it
// are clamped (rectangles, lines) or the primitive is dropped (sprites,
// triangles, labels), so that no renderer converts an absurd float to int.
#define DRAW_COORD_LIMIT 1048576.0f
// Render targets wider or taller than this (256 MiB of pixels) are refused
// before any memory is asked for.
#define DRAW_TARGET_MAX_SIDE 8192

static SDL_atomic_t mouse_grab_log_counter;

// The state of one scene being read. The active origin and the grid live in
// the render context; everything that only matters while one scene is
// drawn lives here.
struct draw_state {
    render_context *rc;
    SDL_Renderer *renderer;      // none: records are read, nothing is drawn
    SDL_Texture *target;         // the render target in use
    int commands_only;
    int replay;
    int grid_set;
    int named;                   // the pass draws into a named target: no letterbox offsets
    int into_window;             // the pass draws into the default target
    int beyond_window;           // something drawn or done outside the window: the frame cannot be reused
    threadstream *scene;         // the stream being read, for records followed by more records
    int failed;                  // a record after the one dispatched failed to read
    // Labels draw in output pixels with the renderer's logical size off;
    // consecutive labels share one switch, undone before anything else draws.
    int text_mode;
    float text_scale_x, text_scale_y;
    float text_vx, text_vy;
};

// Float to int, truncated toward zero; NaN gives 0, out-of-range values
// saturate.
static int to_int(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return SDL_MAX_SINT32;
    if (v <= -2147483648.0)
        return SDL_MIN_SINT32;
    return (int)v;
}

static Uint8 clamp_colour(Sint32 v)
{
    return (Uint8)(v > 254 ? 255 : v < 0 ? 0 : v);
}

static SDL_BlendMode blend_mode(Sint32 v)
{
    switch (v) {
    case 0: return SDL_BLENDMODE_NONE;
    case 2: return SDL_BLENDMODE_ADD;
    case 3: return SDL_BLENDMODE_MOD;
    case 4: return SDL_BLENDMODE_MUL;
    default: return SDL_BLENDMODE_BLEND;
    }
}

static SDL_ScaleMode scale_mode(Sint32 quality)
{
    return quality == 1 ? SDL_ScaleModeLinear : quality == 2 ? SDL_ScaleModeBest : SDL_ScaleModeNearest;
}

static int within_limit(float v)
{
    return v >= -DRAW_COORD_LIMIT && v <= DRAW_COORD_LIMIT;   // false for NaN
}

static float clamp_coord(float v)
{
    return v < -DRAW_COORD_LIMIT ? -DRAW_COORD_LIMIT : v > DRAW_COORD_LIMIT ? DRAW_COORD_LIMIT : v;
}

// ---------------------------------------------------------------------------
// Events

static void automatic_orientation(render_context *rc)
{
    if (!cvar_game_metadata_orientation_both || !rc->window)
        return;
    int w = 0, h = 0;
    SDL_GetWindowSize(rc->window, &w, &h);
    if (h <= 0)
        return;
    float aspect = (float)w / h;
    if (rc->landscape && aspect < 0.8f)
        cvar_force_set("game_metadata.orientation_current", "portrait");
    else if (!rc->landscape && aspect > 0.8f)
        cvar_force_set("game_metadata.orientation_current", "landscape");
    else
        return;
    render_context_update_orientation(rc);
}

static int append_raw(threadstream *s, const void *bytes, size_t n)
{
    if (!threadstream_claim_space(s, n))
        return 0;
    SDL_memcpy(s->data + s->length, bytes, n);
    s->length += n;
    return 1;
}

// Every polled event goes to the simulation as its raw 56 bytes, behind a
// size_t count; a frame with no events queues nothing.
static void poll_events(render_context *rc)
{
    threadstream *s = threadstream_allocate();
    size_t count = 0;
    if (s)
        threadstream_pack_size_t(s, 0);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_APP_WILLENTERBACKGROUND:
            SDL_AtomicSet(&sleep_occurred_flag, 1);
            SDL_AtomicSet(&wake_occurred_flag, 0);
            break;
        case SDL_APP_DIDENTERFOREGROUND:
            SDL_AtomicSet(&sleep_occurred_flag, 0);
            SDL_AtomicSet(&wake_occurred_flag, 1);
            break;
        case SDL_WINDOWEVENT:
            rc->redraw_needed = 1;   // exposed, resized, shown: what the window shows may be gone
            if (e.window.windowID == rc->window_id && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                SDL_AtomicSet(&atomic_resize_occurred, 1);
                automatic_orientation(rc);
                render_context_update_sizes(rc);
            }
            break;
        // The renderer lost its textures: drop ours so they are made
        // again on their next use. The game still sees the event.
        case SDL_RENDER_TARGETS_RESET:
            rc->redraw_needed = 1;
            render_context_recover_render_targets(rc);
            break;
        case SDL_RENDER_DEVICE_RESET:
            rc->redraw_needed = 1;
            render_context_recover_textures(rc);
            render_context_recover_render_targets(rc);
            break;
        default:
            break;
        }
        if (s && append_raw(s, &e, sizeof e))
            count++;
    }
    if (!s)
        return;
    if (count == 0 || s->failed) {
        threadstream_free(s);
        return;
    }
    SDL_memcpy(s->data, &count, sizeof count);
    threadstreamqueue_putitem(rc->event_queue, s);
}

// ---------------------------------------------------------------------------
// Coordinate mapping

// A canvas rectangle (y up from the active origin) in output pixels, y down.
static SDL_FRect map_rect(const draw_state *st, float x, float y, float w, float h, float anchor_x, float anchor_y)
{
    SDL_FRect out = {0.0f, 0.0f, 0.0f, 0.0f};
    if (!st->grid_set)
        return out;
    const render_context *rc = st->rc;
    const float s = rc->render_scale;
    float left = x + (float)rc->active_origin_x;
    if (w < 0)
        left += w;
    const float oy = (float)rc->active_origin_y;
    float top = h > 0 ? (oy - y) - h : oy - y;
    float width = SDL_fabsf(w) * s, height = SDL_fabsf(h) * s;
    left *= s;
    top *= s;
    if (!st->named) {
        left += (float)rc->offset_x;
        top += (float)rc->offset_y;
    }
    out.x = left - anchor_x * width;
    out.y = top + anchor_y * height;
    out.w = width;
    out.h = height;
    return out;
}

// A canvas point in output pixels; (0, 0) before the grid is set.
static SDL_FPoint map_point(const draw_state *st, float x, float y)
{
    SDL_FPoint p = {0.0f, 0.0f};
    if (!st->grid_set)
        return p;
    const render_context *rc = st->rc;
    const float s = rc->render_scale;
    p.x = x * s + s * (float)rc->active_origin_x;
    p.y = s * ((float)rc->active_origin_y - y);
    if (!st->named) {
        p.x += (float)rc->offset_x;
        p.y += (float)rc->offset_y;
    }
    return p;
}

// Clamps the edges of a filled or outlined rectangle into the coordinate
// limit (what lies beyond is off every output anyway); 0 for NaN.
static int clamp_rect(SDL_FRect *r)
{
    if (!(r->x == r->x && r->y == r->y && r->w == r->w && r->h == r->h))
        return 0;
    const float x0 = clamp_coord(r->x), y0 = clamp_coord(r->y);
    const float x1 = clamp_coord(r->x + r->w), y1 = clamp_coord(r->y + r->h);
    r->x = x0;
    r->y = y0;
    r->w = x1 - x0;
    r->h = y1 - y0;
    return 1;
}

static int rect_within_limit(const SDL_FRect *r)
{
    return within_limit(r->x) && within_limit(r->y) && within_limit(r->w) && within_limit(r->h);
}

static int outcode(double x, double y)
{
    const double lim = DRAW_COORD_LIMIT;
    return (x < -lim ? 1 : x > lim ? 2 : 0) | (y < -lim ? 4 : y > lim ? 8 : 0);
}

// Cuts a segment to the coordinate limit (Cohen-Sutherland, which keeps a
// horizontal or vertical line exactly on its row or column); 0 when nothing
// of it remains or an end point is not finite.
static int clip_segment(double *x0, double *y0, double *x1, double *y1)
{
    if (!(isfinite(*x0) && isfinite(*y0) && isfinite(*x1) && isfinite(*y1)))
        return 0;
    const double lim = DRAW_COORD_LIMIT;
    for (int round = 0; round < 8; round++) {
        const int c0 = outcode(*x0, *y0), c1 = outcode(*x1, *y1);
        if (!(c0 | c1))
            return 1;
        if (c0 & c1)
            return 0;
        const int c = c0 ? c0 : c1;
        const double dx = *x1 - *x0, dy = *y1 - *y0;
        double x, y;
        if (c & 3) {
            x = (c & 1) ? -lim : lim;
            y = *y0 + dy * ((x - *x0) / dx);
        } else {
            y = (c & 4) ? -lim : lim;
            x = *x0 + dx * ((y - *y0) / dy);
        }
        if (c == c0)
            *x0 = x, *y0 = y;
        else
            *x1 = x, *y1 = y;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Quad batches

// Consecutive quads that share a texture (or none, for solids) and a blend
// mode go to the accelerated renderer in one SDL_RenderGeometry call, with
// tint and alpha in the vertex colours. The buffers live on the render
// thread for the whole run and only grow.
enum { QUAD_BATCH_MAX = 8192 };

struct quad_batch {
    SDL_Texture *texture;
    SDL_BlendMode blend;
    int quads;
    int capacity;
    SDL_Vertex *vertices;
    int *indices;
};
static quad_batch batch;

static void batch_flush(draw_state *st)
{
    if (batch.quads == 0)
        return;
    if (batch.texture)
        SDL_SetTextureBlendMode(batch.texture, batch.blend);
    else
        SDL_SetRenderDrawBlendMode(st->renderer, batch.blend);
    SDL_RenderGeometry(st->renderer, batch.texture, batch.vertices, batch.quads * 4, batch.indices, batch.quads * 6);
    batch.quads = 0;
}

static int batch_reserve(int quads)
{
    if (quads <= batch.capacity)
        return 1;
    int capacity = batch.capacity ? batch.capacity : 256;
    while (capacity < quads)
        capacity *= 2;
    SDL_Vertex *vertices = (SDL_Vertex *)SDL_realloc(batch.vertices, sizeof(SDL_Vertex) * 4 * (size_t)capacity);
    if (!vertices)
        return 0;
    batch.vertices = vertices;
    int *indices = (int *)SDL_realloc(batch.indices, sizeof(int) * 6 * (size_t)capacity);
    if (!indices)
        return 0;
    batch.indices = indices;
    for (int q = batch.capacity; q < capacity; q++) {
        int *i = indices + 6 * q;
        i[0] = 4 * q;
        i[1] = 4 * q + 1;
        i[2] = 4 * q + 2;
        i[3] = 4 * q + 2;
        i[4] = 4 * q + 1;
        i[5] = 4 * q + 3;
    }
    batch.capacity = capacity;
    return 1;
}

// Room for one more quad of this texture and blend mode: flushes what was
// batched for another. Null when the buffers cannot grow (the caller then
// draws the quad on its own).
static SDL_Vertex *batch_quad(draw_state *st, SDL_Texture *texture, SDL_BlendMode blend)
{
    if (batch.quads > 0 && (batch.texture != texture || batch.blend != blend || batch.quads >= QUAD_BATCH_MAX))
        batch_flush(st);
    if (!batch_reserve(batch.quads + 1))
        return nullptr;
    batch.texture = texture;
    batch.blend = blend;
    return batch.vertices + 4 * batch.quads++;
}

// Corners in the order top-left, top-right, bottom-left, bottom-right of
// the destination, each rotated about centre (relative to dst) clockwise
// by angle degrees, as SDL_RenderCopyExF places them.
static void quad_positions(SDL_Vertex *v, const SDL_FRect *dst, double angle, const SDL_FPoint *centre)
{
    const float cx = dst->x + centre->x, cy = dst->y + centre->y;
    const float x0 = -centre->x, x1 = dst->w - centre->x;
    const float y0 = -centre->y, y1 = dst->h - centre->y;
    if (angle == 0.0 || angle == 360.0) {
        v[0].position = {x0 + cx, y0 + cy};
        v[1].position = {x1 + cx, y0 + cy};
        v[2].position = {x0 + cx, y1 + cy};
        v[3].position = {x1 + cx, y1 + cy};
        return;
    }
    const double radians = angle * (M_PI / 180.0);
    const float c = (float)SDL_cos(radians), sn = (float)SDL_sin(radians);
    v[0].position = {c * x0 - sn * y0 + cx, sn * x0 + c * y0 + cy};
    v[1].position = {c * x1 - sn * y0 + cx, sn * x1 + c * y0 + cy};
    v[2].position = {c * x0 - sn * y1 + cx, sn * x0 + c * y1 + cy};
    v[3].position = {c * x1 - sn * y1 + cx, sn * x1 + c * y1 + cy};
}

static void quad_colours(SDL_Vertex *v, Uint8 r, Uint8 g, Uint8 b, Uint8 a)
{
    const SDL_Color colour = {r, g, b, a};
    v[0].color = v[1].color = v[2].color = v[3].color = colour;
}

// Texture coordinates of src, mirrored by the flips.
static void quad_tex_coords(SDL_Vertex *v, const SDL_Rect *src, int tw, int th, int flip)
{
    float u0 = (float)src->x / (float)tw, u1 = (float)(src->x + src->w) / (float)tw;
    float v0 = (float)src->y / (float)th, v1 = (float)(src->y + src->h) / (float)th;
    if (flip & SDL_FLIP_HORIZONTAL) {
        const float t = u0;
        u0 = u1;
        u1 = t;
    }
    if (flip & SDL_FLIP_VERTICAL) {
        const float t = v0;
        v0 = v1;
        v1 = t;
    }
    v[0].tex_coord = {u0, v0};
    v[1].tex_coord = {u1, v0};
    v[2].tex_coord = {u0, v1};
    v[3].tex_coord = {u1, v1};
}

// ---------------------------------------------------------------------------
// Text mode

static void text_mode_enter(draw_state *st)
{
    if (st->text_mode)
        return;
    batch_flush(st);
    SDL_Renderer *r = st->renderer;
    float sx = 1.0f, sy = 1.0f;
    SDL_Rect vp;
    SDL_RenderGetScale(r, &sx, &sy);
    SDL_RenderGetViewport(r, &vp);
    SDL_RenderSetLogicalSize(r, 0, 0);
    SDL_Rect clip = {to_int(vp.x * sx), to_int(vp.y * sy), to_int(vp.w * sx), to_int(vp.h * sy)};
    SDL_RenderSetClipRect(r, &clip);
    st->text_scale_x = sx;
    st->text_scale_y = sy;
    st->text_vx = (float)vp.x * sx;
    st->text_vy = (float)vp.y * sy;
    st->text_mode = 1;
}

static void text_mode_leave(draw_state *st)
{
    if (!st->text_mode)
        return;
    batch_flush(st);
    st->text_mode = 0;
    if (!st->into_window)
        return;
    const render_context *rc = st->rc;
    SDL_RenderSetClipRect(st->renderer, nullptr);
    if (rc->output_w > 0 && rc->output_h > 0)
        SDL_RenderSetLogicalSize(st->renderer, rc->output_w, rc->output_h);
}

// ---------------------------------------------------------------------------
// Primitives

static void draw_rect(draw_state *st, const scene_solid *in, int filled)
{
    SDL_FRect rect = map_rect(st, in->x, in->y, in->w, in->h, in->anchor_x, in->anchor_y);
    if (!clamp_rect(&rect) || !(rect.w > 0.0f && rect.h > 0.0f))
        return;   // the software renderer would still paint an empty rectangle's edge
    SDL_Renderer *r = st->renderer;
    if (filled && st->rc->batch_quads) {
        SDL_Vertex *v = batch_quad(st, nullptr, blend_mode(in->blend));
        if (v) {
            const SDL_FPoint none = {0.0f, 0.0f};
            quad_positions(v, &rect, 0.0, &none);
            quad_colours(v, clamp_colour(in->r), clamp_colour(in->g), clamp_colour(in->b), clamp_colour(in->a));
            v[0].tex_coord = v[1].tex_coord = v[2].tex_coord = v[3].tex_coord = none;
            return;
        }
    }
    batch_flush(st);
    SDL_SetRenderDrawColor(r, clamp_colour(in->r), clamp_colour(in->g), clamp_colour(in->b), clamp_colour(in->a));
    SDL_SetRenderDrawBlendMode(r, blend_mode(in->blend));
    if (filled)
        SDL_RenderFillRectF(r, &rect);
    else
        SDL_RenderDrawRectF(r, &rect);
}

static void draw_line(draw_state *st, const scene_line *in)
{
    if (!st->grid_set)
        return;   // every point would be the corner pixel
    const SDL_FPoint a = map_point(st, in->x, in->y), b = map_point(st, in->x2, in->y2);
    double x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
    if (!clip_segment(&x0, &y0, &x1, &y1))
        return;
    SDL_Renderer *r = st->renderer;
    SDL_SetRenderDrawColor(r, clamp_colour(in->r), clamp_colour(in->g), clamp_colour(in->b), clamp_colour(in->a));
    SDL_SetRenderDrawBlendMode(r, blend_mode(in->blend));
    SDL_RenderDrawLine(r, (int)x0, (int)y0, (int)x1, (int)y1);
}

// Scale of the texture's pixels against canvas units: a render target's own
// scale, else the resolution of the image variant the path names.
static float source_scale(const render_context *rc, const texture_lookup *t, Sint32 percent)
{
    if (t->render_target)
        return t->scale;
    switch (percent) {
    case 100: return 1.0f;
    case 125: return 1.25f;
    case 150: return 1.5f;
    case 175: return 1.75f;
    case 200: return 2.0f;
    case 250: return 2.5f;
    case 300: return 3.0f;
    case 400: return 4.0f;
    default: return rc->render_scale;
    }
}

static void draw_sprite(draw_state *st, const scene_sprite *in)
{
    render_context *rc = st->rc;
    const SDL_FRect dst = map_rect(st, in->x, in->y, in->w, in->h, in->anchor_x, in->anchor_y);
    if (!rect_within_limit(&dst) || dst.w == 0.0f || dst.h == 0.0f)
        return;
    texture_lookup t = lookup_texture(rc, in->path.bytes);
    if (!t.texture || t.width <= 0 || t.height <= 0)
        return;

    // Source coordinates have their origin at the image's bottom; tiles
    // count from its top.
    const float k = source_scale(rc, &t, in->scale_percent);
    const float tw = (float)t.width, th = (float)t.height;
    float sx, sy, sw, sh;
    if (in->tile_x == 0.0f && in->tile_y == 0.0f && in->tile_w == -1.0f && in->tile_h == -1.0f) {
        sw = in->source_w == -1.0f ? -1.0f : in->source_w * k;
        sy = in->source_y * k;
        sh = sw == -1.0f ? in->source_h : in->source_h * k;
        if (!(sy == 0.0f && sh == -1.0f)) {
            if (sw < 0.0f)
                sw = tw;
            if (sh < 0.0f)
                sh = th;
            sy = th - sy - sh;
        }
        sx = k * in->source_x;
    } else {
        sy = in->tile_y * k;
        sw = in->tile_w == -1.0f ? -1.0f : in->tile_w * k;
        sh = sw != -1.0f ? in->tile_h * k : in->tile_h;
        sx = k * in->tile_x;
    }
    if (sw < 0.0f)
        sw = tw;
    if (sh < 0.0f)
        sh = th;
    if (!(within_limit(sx) && within_limit(sy) && within_limit(sw) && within_limit(sh)))
        return;
    if (sx >= tw || sy >= th || sw == 0.0f || sh == 0.0f)
        return;

    if ((sy + sh > th || sx + sw > tw) && t.entry && !t.entry->warned) {
        log_warn("Render",
                 "* WARNING: You are rendering passed the boundaries of the =%s=.\n"
                 "This will cause stretching of the sprite.\n"
                 "=%s='s ~w~ and ~h~ are: ~w: %d, h: %d~.\n"
                 "The ~rect~ you requested was: ~x: %f, y: %f, w: %f, h: %f]~.",
                 in->path.bytes, in->path.bytes, t.width, t.height, (double)sx, (double)sy, (double)sw, (double)sh);
        t.entry->warned = 1;
    }

    SDL_Rect src = {(int)sx, (int)sy, (int)sw, (int)sh};
    // Beyond its edges an image repeats its edge pixels; on an atlas page
    // it would show its neighbours.
    if (t.atlased && (src.x < 0 || src.y < 0 || src.x + src.w > t.width || src.y + src.h > t.height))
        t = lookup_texture_alone(rc, &t);
    src.x += t.x;
    src.y += t.y;

    // The scale mode is set to what this sprite asks for whenever the
    // texture holds another, so an earlier sprite's choice does not leak
    // into this one.
    const SDL_ScaleMode mode = scale_mode(in->scale_quality);
    SDL_ScaleMode current;
    if (SDL_GetTextureScaleMode(t.texture, &current) != 0 || current != mode) {
        if (batch.texture == t.texture)
            batch_flush(st);   // the quads batched so far keep the mode they were drawn with
        SDL_SetTextureScaleMode(t.texture, mode);
    }

    float aax = in->angle_anchor_x, aay = in->angle_anchor_y;
    if (!within_limit(aax) || !within_limit(aay))
        aax = aay = 0.5f;
    const SDL_FPoint centre = {aax * dst.w, (1.0f - aay) * dst.h};
    const double angle = isfinite(in->angle) ? 360.0 - (double)in->angle : 360.0;
    int flip = SDL_FLIP_NONE;
    if (in->flip_horizontally)
        flip |= SDL_FLIP_HORIZONTAL;
    if (in->flip_vertically)
        flip |= SDL_FLIP_VERTICAL;

    if (rc->batch_quads) {
        SDL_Vertex *v = batch_quad(st, t.texture, blend_mode(in->blend));
        if (v) {
            quad_positions(v, &dst, angle, &centre);
            quad_colours(v, clamp_colour(in->r), clamp_colour(in->g), clamp_colour(in->b), clamp_colour(in->a));
            quad_tex_coords(v, &src, t.texture_w, t.texture_h, flip);
            return;
        }
    }
    batch_flush(st);
    SDL_SetTextureColorMod(t.texture, clamp_colour(in->r), clamp_colour(in->g), clamp_colour(in->b));
    SDL_SetTextureAlphaMod(t.texture, clamp_colour(in->a));
    SDL_SetTextureBlendMode(t.texture, blend_mode(in->blend));
    SDL_RenderCopyExF(st->renderer, t.texture, &src, &dst, angle, &centre, (SDL_RendererFlip)flip);
}

static void draw_triangle(draw_state *st, const scene_triangle *in)
{
    render_context *rc = st->rc;
    if (!st->grid_set)
        return;
    const texture_lookup t = lookup_texture(rc, in->path.bytes);
    if (!t.texture || t.width <= 0 || t.height <= 0)
        return;
    const float k = source_scale(rc, &t, in->scale_percent);
    const float tw = (float)t.width, th = (float)t.height;
    const float xs[3] = {in->x, in->x2, in->x3}, ys[3] = {in->y, in->y2, in->y3};
    const float us[3] = {in->source_x, in->source_x2, in->source_x3};
    const float vs[3] = {in->source_y, in->source_y2, in->source_y3};
    const Sint32 colours[3][4] = {
        {in->r, in->g, in->b, in->a}, {in->r2, in->g2, in->b2, in->a2}, {in->r3, in->g3, in->b3, in->a3}};
    SDL_Vertex v[3];
    for (int i = 0; i < 3; i++) {
        v[i].position = map_point(st, xs[i], ys[i]);
        float u = us[i] * k / tw, tv = 1.0f - vs[i] * k / th;
        if (!within_limit(v[i].position.x) || !within_limit(v[i].position.y) || !within_limit(u) || !within_limit(tv))
            return;
        // Texture coordinates stay on the outermost texel centres: renderers
        // clamp to the edge anyway, and the software rasteriser reads past
        // the texture at exactly 1.0 (the bottom row that source y 0 names).
        v[i].tex_coord.x = SDL_clamp(u, 0.5f / tw, 1.0f - 0.5f / tw);
        v[i].tex_coord.y = SDL_clamp(tv, 0.5f / th, 1.0f - 0.5f / th);
        if (t.atlased) {
            v[i].tex_coord.x = ((float)t.x + v[i].tex_coord.x * tw) / (float)t.texture_w;
            v[i].tex_coord.y = ((float)t.y + v[i].tex_coord.y * th) / (float)t.texture_h;
        }
        v[i].color.r = clamp_colour(colours[i][0]);
        v[i].color.g = clamp_colour(colours[i][1]);
        v[i].color.b = clamp_colour(colours[i][2]);
        v[i].color.a = clamp_colour(colours[i][3]);
    }
    // The vertex colours alone tint the triangle, whatever a sprite left on
    // the texture.
    SDL_SetTextureColorMod(t.texture, 255, 255, 255);
    SDL_SetTextureAlphaMod(t.texture, 255);
    SDL_SetTextureBlendMode(t.texture, blend_mode(in->blend));
    SDL_RenderGeometry(st->renderer, t.texture, v, 3, nullptr, 0);
}

static FontAtlas *label_font(render_context *rc, const char *path)
{
    FontAtlas *atlas = nullptr;
    if (path && rc->fonts && SDL_strcmp(path, FONTATLAS_FALLBACK_PATH) != 0)
        atlas = lookup_font(rc->fonts, path);
    if (!atlas && rc->fonts)
        atlas = lookup_font(rc->fonts, nullptr);
    return atlas;
}

// Labels are measured and drawn at the device pixel size (the size in
// output pixels), so the aligned edge lands exactly where it is asked to at
// every scale.
static void draw_label(draw_state *st, const scene_label *in)
{
    render_context *rc = st->rc;
    if (!st->grid_set || !in->text.bytes || in->text.length <= 0)
        return;   // before the grid every label would pile up in the corner
    if (!isfinite(in->size_px) || !isfinite(in->size_enum))
        return;
    const float pixel_size = in->size_px > 0.0f ? in->size_px : 22.0f + (float)to_int(2.0 * in->size_enum);
    if (!fontatlas_pixel_size_valid(pixel_size))
        return;
    const SDL_FPoint anchor = map_point(st, in->x, in->y);
    if (!within_limit(anchor.x) || !within_limit(anchor.y))
        return;
    FontAtlas *atlas = label_font(rc, in->font.bytes);
    if (!atlas)
        return;

    float hf = in->alignment == 1 ? 0.5f : in->alignment == 2 ? 1.0f : 0.0f;
    if (in->anchor_x_given)
        hf = in->anchor_x;
    float vf = in->vertical_alignment == 0 ? 1.0f : in->vertical_alignment == 1 ? 0.5f : 0.0f;
    if (in->anchor_y_given)
        vf = 1.0f - in->anchor_y;
    if (!within_limit(hf) || !within_limit(vf))
        return;

    text_mode_enter(st);
    const float rs = rc->render_scale;
    const float device_size = pixel_size * st->text_scale_y * rs;
    if (!fontatlas_pixel_size_valid(device_size))
        return;
    float line_height = 0.0f;
    fontatlas_calcstringrect(atlas, "W", nullptr, &line_height, device_size);
    const float ascent = (float)to_int(fontatlas_get_ascent(atlas, fontatlas_get_scale(atlas, pixel_size)));

    const GlyphRun *run = fontatlas_getrun(atlas, in->text.bytes, in->text.length, device_size);
    if (!run || run->count == 0)
        return;
    const float width = run->width;
    float pen = anchor.x * st->text_scale_x + st->text_vx - hf * width;
    const float baseline = st->text_scale_y * (anchor.y + rs * ascent) + st->text_vy +
                           (float)to_int(vf * -(float)to_int(line_height));
    if (!within_limit(pen) || !within_limit(baseline) || !within_limit(width))
        return;

    const Uint8 r = clamp_colour(in->r), gr = clamp_colour(in->g), b = clamp_colour(in->b), a = clamp_colour(in->a);
    const SDL_BlendMode blend = blend_mode(in->blend);
    SDL_Texture *prepared = nullptr;
    SDL_Texture *sized = nullptr;   // batched glyphs: the texture whose size is known
    int sized_w = 1, sized_h = 1;
    for (int i = 0; i < run->count; i++) {
        const GlyphRunGlyph &g = run->glyphs[i];
        const CachedGlyph *cg = g.glyph;
        SDL_Vertex *v = (cg && cg->texture && cg->w > 0 && cg->h > 0 && rc->batch_quads)
                            ? batch_quad(st, cg->texture, blend) : nullptr;
        if (v) {
            if (cg->texture != sized) {
                SDL_QueryTexture(cg->texture, nullptr, nullptr, &sized_w, &sized_h);
                sized = cg->texture;
            }
            const SDL_Rect src = {cg->x, cg->y, cg->w, cg->h};
            const SDL_FRect dst = {pen + cg->x0, baseline + cg->y0, (float)cg->w, (float)cg->h};
            const SDL_FPoint none = {0.0f, 0.0f};
            quad_positions(v, &dst, 0.0, &none);
            quad_colours(v, r, gr, b, a);
            quad_tex_coords(v, &src, sized_w > 0 ? sized_w : 1, sized_h > 0 ? sized_h : 1, SDL_FLIP_NONE);
        } else if (cg && cg->texture && cg->w > 0 && cg->h > 0) {
            batch_flush(st);
            if (cg->texture != prepared) {
                SDL_SetTextureColorMod(cg->texture, r, gr, b);
                SDL_SetTextureAlphaMod(cg->texture, a);
                SDL_SetTextureBlendMode(cg->texture, blend);
                prepared = cg->texture;
            }
            const SDL_Rect src = {cg->x, cg->y, cg->w, cg->h};
            const SDL_FRect dst = {pen + cg->x0, baseline + cg->y0, (float)cg->w, (float)cg->h};
            SDL_RenderCopyF(st->renderer, cg->texture, &src, &dst);
        }
        pen += g.advance;
    }
}

// ---------------------------------------------------------------------------
// Passes

static SDL_Texture *capture_target(render_context *rc)
{
    const int w = rc->output_w, h = rc->output_h;
    if (rc->capture_target) {
        int tw = 0, th = 0;
        if (SDL_QueryTexture(rc->capture_target, nullptr, nullptr, &tw, &th) == 0 && tw == w && th == h)
            return rc->capture_target;
        SDL_DestroyTexture(rc->capture_target);
        rc->capture_target = nullptr;
    }
    if (w <= 0 || h <= 0)
        return nullptr;
    rc->capture_target = SDL_CreateTexture(rc->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
    return rc->capture_target;
}

static SDL_Texture *named_target(render_context *rc, const scene_pass *pass)
{
    texture_entry *e = lookup_texture_no_fallback(rc, pass->target.bytes);
    if (!e)
        return nullptr;
    const double s = rc->render_scale;
    const int w = to_int(s * pass->width), h = to_int(s * pass->height);
    if (w <= 0 || h <= 0 || w > DRAW_TARGET_MAX_SIDE || h > DRAW_TARGET_MAX_SIDE) {
        SDL_SetError("Render target '%s' cannot be %dx%d pixels", pass->target.bytes, w, h);
        return nullptr;
    }
    return texture_entry_make_render_target(rc, e, w, h, rc->render_scale);
}

static void set_target(draw_state *st, SDL_Texture *target)
{
    batch_flush(st);
    if (target == st->target)
        return;
    text_mode_leave(st);
    SDL_SetRenderTarget(st->renderer, target);
    st->target = target;
}

static int run_record(draw_state *st, threadstream *s, Sint32 tag);

static int read_primitives(draw_state *st, threadstream *s, int drawing)
{
    for (;;) {
        Sint32 tag;
        if (!scene_read_tag(s, &tag))
            return 0;
        if (tag == SCENE_TAG_PASS_END)
            return 1;
        if (!drawing) {
            if (!scene_skip_primitive(s, tag))
                return 0;
            continue;
        }
        if (!scene_tag_is_primitive(tag)) {
            batch_flush(st);
            continue;   // a lone tag: nothing follows it
        }
        if (!run_record(st, s, tag))
            return 0;
    }
}

// The primitives of one pass up to its end record. Batched quads never
// outlive the pass: commands between passes may replace textures.
static int draw_primitives(draw_state *st, threadstream *s, int drawing)
{
    const int ok = read_primitives(st, s, drawing);
    batch_flush(st);
    return ok;
}

// One pass block, into the capture target or into its own target.
static int draw_pass(draw_state *st, threadstream *s, int into_capture)
{
    render_context *rc = st->rc;
    scene_pass pass;
    if (!scene_read_pass(s, &pass))
        return 0;
    rc->active_origin_x = rc->grid_origin_x;
    rc->active_origin_y = rc->grid_origin_y;

    SDL_Texture *target = nullptr;
    const int named = !into_capture && pass.target.bytes;
    int usable = st->renderer != nullptr;
    if (usable) {
        if (into_capture)
            target = capture_target(rc);
        else if (named)
            target = named_target(rc, &pass);
        else
            target = rc->default_target;
        usable = target != nullptr || (!into_capture && !named);
    }
    const int into_window = !into_capture && !named;
    // A scene run only for its commands draws its render targets, unless
    // the scene queued after it redraws them all.
    const int drawing = usable && !(st->commands_only && (into_window || (named && s->targets_superseded)));
    if (!into_window)
        st->beyond_window = 1;

    if (drawing) {
        if (rc->frame_delay_ms)
            SDL_Delay((Uint32)rc->frame_delay_ms);
        set_target(st, target);
        st->named = named;
        st->into_window = into_window;
        // A pass into a render target counts from that target's own
        // bottom-left (or centre); one into the window or the capture
        // target from the grid origin, as the window shows it.
        if (pass.target.bytes) {
            if (rc->grid_centred) {
                rc->active_origin_x = pass.width / 2;
                rc->active_origin_y = pass.height / 2;
            } else {
                rc->active_origin_x = rc->grid_origin_x;
                rc->active_origin_y = pass.height;
            }
        }
        SDL_Renderer *r = st->renderer;
        const Uint8 br = clamp_colour(pass.r), bg = clamp_colour(pass.g), bb = clamp_colour(pass.b);
        const Uint8 ba = clamp_colour(pass.a);
        // The capture target stands for the window, so a pass that goes to
        // the window is captured onto a cleared target as well.
        if (into_window || (into_capture && !pass.target.bytes) || pass.clear) {
            SDL_SetRenderDrawColor(r, br, bg, bb, ba);
            SDL_RenderClear(r);
        }
        if (into_window) {
            rc->clear_pending = 0;
            rc->clear_r = br;
            rc->clear_g = bg;
            rc->clear_b = bb;
        }
    }
    const int ok = draw_primitives(st, s, drawing);
    text_mode_leave(st);
    return ok;
}

// The pass blocks that follow a passes record.
static int draw_passes(draw_state *st, threadstream *s, const scene_passes *passes)
{
    render_context *rc = st->rc;
    for (Sint32 i = 0; i < passes->count; i++) {
        const size_t start = s->read_pos;
        if (passes->capture && i == passes->count - 1) {
            if (!draw_pass(st, s, 1))
                return 0;
            s->read_pos = start;
        }
        if (!draw_pass(st, s, 0))
            return 0;
    }
    if (st->renderer)
        set_target(st, rc->default_target);
    st->named = 0;
    st->into_window = 1;
    rc->active_origin_x = rc->grid_origin_x;
    rc->active_origin_y = rc->grid_centred ? rc->canvas_h / 2 : rc->canvas_h;
    return 1;
}

// ---------------------------------------------------------------------------
// Top-level records

static void run_grid(draw_state *st, const scene_grid *grid)
{
    render_context *rc = st->rc;
    rc->grid_origin_x = to_int(grid->origin_x);
    rc->grid_origin_y = to_int(grid->origin_y);
    SDL_AtomicSet(&rc->size_change_pending, 1);
    SDL_AtomicSet(&rc->grid_set, 1);
    st->grid_set = 1;
    rc->grid_centred = rc->grid_origin_y == (rc->landscape ? 360 : 640);
    render_context_publish(rc);
}

// Why a screenshot may not be written to `path` inside `dir`, or NULL when
// it may. The path must stay inside the game directory (relative, no ".."
// component, no backslash), must not reach into the game's source or
// metadata, and must not replace an existing file that is not a PNG image
// (the game's font or data, say).
static const char *screenshot_refusal(const char *dir, const char *path)
{
    if (!path || !*path || path[0] == '/' || SDL_strchr(path, '\\') || !dir || !*dir)
        return "it must be a relative path inside the game directory";
    const char *first = nullptr;
    size_t first_len = 0;
    for (const char *part = path; part;) {
        const char *end = SDL_strchr(part, '/');
        const size_t n = end ? (size_t)(end - part) : SDL_strlen(part);
        if (n == 2 && part[0] == '.' && part[1] == '.')
            return "it must be a relative path inside the game directory";
        if (!first && n > 0 && !(n == 1 && part[0] == '.')) {
            first = part;
            first_len = n;
        }
        if (!end && n == 0)
            return "it names a folder, not a file";
        part = end ? end + 1 : nullptr;
    }
    if (!first)
        return "it names a folder, not a file";
    if ((first_len == 3 && SDL_strncasecmp(first, "app", 3) == 0) ||
        (first_len == 8 && SDL_strncasecmp(first, "metadata", 8) == 0))
        return "screenshots are never written into app/ or metadata/";
    char *full = sprintf_alloc("%s/%s", dir, path);
    if (!full)
        return "out of memory";
    const char *refusal = nullptr;
    struct stat st;
    if (stat(full, &st) == 0) {
        static const Uint8 png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        Uint8 head[8] = {0};
        FILE *f = S_ISREG(st.st_mode) ? fopen(full, "rb") : nullptr;
        size_t got = f ? fread(head, 1, sizeof head, f) : 0;
        if (f)
            fclose(f);
        if (!S_ISREG(st.st_mode))
            refusal = "it names a folder, not a file";
        else if (got != sizeof head || SDL_memcmp(head, png_signature, sizeof head) != 0)
            refusal = "a file that is not a PNG image exists there and would be replaced";
    }
    SDL_free(full);
    return refusal;
}

static void take_screenshot(draw_state *st, const scene_screenshot *in)
{
    render_context *rc = st->rc;
    SDL_Texture *capture = rc->capture_target;
    int cw = 0, ch = 0;
    if (!st->renderer || !capture || SDL_QueryTexture(capture, nullptr, nullptr, &cw, &ch) != 0)
        return;
    const SDL_FRect mapped = map_rect(st, in->x, in->y, in->w, in->h, 0.0f, 0.0f);
    SDL_Rect rect;
    if (!image_clip_rect(cw, ch, mapped.x, mapped.y, mapped.w, mapped.h, &rect))
        return;
    const char *path = in->path.bytes;
    const char *dir = rc->game_dir ? rc->game_dir : "";
    const char *refusal = screenshot_refusal(dir, path);
    if (refusal) {
        log_error("Render", "* ERROR: Screenshot =%s= was not taken: %s.", path ? path : "", refusal);
        return;
    }
    Uint8 *pixels = image_allocate(rect.w, rect.h);
    if (!pixels) {
        log_sdl_error("Render", LOG_LEVEL_ERROR, "Screenshot =%s= skipped", path);
        return;
    }
    set_target(st, capture);
    const int read = SDL_RenderReadPixels(st->renderer, &rect, SDL_PIXELFORMAT_ABGR8888, pixels, rect.w * 4);
    set_target(st, rc->default_target);
    if (read != 0) {
        log_sdl_error("Render", LOG_LEVEL_ERROR, "Screenshot =%s= could not be read", path);
        SDL_free(pixels);
        return;
    }
    image_key_alpha(pixels, rect.w, rect.h, in->tolerance, in->key_r, in->key_g, in->key_b, in->alpha);
    size_t size = 0;
    Uint8 *png = encode_png(pixels, rect.w, rect.h, 0, 0, &size);
    SDL_free(pixels);
    if (!png) {
        log_sdl_error("Render", LOG_LEVEL_ERROR, "Screenshot =%s= could not be encoded", path);
        return;
    }
    if (!storefile_write_override_atomic(dir, path, png, size))
        log_sdl_error("Render", LOG_LEVEL_ERROR, "Screenshot =%s= could not be written", path);
    SDL_free(png);
}

static const char *const system_cursor_names[] = {"arrow", "ibeam", "wait", "hand"};
static const SDL_SystemCursor system_cursor_ids[] = {SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_IBEAM,
                                                     SDL_SYSTEM_CURSOR_WAIT, SDL_SYSTEM_CURSOR_HAND};

static void set_mouse_grab(render_context *rc, Sint32 mode)
{
    switch (mode) {
    case 0:
        SDL_SetRelativeMouseMode(SDL_FALSE);
        SDL_SetWindowGrab(rc->window, SDL_FALSE);
        break;
    case 1:
        SDL_SetRelativeMouseMode(SDL_FALSE);
        SDL_SetWindowGrab(rc->window, SDL_TRUE);
        break;
    case 2:
        SDL_SetWindowGrab(rc->window, SDL_FALSE);
        SDL_SetRelativeMouseMode(SDL_TRUE);
        break;
    default:
        log_limited(&mouse_grab_log_counter, "Engine", LOG_LEVEL_ERROR,
                    "App tried to set an invalid mouse grab value of %d, ignoring", mode);
        break;
    }
}

// ---------------------------------------------------------------------------
// Window commands

// Window scales snap down to these steps; below the first, 0.1.
static float window_scale_step(float scale)
{
    static const float steps[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f, 4.0f};
    if (!(scale == scale))
        scale = 1.0f;   // not a number
    float step = 0.1f;
    for (float candidate : steps)
        if (scale >= candidate)
            step = candidate;
    return step;
}

static void centre_window(render_context *rc)
{
    const int display = SDL_GetWindowDisplayIndex(rc->window);
    const int where = (int)SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display);
    SDL_SetWindowPosition(rc->window, where, where);
}

static void resize(render_context *rc)
{
    SDL_AtomicSet(&atomic_resize_occurred, 1);
    render_context_update_sizes(rc);
}

// The engine's own change of a locked cvar (unlocked, set, locked again).
static void force_set_int(const char *name, Sint32 value)
{
    char text[16];
    SDL_snprintf(text, sizeof text, "%d", (int)value);
    cvar_force_set(name, text);
}

static void toggle_orientation(render_context *rc)
{
    char current[32];
    cvar_string_read(&cvar_game_metadata_orientation_current, current, sizeof current);
    cvar_force_set("game_metadata.orientation_current", SDL_strcmp(current, "portrait") == 0 ? "landscape" : "portrait");
    render_context_update_orientation(rc);
}

static void move_to_next_display(render_context *rc)
{
    const int count = SDL_GetNumVideoDisplays();
    int next = SDL_GetWindowDisplayIndex(rc->window) + 1;
    if (count <= 0)
        return;
    if (next >= count || next < 0)
        next = 0;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(next, &mode) == 0) {
        int w = 0, h = 0;
        SDL_GetWindowSize(rc->window, &w, &h);
        if (w > mode.w || h > mode.h)
            SDL_SetWindowSize(rc->window, mode.w, mode.h);
    }
    const int where = (int)SDL_WINDOWPOS_CENTERED_DISPLAY(next);
    SDL_SetWindowPosition(rc->window, where, where);
    resize(rc);
}

// Commands. The dispatch table says which run once (not while a scene is
// replayed) and which need a window.
static void run_unload_sprite(draw_state *st, const scene_unload_sprite *c)
{
    texture_map_unload(st->rc, c->path.bytes);
}

static void run_cursor_visibility(draw_state *st, const scene_cursor_visibility *c)
{
    SDL_ShowCursor(c->visible ? SDL_ENABLE : SDL_DISABLE);
}

static void run_pixel_array(draw_state *st, const scene_pixel_array *c)
{
    if (!texture_map_upload_pixels(st->rc, c->name.bytes, c->width, c->height, c->pixels,
                                   (size_t)c->width * (size_t)c->height * 4))
        log_sdl_error("Render", LOG_LEVEL_ERROR, "Pixel array =%s= was not uploaded",
                      c->name.bytes ? c->name.bytes : "");
}

static void run_cursor_image(draw_state *st, const scene_cursor_image *c)
{
    SDL_SetCursor(lookup_cursor(st->rc, c->path.bytes, c->hot_x, c->hot_y));
}

static void run_system_cursor(draw_state *st, const scene_system_cursor *c)
{
    if (c->name.bytes)
        for (size_t i = 0; i < SDL_arraysize(system_cursor_names); i++)
            if (SDL_strcmp(c->name.bytes, system_cursor_names[i]) == 0)
                SDL_SetCursor(lookup_system_cursor(st->rc, system_cursor_ids[i]));
}

static void run_mouse_grab(draw_state *st, const scene_mouse_grab *c)
{
    set_mouse_grab(st->rc, c->mode);
}

// Also while replaying; setting an unchanged title costs nothing.
static void run_window_title(draw_state *st, const scene_window_title *c)
{
    SDL_Window *window = st->rc->window;
    const char *title = c->title.bytes ? c->title.bytes : "";
    if (SDL_strcmp(SDL_GetWindowTitle(window), title) != 0)
        SDL_SetWindowTitle(window, title);
}

static void run_fullscreen(draw_state *st, const scene_fullscreen *c)
{
    SDL_SetWindowFullscreen(st->rc->window, c->on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

static void run_window_scale(draw_state *st, const scene_window_scale *c)
{
    render_context *rc = st->rc;
    const float step = window_scale_step(c->scale);
    const int aspect_w = c->aspect_width > 0 ? c->aspect_width : 16;
    const int aspect_h = c->aspect_height > 0 ? c->aspect_height : 9;
    SDL_SetWindowSize(rc->window, (int)(step * 1280), (int)(step * (float)((1280 / aspect_w) * aspect_h)));
    centre_window(rc);
    resize(rc);
}

static void run_open_url(draw_state *st, const scene_open_url *c)
{
    if (c->url.bytes && *c->url.bytes)
        SDL_OpenURL(c->url.bytes);
}

static void run_scale_quality(draw_state *st, const scene_scale_quality *c)
{
    force_set_int("game_metadata.scale_quality", c->quality);
    SDL_AtomicSet(&atomic_resize_occurred, 1);
    render_context_update_scale_quality();
}

static void run_hd_max_scale(draw_state *st, const scene_hd_max_scale *c)
{
    force_set_int("game_metadata.hd_max_scale", c->max_scale);
    resize(st->rc);
}

static void run_window_size(draw_state *st, const scene_window_size *c)
{
    render_context *rc = st->rc;
    SDL_SetWindowSize(rc->window, c->width, c->height);
    centre_window(rc);
    resize(rc);
}

static void run_window_position(draw_state *st, const scene_window_position *c)
{
    SDL_SetWindowPosition(st->rc->window, c->x, c->y);
    resize(st->rc);
}

static void run_move_to_next_display(draw_state *st)
{
    move_to_next_display(st->rc);
}

static void run_maximize_window(draw_state *st)
{
    SDL_MaximizeWindow(st->rc->window);
    resize(st->rc);
}

static void run_toggle_orientation(draw_state *st)
{
    render_context *rc = st->rc;
    toggle_orientation(rc);
    if (rc->window) {
        SDL_SetWindowSize(rc->window, rc->logical_w, rc->logical_h);
        centre_window(rc);
    }
    resize(rc);
}

static void run_toggle_hd_letterbox(draw_state *st)
{
    cvar_force_set("game_metadata.hd_letterbox", cvar_game_metadata_hd_letterbox ? "false" : "true");
    resize(st->rc);
}

static void run_toggle_orientation_no_resize(draw_state *st)
{
    toggle_orientation(st->rc);
    resize(st->rc);
}

static void run_raise_window(draw_state *st)
{
    SDL_RaiseWindow(st->rc->window);
}

static void run_padding(draw_state *st) {}

// No platform accessibility layer here: the nodes are read and dropped.
static void run_a11y_nodes(draw_state *st, const scene_a11y_nodes *c)
{
    scene_a11y_node node;
    for (Sint32 i = 0; i < c->count && !st->failed; i++)
        st->failed = !scene_read_a11y_node(st->scene, &node);
}

static void run_passes(draw_state *st, const scene_passes *c)
{
    st->failed = !draw_passes(st, st->scene, c);
}

static void draw_solid(draw_state *st, const scene_solid *in)
{
    draw_rect(st, in, 1);
}

static void draw_border(draw_state *st, const scene_border *in)
{
    draw_rect(st, in, 0);
}

// How the render thread runs each record it reads, by record name (the
// scene's record table gives tags, fields and places). D(name, run, flags)
// for records with fields, run(draw_state *, const scene_<name> *);
// T(name, run, flags) for records that are a tag alone, run(draw_state *).
//   DRAW_BATCHED  queued in the quad batch, which other records flush first
//   DRAW_TEXT     drawn in text mode, which other records leave first
//   DRAW_ONCE     a command with side effects: not run while replaying
//   DRAW_WINDOW   a window operation: not run without a window
// Records whose scene entry marks the scene also make the frame one that
// cannot be reused.
enum {
    DRAW_BATCHED = 1,
    DRAW_TEXT = 2,
    DRAW_ONCE = 4,
    DRAW_WINDOW = 8,
};
#define DRAW_RECORDS(D) \
    D(solid, draw_solid, DRAW_BATCHED) \
    D(border, draw_border, 0) \
    D(sprite, draw_sprite, DRAW_BATCHED) \
    D(label, draw_label, DRAW_TEXT) \
    D(line, draw_line, 0) \
    D(triangle, draw_triangle, 0) \
    D(grid, run_grid, 0) \
    D(passes, run_passes, 0) \
    D(screenshot, take_screenshot, DRAW_ONCE) \
    D(a11y_nodes, run_a11y_nodes, 0) \
    D(unload_sprite, run_unload_sprite, DRAW_ONCE) \
    D(cursor_visibility, run_cursor_visibility, DRAW_ONCE) \
    D(fullscreen, run_fullscreen, DRAW_ONCE | DRAW_WINDOW) \
    D(window_scale, run_window_scale, DRAW_ONCE | DRAW_WINDOW) \
    D(pixel_array, run_pixel_array, DRAW_ONCE) \
    D(open_url, run_open_url, DRAW_ONCE) \
    D(cursor_image, run_cursor_image, DRAW_ONCE) \
    D(system_cursor, run_system_cursor, DRAW_ONCE) \
    D(mouse_grab, run_mouse_grab, DRAW_ONCE | DRAW_WINDOW) \
    D(window_title, run_window_title, DRAW_WINDOW) \
    D(scale_quality, run_scale_quality, DRAW_ONCE) \
    D(hd_max_scale, run_hd_max_scale, DRAW_ONCE) \
    D(window_size, run_window_size, DRAW_ONCE | DRAW_WINDOW) \
    D(window_position, run_window_position, DRAW_ONCE | DRAW_WINDOW)
#define DRAW_TAG_RECORDS(T) \
    T(padding, run_padding, 0) \
    T(move_to_next_display, run_move_to_next_display, DRAW_ONCE | DRAW_WINDOW) \
    T(maximize_window, run_maximize_window, DRAW_ONCE | DRAW_WINDOW) \
    T(toggle_orientation, run_toggle_orientation, DRAW_ONCE) \
    T(toggle_hd_letterbox, run_toggle_hd_letterbox, DRAW_ONCE) \
    T(toggle_orientation_no_resize, run_toggle_orientation_no_resize, DRAW_ONCE) \
    T(raise_window, run_raise_window, DRAW_ONCE | DRAW_WINDOW)

// Every tagged record but the pass end has an entry.
#define COUNT_TAGGED(name, type, tag, ...) +((tag) >= 0)
#define COUNT_ONE(...) +1
static_assert((0 SCENE_RECORDS(COUNT_TAGGED) SCENE_TAG_RECORDS(COUNT_ONE)) ==
                  (0 DRAW_RECORDS(COUNT_ONE) DRAW_TAG_RECORDS(COUNT_ONE)) + 1,
              "every scene record has a draw table entry");

static int draw_may_run(const draw_state *st, int flags)
{
    return !((flags & DRAW_ONCE) && st->replay) && !((flags & DRAW_WINDOW) && !st->rc->window);
}

#define DRAW_ENTRY_PROLOGUE(name, flags) \
    if (!((flags) & DRAW_BATCHED)) \
        batch_flush(st); \
    if (!((flags) & DRAW_TEXT)) \
        text_mode_leave(st);
#define DRAW_ENTRY_EPILOGUE(name) \
    if (scene_##name##_commands) \
        st->beyond_window = 1; \
    return !st->failed;
#define DRAW_CASE(name, run, flags) \
    case scene_##name##_tag: { \
        DRAW_ENTRY_PROLOGUE(name, flags) \
        scene_##name rec; \
        if (!scene_read_##name(s, &rec)) { \
            st->beyond_window |= scene_##name##_commands; \
            return 0; \
        } \
        if (draw_may_run(st, flags)) \
            run(st, &rec); \
        DRAW_ENTRY_EPILOGUE(name) \
    }
#define DRAW_TAG_CASE(name, run, flags) \
    case scene_##name##_tag: { \
        DRAW_ENTRY_PROLOGUE(name, flags) \
        if (draw_may_run(st, flags)) \
            run(st); \
        DRAW_ENTRY_EPILOGUE(name) \
    }

// Reads the fields after a tag and runs the record; 0 when a read failed.
static int run_record(draw_state *st, threadstream *s, Sint32 tag)
{
    switch (tag) {
        DRAW_RECORDS(DRAW_CASE)
        DRAW_TAG_RECORDS(DRAW_TAG_CASE)
    default:
        return 1;
    }
}

// Opaque black over whatever lies outside the scaled canvas.
static void draw_letterbox(draw_state *st)
{
    const render_context *rc = st->rc;
    SDL_Renderer *r = st->renderer;
    const int ow = rc->output_w, oh = rc->output_h, ox = rc->offset_x, oy = rc->offset_y;
    const float s = rc->render_scale;
    const int dx = ow - to_int(s * rc->logical_w + 2.0f * ox);
    const int dy = oh - to_int(s * rc->logical_h + 2.0f * oy);
    const int l = dx == 0 ? ox : SDL_abs(dx) / 2 + ox;
    const int t = dy == 0 ? oy : SDL_abs(dy) / 2 + oy;
    if (l <= 0 && t <= 0)
        return;   // the canvas fills the output; empty rectangles would still paint an edge
    const SDL_Rect bars[4] = {{0, 0, l, oh}, {0, oh - t, ow, t}, {ow - l, 0, l, oh}, {0, 0, ow, t}};
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
    for (const SDL_Rect &bar : bars)
        if (bar.w > 0 && bar.h > 0)
            SDL_RenderFillRect(r, &bar);
}

void draw_scene(render_context *rc, threadstream *scene, int commands_only, int replay)
{
    if (!rc || !scene)
        return;
    scene_rewind(scene);
    scene_frame_header header;
    if (!scene_read_frame_header(scene, &header))
        return;

    draw_state st;
    SDL_zero(st);
    st.rc = rc;
    st.renderer = rc->renderer;
    st.commands_only = commands_only;
    st.replay = replay;
    st.grid_set = SDL_AtomicGet(&rc->grid_set);
    st.into_window = 1;
    st.scene = scene;
    if (st.renderer) {
        SDL_SetRenderTarget(st.renderer, rc->default_target);
        st.target = rc->default_target;
    }

    if (!commands_only)
        rc->missing_texture_drawn = 0;
    int stopped = 0, ok = 1;
    Sint32 tag;
    while (!threadstream_eos(scene) && scene_read_tag(scene, &tag)) {
        if (!scene_tag_is_top_level(tag)) {
            stopped = 1;   // the format has no lengths: nothing after an unknown record can be found
            break;
        }
        ok = run_record(&st, scene, tag);
        if (!ok)
            break;
    }
    if (!stopped && !commands_only && st.renderer && cvar_game_metadata_hd_letterbox)
        draw_letterbox(&st);
    if (!commands_only)
        rc->frame_reusable = !stopped && ok && !st.beyond_window && !rc->missing_texture_drawn;
}

// The same drawing: equal bytes after the frame headers (whose time stamps
// always differ).
static int scene_same_drawing(threadstream *a, threadstream *b)
{
    scene_frame_header header;
    scene_rewind(a);
    scene_rewind(b);
    const int read = scene_read_frame_header(a, &header) && scene_read_frame_header(b, &header);
    const size_t from = a->read_pos;
    const int same = read && b->read_pos == from && a->length == b->length &&
                     SDL_memcmp(a->data + from, b->data + from, a->length - from) == 0;
    scene_rewind(a);
    scene_rewind(b);
    return same;
}

// ---------------------------------------------------------------------------
// The frame

static void measure_frame_rate(render_context *rc)
{
    rc->frames_drawn++;
    SDL_AtomicSet(&rc->render_fps_published, (int)fps_iteration(&rc->render_fps));
}

void draw_warm_up(render_context *rc)
{
    static const Uint8 pixel[4] = {255, 255, 255, 255};
    SDL_Texture *t = texture_create_static(rc->renderer, 1, 1, pixel);
    if (!t)
        return;
    SDL_SetTextureScaleMode(t, scale_mode(cvar_game_metadata_scale_quality));
    SDL_Vertex v[4] = {};
    v[1].position.x = v[3].position.x = v[2].position.y = v[3].position.y = 1.0f;
    v[1].tex_coord.x = v[3].tex_coord.x = v[2].tex_coord.y = v[3].tex_coord.y = 1.0f;
    static const int indices[6] = {0, 1, 2, 2, 1, 3};
    SDL_SetRenderTarget(rc->renderer, rc->default_target);
    // Fully transparent under the blend mode sprites use: the target keeps its pixels.
    SDL_RenderGeometry(rc->renderer, t, v, 4, indices, 6);
    SDL_RenderFlush(rc->renderer);
    SDL_DestroyTexture(t);
}

int draw_iteration(render_context *rc)
{
    int last = SDL_AtomicGet(&atomic_last_completed_global_tick_count);
    // Before the first step completes there is nothing new either: once the
    // main loop runs, wait for it instead of redrawing the start-up frame.
    const int idle = last == rc->last_drawn_global_tick && !SDL_AtomicGet(&sleep_occurred_flag);
    if (idle && (last >= 0 || step_completed_signal)) {
        // Nothing new: sleep until the simulation completes its next step.
        if (step_completed_signal)
            SDL_SemWaitTimeout(step_completed_signal, 50);
        else
            SDL_Delay(1);
        return 0;
    }

    poll_events(rc);
    SDL_SetRenderTarget(rc->renderer, rc->default_target);

    int waiting = threadstreamqueue_getcount(rc->scene_queue);
    threadstream *scene = nullptr;
    int replay = 0, superseded = 0;
    if (waiting > 0) {
        threadstream *previous = rc->current_scene;
        rc->current_scene = nullptr;
        scene = threadstreamqueue_getitem(rc->scene_queue);
        threadstream *next;
        // Only the scenes waiting when the frame began: scenes queued while
        // the older ones are drawn wait for the next frame, so a renderer
        // slower than the simulation still presents.
        while (scene && superseded + 1 < waiting && (next = threadstreamqueue_getitem(rc->scene_queue)) != nullptr) {
            draw_scene(rc, scene, 1, 0);
            renderstream_queue_scene(scene);
            scene = next;
            superseded++;
        }
        // A still game sends the same scene every step: the window already
        // shows it, so neither drawing nor presenting it again is needed.
        if (scene && previous && superseded == 0 && rc->frame_reusable && !rc->redraw_needed &&
            rc->reuse_enabled && scene_same_drawing(previous, scene)) {
            renderstream_queue_scene(previous);
            rc->current_scene = scene;
            measure_frame_rate(rc);
            rc->last_drawn_global_tick = last;
            return 0;
        }
        renderstream_queue_scene(previous);
    } else {
        scene = rc->current_scene;
        replay = 1;
    }

    if (scene) {
        rc->clear_pending = 1;
        draw_scene(rc, scene, 0, replay);
        if (rc->clear_pending) {
            SDL_SetRenderDrawColor(rc->renderer, rc->clear_r, rc->clear_g, rc->clear_b, 255);
            SDL_RenderClear(rc->renderer);
        }
        scene_rewind(scene);
        rc->current_scene = scene;
    } else {
        SDL_SetRenderDrawColor(rc->renderer, 0, 0, 0, 255);
        SDL_RenderClear(rc->renderer);
    }

    SDL_RenderPresent(rc->renderer);
    rc->redraw_needed = 0;
    if (!rc->keyboard_focus && cvar_renderer_background_sleep)
        SDL_Delay(cvar_renderer_background_sleep);

    measure_frame_rate(rc);
    rc->last_drawn_global_tick = last;
    return superseded;
}
