// Audio decoding, sources on the dummy driver, and the reconciliation pass
// run on a small Ruby runtime stand-in. Sound fixtures are made by sox and
// lame (installed by the set-up) into the test's temporary folder.
#include "audio/audio.h"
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
    std::string full = "cd '" + temp_root + "' && " + command + " 2>&1";
    int rc = system(full.c_str());
    ASSERT_EQ(rc, 0) << "fixture command failed (are sox and lame installed?): " << command;
}

void write_bytes(const std::string &name, const std::vector<unsigned char> &bytes)
{
    std::ofstream f(temp_root + "/" + name, std::ios::binary);
    f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

class AudioDecodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        make_fixture("sox -n -r 44100 -c 1 -b 16 tone.wav synth 1 sine 440");
        make_fixture("sox -n -r 22050 -c 2 -b 8 -e unsigned-integer stereo8.wav synth 0.5 sine 440");
        make_fixture("sox -n -r 44100 -c 2 -b 32 -e floating-point float.wav synth 0.25 sine 440");
        make_fixture("sox -n -r 44100 -c 1 -b 24 deep.wav synth 0.5 sine 440");
        make_fixture("sox -n -r 44100 -c 2 tone.ogg synth 1 sine 660");
        make_fixture("lame --quiet tone.wav tone.mp3");
        make_fixture("cp tone.wav wav_named.ogg");
        std::mt19937 rng(12345);
        std::vector<unsigned char> noise(20000);
        for (auto &b : noise)
            b = (unsigned char)rng();
        write_bytes("noise.bin", noise);
    }
};

TEST_F(AudioDecodeTest, EachDecoderGivesItsFormatWhateverTheName)
{
    struct row {
        const char *path;
        const char *kind;
        Uint32 bits, channels, frequency, frames;
    };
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
        ASSERT_TRUE(audio_decode_file(r.path, 1, &pcm)) << r.path << ": " << SDL_GetError();
        EXPECT_STREQ(pcm.kind, r.kind) << r.path;
        EXPECT_EQ(pcm.bits, r.bits) << r.path;
        EXPECT_EQ(pcm.channels, r.channels) << r.path;
        EXPECT_EQ(pcm.frequency, r.frequency) << r.path;
        EXPECT_EQ(pcm.size, r.frames * r.channels * r.bits / 8) << r.path;
        audio_pcm_free(&pcm);
    }
}

TEST_F(AudioDecodeTest, UnsupportedAndCorruptFilesAreRejected)
{
    for (const char *path : {"deep.wav", "noise.bin", "missing.wav"}) {
        audio_pcm pcm;
        EXPECT_FALSE(audio_decode_file(path, 1, &pcm)) << path;
        EXPECT_EQ(pcm.data, nullptr);
    }
    // Without float output neither float WAV nor MP3 is accepted.
    audio_pcm pcm;
    EXPECT_FALSE(audio_decode_file("float.wav", 0, &pcm));
    EXPECT_FALSE(audio_decode_file("tone.mp3", 0, &pcm));
}

TEST_F(AudioDecodeTest, TruncatedFilesNeverReadPastTheirBytes)
{
    for (const char *name : {"tone.ogg", "tone.mp3"}) {
        std::ifstream f(temp_root + "/" + name, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (size_t cut : {size_t(0), size_t(10), bytes.size() / 3, bytes.size() - 1}) {
            std::vector<unsigned char> part(bytes.begin(), bytes.begin() + (long)cut);
            audio_pcm pcm;
            int ok = SDL_strcmp(name, "tone.ogg") == 0 ? audio_decode_ogg(part.data(), part.size(), &pcm)
                                                        : audio_decode_mp3(part.data(), part.size(), &pcm);
            if (ok) {
                EXPECT_GT(pcm.size, 0u);
                EXPECT_EQ(pcm.size % (pcm.channels * pcm.bits / 8), 0u);
                audio_pcm_free(&pcm);
            }
        }
    }
}

} // namespace
