// Sound file decoding into PCM for one OpenAL buffer: SDL's WAV reader,
// stb_vorbis (Ogg Vorbis, 16-bit) and libmpg123 (MP3, 32-bit float). The
// decoders are tried in that order whatever the file name says.
#pragma once

#include <SDL.h>

struct audio_pcm {
    void *data;        // SDL_malloc'd samples, interleaved
    Uint32 size;       // bytes
    Uint32 bits;       // 8, 16 or 32 (float)
    Uint32 channels;   // 1 or 2
    Uint32 frequency;  // Hz
    const char *kind;  // "wav", "ogg" or "mp3"
};

// Decodes the file at path (virtual file system). 1 on success; 0 with the
// reason in SDL's error text. allow_float permits 32-bit float output
// (float WAV and MP3).
int audio_decode_file(const char *path, int allow_float, audio_pcm *out);

// The same for a file already in memory (Ogg and MP3 only).
int audio_decode_ogg(const void *bytes, size_t len, audio_pcm *out);
int audio_decode_mp3(const void *bytes, size_t len, audio_pcm *out);
void audio_pcm_free(audio_pcm *pcm);

// Sets SDL's error text and answers 0, for the audio functions that report
// failure as 0 (SDL_SetError itself answers -1).
int audio_fail(const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(1);
