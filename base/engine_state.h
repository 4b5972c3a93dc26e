// The engine's shared state record: the flags and counters that the main
// (render) thread and the simulation thread share, and the scene stream the
// current step fills. Defined here, below every subsystem, so that render
// code, bindings and their tests reach it without the loops.
#pragma once

#include <SDL.h>

// Cross-thread flags and counters.
extern SDL_atomic_t atomic_is_first_simulation_iteration;
extern SDL_atomic_t atomic_last_completed_global_tick_count;
extern SDL_atomic_t sleep_occurred_flag;
extern SDL_atomic_t wake_occurred_flag;
extern SDL_atomic_t atomic_resize_occurred;
extern SDL_atomic_t atomic_a11y_activation_occurred_at;
extern SDL_atomic_t simulation_quit_flag;
// Posted by the simulation thread after each step (and when it ends), so
// the render thread sleeps until there is something new to draw. Null
// outside the main loop.
extern SDL_sem *step_completed_signal;

// The scene stream the current simulation step is filling (none between
// steps); the draw bindings write into it.
struct threadstream;
threadstream *simulation_current_stream(void);
void simulation_set_current_stream(threadstream *s);
