// Texture, render-target and cursor caches of the render thread: two
// chained hash maps keyed by name that turn image paths, render-target names
// and uploaded pixel arrays into SDL textures (small images into shared
// atlas pages, shelf-packed), and image paths and system cursor numbers
// into SDL cursors, once each. The texture map carries a lock
// so the simulation thread can measure sprites while the render thread
// draws. Depends on SDL2, the image loader and logging.
#include "render/texture_cache.h"

#include <physfs.h>

#include "base/assets.h"
#include "base/util.h"
#include "image/image.h"
#include "log/log.h"
#include "render/render_context.h"

#define CHECKERBOARD_SIZE 256
#define SOLID_SIZE 1280
#define ANDROID_TEXTURE_LIMIT 4000
#define ATLAS_FIRST_PAGE 512

// A page of small images. Cells are placed left to right on shelves, the
// last shelf growing as tall as its tallest cell; a released cell is kept
// for the next image that fits it, and a page whose images are all gone
// starts over.
struct atlas_page {
    SDL_Texture *texture;
    int size;
    int shelf_x, shelf_y, shelf_h;
    int images;
    SDL_Rect *released;
    int released_count, released_capacity;
    atlas_page *next;
};

Uint32 cache_name_hash(const char *name)
{
    Uint32 h = 5381;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        h = (h * 33u) ^ *p;
    return h;
}

SDL_Texture *texture_create_static(SDL_Renderer *r, int w, int h, const void *pixels)
{
    SDL_Texture *t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!t)
        return nullptr;
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    if (SDL_UpdateTexture(t, nullptr, pixels, w * 4) != 0) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    return t;
}

texture_map *texture_map_new(void)
{
    texture_map *map = (texture_map *)SDL_calloc(1, sizeof(texture_map));
    if (!map) {
        SDL_OutOfMemory();
        return nullptr;
    }
    map->lock = SDL_CreateMutex();
    if (!map->lock) {
        SDL_free(map);
        return nullptr;
    }
    return map;
}

static void atlas_pages_delete(texture_map *map)
{
    for (atlas_page *p = map->pages, *next; p; p = next) {
        next = p->next;
        if (p->texture)
            SDL_DestroyTexture(p->texture);
        SDL_free(p->released);
        SDL_free(p);
    }
    map->pages = nullptr;
}

void texture_map_delete(texture_map *map)
{
    if (!map)
        return;
    atlas_pages_delete(map);
    for (texture_entry *head : map->buckets)
        for (texture_entry *e = head, *next; e; e = next) {
            next = e->next;
            if (e->texture)
                SDL_DestroyTexture(e->texture);
            SDL_free(e->pixels);
            SDL_free(e->name);
            SDL_free(e);
        }
    SDL_DestroyMutex(map->lock);
    SDL_free(map);
}

static texture_entry *texture_map_find(texture_map *map, const char *name)
{
    for (texture_entry *e = map->buckets[cache_name_hash(name) & (TEXTURE_MAP_BUCKETS - 1)]; e; e = e->next)
        if (SDL_strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

texture_entry *lookup_texture_no_fallback(render_context *rc, const char *name)
{
    if (!name)
        return nullptr;
    if (!rc->textures && !(rc->textures = texture_map_new()))
        return nullptr;
    // Runs of sprites share one image: the entry found last is checked
    // first. Entries live as long as the map, so the pointer stays valid.
    if (rc->last_texture_entry && SDL_strcmp(rc->last_texture_entry->name, name) == 0)
        return rc->last_texture_entry;
    texture_map *map = rc->textures;
    texture_entry *e = texture_map_find(map, name);
    if (e)
        return rc->last_texture_entry = e;

    e = (texture_entry *)SDL_calloc(1, sizeof(texture_entry));
    if (!e) {
        SDL_OutOfMemory();
        return nullptr;
    }
    e->name = SDL_strdup(name);
    if (!e->name) {
        SDL_free(e);
        SDL_OutOfMemory();
        return nullptr;
    }
    texture_entry **head = &map->buckets[cache_name_hash(name) & (TEXTURE_MAP_BUCKETS - 1)];
    SDL_LockMutex(map->lock);
    e->next = *head;
    *head = e;
    SDL_UnlockMutex(map->lock);
    return e;
}

// ---------------------------------------------------------------------------
// Atlas pages

static int atlas_take_released(atlas_page *p, int w, int h, SDL_Rect *cell)
{
    int best = -1;
    for (int i = 0; i < p->released_count; i++) {
        const SDL_Rect &r = p->released[i];
        if (r.w >= w && r.h >= h && (best < 0 || r.w * r.h < p->released[best].w * p->released[best].h))
            best = i;
    }
    if (best < 0)
        return 0;
    *cell = p->released[best];
    p->released[best] = p->released[--p->released_count];
    return 1;
}

static int atlas_take_shelf(atlas_page *p, int w, int h, SDL_Rect *cell)
{
    if (p->shelf_x + w > p->size) {
        p->shelf_y += p->shelf_h;
        p->shelf_x = 0;
        p->shelf_h = 0;
    }
    if (w > p->size || p->shelf_y + h > p->size)
        return 0;
    *cell = {p->shelf_x, p->shelf_y, w, h};
    p->shelf_x += w;
    if (h > p->shelf_h)
        p->shelf_h = h;
    return 1;
}

// Gives a cell back to its page. A released cell that cannot be
// remembered (no memory) is lost until the page empties and starts over.
static void atlas_release(atlas_page *p, const SDL_Rect *cell)
{
    if (--p->images <= 0) {
        p->images = 0;
        p->shelf_x = p->shelf_y = p->shelf_h = 0;
        p->released_count = 0;
        return;
    }
    if (p->released_count == p->released_capacity) {
        const int capacity = p->released_capacity ? p->released_capacity * 2 : 8;
        SDL_Rect *grown = (SDL_Rect *)SDL_realloc(p->released, sizeof(SDL_Rect) * (size_t)capacity);
        if (!grown)
            return;
        p->released = grown;
        p->released_capacity = capacity;
    }
    p->released[p->released_count++] = *cell;
}

// Takes an entry's image out of its page; the caller holds the map's lock.
static void entry_leave_page(texture_entry *e)
{
    if (!e->page)
        return;
    atlas_release(e->page, &e->cell);
    e->page = nullptr;
}

static atlas_page *atlas_page_new(render_context *rc, int size)
{
    atlas_page *p = (atlas_page *)SDL_calloc(1, sizeof(atlas_page));
    if (!p) {
        SDL_OutOfMemory();
        return nullptr;
    }
    p->texture = SDL_CreateTexture(rc->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, size, size);
    if (!p->texture) {
        SDL_free(p);
        return nullptr;
    }
    SDL_SetTextureBlendMode(p->texture, SDL_BLENDMODE_BLEND);
    p->size = size;
    log_debug("Render", "Made a %dx%d atlas page for small images", size, size);
    return p;
}

// The image with its edge pixels repeated once around it, into cell.
static int atlas_fill_cell(atlas_page *p, const SDL_Rect *cell, int w, int h, const Uint8 *pixels)
{
    const int bw = w + 2, bh = h + 2;
    Uint32 *border = (Uint32 *)SDL_malloc((size_t)bw * (size_t)bh * 4);
    if (!border)
        return SDL_OutOfMemory(), 0;
    for (int y = 0; y < bh; y++) {
        const int sy = y == 0 ? 0 : y > h ? h - 1 : y - 1;
        const Uint8 *row = pixels + (size_t)sy * (size_t)w * 4;
        Uint32 *out = border + (size_t)y * (size_t)bw;
        SDL_memcpy(out + 1, row, (size_t)w * 4);
        SDL_memcpy(out, row, 4);
        SDL_memcpy(out + w + 1, row + (size_t)(w - 1) * 4, 4);
    }
    const SDL_Rect area = {cell->x, cell->y, bw, bh};
    const int ok = SDL_UpdateTexture(p->texture, &area, border, bw * 4) == 0;
    SDL_free(border);
    return ok;
}

// Places a w x h image into a page (a new one when none has room): 1 with
// the page and cell, 0 when the image is too big for pages or no page can
// be made (it then takes a texture of its own).
static int atlas_place(render_context *rc, int w, int h, const Uint8 *pixels, atlas_page **page, SDL_Rect *cell)
{
    texture_map *map = rc->textures;
    const int limit = SDL_min(TEXTURE_ATLAS_PAGE_MAX, SDL_min(rc->max_texture_w, rc->max_texture_h));
    const int cw = w + 2, ch = h + 2;
    if (w > TEXTURE_ATLAS_IMAGE_MAX || h > TEXTURE_ATLAS_IMAGE_MAX || cw > limit || ch > limit)
        return 0;
    atlas_page *p = map->pages, *last = nullptr;
    for (; p; last = p, p = p->next)
        if (atlas_take_released(p, cw, ch, cell) || atlas_take_shelf(p, cw, ch, cell))
            break;
    if (!p) {
        // Pages double up to the largest size, so a game with a few small
        // images does not hold a large page.
        int size = last ? SDL_min(last->size * 2, limit) : SDL_min(ATLAS_FIRST_PAGE, limit);
        if (!(p = atlas_page_new(rc, size)))
            return 0;
        atlas_take_shelf(p, cw, ch, cell);
        if (last)
            last->next = p;
        else
            map->pages = p;
    }
    p->images++;
    if (!atlas_fill_cell(p, cell, w, h, pixels)) {
        atlas_release(p, cell);
        return 0;
    }
    *page = p;
    return 1;
}

// ---------------------------------------------------------------------------
// Look-ups

static texture_lookup lookup_builtin(SDL_Texture *t, int size)
{
    texture_lookup r = {};
    r.texture = t;
    r.width = r.height = r.texture_w = r.texture_h = t ? size : 0;
    return r;
}

static texture_lookup lookup_from_entry(texture_entry *e)
{
    texture_lookup r = {};
    r.render_target = e->render_target;
    r.entry = e;
    r.width = r.texture_w = e->width;
    r.height = r.texture_h = e->height;
    r.scale = e->scale;
    if (e->page) {
        r.atlased = 1;
        r.texture = e->page->texture;
        r.x = e->cell.x + 1;
        r.y = e->cell.y + 1;
        r.texture_w = r.texture_h = e->page->size;
    } else {
        r.texture = e->texture;
    }
    return r;
}

// Development hint for paths that break on case-sensitive or space-hostile
// platforms; the suggestion lowers every capital and dashes every space.
static void warn_problematic_path(const char *path)
{
    int problem = 0;
    for (const char *p = path; *p; p++)
        if (SDL_isupper((unsigned char)*p) || SDL_isspace((unsigned char)*p))
            problem = 1;
    if (!problem)
        return;
    char *suggestion = SDL_strdup(path);
    if (!suggestion)
        return;
    for (char *p = suggestion; *p; p++) {
        if (SDL_isspace((unsigned char)*p))
            *p = '-';
        else if (SDL_isupper((unsigned char)*p))
            *p = (char)SDL_tolower((unsigned char)*p);
    }
    log_warn("Engine",
             "* WARNING: File path contains problematic characters.\n"
             "  To ensure cross-platform support, it is STRONGLY recommended\n"
             "  that file names be all lowercase with no spaces.\n\n"
             "  Consider renaming:\n    =%s=\n  to\n    =%s=",
             path, suggestion);
    SDL_free(suggestion);
}

// The checkerboard in place of an image that cannot be loaded (yet): the
// frame must not be kept on screen, the image may exist by the next one.
static texture_lookup lookup_missing(render_context *rc)
{
    rc->missing_texture_drawn = 1;
    return lookup_builtin(rc->checkerboard, CHECKERBOARD_SIZE);
}

// An image file's pixels. An engine asset (the console logo) shadowed by a
// broken file of the same name falls back to the copy the executable
// carries, so it never shows the checkerboard (which keeps frames from
// being reused).
static Uint8 *load_entry_image(const char *path, int *w, int *h)
{
    Uint8 *pixels = load_image(path, w, h);
    if (pixels)
        return pixels;
    char *own = sprintf_alloc("%s/%s", ENGINE_ASSETS_DIR, path);
    if (own && PHYSFS_exists(own)) {
        char reason[256];
        SDL_strlcpy(reason, SDL_GetError(), sizeof reason);
        pixels = load_image(own, w, h);
        if (pixels)
            log_warn("Game", "* WARNING: The image =%s= cannot be drawn (%s); the engine's own copy is used.", path,
                     reason);
    }
    SDL_free(own);
    return pixels;
}

texture_lookup lookup_texture(render_context *rc, const char *path)
{
    if (path && (SDL_strcmp(path, "pixel") == 0 || SDL_strcmp(path, "solid") == 0))
        return lookup_builtin(rc->solid, SOLID_SIZE);
    texture_entry *e = lookup_texture_no_fallback(rc, path);
    if (!e)
        return lookup_missing(rc);
    if (e->texture || e->page)
        return lookup_from_entry(e);

    texture_map *map = rc->textures;
    if (e->pixels) {
        SDL_Texture *t = texture_create_static(rc->renderer, e->width, e->height, e->pixels);
        if (!t)
            return lookup_missing(rc);
        SDL_LockMutex(map->lock);
        e->texture = t;
        SDL_UnlockMutex(map->lock);
        log_spam("Render", "Reuploaded managed pixels for '%s' after device reset", path);
        return lookup_from_entry(e);
    }

    // A missing image is looked for again in the next frame (it may be
    // written meanwhile), not once for every sprite that names it.
    if (e->missing_frame == (unsigned)rc->frames_drawn + 1u)
        return lookup_missing(rc);
    if (rc->development)
        warn_problematic_path(path);
    int w = 0, h = 0;
    Uint8 *pixels = load_entry_image(path, &w, &h);
    if (pixels) {
        if (rc->development && (w > ANDROID_TEXTURE_LIMIT || h > ANDROID_TEXTURE_LIMIT))
            log_warn("Engine",
                     "* WARNING: Texture size exceeds what Android can handle.\n"
                     "  The texture with path =%s= has dimensions that are larger than 1600x1600  and WILL NOT "
                     "render on Android devices in HD Mode.",
                     path);
        atlas_page *page = nullptr;
        SDL_Rect cell = {0, 0, 0, 0};
        SDL_Texture *t = nullptr;
        if (!(rc->atlas_images && atlas_place(rc, w, h, pixels, &page, &cell)))
            t = texture_create_static(rc->renderer, w, h, pixels);
        free_image(pixels);
        SDL_LockMutex(map->lock);
        e->texture = t;
        e->page = page;
        e->cell = cell;
        e->width = w;
        e->height = h;
        e->render_target = 0;
        e->warned = 0;
        e->scale = 0.0f;
        e->missing_reported = 0;
        SDL_UnlockMutex(map->lock);
    }
    if (!e->texture && !e->page) {
        // Retried every frame, reported once: a game that draws a missing
        // image every tick gets one line, not sixty a second.
        if (!e->missing_reported)
            log_warn("Game",
                     "* WARNING: The image =%s= cannot be drawn (%s); sprites that name it show a checkerboard "
                     "until it can be loaded.",
                     path, SDL_GetError());
        e->missing_reported = 1;
        e->missing_frame = (unsigned)rc->frames_drawn + 1u;
        return lookup_missing(rc);
    }
    return lookup_from_entry(e);
}

texture_lookup lookup_texture_alone(render_context *rc, const texture_lookup *t)
{
    texture_entry *e = t->entry;
    if (!t->atlased || !e)
        return *t;
    if (!e->texture) {
        // Tried once a frame, not for every sprite that reaches past it.
        const unsigned frame = (unsigned)rc->frames_drawn + 1u;
        if (e->alone_failed_frame == frame)
            return *t;
        int w = 0, h = 0;
        Uint8 *pixels = load_entry_image(e->name, &w, &h);
        // The file changed since the page was filled: the page's copy is
        // what this frame shows, until the image is reloaded.
        SDL_Texture *own = nullptr;
        if (pixels && w == e->width && h == e->height)
            own = texture_create_static(rc->renderer, w, h, pixels);
        free_image(pixels);
        if (!own) {
            e->alone_failed_frame = frame;
            return *t;
        }
        SDL_LockMutex(rc->textures->lock);
        e->texture = own;
        SDL_UnlockMutex(rc->textures->lock);
    }
    texture_lookup r = *t;
    r.atlased = 0;
    r.texture = e->texture;
    r.x = r.y = 0;
    r.texture_w = e->width;
    r.texture_h = e->height;
    return r;
}

int texture_map_upload_pixels(render_context *rc, const char *name, int width, int height, const void *pixels,
                              size_t byte_count)
{
    if (!name || !*name)
        return SDL_SetError("Pixel array without a name"), 0;
    if (!pixels)
        return SDL_SetError("Pixel array '%s' has no pixels", name), 0;
    size_t n;
    if (!pixel_array_byte_count(width, height, &n))
        return 0;
    if (n != byte_count)
        return SDL_SetError("Pixel array '%s' holds %zu bytes, not %dx%dx4", name, byte_count, width, height), 0;
    texture_entry *e = lookup_texture_no_fallback(rc, name);
    if (!e)
        return 0;

    // The copy lets the texture be rebuilt after a device reset; without
    // memory for it the upload still happens, only that safety is lost.
    Uint8 *copy = e->pixels;
    if (!copy || e->width != width || e->height != height)
        copy = (Uint8 *)SDL_malloc(n);
    if (copy)
        SDL_memcpy(copy, pixels, n);

    SDL_Texture *t = e->texture;
    SDL_Texture *old = nullptr;
    if (t && !e->render_target && e->width == width && e->height == height) {
        if (SDL_UpdateTexture(t, nullptr, pixels, width * 4) != 0) {
            old = t;
            t = nullptr;
        }
    } else {
        old = t;
        t = texture_create_static(rc->renderer, width, height, pixels);
    }

    Uint8 *old_pixels = e->pixels != copy ? e->pixels : nullptr;
    texture_map *map = rc->textures;
    SDL_LockMutex(map->lock);
    entry_leave_page(e);
    e->texture = t;
    e->pixels = copy;
    e->width = width;
    e->height = height;
    e->render_target = 0;
    e->scale = 0.0f;
    SDL_UnlockMutex(map->lock);
    if (old)
        SDL_DestroyTexture(old);
    SDL_free(old_pixels);
    return t != nullptr;
}

void texture_map_unload(render_context *rc, const char *name)
{
    if (!name || !*name)
        return;
    texture_entry *e = lookup_texture_no_fallback(rc, name);
    if (!e || (!e->texture && !e->pixels && !e->page))
        return;
    texture_map *map = rc->textures;
    SDL_LockMutex(map->lock);
    entry_leave_page(e);
    SDL_Texture *t = e->texture;
    Uint8 *pixels = e->pixels;
    e->texture = nullptr;
    e->pixels = nullptr;
    SDL_UnlockMutex(map->lock);
    if (t)
        SDL_DestroyTexture(t);
    SDL_free(pixels);
}

// A fresh target holds whatever the driver left in its memory; start it
// transparent, leaving the renderer's target and draw colour as they were.
static void clear_target(SDL_Renderer *r, SDL_Texture *t)
{
    SDL_Texture *previous = SDL_GetRenderTarget(r);
    Uint8 cr, cg, cb, ca;
    SDL_GetRenderDrawColor(r, &cr, &cg, &cb, &ca);
    if (SDL_SetRenderTarget(r, t) == 0) {
        SDL_SetRenderDrawColor(r, 0, 0, 0, 0);
        SDL_RenderClear(r);
        SDL_SetRenderTarget(r, previous);
    }
    SDL_SetRenderDrawColor(r, cr, cg, cb, ca);
}

SDL_Texture *texture_entry_make_render_target(render_context *rc, texture_entry *entry, int width, int height,
                                              float scale)
{
    if (!entry) {
        SDL_InvalidParamError("entry");
        return nullptr;
    }
    if (width <= 0 || height <= 0) {
        SDL_SetError("Render target '%s' size %dx%d is not positive", entry->name, width, height);
        return nullptr;
    }
    if (entry->texture && entry->render_target && entry->width == width && entry->height == height) {
        entry->scale = scale;
        return entry->texture;
    }
    SDL_Texture *t = SDL_CreateTexture(rc->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, width, height);
    if (t) {
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        clear_target(rc->renderer, t);
    }
    texture_map *map = rc->textures;
    SDL_LockMutex(map->lock);
    SDL_Texture *old = entry->texture;
    Uint8 *old_pixels = entry->pixels;
    entry_leave_page(entry);
    entry->texture = t;
    entry->pixels = nullptr;
    entry->render_target = 1;
    entry->width = width;
    entry->height = height;
    entry->scale = scale;
    entry->warned = 0;
    SDL_UnlockMutex(map->lock);
    if (old)
        SDL_DestroyTexture(old);
    SDL_free(old_pixels);
    return t;
}

static void destroy_textures_where(texture_map *map, int render_targets)
{
    if (!map)
        return;
    SDL_LockMutex(map->lock);
    for (texture_entry *head : map->buckets)
        for (texture_entry *e = head; e; e = e->next) {
            if (e->texture && (e->render_target != 0) == (render_targets != 0)) {
                SDL_DestroyTexture(e->texture);
                e->texture = nullptr;
            }
            if (!render_targets)
                e->page = nullptr;
        }
    if (!render_targets)
        atlas_pages_delete(map);
    SDL_UnlockMutex(map->lock);
}

void texture_map_recover_textures(texture_map *map)
{
    destroy_textures_where(map, 0);
}

void texture_map_recover_render_targets(texture_map *map)
{
    destroy_textures_where(map, 1);
}

int texture_map_sprite_size(texture_map *map, const char *path, int *width, int *height)
{
    if (!path)
        return 0;
    int w = 0, h = 0, known = 0;
    if (map) {
        SDL_LockMutex(map->lock);
        const texture_entry *e = texture_map_find(map, path);
        if (e && (e->texture || e->pixels || e->page)) {
            w = e->width;
            h = e->height;
            known = 1;
        }
        SDL_UnlockMutex(map->lock);
    }
    if (!known && !load_image_only_dimensions(path, &w, &h))
        w = h = CHECKERBOARD_SIZE;
    if (w == -1)
        return 0;
    *width = w;
    *height = h;
    return 1;
}

cursor_map *cursor_map_new(void)
{
    cursor_map *map = (cursor_map *)SDL_calloc(1, sizeof(cursor_map));
    if (!map)
        SDL_OutOfMemory();
    return map;
}

void cursor_map_delete(cursor_map *map)
{
    if (!map)
        return;
    for (cursor_entry *head : map->buckets)
        for (cursor_entry *e = head, *next; e; e = next) {
            next = e->next;
            if (e->cursor)
                SDL_FreeCursor(e->cursor);
            SDL_free(e->name);
            SDL_free(e);
        }
    SDL_free(map);
}

cursor_entry *lookup_cursor_no_fallback(render_context *rc, const char *name)
{
    if (!name)
        return nullptr;
    if (!rc->cursors && !(rc->cursors = cursor_map_new()))
        return nullptr;
    cursor_entry **head = &rc->cursors->buckets[cache_name_hash(name) & (CURSOR_MAP_BUCKETS - 1)];
    for (cursor_entry *e = *head; e; e = e->next)
        if (SDL_strcmp(e->name, name) == 0)
            return e;
    cursor_entry *e = (cursor_entry *)SDL_calloc(1, sizeof(cursor_entry));
    if (!e) {
        SDL_OutOfMemory();
        return nullptr;
    }
    e->name = SDL_strdup(name);
    if (!e->name) {
        SDL_free(e);
        SDL_OutOfMemory();
        return nullptr;
    }
    e->next = *head;
    *head = e;
    return e;
}

SDL_Cursor *lookup_cursor(render_context *rc, const char *path, int hot_x, int hot_y)
{
    cursor_entry *e = lookup_cursor_no_fallback(rc, path);
    if (!e)
        return SDL_GetDefaultCursor();
    if (e->cursor)
        return e->cursor;
    int w = 0, h = 0;
    Uint8 *pixels = load_image(path, &w, &h);
    if (!pixels)
        return SDL_GetDefaultCursor();
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    if (s) {
        e->cursor = SDL_CreateColorCursor(s, hot_x, hot_y);
        SDL_FreeSurface(s);
    }
    free_image(pixels);
    return e->cursor ? e->cursor : SDL_GetDefaultCursor();
}

SDL_Cursor *lookup_system_cursor(render_context *rc, int id)
{
    // Video back ends assert on numbers they do not know.
    if (id < 0 || id >= SDL_NUM_SYSTEM_CURSORS)
        return SDL_GetDefaultCursor();
    char name[32];
    SDL_snprintf(name, sizeof name, "$MFORB$%d", id);
    cursor_entry *e = lookup_cursor_no_fallback(rc, name);
    if (!e)
        return SDL_GetDefaultCursor();
    if (!e->cursor)
        e->cursor = SDL_CreateSystemCursor((SDL_SystemCursor)id);
    return e->cursor ? e->cursor : SDL_GetDefaultCursor();
}
