// Script side of the development web server: the FFI::Misc methods
// httpserver_init and http_respond, and the per-step hand-over of complete
// requests to the runtime's new_http_request.
#pragma once

#include <mruby.h>

// Adds httpserver_init and http_respond to FFI::Misc.
void ffi_httpserver_register(mrb_state *mrb, struct RClass *ffi);

// One protected call of a runtime method (the script host's).
typedef mrb_value (*httpserver_runtime_call)(mrb_sym mid, mrb_int argc, const mrb_value *argv);

// Runs the server's tick and hands every request not yet delivered to the
// runtime, while the runtime's last completed global tick count is not -1
// and has not gone back since the previous step. Requests held back stay
// with the server (answered 503 if they wait too long). When mrb is a new
// interpreter (a reboot), the requests the old one held are handed over again.
void httpserver_step(mrb_state *mrb, httpserver_runtime_call call);
