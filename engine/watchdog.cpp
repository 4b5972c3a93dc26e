// Stop requests by signal, and the deadline that makes them final. The
// handler only sets an atomic and posts a semaphore (both safe inside a
// signal handler); a detached thread waits on the semaphore, then gives the
// orderly quit WATCHDOG_GRACE_SECONDS before it reports the hang, publishes
// the pending log entries (whatever the stuck tick printed) and ends the
// process with _exit, which runs no destructors under the running threads.
// Depends on logging and SDL threads.
#include "engine/watchdog.h"

#include <errno.h>
#include <stdio.h>
#include <semaphore.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <SDL.h>

#include "log/log.h"

static sem_t watchdog_signal_sem;
static SDL_atomic_t watchdog_stop_flag;
static SDL_atomic_t watchdog_last_signal;   // lock-free: safe in the handler

static void watchdog_handler(int sig)
{
    int saved = errno;
    SDL_AtomicSet(&watchdog_last_signal, sig);
    SDL_AtomicSet(&watchdog_stop_flag, 1);
    sem_post(&watchdog_signal_sem);
    errno = saved;
}

static const char *watchdog_signal_name(int sig)
{
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal";
}

// Waits out the grace period. Further signals do not shorten it: tools
// such as timeout(1) send the same signal twice at once (to the process
// and to its group).
static void watchdog_wait_grace(void)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += WATCHDOG_GRACE_SECONDS;
    while (sem_timedwait(&watchdog_signal_sem, &until) == 0 || errno == EINTR) {
    }
}

static int watchdog_thread(void *)
{
    while (sem_wait(&watchdog_signal_sem) != 0) {
    }
    int sig = SDL_AtomicGet(&watchdog_last_signal);
    watchdog_wait_grace();
    // Reaching here means the orderly quit did not end the process.
    char message[256];
    SDL_snprintf(message, sizeof message,
                 "* ERROR: The game did not stop within %d seconds of %s (is ~tick~ stuck in a loop?). "
                 "Exiting with status 1.", WATCHDOG_GRACE_SECONDS, watchdog_signal_name(sig));
    // Standard error too: the log may not be open yet, or write only to a file.
    fprintf(stderr, "%s\n", message);
    log_error("Engine", "%s", message);
    log_flush_pending();
    fflush(stdout);
    fflush(stderr);
    _exit(1);
}

int watchdog_install(void)
{
    SDL_AtomicSet(&watchdog_stop_flag, 0);
    if (sem_init(&watchdog_signal_sem, 0, 0) != 0) {
        SDL_SetError("sem_init failed: %s", strerror(errno));
        return 0;
    }
    SDL_Thread *t = SDL_CreateThreadWithStackSize(watchdog_thread, "watchdog", 64 * 1024, nullptr);
    if (!t)
        return 0;
    SDL_DetachThread(t);
    struct sigaction action;
    SDL_zero(action);
    action.sa_handler = watchdog_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return 1;
}

int watchdog_stop_requested(void) { return SDL_AtomicGet(&watchdog_stop_flag); }
