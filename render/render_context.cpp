// Render context: window, renderer, the two stream queues, the built-in
// textures and the canvas geometry (standard and HD modes). Depends on SDL2,
// the cvars, the metadata cvars, logging and the thread streams. Glyph
// atlases, texture caches and the window icon join as those modules land.
#include "render/render_context.h"

#include "config/cvar.h"
#include "config/metadata.h"
#include "log/log.h"
#include "image/image.h"
#include "render/texture_cache.h"
#include "text/fontatlas.h"
#include "stream/threadstream.h"

Sint32 cvar_renderer_fullscreen;
Sint32 cvar_renderer_borderless;
Sint32 cvar_renderer_start_headless;
Sint32 cvar_renderer_vsync;
Uint32 cvar_renderer_background_sleep;
Uint32 cvar_webserver_port;
Sint32 cvar_webserver_enabled;
Sint32 cvar_webserver_remote_clients;
Uint32 cvar_hotload_max_download_bytes;

// Registers each cvar with its default and answers nonzero only when every registration succeeds;
// because of the && chain, the first one that fails stops the rest from being registered. The
// download limit's default, 4 << 20, is 4194304 bytes.
int register_renderer_cvars(void)
{
    return cvar_register_bool("renderer.fullscreen", "True if we should use the whole display", &cvar_renderer_fullscreen, 0) &&
           cvar_register_bool("renderer.borderless", "True if non-fullscreen windows should be borderless", &cvar_renderer_borderless, 0) &&
           cvar_register_bool("renderer.start_headless", "True if we shouldn't show a window at startup", &cvar_renderer_start_headless, 0) &&
           cvar_register_bool("renderer.vsync", "True if we should sync-to-vblank when presenting", &cvar_renderer_vsync, 1) &&
           cvar_register_uint("renderer.background_sleep", "Milliseconds to sleep per frame when in the background (zero to disable)", &cvar_renderer_background_sleep, 50) &&
           cvar_register_uint("webserver.port", "Default port the webserver will listen on if enabled", &cvar_webserver_port, 9001) &&
           cvar_register_bool("webserver.enabled", "If True, the web server will be started in dev mode.", &cvar_webserver_enabled, 0) &&
           cvar_register_bool("webserver.remote_clients", "If True, the web server will respond to http requests other than local host.", &cvar_webserver_remote_clients, 0) &&
           cvar_register_uint("hotload.max_download_bytes", "Largest file or changes list the remote hotload client downloads", &cvar_hotload_max_download_bytes, 4 << 20);
}

// Compares a string cvar with text by reading a copy of it into a 64-byte stack buffer, so no
// allocation is needed for the comparison.
static int cvar_string_equals(char *const *storage, const char *text)
{
    char buf[64];
    return SDL_strcmp(cvar_string_read(storage, buf, sizeof buf), text) == 0;
}

// Sets the logical canvas from the current orientation: portrait gives 720x1280 and anything else
// gives 1280x720. When both orientations are allowed, the iOS hint is overwritten to list all
// three orientations, with the startup orientation first. The logical size still follows the
// current orientation alone.
static void apply_orientation(render_context *rc)
{
    int portrait = cvar_string_equals(&cvar_game_metadata_orientation_current, "portrait");
    SDL_SetHint("SDL_IOS_ORIENTATIONS", portrait ? "Portrait" : "LandscapeRight,LandscapeLeft");
    rc->landscape = !portrait;
    rc->logical_w = portrait ? 720 : 1280;
    rc->logical_h = portrait ? 1280 : 720;
    if (cvar_game_metadata_orientation_both) {
        int starts_portrait = cvar_string_equals(&cvar_game_metadata_orientation_on_startup, "portrait");
        SDL_SetHint("SDL_IOS_ORIENTATIONS", starts_portrait ? "Portrait,LandscapeRight,LandscapeLeft" : "LandscapeRight,LandscapeLeft,Portrait");
    }
}

// Only resets the canvas to the new logical size and publishes it. Window, output and offset
// geometry stay as they were until render_context_update_sizes runs.
void render_context_update_orientation(render_context *rc)
{
    apply_orientation(rc);
    rc->canvas_w = rc->logical_w;
    rc->canvas_h = rc->logical_h;
    render_context_publish(rc);
}

void render_context_update_scale_quality(void)
{
    // Any metadata value other than 1 or 2 falls back to "0".
    const char *q = cvar_game_metadata_scale_quality == 1 ? "1" : cvar_game_metadata_scale_quality == 2 ? "2" : "0";
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, q);
}

// 16-pixel black and white squares, black at the top left, with a red
// outermost row and column on every side.
static SDL_Texture *make_checkerboard(SDL_Renderer *r)
{
    // The pixels are 256x256 32-bit values (262144 bytes). The border test comes after the checker
    // colour so that it overrides it.
    const int n = 256;
    Uint32 *px = (Uint32 *)SDL_malloc(n * n * 4);
    if (!px)
        return nullptr;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            // Example: for x = 20 and y = 5, (1 + 0) & 1 is 1, so the pixel is white.
            Uint32 v = (((x / 16) + (y / 16)) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
            if (x == 0 || y == 0 || x == n - 1 || y == n - 1)
                v = 0xFF0000FFu;
            px[y * n + x] = v;
        }
    SDL_Texture *t = texture_create_static(r, n, n, px);
    SDL_free(px);
    return t;
}

// Every byte is 0xFF, so every channel is at its maximum whatever the byte order. 1280 matches the
// larger logical dimension in either orientation.
static SDL_Texture *make_solid(SDL_Renderer *r)
{
    const int n = 1280;
    Uint32 *px = (Uint32 *)SDL_malloc((size_t)n * n * 4);
    if (!px)
        return nullptr;
    SDL_memset(px, 0xFF, (size_t)n * n * 4);
    SDL_Texture *t = texture_create_static(r, n, n, px);
    SDL_free(px);
    return t;
}

// Must stay in ascending order: snap_scale keeps the last step that is not above the scale, which
// is then the largest such step.
static const float hd_steps[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.25f,
                                 2.5f, 3.0f, 3.5f, 4.0f, 4.25f, 4.5f, 4.75f, 5.0f};

// Picks the largest listed step that is at most s, then caps it at the configured maximum percent.
// Example: s = 2.7 with max 250 gives 2.5; s = 5.3 with an unlisted max gives 5.0. A scale below
// 0.25 stays at 0.1. Maximum values not in the switch leave the step uncapped.
static float snap_scale(float s, int max_scale)
{
    float step = 0.1f;
    for (float v : hd_steps)
        if (v <= s)
            step = v;
    switch (max_scale) {
    case 400: step = SDL_min(step, 4.0f); break;
    case 300: step = SDL_min(step, 3.0f); break;
    case 250: step = SDL_min(step, 2.5f); break;
    case 200: step = SDL_min(step, 2.0f); break;
    case 175: step = SDL_min(step, 1.75f); break;
    case 150: step = SDL_min(step, 1.5f); break;
    case 125: step = SDL_min(step, 1.25f); break;
    case 100: step = SDL_min(step, 1.0f); break;
    default: break;
    }
    return step;
}

// Maps a step to the largest percent bucket not above it. Example: 2.25 gives 200, 0.5 gives 100,
// and 5.0 gives 400.
static int scale_percent_for(float step)
{
    if (step < 1.25f) return 100;
    if (step < 1.5f) return 125;
    if (step < 1.75f) return 150;
    if (step < 2.0f) return 175;
    if (step < 2.5f) return 200;
    if (step < 3.0f) return 250;
    if (step < 4.0f) return 300;
    return 400;
}

// Outside HD mode, or with a non-positive logical size, the geometry is the identity: scale 1, no
// offsets, 100 percent.
void render_geometry_compute(int lw, int lh, int ww, int wh, int ow, int oh, int hd, int hd_max_scale,
                             render_geometry *g)
{
    if (!hd || lw <= 0 || lh <= 0) {
        *g = {1.0f, 1.0f, 1.0f, 0, 0, 0, 0, 100};
        return;
    }
    // The letterbox scale is the smaller of the two axis ratios, so the whole canvas fits.
    // Example: a 1280x720 logical canvas on a 2880x1800 output gives min(2.25, 2.5) = 2.25. With a
    // max of 200 the step is then 2.0, giving offsets of (2880-2560)/2 = 160 and (1800-1440)/2 =
    // 180, and 200 percent.
    float s = SDL_min((float)ow / lw, (float)oh / lh);
    // A max scale below 1 disables snapping, so the raw scale is used as is.
    float step = hd_max_scale >= 1 ? snap_scale(s, hd_max_scale) : s;
    // Output pixels per window unit. Example: a 2880-pixel output in a 1440-unit window gives 2.0.
    g->pixel_density = ww > 0 ? (float)ow / ww : 1.0f;
    g->render_scale = step;
    g->unsnapped_scale = s;
    g->offset_x = (int)((ow - lw * (double)step) * 0.5);
    g->offset_y = (int)((oh - lh * (double)step) * 0.5);
    g->unsnapped_offset_x = (int)((ow - lw * (double)s) * 0.5);
    g->unsnapped_offset_y = (int)((oh - lh * (double)s) * 0.5);
    g->scale_percent = scale_percent_for(step);
}

// Shrinks the logical size to fit the display, keeping its aspect ratio; an unknown display size
// of 0 keeps the logical size. Example: 1280x720 on a 1024x768 display gives 1024x576. The height
// check runs after the width check, so it sees the already-shrunk height.
void render_requested_window_size(int lw, int lh, int display_w, int display_h, int *w, int *h)
{
    int rw = lw, rh = lh;
    if (display_w > 0 && display_h > 0) {
        if (rw >= display_w) {
            rh = (int)(display_w / ((float)rw / rh));
            rw = display_w;
        }
        if (rh >= display_h) {
            rw = (int)(display_h / ((float)rh / rw));
            rh = display_h;
        }
    }
    *w = rw;
    *h = rh;
}

void render_context_update_sizes(render_context *rc)
{
    // Without a window or renderer, every size defaults to the logical size.
    int lw = rc->logical_w, lh = rc->logical_h;
    int ww = lw, wh = lh, ow = lw, oh = lh;
    if (rc->window)
        SDL_GetWindowSize(rc->window, &ww, &wh);
    if (rc->renderer)
        SDL_GetRendererOutputSize(rc->renderer, &ow, &oh);

    render_geometry g;
    render_geometry_compute(lw, lh, ww, wh, ow, oh, cvar_game_metadata_hd, cvar_game_metadata_hd_max_scale, &g);
    int hd = cvar_game_metadata_hd != 0;
    rc->pixel_density = g.pixel_density;
    rc->render_scale = g.render_scale;
    rc->offset_x = g.offset_x;
    rc->offset_y = g.offset_y;
    rc->unsnapped_offset_x = g.unsnapped_offset_x;
    rc->unsnapped_offset_y = g.unsnapped_offset_y;
    rc->published_offset_x = g.offset_x;
    rc->published_offset_y = g.offset_y;
    rc->canvas_w = lw;
    rc->canvas_h = lh;
    // Outside HD mode, output and window sizes stay logical. SDL_RenderSetLogicalSize then has SDL
    // scale the logical canvas to the real output; in HD mode the logical size is the real output
    // itself.
    rc->output_w = rc->published_output_w = hd ? ow : lw;
    rc->output_h = rc->published_output_h = hd ? oh : lh;
    rc->window_w = hd ? ww : lw;
    rc->window_h = hd ? wh : lh;
    rc->unit_scale = 1.0f;
    rc->unsnapped_scale = g.unsnapped_scale;
    rc->scale_percent = g.scale_percent;
    rc->base_percent = 100;
    if (rc->renderer)
        SDL_RenderSetLogicalSize(rc->renderer, rc->output_w, rc->output_h);
    render_context_publish(rc);
    // Raised only after the new sizes are published.
    SDL_AtomicSet(&rc->size_change_pending, 1);
}

// Copies the values that other threads read into atomics. The offsets and output sizes are plain
// fields and are not published here.
void render_context_publish(render_context *rc)
{
    SDL_AtomicSet(&rc->published_scale_percent, rc->scale_percent);
    SDL_AtomicSet(&rc->published_canvas_w, rc->canvas_w);
    SDL_AtomicSet(&rc->published_canvas_h, rc->canvas_h);
    SDL_AtomicSet(&rc->published_grid_centred, rc->grid_centred);
    SDL_AtomicSet(&rc->published_landscape, rc->landscape);
}

// The game's icon; a missing or broken file leaves the default icon.
static void set_window_icon(SDL_Window *window)
{
    // The cvar copy is freed right after loading. An empty path skips loading entirely.
    char *path = cvar_string_dup(&cvar_game_metadata_icon);
    int w = 0, h = 0;
    Uint8 *px = path && *path ? load_image(path, &w, &h) : nullptr;
    SDL_free(path);
    if (!px)
        return;
    // The surface borrows px with a pitch of 4 bytes per pixel, so it is freed before the pixels
    // are.
    SDL_Surface *icon = SDL_CreateRGBSurfaceWithFormatFrom(px, w, h, 32, 4 * w, SDL_PIXELFORMAT_ABGR8888);
    if (icon) {
        SDL_SetWindowIcon(window, icon);
        SDL_FreeSurface(icon);
    }
    free_image(px);
}

// Tries an accelerated renderer with vsync when the cvar asks for it, then accelerated without
// vsync, then any renderer SDL offers.
static SDL_Renderer *create_renderer(SDL_Window *w)
{
    SDL_Renderer *r = nullptr;
    if (cvar_renderer_vsync)
        r = SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!r)
        r = SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED);
    if (!r)
        r = SDL_CreateRenderer(w, -1, 0);
    return r;
}

render_context *render_context_new(int development, int runtime_flag)
{
    render_context *rc = (render_context *)SDL_calloc(1, sizeof *rc);
    if (!rc) {
        SDL_OutOfMemory();
        return nullptr;
    }
    // A tick count of -1 marks that no tick has run yet.
    SDL_AtomicSet(&rc->tick_count, -1);
    SDL_AtomicSet(&rc->global_tick_count, -1);
    rc->last_drawn_global_tick = -1;

    rc->scene_queue = threadstreamqueue_create();
    // The event queue is only created when the scene queue exists, so one null check covers both
    // failures. render_context_delete handles a partly built context.
    rc->event_queue = rc->scene_queue ? threadstreamqueue_create() : nullptr;
    if (!rc->event_queue) {
        render_context_delete(rc);
        return nullptr;
    }

    SDL_SetHint("SDL_ANDROID_TRAP_BACK_BUTTON", "1");
    SDL_SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "1");
    SDL_SetHint("SDL_IOS_HIDE_HOME_INDICATOR", "1");
    apply_orientation(rc);
    rc->canvas_w = rc->logical_w;
    rc->canvas_h = rc->logical_h;
    rc->unit_scale = 1.0f;
    rc->scale_percent = 100;
    render_context_publish(rc);
    render_context_update_scale_quality();

    int req_w, req_h;
    SDL_Rect display;
    if (SDL_GetDisplayBounds(0, &display) != 0)
        display.w = display.h = 0;
    render_requested_window_size(rc->logical_w, rc->logical_h, display.w, display.h, &req_w, &req_h);

    SDL_SetHint("SDL_RENDER_LINE_METHOD", "3");
    // The window starts hidden and is shown only after the renderer exists, unless the headless
    // cvar is set.
    Uint32 flags = (cvar_renderer_fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE) | SDL_WINDOW_HIDDEN;
    if (cvar_renderer_borderless)
        flags |= SDL_WINDOW_BORDERLESS;
    // HighDPI needs both the metadata highdpi flag and HD mode, and it yields 0 or 1, which also
    // indexes yes_no below.
    int highdpi = cvar_game_metadata_highdpi && cvar_game_metadata_hd;
    if (highdpi)
        flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    char *title = cvar_string_dup(&cvar_game_metadata_gametitle);
    rc->window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, req_w, req_h, flags);
    SDL_free(title);
    if (!rc->window) {
        render_context_delete(rc);
        return nullptr;
    }
    rc->window_id = SDL_GetWindowID(rc->window);
    SDL_GetWindowSize(rc->window, &rc->created_window_w, &rc->created_window_h);
    set_window_icon(rc->window);

    SDL_SetHint("SDL_RENDER_BATCHING", "1");
    rc->renderer = create_renderer(rc->window);
    if (!rc->renderer) {
        render_context_delete(rc);
        return nullptr;
    }
    if (!cvar_renderer_start_headless)
        SDL_ShowWindow(rc->window);
    // One black frame is cleared and presented so the shown window does not display undefined
    // contents.
    SDL_SetRenderDrawColor(rc->renderer, 0, 0, 0, 255);
    SDL_RenderClear(rc->renderer);
    SDL_RenderPresent(rc->renderer);

    SDL_RendererInfo info;
    SDL_zero(info);
    SDL_GetRendererInfo(rc->renderer, &info);
    // A reported maximum of 0 is replaced by 2048 on either axis.
    rc->max_texture_w = info.max_texture_width ? info.max_texture_width : 2048;
    rc->max_texture_h = info.max_texture_height ? info.max_texture_height : 2048;
    // Quad batching needs an accelerated, named renderer that is not "software", and it can be
    // turned off by hint. Image atlases additionally need batching.
    rc->batch_quads = (info.flags & SDL_RENDERER_ACCELERATED) && info.name && SDL_strcmp(info.name, "software") != 0 &&
                      !SDL_GetHintBoolean("MOONFORGE_NO_BATCHING", SDL_FALSE);
    rc->atlas_images = rc->batch_quads && !SDL_GetHintBoolean("MOONFORGE_NO_ATLAS", SDL_FALSE);
    rc->reuse_enabled = !SDL_GetHintBoolean("MOONFORGE_NO_FRAME_REUSE", SDL_FALSE);
    const char *delay = SDL_GetHint("MOONFORGE_RENDER_DELAY_MS");
    // The delay is clamped to 0..10000 ms. Example: "20000" gives 10000, and text that SDL_atoi
    // reads as no number gives 0.
    rc->frame_delay_ms = delay ? SDL_clamp(SDL_atoi(delay), 0, 10000) : 0;

    rc->checkerboard = make_checkerboard(rc->renderer);
    if (!rc->checkerboard) {
        render_context_delete(rc);
        return nullptr;
    }
    // A failed solid texture does not abort creation; only the checkerboard, maps and font are
    // required.
    rc->solid = make_solid(rc->renderer);
    rc->textures = texture_map_new();
    rc->cursors = cursor_map_new();
    rc->fonts = font_map_allocate(rc->renderer);
    if (!rc->textures || !rc->cursors || !rc->fonts || !font_map_load_fallback_or_engine_font(rc->fonts)) {
        render_context_delete(rc);
        return nullptr;
    }

    // A provisional logical size from the created window, replaced at once by
    // render_context_update_sizes.
    SDL_RenderSetLogicalSize(rc->renderer, rc->created_window_w, rc->created_window_h);
    SDL_SetRenderDrawBlendMode(rc->renderer, SDL_BLENDMODE_BLEND);
    rc->keyboard_focus = 1;
    rc->mouse_focus = 1;
    render_context_update_sizes(rc);

    SDL_GameControllerAddMapping("05000000ac05000001000000ff876d01,Pro Controller,platform:Mac OS X,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,leftstick:b6,rightx:a3,righty:a4,rightstick:b7,leftshoulder:b4,lefttrigger:+a2,rightshoulder:b5,righttrigger:+a5,dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,back:b8,guide:b9,start:h0.6");

    rc->development = development;
    rc->runtime_flag = runtime_flag;
    // Registers one SDL user event type per array slot, each in its own call.
    for (Uint32 &t : rc->user_event_types)
        t = SDL_RegisterEvents(1);

    const char *yes_no[] = {"no", "yes"};
    log_info("Render", "SDL video backend: %s", SDL_GetCurrentVideoDriver());
    log_info("Render", "SDL renderer backend: %s", info.name ? info.name : "(unknown)");
    log_info("Render", "Window size: %dx%d (requested %dx%d)", rc->created_window_w, rc->created_window_h, req_w, req_h);
    log_info("Render", "Fullscreen Desktop mode: %s", yes_no[cvar_renderer_fullscreen ? 1 : 0]);
    log_info("Render", "HD: %s", yes_no[cvar_game_metadata_hd ? 1 : 0]);
    log_info("Render", "HighDPI: %s", yes_no[highdpi]);
    log_info("Render", "Max texture size: %dx%d (system reported %dx%d)", rc->max_texture_w, rc->max_texture_h,
             info.max_texture_width, info.max_texture_height);
    log_info("Render", "Logical render size: %dx%d", rc->canvas_w, rc->canvas_h);
    log_info("Render", "Native render size: %dx%d", rc->output_w, rc->output_h);
    return rc;
}

// Tolerates null and partly built contexts. Textures and fonts go before the renderer that owns
// them, and the renderer goes before its window.
void render_context_delete(render_context *rc)
{
    if (!rc)
        return;
    font_map_delete(rc->fonts);
    texture_map_delete(rc->textures);
    rc->textures = nullptr;
    // Cleared along with the texture map, since it refers into that map.
    rc->last_texture_entry = nullptr;
    cursor_map_delete(rc->cursors);
    if (rc->checkerboard)
        SDL_DestroyTexture(rc->checkerboard);
    if (rc->solid)
        SDL_DestroyTexture(rc->solid);
    if (rc->capture_target)
        SDL_DestroyTexture(rc->capture_target);
    if (rc->renderer)
        SDL_DestroyRenderer(rc->renderer);
    if (rc->window)
        SDL_DestroyWindow(rc->window);
    renderstream_queue_scene(rc->current_scene);
    if (rc->scene_queue)
        threadstreamqueue_unref(rc->scene_queue);
    if (rc->event_queue)
        threadstreamqueue_unref(rc->event_queue);
    SDL_free(rc);
}

void render_context_recover_render_targets(render_context *rc)
{
    // The capture target is destroyed and set to null, so later code sees it as absent.
    if (rc->capture_target) {
        SDL_DestroyTexture(rc->capture_target);
        rc->capture_target = nullptr;
    }
    texture_map_recover_render_targets(rc->textures);
}

void render_context_recover_textures(render_context *rc)
{
    // The checkerboard is rebuilt only if one existed before. A failure is logged and leaves it
    // null.
    if (rc->checkerboard) {
        SDL_DestroyTexture(rc->checkerboard);
        rc->checkerboard = make_checkerboard(rc->renderer);
        if (!rc->checkerboard)
            log_error("Render", "Failed to recreate the checkerboard fallback texture!");
    }
    if (!font_map_load_fallback_or_engine_font(rc->fonts))
        log_error("Render", "Failed to recreate the fallback font!");
    font_map_clear(rc->fonts);
    texture_map_recover_textures(rc->textures);
}
