// Glyph cache over TrueType fonts: a FontAtlas is one font file in memory
// plus its glyphs rasterised on demand into shared texture pages, and the
// font map is the registry from font paths (as labels name them) to atlases,
// holding the fallback atlas made from "font.ttf".
//
// Threads: everything that touches glyph pages (fontatlas_cacheglyphs,
// fontatlas_getglyph, fontatlas_get_kerningadvance, fontatlas_calcstringrect, fontatlas_delete,
// lookup_font, font_map_load_fallback, font_map_clear, font_map_delete)
// runs on the thread that owns the renderer. font_map_calcstringbox may be
// called from any thread: it measures from the font data alone while holding
// the map's lock, so the map and its atlases are never deleted under it.
#pragma once

#include <SDL.h>
#include <stb/stb_truetype.h>

#define FONTATLAS_FALLBACK_PATH "font.ttf"
#define FONTATLAS_MAX_PAGE_SIZE 1024
// Pixel sizes outside (0, FONTATLAS_MAX_PIXEL_SIZE] (and NaN) measure 0 and
// cache nothing; the bound keeps a size's glyph key within its 32 bits.
#define FONTATLAS_MAX_PIXEL_SIZE 100000.0f
#define GLYPH_CACHE_BUCKETS 1024
// Kerning of recent code point pairs, one slot per pair hash.
#define KERN_CACHE_SLOTS 4096
#define FONT_MAP_BUCKETS 256

// One rasterised glyph at one pixel size. texture is null when the glyph did
// not fit a page or its page has no texture; it then measures but draws
// nothing. x0..y1 are whole numbers: the bitmap box relative to the pen on
// the baseline, y growing downwards (w = x1 - x0, h = y1 - y0).
struct CachedGlyph {
    SDL_Texture *texture;
    int x, y;               // top-left of the pixels inside the page
    int w, h;
    float advance;          // pixels
    float left_side_bearing;
    float x0, y0, x1, y1;
};

struct GlyphEntry {
    Uint64 key;             // (code point << 32) | (Uint64)(pixel size * 10000)
    CachedGlyph *glyph;     // never null
    GlyphEntry *next;
};

struct SkylineNode {
    Uint32 x, y, width;     // y: the lowest free row over [x, x + width)
    SkylineNode *next;
};

struct AtlasPage {
    SDL_Texture *texture;   // ARGB8888, null when creation failed
    SkylineNode *skyline;   // ordered by x, spans the page width
    AtlasPage *next;
};

struct KernEntry {
    Uint32 first, second;   // first 0: empty
    int kerning;            // font units
};

// One glyph of a laid-out run: null when the font lacks the code point;
// advance is the pen advance, the kerning with the next code point included.
struct GlyphRunGlyph {
    const CachedGlyph *glyph;
    float advance;
};

// A text laid out at one pixel size: its glyphs in order and the sum of
// their advances. Runs of short texts are remembered (GLYPH_RUN_SLOTS slots,
// by a hash of the text and size, a newer run replacing an older one in its
// slot) so a label whose text does not change is not laid out again every
// frame; each slot keeps its buffers for the next run it holds.
struct GlyphRun {
    Uint64 hash;
    float pixel_size;
    int length;             // bytes of text
    int count;              // glyphs
    float width;
    int text_capacity, glyph_capacity;
    char *text;
    GlyphRunGlyph *glyphs;
};
#define GLYPH_RUN_SLOTS 8192
// Longer texts are laid out into the cache's scratch run, never remembered.
#define GLYPH_RUN_MAX_BYTES 128

struct GlyphCache {
    SDL_Renderer *renderer;
    int page_w, page_h;
    AtlasPage *pages;       // newest first
    GlyphEntry *buckets[GLYPH_CACHE_BUCKETS];
    // Every label glyph asks for the kerning with the next; looking it up
    // in the font's tables means two cmap searches and a kern or GPOS walk.
    KernEntry kerns[KERN_CACHE_SLOTS];
    GlyphRun *runs[GLYPH_RUN_SLOTS];    // made on first use of a slot
    GlyphRun scratch;
};

struct FontAtlas {
    stbtt_fontinfo info;    // over data, which the atlas owns
    GlyphCache *cache;
    float ascent, descent, line_gap;   // hhea values, font units
    unsigned char *data;
    size_t data_len;
};

struct font_map_entry {
    char *path;
    FontAtlas *atlas;       // null: loading failed once, never retried
    font_map_entry *next;
};

struct font_map {
    SDL_mutex *lock;        // guards fallback and buckets
    SDL_Renderer *renderer;
    int page_w, page_h;
    FontAtlas *fallback;
    font_map_entry *buckets[FONT_MAP_BUCKETS];
};

// 1 for a finite pixel size in (0, FONTATLAS_MAX_PIXEL_SIZE].
int fontatlas_pixel_size_valid(float pixel_size);

// Loads a font through the virtual file system. Pages are as large as the
// renderer's maximum texture size (2048 when it reports 0, or without a
// renderer), capped at FONTATLAS_MAX_PAGE_SIZE. null with SDL_GetError set
// when the file cannot be read or is not a usable TrueType font.
FontAtlas *fontatlas_new(SDL_Renderer *renderer, const char *path);
void fontatlas_delete(FontAtlas *atlas);

float fontatlas_get_scale(const FontAtlas *atlas, float pixel_size);
float fontatlas_get_ascent(const FontAtlas *atlas, float scale);

// Makes sure each non-zero code point the font has a glyph for is cached at
// pixel_size, rasterising and uploading the missing ones.
void fontatlas_cacheglyphs(FontAtlas *atlas, const Uint32 *codepoints, int count, float pixel_size);
// The cached glyph, caching it first; null when the font lacks the glyph or
// the size is invalid.
const CachedGlyph *fontatlas_getglyph(FontAtlas *atlas, Uint32 codepoint, float pixel_size);
// Kerning between two code points in pixels at scale; 0 when either is 0 or
// the font has no kerning data. Remembered per pair in the glyph cache.
float fontatlas_get_kerningadvance(const FontAtlas *atlas, Uint32 first, Uint32 second, float scale);

// text (length bytes of UTF-8, read up to its first NUL) laid out at
// pixel_size, its glyphs cached first. The run stays valid until the next
// call on this atlas. null when the size is invalid or memory ran out.
const GlyphRun *fontatlas_getrun(FontAtlas *atlas, const char *text, int length, float pixel_size);

// Width (sum of pen advances, whole-pixel advances; cached glyphs are read,
// never added) and line height of a UTF-8 text. Either output may be null.
void fontatlas_calcstringrect(const FontAtlas *atlas, const char *text, float *width, float *height, float pixel_size);
// The same from the font data only, with advances resolved to 1/100 pixel.
void fontatlas_calcstringrect_uncached(const FontAtlas *atlas, const char *text, float *width, float *height, float pixel_size);

// An empty map whose atlases will draw with renderer; no fallback yet.
font_map *font_map_allocate(SDL_Renderer *renderer);
// Loads FONTATLAS_FALLBACK_PATH as the new fallback atlas and deletes the
// previous one. On failure (0, SDL_GetError set) the previous atlas stays,
// with its glyphs dropped so they are rasterised again into new pages.
int font_map_load_fallback(font_map *map);
// font_map_load_fallback, and when the "font.ttf" it found (the game's own,
// say) cannot be used, logs its real path and loads the font next to the
// executable instead. 0 only when neither can be used.
int font_map_load_fallback_or_engine_font(font_map *map);
// The atlas for path, loaded on first use; the fallback for a null path or
// one that could not be loaded (a failure is remembered). null only when the
// map has no fallback either.
FontAtlas *lookup_font(font_map *map, const char *path);
// Deletes every path's atlas; the fallback stays.
void font_map_clear(font_map *map);
// Deletes every atlas (the fallback too), the path copies and the map.
void font_map_delete(font_map *map);

// Any thread: measures text at pixel_size with the atlas lookup_font would
// answer, using fontatlas_calcstringrect_uncached. 0 (and 0 x 0) when there
// is no atlas.
int font_map_calcstringbox(font_map *map, const char *path, const char *text, float pixel_size, float *width, float *height);
