// The engine's shared state record: the flags and counters that the main
// (render) thread and the simulation thread share, the scene stream the
// current step fills, and the game record of the script host, the loops and
// input. Part of the base layer, below every subsystem, so that render code,
// input, bindings and their tests reach it without the loops.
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

// The game record that the script host, the loops and input share: the
// players' key states, the close request and the interpreter's handles.
struct mrb_state;
struct RClass;

#define GAME_PLAYERS 4
#define GAME_KEY_SLOTS 30

struct game {
    int key_states[GAME_PLAYERS][GAME_KEY_SLOTS];   // 0 idle, 1 down, 2 held, 3 up
    int window_close_requested;
    mrb_state *mrb;
    // The runtime object, the draw object, the strings handed to the runtime
    // and the looked-up classes live in the interpreter; the host keeps them
    // alive through the GC's global registry.
    RClass *open_entity_class;
    RClass *strict_entity_class;
    RClass *attr_sprite_module;
    RClass *top_level_outputs_class;
    RClass *runtime_class;
    RClass *orb_module;
    int production;
};
extern game the_game;
