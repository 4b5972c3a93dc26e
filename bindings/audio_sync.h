// The script side of audio: the reconciliation of the runtime's audio hash
// (`args.audio`) with the playing sources, and the methods that run it.
#pragma once

#include <mruby.h>

// The reconciliation of the runtime's audio hash with the sources: the
// collection is `runtime.audio`, the master volume its `volume`. Never
// raises; a nested call (from a producer) returns at once.
void audio_sync_pass(mrb_state *mrb, mrb_value runtime);
// FFI::Draw#update_simulation_audio_state (reconciles through $orb).
mrb_value audio_sync_draw_method(mrb_state *mrb, mrb_value self);
// The runtime class's update_simulation_audio_state (self is the runtime).
mrb_value audio_sync_runtime_method(mrb_state *mrb, mrb_value self);
