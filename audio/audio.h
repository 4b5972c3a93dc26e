// Audio: sound sources over OpenAL, mixed by OpenAL Soft's loopback device
// inside SDL's audio callback, and the per-tick reconciliation of the
// scripts' audio hash with the playing sources (bindings/audio_sync.cpp).
//
// A sound is one AudioSource fed from a decoded file (one cached buffer per
// path), from a fixed array of float samples, or from a producer that hands
// over float chunks while it plays (streamed through two buffers). Every
// started source is linked into audio_playlist. Play, update and stop run on
// one thread at a time (the simulation thread); init and quit on the main
// thread at start-up and shutdown.
#pragma once

#include <SDL.h>

#include <mruby.h>

enum {
    AUDIO_INPUT_FILE = 0,
    AUDIO_INPUT_STATIC = 1,
    AUDIO_INPUT_DYNAMIC = 2,
};

struct AudioBuffer;

// Hands over the next chunk of a dynamic source: a heap array (SDL_malloc)
// of *count floats, interleaved when stereo, which the audio module frees;
// null ends the stream.
typedef float *(*audio_chunk_producer)(void *userdata, Uint32 *count);

struct AudioSource {
    Uint32 input_type;
    // File: the path (the cache entry's copy once started). Static: the
    // samples (read only during audio_play_source). Dynamic: the producer.
    const void *data;
    AudioBuffer *buffer;          // file
    Uint32 sample_count;          // static: floats, frames times channels
    Uint32 static_buffer;         // static: the OpenAL buffer
    void *userdata;               // dynamic: passed to the producer
    Uint64 producer_state;        // owned by the script side
    Uint32 draining;              // dynamic: the producer has ended
    Uint32 stream_buffers[2];     // dynamic
    Uint32 channels;
    Uint32 frequency;
    float length;                 // seconds, 0 for dynamic sources
    float x, y;
    float gain;
    float pitch;
    float requested_playtime;
    float current_playtime;
    Uint32 looping;
    Uint32 paused;
    Uint32 finished;
    Uint32 source;
    AudioSource *newer, *older;
    Uint32 frames;                // frames of a file or static source
    Uint32 pass;                  // the reconciliation pass that claimed it
    const void *owner;            // identity of the script's handle on it
    float applied[4];             // x, y, gain, pitch last sent to OpenAL
};

struct AudioBuffer {
    char *path;
    Uint32 buffer;
    Uint32 users;
    Uint32 size;
    Uint32 bits;
    Uint32 channels;
    Uint32 frequency;
    AudioBuffer *next;
};

// The newest started source; each older link leads to the one before it.
extern AudioSource *audio_playlist;

// Opens SDL's audio device and the OpenAL context mixed inside it. Without a
// usable device it reopens SDL's audio on the dummy driver (and logs why).
// 1 when a device and context are open.
int audio_init(void);
// Stops every source, frees every cached buffer, closes the device.
void audio_quit(void);
// The rate and driver the device was opened with (0 / null when closed).
int audio_device_frequency(void);
const char *audio_device_driver(void);
// SDL's output device, 0 when closed; locking it holds the mixer.
SDL_AudioDeviceID audio_output_device(void);

// Starts a copy of the description at master gain; the copy (linked into
// the playlist) or null.
AudioSource *audio_play_source(const AudioSource *description, float master_gain);
// Applies the record's settings, seeks, refills streams and reads back the
// state (finished, current playtime).
void audio_update_source(AudioSource *source, float master_gain);
// Stops, unlinks and frees one source; null is ignored.
void audio_stop_source(AudioSource *source);

// Whether pointer is a source that is currently started (in any list).
int audio_source_is_live(const void *pointer);
// Takes a source out of the playlist / pushes it as the newest of a list.
void audio_playlist_unlink(AudioSource *source);
void audio_list_push(AudioSource **list, AudioSource *source);

// The cache entry of a path, null when it was never loaded (for tests).
const AudioBuffer *audio_cached_buffer(const char *path);
// Number of files decoded since start (for tests and the benchmark).
Uint32 audio_decode_count(void);

