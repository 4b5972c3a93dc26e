// Audio benchmark: decoding speed of long Ogg and MP3 files, the CPU cost of
// mixing many sources, and the cost of one reconciliation pass of args.audio
// with 32 live entries. bench/audio.py makes the sound files and runs it:
//
//   bench_audio <dir with long.ogg and long.mp3>
//
// Mixing runs on SDL's disk driver without pacing (SDL_DISKAUDIODELAY=0),
// so the audio thread mixes as fast as it can; the figure is frames mixed
// per second of process CPU time, and the share of one core that real-time
// playback would take.
#include "audio/audio.h"
#include "bindings/audio_sync.h"
#include "audio/decode.h"

#include "bindings/ffi.h"
#include "config/cvar.h"
#include "log/log.h"

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/variable.h>
#include <physfs.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

static double now_seconds(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static double thread_cpu_seconds(void)
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static double cpu_seconds(void)
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

static std::vector<unsigned char> read_all(const std::string &path)
{
    std::vector<unsigned char> bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
}

static void bench_decode(const std::string &dir)
{
    for (const char *name : {"long.ogg", "long.mp3"}) {
        std::vector<unsigned char> bytes = read_all(dir + "/" + name);
        if (bytes.empty()) {
            printf("decode %-9s missing\n", name);
            continue;
        }
        audio_pcm pcm;
        double t0 = now_seconds();
        int ok = SDL_strstr(name, ".ogg") ? audio_decode_ogg(bytes.data(), bytes.size(), &pcm)
                                          : audio_decode_mp3(bytes.data(), bytes.size(), &pcm);
        double took = now_seconds() - t0;
        if (!ok) {
            printf("decode %-9s failed: %s\n", name, SDL_GetError());
            continue;
        }
        double audio_seconds = (double)pcm.size / (pcm.channels * pcm.bits / 8) / pcm.frequency;
        printf("decode %-9s %.1f s of audio in %.3f s: %.0fx real time\n", name, audio_seconds, took,
               audio_seconds / took);
        audio_pcm_free(&pcm);
    }
}

static long file_size(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? (long)st.st_size : 0;
}

// Frames mixed per CPU second with n sources playing (0 for the driver's
// own cost).
static double mix_rate(int n, const char *capture, double *share)
{
    AudioSource d;
    SDL_zero(d);
    d.input_type = AUDIO_INPUT_FILE;
    d.data = "long.ogg";
    d.gain = 1.0f / 32;
    for (int i = 0; i < n; i++) {
        d.pitch = 0.8f + 0.4f * i / 32;
        d.x = (float)(i % 8) - 4;
        d.y = (float)(i / 8);
        if (!audio_play_source(&d, 1.0f))
            printf("source %d failed: %s\n", i, SDL_GetError());
    }
    SDL_Delay(200);
    long b0 = file_size(capture);
    double c0 = cpu_seconds(), w0 = now_seconds();
    SDL_Delay(2000);
    long b1 = file_size(capture);
    double cpu = cpu_seconds() - c0, wall = now_seconds() - w0;
    while (audio_playlist)
        audio_stop_source(audio_playlist);
    double frames = (double)(b1 - b0) / 8.0;
    double rate = frames / cpu;
    *share = 100.0 * audio_device_frequency() / rate;
    printf("mix %2d sources: %.0f frames in %.2f s wall, %.2f s CPU: %.0f frames per CPU second\n", n, frames,
           wall, cpu, rate);
    return rate;
}

static void bench_mix(const std::string &dir)
{
    std::string capture = dir + "/capture.raw";
    SDL_setenv("SDL_AUDIODRIVER", "disk", 1);
    SDL_setenv("SDL_DISKAUDIODELAY", "0", 1);
    SDL_setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    if (!audio_init()) {
        printf("mix: audio_init failed\n");
        return;
    }
    double share0 = 0, share32 = 0;
    double idle = mix_rate(0, capture.c_str(), &share0);
    double busy = mix_rate(32, capture.c_str(), &share32);
    // Cost of mixing alone: CPU per frame with 32 sources less CPU per frame
    // of the driver writing silence.
    double mix_only = 100.0 * audio_device_frequency() * (1.0 / busy - 1.0 / idle);
    printf("mix share of one core at real time (%d Hz): 32 sources %.2f%% (driver alone %.2f%%, mixing %.2f%%; "
           "goal under 5%%)\n",
           audio_device_frequency(), share32, share0, mix_only);
    audio_quit();
    unlink(capture.c_str());
}

static void bench_sync(void)
{
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!audio_init()) {
        printf("sync: audio_init failed\n");
        return;
    }
    mrb_state *mrb = mrb_open();
    if (!ffi_init(".", ".", mrb, nullptr)) {
        printf("sync: ffi_init failed: %s\n", SDL_GetError());
        return;
    }
    const char *setup =
        "class BenchRuntime; def audio; $audio ||= {}; end; end; $orb = BenchRuntime.new\n"
        "32.times { |i| $orb.audio[:\"s#{i}\"] = { input: 'long.ogg', gain: 0.01, x: i, y: 0, pitch: 1.0 } }\n";
    mrb_load_string(mrb, setup);
    if (mrb->exc) {
        printf("sync: setup raised\n");
        return;
    }
    mrb_value runtime = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$orb"));
    audio_sync_pass(mrb, runtime);   // starts the 32 sources
    int live = 0;
    for (AudioSource *s = audio_playlist; s; s = s->older)
        live++;
    const int passes = 2000;
    mrb_full_gc(mrb);
    mrb->gc.disabled = TRUE;
    size_t objects = mrb->gc.live;
    double t0 = now_seconds(), c0 = thread_cpu_seconds();
    for (int i = 0; i < passes; i++)
        audio_sync_pass(mrb, runtime);
    double took = now_seconds() - t0, cpu = thread_cpu_seconds() - c0;
    size_t allocated = mrb->gc.live - objects;
    mrb->gc.disabled = FALSE;
    // CPU time of this thread is the figure; wall time includes whatever
    // else the machine runs.
    printf("sync %d live entries: %.1f us CPU per pass (goal under 50 us; %.1f us wall), %.2f Ruby objects "
           "allocated per pass\n",
           live, cpu / passes * 1e6, took / passes * 1e6, (double)allocated / passes);
    mrb_load_string(mrb, "$orb.audio.clear");
    audio_sync_pass(mrb, runtime);
    mrb_close(mrb);
    audio_quit();
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s <dir with long.ogg and long.mp3>\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    SDL_Init(0);
    cvar_set("log.stdout", "false");
    cvar_set("log.filename", "");
    log_init();
    PHYSFS_init(argv[0]);
    PHYSFS_mount(dir.c_str(), nullptr, 1);
    bench_decode(dir);
    bench_mix(dir);
    bench_sync();
    PHYSFS_deinit();
    SDL_Quit();
    return 0;
}
