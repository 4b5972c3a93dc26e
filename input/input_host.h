// What input needs of the script host, and nothing more: its interpreter
// (none before it is built) and a protected call of one runtime method.
// The script host defines both; input's unit tests define their own.
#pragma once

#include <mruby.h>

// A protected call of the runtime object's method mid: nil when there is no
// runtime or the call raised (the exception is then logged and cleared).
mrb_value script_host_call(mrb_sym mid, mrb_int argc, const mrb_value *argv);
// The host's interpreter, none before the first setup.
mrb_state *script_host_mrb(void);
