// Sound sources over OpenAL. OpenAL Soft renders through its loopback
// device inside SDL's audio callback, so mixing happens on SDL's audio
// thread with whatever driver SDL picked (a real device, or the dummy and
// disk drivers on machines without one). Sources are started, updated and
// stopped by the reconciliation pass (bindings/audio_sync.cpp); decoded files live in
// a cache by path until shutdown. Every group of AL changes that must reach
// the mixer together runs under SDL's audio device lock; producers of
// streamed sound are always called outside it, since they run script code.
// Depends on SDL2, OpenAL Soft (ALC_SOFT_loopback), audio/decode and logging.
#include "audio/audio.h"

#include "audio/decode.h"
#include "base/util.h"
#include "log/log.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <limits.h>
#include <stdlib.h>
#include <stdarg.h>
#include <math.h>
#include <unordered_set>

AudioSource *audio_playlist = nullptr;


static struct {
    SDL_AudioDeviceID output;
    int frequency;
    const char *driver;
    ALCdevice *device;
    ALCcontext *context;
    int float32;
    ALenum mono_float32, stereo_float32;
    AudioBuffer *cache;
    Uint32 decodes;
    LPALCLOOPBACKOPENDEVICESOFT loopback_open;
    LPALCISRENDERFORMATSUPPORTEDSOFT format_supported;
    LPALCRENDERSAMPLESSOFT render;
} al;

// Sources that are started, so a pointer handed back by a script is used
// only when it names one of them.
static std::unordered_set<const void *> live_sources;

// ---------------------------------------------------------------------------
// Trace hooks: OpenAL layers that offer the trace extensions get labels,
// scopes and messages; every missing hook does nothing.

typedef void (*trace_device_label_fn)(ALCdevice *, const char *);
typedef void (*trace_context_label_fn)(ALCcontext *, const char *);
typedef void (*trace_text_fn)(const char *);
typedef void (*trace_pop_fn)(void);
typedef void (*trace_name_label_fn)(ALuint, const char *);

static void no_device_label(ALCdevice *, const char *) {}
static void no_context_label(ALCcontext *, const char *) {}
static void no_text(const char *) {}
static void no_pop(void) {}
static void no_name_label(ALuint, const char *) {}

static struct {
    trace_device_label_fn device_label = no_device_label;
    trace_context_label_fn context_label = no_context_label;
    trace_text_fn push = no_text;
    trace_pop_fn pop = no_pop;
    trace_text_fn message = no_text;
    trace_name_label_fn buffer_label = no_name_label;
    trace_name_label_fn source_label = no_name_label;
} trace_hooks;

static void trace(const char *text)
{
    trace_hooks.message(text);
    log_spam("Engine", "audio: %s", text);
}

// Pushes a trace scope for the lifetime of a call.
struct trace_scope {
    explicit trace_scope(const char *name) { trace_hooks.push(name); }
    ~trace_scope() { trace_hooks.pop(); }
};

static void find_trace_hooks(void)
{
    trace_hooks = {};
    if (alcIsExtensionPresent(al.device, "ALC_EXT_trace_info")) {
        if (void *f = alcGetProcAddress(al.device, "alcTraceDeviceLabel"))
            trace_hooks.device_label = (trace_device_label_fn)f;
        if (void *f = alcGetProcAddress(al.device, "alcTraceContextLabel"))
            trace_hooks.context_label = (trace_context_label_fn)f;
    }
    if (alIsExtensionPresent("AL_EXT_trace_info")) {
        if (void *f = alGetProcAddress("alTracePushScope"))
            trace_hooks.push = (trace_text_fn)f;
        if (void *f = alGetProcAddress("alTracePopScope"))
            trace_hooks.pop = (trace_pop_fn)f;
        if (void *f = alGetProcAddress("alTraceMessage"))
            trace_hooks.message = (trace_text_fn)f;
        if (void *f = alGetProcAddress("alTraceBufferLabel"))
            trace_hooks.buffer_label = (trace_name_label_fn)f;
        if (void *f = alGetProcAddress("alTraceSourceLabel"))
            trace_hooks.source_label = (trace_name_label_fn)f;
    }
}

// ---------------------------------------------------------------------------
// Device

static void lock_output(void)
{
    if (al.output)
        SDL_LockAudioDevice(al.output);
}

static void unlock_output(void)
{
    if (al.output)
        SDL_UnlockAudioDevice(al.output);
}

static void SDLCALL mix_callback(void *, Uint8 *stream, int len)
{
    al.render(al.device, stream, len / (int)(2 * sizeof(float)));
}

static void close_output(void)
{
    // The callback renders from the device: close SDL's side first.
    if (al.output)
        SDL_CloseAudioDevice(al.output);
    al.output = 0;
    if (al.context) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(al.context);
    }
    al.context = nullptr;
    if (al.device)
        alcCloseDevice(al.device);
    al.device = nullptr;
    al.frequency = 0;
    al.driver = nullptr;
}

// Opens SDL audio and the loopback context on it; 0 with the reason in
// SDL's error text.
static int open_output(void)
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return 0;
    // OpenAL only renders into our buffer here (SDL plays it), so none of its
    // own output back ends is needed: without this it would start probing
    // PulseAudio and ALSA on the first call, slowing start-up and leaving
    // their threads behind. A player's own setting wins.
    setenv("ALSOFT_DRIVERS", "null", 0);
    al.loopback_open = (LPALCLOOPBACKOPENDEVICESOFT)alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT");
    al.format_supported =
        (LPALCISRENDERFORMATSUPPORTEDSOFT)alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT");
    al.render = (LPALCRENDERSAMPLESSOFT)alcGetProcAddress(nullptr, "alcRenderSamplesSOFT");
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback") || !al.loopback_open || !al.format_supported ||
        !al.render)
        return audio_fail("OpenAL has no loopback device");

    SDL_AudioSpec want, have;
    SDL_zero(want);
    want.freq = 44100;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = mix_callback;
    // Opened paused: the callback may only run once the context exists.
    al.output = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (!al.output)
        return 0;
    al.frequency = have.freq;
    al.driver = SDL_GetCurrentAudioDriver();

    al.device = al.loopback_open(nullptr);
    if (!al.device)
        return audio_fail("Couldn't open the OpenAL loopback device");
    if (!al.format_supported(al.device, have.freq, ALC_STEREO_SOFT, ALC_FLOAT_SOFT))
        return audio_fail("OpenAL can't render float stereo at %d Hz", have.freq);
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, have.freq, ALC_HRTF_SOFT, ALC_FALSE, 0};
    al.context = alcCreateContext(al.device, attributes);
    if (!al.context)
        return audio_fail("Couldn't create the OpenAL context (error 0x%x)", alcGetError(al.device));
    if (!alcMakeContextCurrent(al.context))
        return audio_fail("Couldn't make the OpenAL context current");
    SDL_PauseAudioDevice(al.output, 0);
    return 1;
}

int audio_init(void)
{
    // Without a sound card ALSA prints a dozen lines of its own while SDL
    // probes it; the warning below is the one line that matters.
    const int quiet = stderr_quiet_begin();
    const int opened = open_output();
    stderr_quiet_end(quiet);
    if (!opened) {
        // Without a usable device the engine still runs, on SDL's dummy
        // driver. The driver is chosen when SDL's audio starts, so audio is
        // restarted with the variable set.
        log_warn("Engine", "* WARNING: No usable sound device (%s). Falling back to the dummy audio driver: "
                 "sound is silent.", SDL_GetError());
        close_output();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (!open_output()) {
            log_error("Engine", "Audio on the dummy driver failed too: %s", SDL_GetError());
            close_output();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return 0;
        }
    }
    alGetError();
    al.float32 = alIsExtensionPresent("AL_EXT_FLOAT32");
    if (al.float32) {
        al.mono_float32 = alGetEnumValue("AL_FORMAT_MONO_FLOAT32");
        al.stereo_float32 = alGetEnumValue("AL_FORMAT_STEREO_FLOAT32");
    }
    find_trace_hooks();
    trace_hooks.device_label(al.device, "Main output device");
    trace_hooks.context_label(al.context, "Main output context");
    log_info("Engine", "Audio: %s driver, %d Hz stereo", al.driver ? al.driver : "?", al.frequency);
    return 1;
}

int audio_device_frequency(void) { return al.frequency; }
const char *audio_device_driver(void) { return al.driver; }
SDL_AudioDeviceID audio_output_device(void) { return al.output; }
Uint32 audio_decode_count(void) { return al.decodes; }

void audio_quit(void)
{
    trace_scope scope("audio_quit");
    if (!al.context)
        return;
    lock_output();
    alListenerf(AL_GAIN, 0.0f);
    unlock_output();
    while (audio_playlist)
        audio_stop_source(audio_playlist);
    while (al.cache) {
        AudioBuffer *entry = al.cache;
        al.cache = entry->next;
        if (entry->buffer)
            alDeleteBuffers(1, &entry->buffer);
        SDL_free(entry->path);
        SDL_free(entry);
    }
    close_output();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    al.float32 = 0;
    al.mono_float32 = al.stereo_float32 = 0;
}

// ---------------------------------------------------------------------------
// Playlist

void audio_list_push(AudioSource **list, AudioSource *source)
{
    source->newer = nullptr;
    source->older = *list;
    if (*list)
        (*list)->newer = source;
    *list = source;
}

void audio_playlist_unlink(AudioSource *source)
{
    if (source->newer)
        source->newer->older = source->older;
    else if (audio_playlist == source)
        audio_playlist = source->older;
    if (source->older)
        source->older->newer = source->newer;
    source->newer = source->older = nullptr;
}

int audio_source_is_live(const void *pointer)
{
    return pointer && live_sources.count(pointer) != 0;
}

// ---------------------------------------------------------------------------
// Buffer cache

const AudioBuffer *audio_cached_buffer(const char *path)
{
    for (AudioBuffer *entry = al.cache; entry; entry = entry->next)
        if (SDL_strcmp(entry->path, path) == 0)
            return entry;
    return nullptr;
}

static void warn_high_sample_rate(const char *path, Uint32 rate)
{
    const char *slash = SDL_strrchr(path, '/');
    size_t dir_len = slash ? (size_t)(slash - path + 1) : 0;
    char dir[1024];
    if (dir_len >= sizeof dir)
        dir_len = sizeof dir - 1;
    SDL_memcpy(dir, path, dir_len);
    dir[dir_len] = '\0';
    log_error("Engine",
              "* ERROR: Invalid sample rate for =%s=.\nFile =%s= has a sample rate of %dHz, please resample to "
              "44100Hz.\nYou can use ~ffmpeg~ to resample audio.\n#+begin_src\n  ffmpeg -i %s -ar 44100 "
              "%soutput.wav\n#+end_src",
              path, path, (int)rate, path, dir);
}

static ALenum pcm_format(Uint32 bits, Uint32 channels)
{
    if (bits == 8)
        return channels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8;
    if (bits == 16)
        return channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    return channels == 1 ? al.mono_float32 : al.stereo_float32;
}

// Decodes a file into a new cache entry; null (with the reason in SDL's
// error text) when no decoder accepts it.
static AudioBuffer *cachenew_buffer(const char *path)
{
    trace_scope scope("cachenew_buffer");
    trace("Load new audio file:");
    trace(path);
    AudioBuffer *entry = (AudioBuffer *)SDL_calloc(1, sizeof(AudioBuffer));
    char *copy = SDL_strdup(path);
    if (!entry || !copy) {
        trace("Out of memory!");
        SDL_free(entry);
        SDL_free(copy);
        SDL_OutOfMemory();
        return nullptr;
    }
    audio_pcm pcm;
    if (!audio_decode_file(path, al.float32, &pcm)) {
        trace("Unsupported or corrupted audio file.");
        SDL_free(entry);
        SDL_free(copy);
        return nullptr;
    }
    al.decodes++;
    if (SDL_strcmp(pcm.kind, "wav") == 0) {
        if (pcm.frequency > 44100)
            warn_high_sample_rate(path, pcm.frequency);
        trace("Loaded a .wav file");
    } else {
        trace(SDL_strcmp(pcm.kind, "ogg") == 0 ? "Loaded an .ogg file" : "Loaded an .mp3 file");
    }
    alGetError();
    alGenBuffers(1, &entry->buffer);
    if (alGetError() != AL_NO_ERROR) {
        trace("Failed to generate AL buffer!");
        entry->buffer = 0;
    } else {
        trace_hooks.buffer_label(entry->buffer, path);
        lock_output();
        alBufferData(entry->buffer, pcm_format(pcm.bits, pcm.channels), pcm.data, (ALsizei)pcm.size,
                     (ALsizei)pcm.frequency);
        unlock_output();
    }
    entry->path = copy;
    entry->size = pcm.size;
    entry->bits = pcm.bits;
    entry->channels = pcm.channels;
    entry->frequency = pcm.frequency;
    audio_pcm_free(&pcm);
    entry->next = al.cache;
    al.cache = entry;
    return entry;
}

// ---------------------------------------------------------------------------
// Sources

static float finite_or(float value, float fallback) { return isfinite(value) ? value : fallback; }

// Position, gain and pitch as OpenAL accepts them: the script's y is the
// third axis; gain is never negative; pitch stays positive. Only changes
// are sent: each one costs OpenAL a property update for the mixer.
static void apply_settings(AudioSource *s, float master_gain, int force)
{
    float gain = finite_or(s->gain, 1.0f) * finite_or(master_gain, 1.0f);
    float pitch = finite_or(s->pitch, 1.0f);
    float x = finite_or(s->x, 0.0f), y = finite_or(s->y, 0.0f);
    gain = gain > 0.0f ? gain : 0.0f;
    pitch = pitch < 0.001f ? 0.001f : pitch > 100.0f ? 100.0f : pitch;
    if (force || x != s->applied[0] || y != s->applied[1])
        alSource3f(s->source, AL_POSITION, x, 0.0f, y);
    if (force || gain != s->applied[2])
        alSourcef(s->source, AL_GAIN, gain);
    if (force || pitch != s->applied[3])
        alSourcef(s->source, AL_PITCH, pitch);
    s->applied[0] = x;
    s->applied[1] = y;
    s->applied[2] = gain;
    s->applied[3] = pitch;
}

// A changed requested playtime seeks. Below 0 seeks to 0; a looping sound
// asked for its end or beyond starts over; a sound that does not loop
// stops there (OpenAL refuses an offset equal to the length, so the source
// is stopped instead). Other positions stay below the last frame.
static void apply_seek(AudioSource *s)
{
    float want = s->requested_playtime;
    if (want == s->current_playtime)
        return;
    if (!(want > 0.0f))
        want = 0.0f;
    if (s->input_type == AUDIO_INPUT_DYNAMIC || s->length <= 0.0f || s->frames == 0) {
        s->requested_playtime = s->current_playtime = 0.0f;
        return;
    }
    if (want >= s->length) {
        if (!s->looping) {
            alSourceStop(s->source);
            s->requested_playtime = s->current_playtime = s->length;
            return;
        }
        want = 0.0f;
    }
    float last = (float)(s->frames - 1) / (float)s->frequency;
    if (want > last)
        want = last;
    alSourcef(s->source, AL_SEC_OFFSET, want);
    s->requested_playtime = s->current_playtime = want;
}

// Calls the producer (outside the device lock) and queues its chunk on the
// given buffer.
static int fill_procedural_buffer(AudioSource *s, ALuint buffer)
{
    trace_scope scope("fill_procedural_buffer");
    if (!al.float32) {
        trace("uhoh, no float32 support!");
        return 0;
    }
    if (s->input_type != AUDIO_INPUT_DYNAMIC) {
        trace("uhoh, not a procedural source!");
        return 0;
    }
    Uint32 count = 0;
    float *chunk = ((audio_chunk_producer)s->data)(s->userdata, &count);
    if (!chunk) {
        trace("Procedural callback returned NULL, we're done.");
        return 0;
    }
    // Whole frames only, and no more than OpenAL's signed size holds.
    Uint64 floats = count - count % s->channels;
    Uint64 max_floats = ((Uint64)INT_MAX / 4) - ((Uint64)INT_MAX / 4) % s->channels;
    if (floats > max_floats)
        floats = max_floats;
    lock_output();
    alBufferData(buffer, s->channels == 1 ? al.mono_float32 : al.stereo_float32, chunk, (ALsizei)(floats * 4),
                 (ALsizei)s->frequency);
    alSourceQueueBuffers(s->source, 1, &buffer);
    unlock_output();
    SDL_free(chunk);
    return 1;
}

static int bogus_procedural(const AudioSource *d)
{
    return !al.float32 || !d->data || (d->channels != 1 && d->channels != 2) || d->frequency == 0 ||
           d->frequency > 768000;
}

AudioSource *audio_play_source(const AudioSource *description, float master_gain)
{
    trace_scope scope("audio_play_source");
    if (!al.context) {
        SDL_SetError("Audio is not running");
        return nullptr;
    }
    AudioBuffer *entry = nullptr;
    Uint32 static_count = 0;
    switch (description->input_type) {
    case AUDIO_INPUT_DYNAMIC:
    case AUDIO_INPUT_STATIC:
        trace(description->input_type == AUDIO_INPUT_DYNAMIC ? "dynamic procedural audio" : "static procedural audio");
        if (bogus_procedural(description)) {
            trace("bogus params supplied");
            SDL_SetError("bogus params supplied");
            return nullptr;
        }
        if (description->input_type == AUDIO_INPUT_STATIC) {
            // Whole frames only; OpenAL takes the byte size as a signed int.
            Uint64 count = description->sample_count - description->sample_count % description->channels;
            if (count == 0 || count * 4 > (Uint64)INT_MAX) {
                trace("bogus params supplied");
                SDL_SetError("static audio needs between 1 and %d samples", INT_MAX / 4);
                return nullptr;
            }
            static_count = (Uint32)count;
        }
        break;
    case AUDIO_INPUT_FILE: {
        trace("audio from a file");
        const char *path = (const char *)description->data;
        entry = path ? (AudioBuffer *)audio_cached_buffer(path) : nullptr;
        if (entry && !entry->buffer) {
            trace("get_buffer failed!");
            SDL_SetError("the file's sound buffer could not be made");
            return nullptr;
        }
        if (!entry && path)
            entry = cachenew_buffer(path);
        if (!entry) {
            trace("get_buffer failed!");
            if (!path)
                SDL_SetError("no path");
            return nullptr;
        }
        break;
    }
    default:
        trace("unknown audio source input type?!");
        SDL_SetError("unknown audio source input type");
        return nullptr;
    }

    AudioSource *s = (AudioSource *)SDL_malloc(sizeof(AudioSource));
    if (!s) {
        trace("Out of memory!");
        SDL_OutOfMemory();
        return nullptr;
    }
    *s = *description;
    s->newer = s->older = nullptr;
    s->finished = 0;
    s->pass = 0;
    alGetError();
    alGenSources(1, &s->source);
    if (alGetError() != AL_NO_ERROR) {
        SDL_free(s);
        SDL_SetError("Couldn't make an OpenAL source");
        return nullptr;
    }
    trace_hooks.source_label(s->source, entry ? entry->path : "procedural");

    if (s->input_type == AUDIO_INPUT_DYNAMIC) {
        alGenBuffers(2, s->stream_buffers);
        s->draining = 0;
        s->length = 0.0f;
        s->frames = 0;
        if (!fill_procedural_buffer(s, s->stream_buffers[0])) {
            trace("Failed to fill first procedural buffer!");
            s->paused = 1;
            s->finished = 1;
        } else if (!fill_procedural_buffer(s, s->stream_buffers[1])) {
            trace("Failed to fill second procedural buffer!");
            s->draining = 1;
        }
    } else if (s->input_type == AUDIO_INPUT_STATIC) {
        s->sample_count = static_count;
        s->frames = static_count / s->channels;
        alGenBuffers(1, &s->static_buffer);
        lock_output();
        alBufferData(s->static_buffer, s->channels == 1 ? al.mono_float32 : al.stereo_float32, s->data,
                     (ALsizei)(static_count * 4), (ALsizei)s->frequency);
        alSourcei(s->source, AL_BUFFER, (ALint)s->static_buffer);
        alSourcei(s->source, AL_LOOPING, AL_FALSE);
        unlock_output();
        s->data = nullptr;   // the caller's samples are not kept
        s->length = (float)s->frames / (float)s->frequency;
    } else {
        s->data = entry->path;
        s->buffer = entry;
        entry->users++;
        lock_output();
        alSourcei(s->source, AL_BUFFER, (ALint)entry->buffer);
        alSourcei(s->source, AL_LOOPING, AL_FALSE);
        unlock_output();
        s->channels = entry->channels;
        s->frequency = entry->frequency;
        Uint32 frame = entry->channels * entry->bits / 8;
        s->frames = frame ? entry->size / frame : 0;
        s->length = entry->frequency ? (float)s->frames / (float)entry->frequency : 0.0f;
    }

    lock_output();
    apply_settings(s, master_gain, 1);
    if (!s->finished) {
        apply_seek(s);
        ALint state = AL_INITIAL;
        alGetSourcei(s->source, AL_SOURCE_STATE, &state);
        if (state == AL_STOPPED)
            s->finished = 1;
        else if (!s->paused)
            alSourcePlay(s->source);
    }
    unlock_output();

    live_sources.insert(s);
    audio_list_push(&audio_playlist, s);
    return s;
}

void audio_update_source(AudioSource *s, float master_gain)
{
    trace_scope scope("audio_update_source");
    if (!s)
        return;
    // Looping never reaches the device (it is set off when the source
    // starts): a looping sound that ends is started again by the
    // reconciliation.
    lock_output();
    apply_seek(s);
    apply_settings(s, master_gain, 0);
    ALint state = AL_INITIAL;
    alGetSourcei(s->source, AL_SOURCE_STATE, &state);
    ALint processed = 0;
    if (s->paused) {
        if (state == AL_PLAYING)
            alSourcePause(s->source);
        else if (state == AL_STOPPED) {
            trace("Marking source as finished.");
            s->finished = 1;
        }
    } else if (s->input_type == AUDIO_INPUT_DYNAMIC && !s->draining) {
        alGetSourcei(s->source, AL_BUFFERS_PROCESSED, &processed);
    }
    if (processed > 0)
        unlock_output();
    for (ALint i = 0; i < processed && i < 2; i++) {
        ALuint buffer = 0;
        lock_output();
        alSourceUnqueueBuffers(s->source, 1, &buffer);
        unlock_output();
        if (!fill_procedural_buffer(s, buffer)) {
            trace("Procedural buffer says stop. Marking source as draining so we don't queue more.");
            s->draining = 1;
            break;
        }
        if (state == AL_STOPPED) {
            trace("Streaming source appears to have suffered buffer queue starvation.");
            state = AL_PAUSED;
        }
    }
    if (processed > 0)
        lock_output();
    if (!s->paused) {
        if (state == AL_INITIAL || state == AL_PAUSED) {
            alSourcePlay(s->source);
        } else if (state == AL_STOPPED) {
            trace("Marking source as finished.");
            s->finished = 1;
        }
    }
    // A source that has not started yet reports 0 but starts where it was
    // sought to: the requested position stands.
    ALint now = AL_INITIAL;
    alGetSourcei(s->source, AL_SOURCE_STATE, &now);
    float offset = s->requested_playtime;
    if (now != AL_INITIAL)
        alGetSourcef(s->source, AL_SEC_OFFSET, &offset);
    unlock_output();
    s->current_playtime = s->requested_playtime = finite_or(offset, 0.0f);
}

void audio_stop_source(AudioSource *s)
{
    trace_scope scope("audio_stop_source");
    if (!s)
        return;
    audio_playlist_unlink(s);
    live_sources.erase(s);
    lock_output();
    alSourceStop(s->source);
    alSourcei(s->source, AL_BUFFER, 0);
    unlock_output();
    alDeleteSources(1, &s->source);
    if (s->input_type == AUDIO_INPUT_DYNAMIC)
        alDeleteBuffers(2, s->stream_buffers);
    else if (s->input_type == AUDIO_INPUT_STATIC)
        alDeleteBuffers(1, &s->static_buffer);
    else if (s->buffer && s->buffer->users)
        s->buffer->users--;
    SDL_free(s);
}
