// Sound file decoding for the audio module. WAV goes through SDL's reader on
// a PhysicsFS stream; Ogg Vorbis through stb_vorbis (libstb) into 16-bit
// samples; MP3 through libmpg123's feed API into 32-bit floats. Each decoder
// is tried in turn on the same bytes, so a file's name never decides its
// format. Depends on SDL2, PhysicsFS (base/physfsrwops, base/util),
// libstb and libmpg123.
#include "audio/decode.h"

#include "base/physfsrwops.h"
#include "base/util.h"

#include <physfs.h>

#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <mpg123.h>

int audio_fail(const char *fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    SDL_vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    SDL_SetError("%s", text);
    return 0;
}

// OpenAL takes buffer sizes as a signed 32-bit int.
static const Uint64 max_pcm_bytes = (Uint64)INT_MAX;

void audio_pcm_free(audio_pcm *pcm)
{
    SDL_free(pcm->data);
    *pcm = audio_pcm{};
}

static int decode_wav(const char *path, int allow_float, audio_pcm *out)
{
    SDL_RWops *rw = physfsrwops_open_read(path);
    if (!rw)
        return 0;
    SDL_AudioSpec wav;
    Uint8 *buf = nullptr;
    Uint32 len = 0;
    if (!SDL_LoadWAV_RW(rw, 1, &wav, &buf, &len))
        return 0;
    Uint32 bits = 0;
    if (wav.format == AUDIO_S16LSB)
        bits = 16;
    else if (wav.format == AUDIO_U8)
        bits = 8;
    else if (wav.format == AUDIO_F32LSB && allow_float)
        bits = 32;
    if (!bits || (wav.channels != 1 && wav.channels != 2) || wav.freq <= 0 || (Uint64)len > max_pcm_bytes) {
        SDL_FreeWAV(buf);
        return audio_fail("WAV format not supported (format 0x%x, %d channels)", wav.format, wav.channels);
    }
    // SDL_FreeWAV is SDL_free, so the buffer can be owned like the others.
    Uint32 frame = wav.channels * bits / 8;
    *out = audio_pcm{buf, len - len % frame, bits, wav.channels, (Uint32)wav.freq, "wav"};
    return 1;
}

// stb_vorbis leaks its decoder on some malformed streams when it allocates
// for itself, so it gets one arena of ours (grown until the decoder fits)
// that is freed whatever happens.
static stb_vorbis *open_ogg(const void *bytes, int len, char **arena)
{
    for (int size = 256 * 1024; size <= 64 * 1024 * 1024; size *= 2) {
        *arena = (char *)SDL_malloc((size_t)size);
        if (!*arena)
            return nullptr;
        stb_vorbis_alloc alloc = {*arena, size};
        int error = 0;
        stb_vorbis *v = stb_vorbis_open_memory((const unsigned char *)bytes, len, &error, &alloc);
        if (v)
            return v;
        SDL_free(*arena);
        *arena = nullptr;
        if (error != VORBIS_outofmem)
            return nullptr;
    }
    return nullptr;
}

int audio_decode_ogg(const void *bytes, size_t len, audio_pcm *out)
{
    if (len > (size_t)INT_MAX)
        return audio_fail("Ogg file too large");
    char *arena = nullptr;
    stb_vorbis *v = open_ogg(bytes, (int)len, &arena);
    if (!v)
        return audio_fail("not an Ogg Vorbis file");
    const stb_vorbis_info info = stb_vorbis_get_info(v);
    const int channels = info.channels;
    short *samples = nullptr;
    Uint64 used = 0, capacity = 0;   // in samples (frames * channels)
    int ok = (channels == 1 || channels == 2) && info.sample_rate > 0;
    while (ok) {
        if (capacity - used < 4096 * (Uint64)channels) {
            capacity = capacity ? capacity * 2 : 65536;
            short *grown = capacity * 2 <= max_pcm_bytes ? (short *)SDL_realloc(samples, (size_t)capacity * 2) : nullptr;
            if (!grown) {
                ok = 0;
                break;
            }
            samples = grown;
        }
        const int room = (int)SDL_min(capacity - used, (Uint64)INT_MAX);
        const int frames = stb_vorbis_get_samples_short_interleaved(v, channels, samples + used, room);
        if (frames <= 0)
            break;
        used += (Uint64)frames * (Uint64)channels;
    }
    stb_vorbis_close(v);
    SDL_free(arena);
    if (!ok || used == 0) {
        SDL_free(samples);
        return audio_fail("not an Ogg Vorbis file");
    }
    *out = audio_pcm{samples, (Uint32)(used * 2), 16, (Uint32)channels, info.sample_rate, "ogg"};
    return 1;
}

int audio_decode_mp3(const void *bytes, size_t len, audio_pcm *out)
{
    int err = MPG123_OK;
    mpg123_handle *mh = mpg123_new(nullptr, &err);
    if (!mh)
        return audio_fail("mpg123: %s", mpg123_plain_strerror(err));
    // Adding flags keeps the library's defaults, gapless decoding among them:
    // without it the encoder's padding would lengthen every file.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT, 0.0);
    mpg123_format_none(mh);
    const long *rates = nullptr;
    size_t nrates = 0;
    mpg123_rates(&rates, &nrates);
    for (size_t i = 0; i < nrates; i++)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    Uint8 *pcm = nullptr;
    size_t used = 0, cap = 0;
    long rate = 0;
    int channels = 0, encoding = 0;
    int ok = mpg123_open_feed(mh) == MPG123_OK && mpg123_feed(mh, (const unsigned char *)bytes, len) == MPG123_OK;
    while (ok) {
        if (cap - used < 65536) {
            size_t grow = cap ? cap : 1 << 20;
            if ((Uint64)cap + grow > max_pcm_bytes + 65536) {
                ok = 0;
                SDL_SetError("MP3 file too large");
                break;
            }
            Uint8 *bigger = (Uint8 *)SDL_realloc(pcm, cap + grow);
            if (!bigger) {
                ok = 0;
                SDL_OutOfMemory();
                break;
            }
            pcm = bigger;
            cap += grow;
        }
        size_t done = 0;
        int rc = mpg123_read(mh, pcm + used, cap - used, &done);
        used += done;
        if (rc == MPG123_NEW_FORMAT) {
            mpg123_getformat(mh, &rate, &channels, &encoding);
        } else if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) {
            break;
        } else if (rc != MPG123_OK) {
            ok = 0;
            SDL_SetError("mpg123: %s", mpg123_strerror(mh));
        }
    }
    mpg123_delete(mh);
    Uint32 frame = channels > 0 ? (Uint32)channels * 4 : 0;
    if (ok && (used > max_pcm_bytes || !frame))
        ok = 0;
    used = frame ? used - used % frame : 0;
    if (!ok || used == 0 || (channels != 1 && channels != 2) || encoding != MPG123_ENC_FLOAT_32 || rate <= 0) {
        SDL_free(pcm);
        return audio_fail("not an MP3 file");
    }
    *out = audio_pcm{pcm, (Uint32)used, 32, (Uint32)channels, (Uint32)rate, "mp3"};
    return 1;
}

int audio_decode_file(const char *path, int allow_float, audio_pcm *out)
{
    *out = audio_pcm{};
    if (!PHYSFS_exists(path))
        return audio_fail("File not found");
    if (decode_wav(path, allow_float, out))
        return 1;
    size_t len = 0;
    void *bytes = loadfile(path, &len);
    if (!bytes)
        return audio_fail("Couldn't read the file");
    int ok = audio_decode_ogg(bytes, len, out) || (allow_float && audio_decode_mp3(bytes, len, out));
    SDL_free(bytes);
    if (!ok)
        return audio_fail("Unsupported or corrupted audio file.");
    return 1;
}
