// Process entry, start-up order, shutdown, and the two threads' loops: the
// top layer, which starts and wires every subsystem below it. Start-up runs
// on the main thread, which then becomes the render thread; the "simulation"
// thread owns the script host and steps at 60 Hz.
#pragma once

#include <SDL.h>

#include "base/engine_state.h"

struct render_context;

// Strings saved by start-up for every build of the script host.
struct engine_saved_strings {
    char *game_dir;      // write dir in production, else the game dir (or base dir)
    char *base_dir;      // write dir in production, else the base dir
    char *exe_path;      // argv[0], "" when argc is 0
    char *command_line;  // all arguments joined, at most 1023 characters
};
extern engine_saved_strings engine_strings;
extern render_context *engine_render_context;

// The ordered start-up; returns only on success.
void engine_startup(int argc, char **argv);
// Starts input for a newly built script host (its method names interned in
// the interpreter); after every build of the host.
struct mrb_state;
void engine_start_input(mrb_state *mrb);
// The ordered teardown, after the simulation thread has ended.
void engine_shutdown(void);
// Reports a failure before the loops run and ends the process with status 1.
[[noreturn]] void startup_failure(const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(1);
void crash_signal_handler(int sig);
// Installs the crash handler (SIGSEGV) with its backtrace machinery warmed up.
void crash_handler_install(void);

// Starts the simulation thread, runs the render loop, shuts down and exits 0.
[[noreturn]] void run_main_loop(void);
// One simulation step; false asks the simulation thread to stop.
bool simulation_iteration(void);
int simulation_thread_main(void *render_ctx);

// Reconciles the runtime's audio hash with the playing sources; called by
// the simulation loop after every tick of the runtime.
void audio_update_simulation_state(void);
