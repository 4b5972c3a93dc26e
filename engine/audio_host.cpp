// The simulation loop's hook into the audio reconciliation: runs the pass
// (bindings/audio_sync) on the script host's interpreter for the runtime
// object ($orb). Part of the executable, since the script host is.
#include "engine/engine.h"

#include "bindings/audio_sync.h"

#include "engine/script_host.h"

#include <mruby/variable.h>

void audio_update_simulation_state(void)
{
    mrb_state *mrb = script_host_mrb();
    if (!mrb)
        return;
    mrb_value runtime = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$orb"));
    if (!mrb_nil_p(runtime))
        audio_sync_pass(mrb, runtime);
}
