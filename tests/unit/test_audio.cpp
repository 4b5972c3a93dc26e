// Audio decoding, sources on the dummy driver, and the reconciliation pass
// run on a small Ruby runtime stand-in. Sound fixtures are made by sox and
// lame (installed by the set-up) into the test's temporary folder.
#include "audio/audio.h"
#include "bindings/audio_sync.h"
#include "audio/decode.h"

#include "bindings/ffi.h"
#include "config/cvar.h"
#include "log/log.h"

#include "log_capture.h"
#include "mruby_run.h"
#include "temp_vfs.h"

#include <AL/al.h>
#include <mruby/variable.h>

#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs a shell command that makes a fixture; the test fails with the
// command when the tool is missing or fails.
void make_fixture(const std::string &command)
{
    // Running inside temp_root lets the tests name fixtures by bare file name, and 2>&1 sends any
    // tool error into the test output. A non-zero status fails the suite set-up and shows the
    // command.
    std::string full = "cd '" + temp_root + "' && " + command + " 2>&1";
    int rc = system(full.c_str());
    ASSERT_EQ(rc, 0) << "fixture command failed (are sox and lame installed?): " << command;
}

void write_bytes(const std::string &name, const std::vector<unsigned char> &bytes)
{
    // Binary mode keeps every byte exactly as given, with no newline translation.
    std::ofstream f(temp_root + "/" + name, std::ios::binary);
    f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

class AudioDecodeTest : public ::testing::Test {
protected:
    // The commands run in order because later ones depend on earlier ones: lame reads tone.wav and
    // the cp copies it, so both need the first sox call to have worked. Durations set the frame
    // counts expected below; for example, 0.5 s at 22050 Hz is 11025 frames.
    static void SetUpTestSuite()
    {
        make_fixture("sox -n -r 44100 -c 1 -b 16 tone.wav synth 1 sine 440");
        make_fixture("sox -n -r 22050 -c 2 -b 8 -e unsigned-integer stereo8.wav synth 0.5 sine 440");
        make_fixture("sox -n -r 44100 -c 2 -b 32 -e floating-point float.wav synth 0.25 sine 440");
        make_fixture("sox -n -r 44100 -c 1 -b 24 deep.wav synth 0.5 sine 440");
        make_fixture("sox -n -r 44100 -c 2 tone.ogg synth 1 sine 660");
        make_fixture("lame --quiet tone.wav tone.mp3");
        make_fixture("cp tone.wav wav_named.ogg");
        // A fixed seed makes noise.bin the same 20000 bytes on every run. Each byte is the low
        // eight bits of one generator output.
        std::mt19937 rng(12345);
        std::vector<unsigned char> noise(20000);
        for (auto &b : noise)
            b = (unsigned char)rng();
        write_bytes("noise.bin", noise);
    }
};

TEST_F(AudioDecodeTest, EachDecoderGivesItsFormatWhateverTheName)
{
    // frames counts per channel, so the expected byte size is frames × channels × bits / 8.
    struct row {
        const char *path;
        const char *kind;
        Uint32 bits, channels, frequency, frames;
    };
    // The MP3 row expects 32 bits although its source is 16-bit mono, because MP3 decodes to
    // float. wav_named.ogg holds WAV bytes under an .ogg name, so a kind of "wav" shows the format
    // comes from the content, not the extension.
    const row rows[] = {
        {"tone.wav", "wav", 16, 1, 44100, 44100},
        {"stereo8.wav", "wav", 8, 2, 22050, 11025},
        {"float.wav", "wav", 32, 2, 44100, 11025},
        {"tone.ogg", "ogg", 16, 2, 44100, 44100},
        // Gapless decoding trims the encoder's delay and padding.
        {"tone.mp3", "mp3", 32, 1, 44100, 44100},
        {"wav_named.ogg", "wav", 16, 1, 44100, 44100},
    };
    for (const row &r : rows) {
        audio_pcm pcm;
        // The 1 permits float output, which float.wav and tone.mp3 need. SDL_GetError supplies the
        // reason when decoding fails.
        ASSERT_TRUE(audio_decode_file(r.path, 1, &pcm)) << r.path << ": " << SDL_GetError();
        EXPECT_STREQ(pcm.kind, r.kind) << r.path;
        EXPECT_EQ(pcm.bits, r.bits) << r.path;
        EXPECT_EQ(pcm.channels, r.channels) << r.path;
        EXPECT_EQ(pcm.frequency, r.frequency) << r.path;
        // Worked example: float.wav gives 11025 frames × 2 channels × 32 / 8 = 88200 bytes, and
        // stereo8.wav gives 11025 × 2 × 8 / 8 = 22050.
        EXPECT_EQ(pcm.size, r.frames * r.channels * r.bits / 8) << r.path;
        audio_pcm_free(&pcm);
    }
}

TEST_F(AudioDecodeTest, UnsupportedAndCorruptFilesAreRejected)
{
    // deep.wav is 24-bit, noise.bin is random bytes and missing.wav is never made. pcm is left
    // uninitialised, so the null check requires the decoder itself to clear data when it fails.
    for (const char *path : {"deep.wav", "noise.bin", "missing.wav"}) {
        audio_pcm pcm;
        EXPECT_FALSE(audio_decode_file(path, 1, &pcm)) << path;
        EXPECT_EQ(pcm.data, nullptr);
    }
    // Without float output neither float WAV nor MP3 is accepted.
    audio_pcm pcm;
    // Passing 0 forbids float output, so the two sources that only decode to 32-bit float must
    // fail.
    EXPECT_FALSE(audio_decode_file("float.wav", 0, &pcm));
    EXPECT_FALSE(audio_decode_file("tone.mp3", 0, &pcm));
}

TEST_F(AudioDecodeTest, TruncatedFilesNeverReadPastTheirBytes)
{
    for (const char *name : {"tone.ogg", "tone.mp3"}) {
        // The whole encoded file is read into memory so that prefixes of it can go straight to the
        // in-memory decoders.
        std::ifstream f(temp_root + "/" + name, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The cuts are empty input, a 10-byte stub, a third of the file, and all but the final
        // byte.
        for (size_t cut : {size_t(0), size_t(10), bytes.size() / 3, bytes.size() - 1}) {
            std::vector<unsigned char> part(bytes.begin(), bytes.begin() + (long)cut);
            audio_pcm pcm;
            // The name picks the decoder here because a prefix has no file name of its own.
            int ok = SDL_strcmp(name, "tone.ogg") == 0 ? audio_decode_ogg(part.data(), part.size(), &pcm)
                                                        : audio_decode_mp3(part.data(), part.size(), &pcm);
            // A decoder may accept a prefix and return what it got. The test only asks that such a
            // result be non-empty and a whole number of frames, for example a multiple of 4 bytes
            // for 16-bit stereo.
            if (ok) {
                EXPECT_GT(pcm.size, 0u);
                EXPECT_EQ(pcm.size % (pcm.channels * pcm.bits / 8), 0u);
                audio_pcm_free(&pcm);
            }
        }
    }
}


// Sources on the dummy driver (ctest sets SDL_AUDIODRIVER=dummy).
class AudioSourceTest : public ::testing::Test {
protected:
    // src_hi.wav uses 48000 Hz to trigger the sample-rate warning, and src_deep.wav is 24-bit so
    // it is rejected. The log is set up without stdout or a file before audio_init, so drain_log
    // can see what the audio code writes.
    static void SetUpTestSuite()
    {
        // Long enough to be playing still on a busy machine.
        make_fixture("sox -n -r 44100 -c 1 -b 16 src_tone.wav synth 10 sine 440");
        make_fixture("sox -n -r 48000 -c 1 -b 16 src_hi.wav synth 0.2 sine 440");
        make_fixture("sox -n -r 44100 -c 1 -b 24 src_deep.wav synth 0.2 sine 440");
        cvar_set("log.stdout", "false");
        cvar_set("log.filename", "");
        ASSERT_TRUE(log_init());
        ASSERT_TRUE(audio_init()) << SDL_GetError();
    }
    // The audio system stays up across every test in the suite and is shut down once.
    static void TearDownTestSuite() { audio_quit(); }
    // Clearing the captured log here means each test reads only the messages it caused.
    void SetUp() override { drain_log(); }
    void TearDown() override
    {
        // The loop ends only because audio_stop_source takes the source off audio_playlist. It
        // leaves no sound running into the next test.
        while (audio_playlist)
            audio_stop_source(audio_playlist);
    }

    // SDL_zero leaves position, looping, paused and requested_playtime at zero. data points into
    // the caller's vector, so the vector must stay alive while the description is in use.
    // sample_count counts floats, not frames.
    static AudioSource static_description(const std::vector<float> &samples, Uint32 channels, Uint32 frequency)
    {
        AudioSource d;
        SDL_zero(d);
        d.input_type = AUDIO_INPUT_STATIC;
        d.data = samples.data();
        d.sample_count = (Uint32)samples.size();
        d.channels = channels;
        d.frequency = frequency;
        d.gain = d.pitch = 1.0f;
        return d;
    }
};

TEST_F(AudioSourceTest, SeeksClampBelowTheEndAndStopAtIt)
{
    // 3 × 44100 mono samples at 44100 Hz give a length of exactly 3.0 seconds.
    std::vector<float> three_seconds(3 * 44100, 0.25f);
    // Negative seeks and NaN clamp to 0. A seek of 2.99999 lands on the last frame, (132300 − 1) /
    // 44100 ≈ 2.999977 s. A seek of 3.0 or more ends a non-looping sound, while a looping one goes
    // back to 0 rather than wrapping, so 100 does not become 1. The expected value is not checked
    // for finished rows.
    struct row {
        Uint32 looping;
        float requested;
        bool finished;
        float expected;
    } rows[] = {
        {0, -1.0f, false, 0.0f},
        {0, 1.5f, false, 1.5f},
        {0, 2.99999f, false, (3 * 44100 - 1) / 44100.0f},
        {0, 3.0f, true, 0.0f},
        {0, 100.0f, true, 0.0f},
        {1, 100.0f, false, 0.0f},
        {1, 3.0f, false, 0.0f},
        {0, NAN, false, 0.0f},
    };
    for (const row &r : rows) {
        AudioSource d = static_description(three_seconds, 1, 44100);
        d.looping = r.looping;
        AudioSource *s = audio_play_source(&d, 1.0f);
        ASSERT_NE(s, nullptr) << SDL_GetError();
        EXPECT_FLOAT_EQ(s->length, 3.0f);
        // Paused and seeked away from the start first, so every row is a change.
        s->paused = 1;
        s->requested_playtime = 0.5f;
        audio_update_source(s, 1.0f);
        ASSERT_NEAR(s->current_playtime, 0.5f, 0.05f);
        s->requested_playtime = r.requested;
        audio_update_source(s, 1.0f);
        EXPECT_EQ((bool)s->finished, r.finished) << r.requested;
        if (!r.finished) {
            EXPECT_NEAR(s->current_playtime, r.expected, 1e-4) << r.requested << " looping " << r.looping;
        }
        // The update writes the applied position back into requested_playtime, in finished rows
        // too, so the request never stays pending.
        EXPECT_EQ(s->requested_playtime, s->current_playtime);
        audio_stop_source(s);
    }
}

TEST_F(AudioSourceTest, ASoundStartedPausedStartsWhereItWasSoughtTo)
{
    std::vector<float> two_seconds(2 * 44100, 0.25f);
    AudioSource d = static_description(two_seconds, 1, 44100);
    d.paused = 1;
    d.requested_playtime = 1.25f;
    AudioSource *s = audio_play_source(&d, 1.0f);
    ASSERT_NE(s, nullptr);
    // The first update carries out the queued seek while the sound is still paused, landing
    // exactly on 1.25 s.
    audio_update_source(s, 1.0f);
    EXPECT_FLOAT_EQ(s->current_playtime, 1.25f);
    s->paused = 0;
    // Once unpaused, the sound plays on from 1.25 s. The 1.5 bound allows up to a quarter second
    // of play between the two updates.
    audio_update_source(s, 1.0f);
    EXPECT_GE(s->current_playtime, 1.25f);
    EXPECT_LT(s->current_playtime, 1.5f);
}

TEST_F(AudioSourceTest, SettingsReachTheSource)
{
    std::vector<float> samples(4410, 0.1f);
    AudioSource d = static_description(samples, 1, 44100);
    // The 2D x and y map to OpenAL x and z, leaving OpenAL y at 0. y starts at -1 so that reading
    // 0 proves it was written.
    d.x = 100;
    d.y = 50;
    d.gain = 0.5f;
    d.pitch = 1.5f;
    // The second argument scales the source gain: 0.5 × 0.5 gives the 0.25 checked below.
    AudioSource *s = audio_play_source(&d, 0.5f);
    ASSERT_NE(s, nullptr);
    float x = 0, y = -1, z = 0, gain = 0, pitch = 0;
    alGetSource3f(s->source, AL_POSITION, &x, &y, &z);
    alGetSourcef(s->source, AL_GAIN, &gain);
    alGetSourcef(s->source, AL_PITCH, &pitch);
    EXPECT_EQ(x, 100.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 50.0f);
    EXPECT_FLOAT_EQ(gain, 0.25f);
    EXPECT_FLOAT_EQ(pitch, 1.5f);
    // Values OpenAL would refuse become the nearest it accepts.
    s->gain = -2.0f;
    s->pitch = 0.0f;
    s->x = NAN;
    // Here a negative gain becomes 0, a zero pitch becomes some positive value, and a NaN x
    // becomes 0.
    audio_update_source(s, 1.0f);
    alGetSource3f(s->source, AL_POSITION, &x, &y, &z);
    alGetSourcef(s->source, AL_GAIN, &gain);
    alGetSourcef(s->source, AL_PITCH, &pitch);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(gain, 0.0f);
    EXPECT_GT(pitch, 0.0f);
}

TEST_F(AudioSourceTest, StaticSamplesNeedWholeFramesAndSaneParameters)
{
    std::vector<float> five(5, 0.1f), one(1, 0.1f);
    // Five floats in stereo hold two whole frames plus one spare float, which is dropped.
    // sample_count becomes 4, length becomes 2 / 44100 s, and the buffer holds 4 × 4 = 16 bytes.
    AudioSource d = static_description(five, 2, 44100);
    AudioSource *s = audio_play_source(&d, 1.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sample_count, 4u);
    EXPECT_FLOAT_EQ(s->length, 2.0f / 44100.0f);
    ALint size = 0;
    alGetBufferi(s->static_buffer, AL_SIZE, &size);
    EXPECT_EQ(size, 16);

    // Each rejected row breaks one rule: 3 channels, 0 channels, a 0 Hz rate, or a single float
    // that cannot fill one stereo frame. Five floats would still hold a frame at 3 channels, so it
    // is the channel count itself that is refused.
    struct row {
        const std::vector<float> *samples;
        Uint32 channels, frequency;
    } bogus[] = {{&five, 3, 44100}, {&five, 0, 44100}, {&five, 1, 0}, {&one, 2, 44100}};
    for (const row &r : bogus) {
        AudioSource b = static_description(*r.samples, r.channels, r.frequency);
        EXPECT_EQ(audio_play_source(&b, 1.0f), nullptr) << r.channels << " " << r.frequency;
    }
    AudioSource none = static_description(five, 1, 44100);
    // A static source with no sample pointer is refused as well.
    none.data = nullptr;
    EXPECT_EQ(audio_play_source(&none, 1.0f), nullptr);
}

// producer_calls counts every call, including the final one that answers null.
static int producer_calls;
static int producer_chunks;
// Answers producer_chunks chunks of 3 floats (an odd count for stereo),
// then null.
static float *counting_producer(void *, Uint32 *count)
{
    producer_calls++;
    if (producer_calls > producer_chunks)
        return nullptr;
    // Each chunk is a fresh SDL_malloc block, and the producer keeps no reference to it.
    float *chunk = (float *)SDL_malloc(3 * sizeof(float));
    chunk[0] = chunk[1] = chunk[2] = 0.1f;
    *count = 3;
    return chunk;
}

TEST_F(AudioSourceTest, DynamicSourcesStreamUntilTheProducerEnds)
{
    AudioSource d;
    SDL_zero(d);
    d.input_type = AUDIO_INPUT_DYNAMIC;
    d.data = (const void *)counting_producer;
    d.channels = 2;
    d.frequency = 44100;
    d.gain = d.pitch = 1.0f;

    // With no chunks, the first call already answers null, so the source comes back finished and
    // paused after exactly one producer call.
    producer_calls = 0;
    producer_chunks = 0;
    AudioSource *s = audio_play_source(&d, 1.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->finished);
    EXPECT_TRUE(s->paused);
    EXPECT_EQ(producer_calls, 1);
    audio_stop_source(s);

    producer_calls = 0;
    producer_chunks = 1;
    // One chunk is queued; three stereo floats round down to one frame of 2 × 4 = 8 bytes.
    // draining is already set, and a stream reports a length of 0.
    s = audio_play_source(&d, 1.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->finished);
    EXPECT_TRUE(s->draining);
    EXPECT_EQ(s->length, 0.0f);
    ALint size = 0;
    alGetBufferi(s->stream_buffers[0], AL_SIZE, &size);
    EXPECT_EQ(size, 8) << "three floats in stereo are one whole frame";
    // One frame plays at once; the source then reports finished.
    for (int i = 0; i < 1000 && !s->finished; i++) {
        SDL_Delay(5);
        audio_update_source(s, 1.0f);
    }
    EXPECT_TRUE(s->finished);
    // Two calls were made: the one chunk, and the null that ended the stream.
    EXPECT_EQ(producer_calls, 2);
    // Seeking a stream only rewinds the request to 0.
    s->requested_playtime = 5.0f;
    audio_update_source(s, 1.0f);
    EXPECT_EQ(s->current_playtime, 0.0f);
}

// A producer that checks whether another thread can take the audio device
// lock while it runs: script producers must never run with the mixer held.
// The helper thread is detached, so a held lock fails the test instead of
// deadlocking it; the stream ends at the first held lock.
static int lock_free_calls, lock_held_calls;
// There is one flag per producer call, which is why the producer stops at call 16.
static SDL_atomic_t lock_taken[16];
static int take_lock(void *flag)
{
    // If whoever runs the producer holds the device lock, this blocks until the lock is released,
    // and the flag is set too late for the producer's wait.
    SDL_LockAudioDevice(audio_output_device());
    SDL_UnlockAudioDevice(audio_output_device());
    SDL_AtomicSet((SDL_atomic_t *)flag, 1);
    return 0;
}
static float *lock_checking_producer(void *, Uint32 *count)
{
    // The call number is the count of earlier calls. After any held lock, or after 16 calls, the
    // producer answers null so the stream ends.
    int call = lock_free_calls + lock_held_calls;
    if (lock_held_calls || call >= 16)
        return nullptr;
    SDL_AtomicSet(&lock_taken[call], 0);
    SDL_DetachThread(SDL_CreateThread(take_lock, "locker", &lock_taken[call]));
    // This waits up to 2000 × 5 ms = 10 s for the helper thread to take the lock and release it.
    for (int i = 0; i < 2000 && !SDL_AtomicGet(&lock_taken[call]); i++)
        SDL_Delay(5);
    if (SDL_AtomicGet(&lock_taken[call]))
        lock_free_calls++;
    else
        lock_held_calls++;
    // 4096 zeroed mono floats last about 93 ms at 44100 Hz, so refills are needed again soon.
    float *chunk = (float *)SDL_calloc(4096, sizeof(float));
    *count = 4096;
    return chunk;
}

TEST_F(AudioSourceTest, ProducersRunWithoutTheDeviceLock)
{
    // A device id of 0 would mean there is nothing to lock, and the check would prove nothing.
    ASSERT_NE(audio_output_device(), 0u);
    AudioSource d;
    SDL_zero(d);
    d.input_type = AUDIO_INPUT_DYNAMIC;
    d.data = (const void *)lock_checking_producer;
    d.channels = 1;
    d.frequency = 44100;
    d.gain = d.pitch = 1.0f;
    lock_free_calls = lock_held_calls = 0;
    AudioSource *s = audio_play_source(&d, 1.0f);
    ASSERT_NE(s, nullptr);
    // Refills happen from updates once the first chunks have played.
    for (int i = 0; i < 500 && lock_free_calls < 4 && !lock_held_calls; i++) {
        SDL_Delay(20);
        audio_update_source(s, 1.0f);
    }
    EXPECT_GE(lock_free_calls, 4);
    EXPECT_EQ(lock_held_calls, 0);
}

TEST_F(AudioSourceTest, FilesDecodeOncePerPathAndStayCached)
{
    // The decode counter is read first because earlier tests in the suite may already have decoded
    // files.
    Uint32 before = audio_decode_count();
    AudioSource d;
    SDL_zero(d);
    d.input_type = AUDIO_INPUT_FILE;
    d.data = "src_tone.wav";
    d.gain = d.pitch = 1.0f;
    AudioSource *one = audio_play_source(&d, 1.0f);
    AudioSource *two = audio_play_source(&d, 1.0f);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    // Two plays of the same path decode once. The cache entry counts both users, and the source's
    // data points at the entry's own path string.
    EXPECT_EQ(audio_decode_count(), before + 1);
    const AudioBuffer *entry = audio_cached_buffer("src_tone.wav");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->users, 2u);
    EXPECT_EQ(one->data, (const void *)entry->path);
    EXPECT_FLOAT_EQ(one->length, 10.0f);
    // Stopping one user only lowers the count; the shared buffer keeps playing for the other
    // source.
    audio_stop_source(one);
    EXPECT_EQ(entry->users, 1u);
    EXPECT_TRUE(audio_source_is_live(two));
    EXPECT_FALSE(audio_source_is_live(one));
    audio_update_source(two, 1.0f);
    EXPECT_FALSE(two->finished);
    ALint state = 0;
    alGetSourcei(two->source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);

    // A rejected file is not cached: every request tries again.
    d.data = "src_deep.wav";
    EXPECT_EQ(audio_play_source(&d, 1.0f), nullptr);
    EXPECT_STREQ(SDL_GetError(), "Unsupported or corrupted audio file.");
    EXPECT_EQ(audio_cached_buffer("src_deep.wav"), nullptr);
}

TEST_F(AudioSourceTest, HighSampleRatesWarnOnceAndStillPlay)
{
    AudioSource d;
    SDL_zero(d);
    d.input_type = AUDIO_INPUT_FILE;
    d.data = "src_hi.wav";
    d.gain = d.pitch = 1.0f;
    ASSERT_NE(audio_play_source(&d, 1.0f), nullptr);
    ASSERT_NE(audio_play_source(&d, 1.0f), nullptr);
    int warnings = 0;
    for (const logged &e : drain_log())
        if (e.message.rfind("* ERROR: Invalid sample rate for =src_hi.wav=.\n", 0) == 0) {
            warnings++;
            EXPECT_NE(e.message.find("has a sample rate of 48000Hz"), std::string::npos);
            EXPECT_NE(e.message.find("ffmpeg -i src_hi.wav -ar 44100 output.wav"), std::string::npos);
        }
    EXPECT_EQ(warnings, 1);
}

TEST_F(AudioSourceTest, ScriptHandlesAreCheckedBeforeUse)
{
    mrb_state *mrb = mrb_open();
    // The bindings get temp_root as both the game folder and the base folder.
    ASSERT_TRUE(ffi_init(temp_root.c_str(), temp_root.c_str(), mrb, nullptr)) << SDL_GetError();
    // FakeRuntime only supplies the audio hash that audio_sync_pass reads, kept in $audio.
    mruby_run(mrb, "class FakeRuntime; def audio; $audio ||= {}; end; end; $orb = FakeRuntime.new");
    mrb_value runtime = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$orb"));
    // Paused, so no sound ends on its own however slowly the test runs.
    mruby_run(mrb, "$orb.audio[:a] = { input: [1, 44100, [0.1] * 4410], paused: true }");
    audio_sync_pass(mrb, runtime);
    EXPECT_EQ(mruby_run(mrb, "$orb.audio[:a][:cptr].class"), "FFI::CPtr");
    // A handle holding a pointer that is no source, a shared handle and a
    // fresh one each start a sound of their own.
    int garbage = 0;
    // $garbage wraps a pointer to a plain int, not to any source.
    mrb_gv_set(mrb, mrb_intern_lit(mrb, "$garbage"), ffi_cptr_new(mrb, &garbage));
    // b carries the garbage handle, c is a dup of a and so shares a's CPtr object, and d has a
    // CPtr that holds no pointer.
    mruby_run(mrb, "$orb.audio[:b] = { input: [1, 44100, [0.1] * 4410], paused: true, cptr: $garbage }");
    mruby_run(mrb, "$orb.audio[:c] = $orb.audio[:a].dup");
    mruby_run(mrb, "$orb.audio[:d] = $orb.audio[:a].merge(cptr: FFI::CPtr.new)");
    audio_sync_pass(mrb, runtime);
    // None of them ends up with a's handle, and b's handle is replaced rather than used. garbage
    // stays 0 because nothing was written through it. Four sources now play.
    EXPECT_EQ(mruby_run(mrb, "[:b, :c, :d].map { |k| $orb.audio[k][:cptr].equal?($orb.audio[:a][:cptr]) }"),
              "[false, false, false]");
    EXPECT_EQ(mruby_run(mrb, "$orb.audio[:b][:cptr].equal?($garbage)"), "false");
    EXPECT_EQ(garbage, 0);
    int sources = 0;
    for (AudioSource *s = audio_playlist; s; s = s->older)
        sources++;
    EXPECT_EQ(sources, 4);
    // Deleting keys stops their sources at the next pass.
    mruby_run(mrb, "$orb.audio.delete(:a); $orb.audio[:c] = 5");
    audio_sync_pass(mrb, runtime);
    EXPECT_EQ(mruby_run(mrb, "$orb.audio.keys"), "[:b, :d]");
    sources = 0;
    for (AudioSource *s = audio_playlist; s; s = s->older)
        sources++;
    EXPECT_EQ(sources, 2);
    // Emptying the hash stops every remaining source at the next pass.
    mruby_run(mrb, "$orb.audio.clear");
    audio_sync_pass(mrb, runtime);
    EXPECT_EQ(audio_playlist, nullptr);
    mrb_close(mrb);
}

} // namespace
