// Draw benchmark: times draw_scene on scenes of N sprites (one texture or a
// hundred, unrotated or rotated) and N labels of 20 characters, over a real
// render context (whatever SDL_VIDEODRIVER and SDL_RENDER_DRIVER select),
// with warm texture and glyph caches. For each case it prints the frame
// rate, microseconds per primitive, the time draw_scene itself takes (reading
// the records, cache look-ups, coordinate mapping and queueing the renderer
// commands), a decode-only baseline that reads the same records without
// drawing, and the SDL allocations made per frame inside draw_scene and
// inside the present that renders the queued commands. Depends on the core
// library, SDL2, PhysFS and lodepng.
#include <SDL.h>
#include <lodepng.h>
#include <physfs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/cvar.h"
#include "config/metadata.h"
#include "config/log_cvars.h"
#include "log/log.h"
#include "render/draw.h"
#include "render/render_context.h"
#include "render/scene.h"
#include "stream/threadstream.h"

// SDL's own allocator functions, saved in main before the counting wrappers are installed; each
// wrapper forwards to one of them.
static SDL_malloc_func real_malloc;
static SDL_calloc_func real_calloc;
static SDL_realloc_func real_realloc;
static SDL_free_func real_free;
// Counts every malloc, calloc and realloc made through SDL, from any thread. Frees are not
// counted. run_case reads it before and after each stage and charges the difference to that stage.
static SDL_atomic_t allocations;

static void *counting_malloc(size_t n)
{
    SDL_AtomicIncRef(&allocations);
    return real_malloc(n);
}

static void *counting_calloc(size_t n, size_t size)
{
    SDL_AtomicIncRef(&allocations);
    return real_calloc(n, size);
}

// Each realloc counts as one allocation, whether it grows, shrinks or starts a block.
static void *counting_realloc(void *p, size_t n)
{
    SDL_AtomicIncRef(&allocations);
    return real_realloc(p, n);
}

static double now_ms(void)
{
    return (double)SDL_GetPerformanceCounter() * 1000.0 / (double)SDL_GetPerformanceFrequency();
}

// CPU time of every thread of the process (the driver's rasteriser threads
// included), which a loaded machine inflates far less than wall time.
static double process_cpu_ms(void)
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

// Prints the SDL error and answers 1, so main can return it as the exit status.
static int fail(const char *what)
{
    fprintf(stderr, "draw_bench: %s: %s\n", what, SDL_GetError());
    return 1;
}

// Writes a 32×32 RGBA image to dir/sprites/sNNN.png, the path build_scene asks for. The colours
// depend on index, so each of the hundred images differs. Every pixel with (x + y) % 7 == 0 gets
// alpha 128. For example, index 5 at (3, 4) gives 209, 87, 250, 128. Answers 1 on success, since
// lodepng returns 0 then.
static int write_sprite(const std::string &dir, int index)
{
    const int n = 32;
    std::vector<unsigned char> px((size_t)n * n * 4);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            unsigned char *p = &px[((size_t)y * n + x) * 4];
            p[0] = (unsigned char)(index * 37 + x * 8);
            p[1] = (unsigned char)(index * 11 + y * 8);
            p[2] = (unsigned char)(255 - index);
            p[3] = (x + y) % 7 == 0 ? 128 : 255;
        }
    char name[64];
    SDL_snprintf(name, sizeof name, "/sprites/s%03d.png", index);
    return lodepng_encode32_file((dir + name).c_str(), px.data(), n, n) == 0;
}

// Linear congruential generator that wraps modulo 2^32 through Uint32 arithmetic. From seed 1 the
// first value is 1015568748, and 1015568748 % 1248 = 12, so the first primitive's x is 12.
static Uint32 bench_seed = 1;
static Uint32 bench_random(void)
{
    return bench_seed = bench_seed * 1664525u + 1013904223u;
}

enum bench_kind { BENCH_SPRITES, BENCH_LABELS };

// textures is only read for sprite cases; label cases pass 0.
struct bench_case {
    bench_kind kind;
    int count;
    int textures;   // sprites: distinct images
    int rotated;
};

// Writes a whole frame: header, grid, pass count, one pass with a 1280×720 size, count primitives,
// then the pass end. s->failed is checked once, after the last write; on failure the stream is
// freed and null is answered.
static threadstream *build_scene(const bench_case *c)
{
    threadstream *s = threadstream_allocate();
    if (!s)
        return nullptr;
    scene_write_frame_header(s);
    scene_grid grid = {0, 720, -1};
    scene_write_grid(s, &grid);
    scene_passes passes = {1, 0};
    scene_write_passes(s, &passes);
    scene_pass pass = {};
    pass.r = 20, pass.g = 30, pass.b = 40, pass.a = 255;
    pass.target = scene_text(nullptr);
    pass.width = 1280, pass.height = 720;
    scene_write_pass(s, &pass);
    char path[64], text[32];
    // The seed is reset so every case of the same count places its primitives at the same
    // positions.
    bench_seed = 1;
    for (int i = 0; i < c->count; i++) {
        // The bounds keep a 32-pixel sprite inside 1280×720: 1247 + 32 = 1279.
        const float x = (float)(bench_random() % 1248), y = (float)(bench_random() % 688);
        if (c->kind == BENCH_SPRITES) {
            // With 100 textures, consecutive sprites cycle through s000…s099. With 1, all of them
            // share s000.
            SDL_snprintf(path, sizeof path, "sprites/s%03d.png", i % c->textures);
            scene_sprite sp = {};
            sp.path = scene_text(path);
            sp.x = x, sp.y = y, sp.w = 32, sp.h = 32;
            // (i * 37) % 359 lies in 0..358, so rotated angles run 1..359 and are never 0. For
            // example, i = 10 gives 370 % 359 + 1 = 12 degrees.
            sp.angle = c->rotated ? (float)(1 + (i * 37) % 359) : 0.0f;
            sp.r = sp.g = sp.b = 255;
            sp.a = 255;
            sp.tile_w = sp.tile_h = -1;
            sp.source_w = sp.source_h = -1;
            sp.angle_anchor_x = sp.angle_anchor_y = 0.5f;
            sp.blend = 1;
            sp.scale_percent = 100;
            scene_write_sprite(s, &sp);
        } else {
            // "Label number " is 13 characters, and %07d adds 7 while i stays below 10,000,000.
            SDL_snprintf(text, sizeof text, "Label number %07d", i);   // 20 characters
            scene_label lb = {};
            lb.x = x, lb.y = y + 30;
            lb.text = scene_text(text);
            lb.font = scene_text(nullptr);
            lb.r = 230, lb.g = 230, lb.b = 230, lb.a = 255;
            lb.vertical_alignment = 2;
            lb.blend = 1;
            lb.size_px = -1;
            scene_write_label(s, &lb);
        }
    }
    scene_write_pass_end(s);
    if (s->failed) {
        threadstream_free(s);
        return nullptr;
    }
    return s;
}

// Reads every record of the scene the way draw_scene does, drawing nothing.
static int decode_only(threadstream *s)
{
    // The rewind lets the same stream be read again on each call. The answer counts primitive
    // records, including skipped kinds, up to the first failed read. run_case compares it with
    // c->count.
    scene_rewind(s);
    scene_frame_header header;
    if (!scene_read_frame_header(s, &header))
        return 0;
    int records = 0;
    Sint32 tag;
    while (!threadstream_eos(s) && scene_read_tag(s, &tag)) {
        if (tag == SCENE_TAG_GRID) {
            scene_grid g;
            if (!scene_read_grid(s, &g))
                break;
        } else if (tag == SCENE_TAG_PASSES) {
            scene_passes p;
            if (!scene_read_passes(s, &p))
                break;
            for (Sint32 i = 0; i < p.count; i++) {
                scene_pass pass;
                if (!scene_read_pass(s, &pass))
                    return records;
                Sint32 t;
                // Reads primitives until the pass-end tag. A kind other than sprite or label is
                // passed over with scene_skip_primitive so the next tag lines up.
                while (scene_read_tag(s, &t) && t != SCENE_TAG_PASS_END) {
                    if (t == SCENE_TAG_SPRITE) {
                        scene_sprite sp;
                        if (!scene_read_sprite(s, &sp))
                            return records;
                    } else if (t == SCENE_TAG_LABEL) {
                        scene_label lb;
                        if (!scene_read_label(s, &lb))
                            return records;
                    } else if (!scene_skip_primitive(s, t)) {
                        return records;
                    }
                    records++;
                }
            }
        } else {
            break;
        }
    }
    return records;
}

static void run_case(render_context *rc, const bench_case *c, double min_ms)
{
    char name[64];
    if (c->kind == BENCH_SPRITES)
        SDL_snprintf(name, sizeof name, "sprites, %d texture%s, %s", c->textures, c->textures == 1 ? "" : "s",
                     c->rotated ? "rotated" : "unrotated");
    else
        SDL_snprintf(name, sizeof name, "labels of 20 characters");
    // BENCH_DRAW_CASES="1 texture, unrotated" runs only the cases whose name
    // holds that text (for instruction counts of one case under perf stat).
    const char *only = SDL_getenv("BENCH_DRAW_CASES");
    // When BENCH_DRAW_CASES is unset, every case runs.
    if (only && !SDL_strstr(name, only))
        return;
    threadstream *s = build_scene(c);
    if (!s) {
        fail("building the scene");
        return;
    }
    // Three frames load the textures and glyphs, so the timed frames measure warm caches only.
    for (int i = 0; i < 3; i++) {   // warm the texture and glyph caches
        draw_scene(rc, s, 0, 0);
        SDL_RenderPresent(rc->renderer);
    }

    int frames = 0;
    double scene_ms = 0, present_ms = 0;
    int scene_allocs = 0, present_allocs = 0;
    const double start = now_ms();
    const double cpu_start = process_cpu_ms();
    // The loop runs for at least five frames, and for at least min_ms of wall time.
    while (frames < 5 || now_ms() - start < min_ms) {
        // The counter is read before draw_scene, between it and the present, and after the
        // present. Allocations that any thread makes in each window are charged to that stage.
        const int a0 = SDL_AtomicGet(&allocations);
        const double t0 = now_ms();
        draw_scene(rc, s, 0, 0);
        const double t1 = now_ms();
        const int a1 = SDL_AtomicGet(&allocations);
        SDL_RenderPresent(rc->renderer);
        const double t2 = now_ms();
        scene_allocs += a1 - a0;
        present_allocs += SDL_AtomicGet(&allocations) - a1;
        scene_ms += t1 - t0;
        present_ms += t2 - t1;
        frames++;
    }
    // Covers draw_scene and present together, for all threads, per frame.
    const double cpu_ms = (process_cpu_ms() - cpu_start) / frames;

    double decode_ms = 0;
    int records = 0;
    // The decode baseline runs as many times as frames were drawn, so both sets of figures are
    // averaged over the same count.
    for (int i = 0; i < frames; i++) {
        const double t0 = now_ms();
        records = decode_only(s);
        decode_ms += now_ms() - t0;
    }
    threadstream_free(s);

    // Example: scene 2 ms and present 8 ms per frame give a 10 ms frame, 100 fps and a 20% scene
    // share. At 10,000 sprites that is 1 µs per primitive.
    const double frame = (scene_ms + present_ms) / frames;
    printf("%-34s %6d %8.1f %9.2f %8.2f %8.3f %10.3f %9.3f %7.1f%% %8.1f %9.1f%s\n", name, c->count, 1000.0 / frame,
           frame, cpu_ms, frame * 1000.0 / c->count, scene_ms / frames, decode_ms / frames, 100.0 * scene_ms / (scene_ms + present_ms),
           (double)scene_allocs / frames, (double)present_allocs / frames, records == c->count ? "" : "  (decode short)");
    // The ratio is the scene share over 10%, so a 20% share prints 2.00; values under 1 meet the
    // goal.
    if (c->kind == BENCH_SPRITES && c->count == 10000)
        printf("  goal: draw_scene under 10%% of the frame at 10,000 sprites: %.1f%% (ratio %.2f)\n",
               100.0 * scene_ms / (scene_ms + present_ms), (scene_ms / (scene_ms + present_ms)) / 0.10);
}

int main(int argc, char **argv)
{
    // Optional arguments: the font file, then the minimum timing per case in ms.
    const char *font = argc > 1 ? argv[1] : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const double min_ms = argc > 2 ? atof(argv[2]) : 500.0;

    SDL_GetMemoryFunctions(&real_malloc, &real_calloc, &real_realloc, &real_free);
    // Installed before SDL_Init, so initialisation is counted too. free stays the real one, so
    // blocks allocated before the switch are released the same way.
    SDL_SetMemoryFunctions(counting_malloc, counting_calloc, counting_realloc, real_free);

    char tmpl[] = "/tmp/mf_draw_bench_XXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl in place, which is why tmpl is a writable array.
    if (!mkdtemp(tmpl)) {
        perror("draw_bench: mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    std::filesystem::create_directories(dir + "/sprites");
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing.
    std::filesystem::copy_file(font, dir + "/font.ttf", ec);
    if (ec) {
        fprintf(stderr, "draw_bench: cannot copy %s: %s\n", font, ec.message().c_str());
        return 1;
    }
    for (int i = 0; i < 100; i++)
        if (!write_sprite(dir, i)) {
            fprintf(stderr, "draw_bench: cannot write the sprite images\n");
            return 1;
        }

    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return fail("SDL_Init");
    // The temporary directory is both the PhysFS root and the write directory, so
    // "sprites/s000.png" and font.ttf resolve inside it.
    if (!PHYSFS_init(argv[0]) || !PHYSFS_mount(dir.c_str(), nullptr, 1) || !PHYSFS_setWriteDir(dir.c_str())) {
        fprintf(stderr, "draw_bench: PhysFS: %s\n", PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        return 1;
    }
    // These are set before log_init, which reads them: nothing goes to standard output and no log
    // file is written.
    cvar_set("log.stdout", "false");
    cvar_set("log.filename", "");
    if (!log_init() || !cvar_log_ready() || !register_renderer_cvars() || !register_metadata_cvars() ||
        !threadstream_init())
        return fail("engine set-up");
    // With vsync off, the present does not wait for the display, which would cap the frame rate.
    // Both cvars are set before render_context_new.
    cvar_set("renderer.vsync", "false");
    cvar_set("renderer.start_headless", "true");

    render_context *rc = render_context_new(0, 0);
    if (!rc)
        return fail("render_context_new");
    // The canvas sizes are recomputed after the resize so the scene's 1280×720 pass maps onto the
    // new window.
    SDL_SetWindowSize(rc->window, 1280, 720);
    render_context_update_sizes(rc);
    SDL_RendererInfo info;
    SDL_GetRendererInfo(rc->renderer, &info);
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(rc->renderer, &ow, &oh);
    printf("video driver %s, renderer %s, output %dx%d\n\n", SDL_GetCurrentVideoDriver(), info.name, ow, oh);
    printf("%-34s %6s %8s %9s %8s %8s %10s %9s %8s %8s %9s\n", "case", "N", "fps", "frame ms", "cpu ms", "us/prim",
           "scene ms", "decode ms", "scene %", "allocs", "present");
    printf("%-34s %6s %8s %9s %8s %8s %10s %9s %8s %8s %9s\n", "", "", "", "", "", "", "", "", "", "/frame", "allocs");

    // Twelve sprite cases run in order: unrotated then rotated, 1 then 100 textures, each at three
    // counts. Three label cases follow.
    const int counts[] = {1000, 5000, 10000};
    for (int rotated = 0; rotated < 2; rotated++)
        for (int textures : {1, 100})
            for (int n : counts) {
                bench_case c = {BENCH_SPRITES, n, textures, rotated};
                run_case(rc, &c, min_ms);
            }
    for (int n : counts) {
        bench_case c = {BENCH_LABELS, n, 0, 0};
        run_case(rc, &c, min_ms);
    }

    // The render context goes before threadstream_quit and the subsystems it used. The temporary
    // directory is removed last, with errors left in ec.
    render_context_delete(rc);
    threadstream_quit();
    log_quit();
    cvar_quit();
    PHYSFS_deinit();
    SDL_Quit();
    std::filesystem::remove_all(dir, ec);
    return 0;
}
