// Simulation pacing: one step every 1/60 s of the performance counter. The
// thread sleeps to an absolute deadline a fifth of a millisecond before the
// step is due and spins only that last stretch, so steps start within a
// fraction of a millisecond of their slot without burning the wait.
// Depends on SDL's counter and atomics, through an injectable clock, and on
// the monotonic clock for the real sleep.
#include "engine/schedule.h"

#include <errno.h>
#include <time.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

static Uint64 sdl_now(void *) { return SDL_GetPerformanceCounter(); }
static void sdl_delay(void *, Uint32 ms) { SDL_Delay(ms); }

// The counter's deadline as a CLOCK_MONOTONIC time: both clocks advance at
// the same rate, so the distance from now carries over.
static void sdl_sleep_until(void *, Uint64 target)
{
    Uint64 now = SDL_GetPerformanceCounter();
    Sint64 left = (Sint64)(target - now);
    if (left <= 0)
        return;
    Uint64 frequency = SDL_GetPerformanceFrequency();
    Uint64 ns = (Uint64)left >= frequency ? 1000000000ull : (Uint64)left * 1000000000ull / frequency;
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += (time_t)(ns / 1000000000ull);
    deadline.tv_nsec += (long)(ns % 1000000000ull);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

const sim_clock sim_clock_sdl = {sdl_now, sdl_delay, sdl_sleep_until, nullptr};

void sim_schedule_tighten_timer_slack(void)
{
#ifdef __linux__
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void sim_schedule_init(sim_schedule *s, Uint64 frequency, Uint64 now)
{
    s->ms = frequency / 1000;
    s->period = frequency / 60;
    s->next = now;
}

void sim_schedule_advance(sim_schedule *s, Uint64 now, int woke)
{
    if (woke)
        s->next = now - s->ms;
    else
        s->next += s->period;
}

// Signed distance so a schedule that fell behind reads as "due" rather than
// wrapping around to a huge wait.
static Sint64 ticks_left(const sim_schedule *s, Uint64 now) { return (Sint64)(s->next - now); }

void sim_schedule_wait(const sim_schedule *s, const sim_clock *clock)
{
    Uint64 now = clock->now(clock->ctx);
    if (ticks_left(s, now) < 1)
        return;
    Sint64 spin = (Sint64)(s->ms / 5);
    if (ticks_left(s, now) > spin) {
        clock->sleep_until(clock->ctx, s->next - (Uint64)spin);
        now = clock->now(clock->ctx);
    }
    while (ticks_left(s, now) >= 1)
        now = clock->now(clock->ctx);
}

void sim_schedule_run(const sim_clock *clock, Uint64 frequency, int (*step)(void *), void *step_ctx,
                      SDL_atomic_t *quit_flag, SDL_atomic_t *first_flag, SDL_atomic_t *wake_flag)
{
    sim_schedule s;
    sim_schedule_init(&s, frequency, clock->now(clock->ctx));
    while (SDL_AtomicGet(quit_flag) == 0) {
        if (SDL_AtomicCAS(first_flag, 1, 0))
            clock->delay_ms(clock->ctx, 1);
        if (!step(step_ctx))
            break;
        int woke = SDL_AtomicCAS(wake_flag, 1, 0);
        sim_schedule_advance(&s, clock->now(clock->ctx), woke);
        sim_schedule_wait(&s, clock);
    }
}
