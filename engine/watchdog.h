// Stop requests by signal. SIGTERM and SIGINT ask the game to stop at the
// end of the current simulation step; when the process has not ended a few
// seconds later (an endless loop in the game's tick, a shutdown hook that
// never returns), it logs that the game did not stop, flushes the log and
// exits with status 1.
#pragma once

#define WATCHDOG_GRACE_SECONDS 3

// Installs the handlers and starts the waiting thread; call before SDL_Init
// so SDL keeps our handlers instead of installing its own.
int watchdog_install(void);
// 1 once a stop signal arrived; the simulation step then ends the loop.
int watchdog_stop_requested(void);
