// Thread streams: growable byte buffers of packed ints, floats, 64-bit sizes
// and length-prefixed strings, recycled through one process-wide free list,
// and the mutex-guarded, reference-counted queues that carry them between
// the simulation and render threads. The renderstream helpers give scene
// streams their time base and release drawn scenes.
#pragma once

#include <SDL.h>
#include <stddef.h>

// A named render target a scene draws into: where its name lies in the
// stream's data, and whether that pass clears the target first.
struct threadstream_target {
    Uint32 offset;
    Sint32 length;
    int clears;
};

struct threadstream {
    Uint8 *data;
    size_t read_pos;
    size_t length;
    size_t capacity;   // 1024 for a new stream, always 1024 * 2^k
    int failed;        // a grow failed or an unpack ran past the end
    int commands;      // a scene that does more than draw into the window and its targets
    int capture;       // a scene whose last pass is also drawn for a screenshot
    // Set while queued: the scene queued right after it redraws every target
    // it draws, so when it only runs for its commands its target passes
    // need not be drawn.
    int targets_superseded;
    // A pass draws a render target as a sprite before a later pass of the
    // same scene redraws it: what it shows is the previous scene's drawing
    // of that target, so that scene's target passes must be drawn.
    int samples_targets_early;
    // The named targets the scene draws, in pass order; the array keeps its
    // capacity when the stream is recycled.
    threadstream_target *targets;
    int target_count;
    int target_capacity;
    threadstream *next;
};

struct threadstreamqueue {
    SDL_mutex *mutex;
    threadstream *head;
    threadstream *tail;
    SDL_atomic_t count;
    SDL_atomic_t references;
};

int threadstream_init(void);
void threadstream_quit(void);
threadstream *threadstream_allocate(void);
void threadstream_free(threadstream *s);
int threadstream_claim_space(threadstream *s, size_t n);
// Records that the scene draws the target whose name is the length bytes at
// offset in its data. When the list cannot grow the scene is marked as
// having commands instead, so that it is never superseded.
int threadstream_note_target(threadstream *s, size_t offset, Sint32 length, int clears);
// Whether newer makes older's drawing unnecessary: every target older
// draws, newer clears and redraws.
int threadstream_covers_targets(const threadstream *newer, const threadstream *older);

int threadstream_pack_int(threadstream *s, Sint32 v);
int threadstream_pack_float(threadstream *s, float v);
int threadstream_pack_size_t(threadstream *s, Uint64 v);
int threadstream_pack_buffer(threadstream *s, const void *ptr, size_t n);
int threadstream_pack_string(threadstream *s, const char *text);
int threadstream_pack_c_string(threadstream *s, const char *text);
// Packs a float as an int: truncated toward zero, NaN as 0, out-of-range
// values saturated at the int32 limits.
int threadstream_pack_float_as_int(threadstream *s, double v);

int threadstream_eos(const threadstream *s);
Sint32 threadstream_unpack_int(threadstream *s);
float threadstream_unpack_float(threadstream *s);
Uint64 threadstream_unpack_size_t(threadstream *s);
// Returns a pointer into the stream (NUL-terminated in place), none for the
// absent value, "" with failed set on a short or malformed string.
const char *threadstream_unpack_string(threadstream *s, Sint32 *len);
const void *threadstream_unpack_buffer(threadstream *s, Sint32 *len);

threadstreamqueue *threadstreamqueue_create(void);
void threadstreamqueue_ref(threadstreamqueue *q);
void threadstreamqueue_unref(threadstreamqueue *q);
void threadstreamqueue_putitem(threadstreamqueue *q, threadstream *s);
// Appends a scene; a waiting last scene without commands whose render
// targets the new scene redraws is taken out of the queue and answered (the
// caller frees it): only the newest such scene would be drawn, and a slow
// renderer must not make scenes pile up. A waiting last scene with commands
// (but no capture) stays, marked targets_superseded when the new scene
// redraws its targets. When the new scene samples targets early, the last
// scene stays with its target passes to be drawn instead, and the scene
// waiting before it gives way in its place (when it has no commands and the
// last scene redraws its targets), so at most one such scene waits.
threadstream *threadstreamqueue_putitem_superseding(threadstreamqueue *q, threadstream *s);
threadstream *threadstreamqueue_getitem(threadstreamqueue *q);
int threadstreamqueue_getcount(threadstreamqueue *q);

int renderstream_init(void);
void renderstream_quit(void);
Uint32 renderstream_tick_offset(void);
int renderstream_queue_scene(threadstream *s);
