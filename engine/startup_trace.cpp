// Start-up timing on stderr for benchmarks (see startup_trace.h). Depends on
// the render context's record of the last drawn global tick only.
#include "engine/startup_trace.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "render/render_context.h"

static int tracing;
static int step_seen;
static int frames_left;   // 2: no frame yet; 1: waiting for the first game frame; 0: done

// with_tick: append " tick=N" (the global tick, -1 before the game runs).
static void emit(const char *phase, int with_tick, long long tick)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    long long ns = (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
    if (with_tick)
        fprintf(stderr, "startup-trace %s %lld tick=%lld\n", phase, ns, tick);
    else
        fprintf(stderr, "startup-trace %s %lld\n", phase, ns);
    fflush(stderr);
}

void startup_trace_init(void)
{
    const char *v = getenv("MOONFORGE_TRACE_STARTUP");
    tracing = v && *v && *v != '0';
    frames_left = tracing ? 2 : 0;
    if (tracing)
        emit("main", 0, 0);
}

void startup_trace_mark(const char *phase)
{
    if (tracing)
        emit(phase, 0, 0);
}

void startup_trace_step(int global_tick)
{
    if (!tracing || step_seen)
        return;
    step_seen = 1;
    emit("first_step", 1, global_tick);
}

void startup_trace_frame(const render_context *rc)
{
    if (!frames_left)
        return;
    if (frames_left == 2) {
        emit("first_frame", 0, 0);
        frames_left = 1;
    }
    // last_drawn_global_tick is -1 until a frame follows a completed step.
    if (rc->last_drawn_global_tick >= 0) {
        emit("first_game_frame", 1, rc->last_drawn_global_tick);
        frames_left = 0;
    }
}
