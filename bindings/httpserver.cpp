// FFI::Misc#httpserver_init and #http_respond, and the hand-over of the
// server's complete requests to the runtime. A request handle given to
// scripts is an FFI::CPtr holding the request's serial number, never its
// address: a forged, stale or repeated handle finds no live request and
// does nothing. Depends on mruby, the web server and the engine's atomics.
#include "bindings/httpserver.h"

#include <stdint.h>
#include <string.h>

#include <mruby/array.h>
#include <mruby/data.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <SDL.h>

#include "bindings/ffi.h"
#include "base/engine_state.h"
#include "log/log.h"
#include "net/httpserver.h"

static int previous_global_tick = -1;
// Counts the interpreters the bindings were installed in; a new one means
// a reboot (the new state may even sit at the old one's address).
static unsigned interpreter_generation;
static unsigned delivered_generation;

static mrb_value misc_httpserver_init(mrb_state *mrb, mrb_value self)
{
    mrb_int port;
    mrb_value remote = mrb_false_value();
    mrb_get_args(mrb, "i|o", &port, &remote);
    if (port == 0)
        return mrb_nil_value();
    if (port < 0 || port > 65535) {
        log_error("HTTPServer", "Port %lld is not a TCP port; the web server was not started.", (long long)port);
        return mrb_nil_value();
    }
    const int allow = mrb_test(remote) ? 1 : 0;
    SDL_Log("Starting Web Server on port %d, allow_remote_clients: %d", (int)port, allow);
    httpserver_init((Uint16)port, allow);
    return mrb_nil_value();
}

// The serial a CPtr handle holds; 0 for anything else.
static Uint64 handle_serial(mrb_value handle)
{
    if (!mrb_data_p(handle) || !DATA_TYPE(handle) || !DATA_TYPE(handle)->struct_name ||
        strcmp(DATA_TYPE(handle)->struct_name, "CPtr") != 0)
        return 0;
    return (Uint64)(uintptr_t)DATA_PTR(handle);
}

static mrb_value misc_http_respond(mrb_state *mrb, mrb_value self)
{
    mrb_value handle, body = mrb_nil_value(), header_list = mrb_nil_value();
    mrb_int status;
    mrb_get_args(mrb, "oi|oo", &handle, &status, &body, &header_list);
    Uint64 serial = handle_serial(handle);
    if (serial == 0)
        return mrb_nil_value();
    if (!mrb_nil_p(body) && !mrb_string_p(body))
        mrb_raise(mrb, E_TYPE_ERROR, "http_respond: the body must be a String or nil");
    if (status < 100 || status > 999)
        mrb_raise(mrb, E_ARGUMENT_ERROR, "http_respond: the status must be a three-digit number");
    HttpServerRequest *req = httpserver_find_request(serial);
    if (!req)
        return mrb_nil_value();

    // Header lines up to the first element that is not a String; the
    // strings stay alive through the array while the response is composed.
    const char *stack_lines[16];
    const char **lines = stack_lines;
    Uint32 count = 0;
    if (mrb_array_p(header_list)) {
        mrb_int n = RARRAY_LEN(header_list);
        if (n > 16) {
            lines = (const char **)SDL_malloc(sizeof(char *) * (size_t)n);
            if (!lines)
                n = 0;
        }
        for (mrb_int i = 0; i < n; i++) {
            mrb_value line = mrb_ary_ref(mrb, header_list, i);
            if (!mrb_string_p(line))
                break;
            const char *text = RSTRING_PTR(line);
            // A line with a NUL or a line break inside would forge headers.
            mrb_int len = RSTRING_LEN(line);
            if ((mrb_int)strnlen(text, (size_t)len) != len || memchr(text, '\n', (size_t)len) ||
                memchr(text, '\r', (size_t)len))
                continue;
            lines[count++] = mrb_string_value_cstr(mrb, &line);
        }
    }
    const char *bytes = mrb_string_p(body) ? RSTRING_PTR(body) : nullptr;
    Uint64 length = mrb_string_p(body) ? (Uint64)RSTRING_LEN(body) : 0;
    httpserver_respond(req, (int)status, lines, count, bytes, length);
    if (lines != stack_lines)
        SDL_free(lines);
    return mrb_nil_value();
}

void ffi_httpserver_register(mrb_state *mrb, struct RClass *ffi)
{
    interpreter_generation++;
    struct RClass *cls = mrb_class_get_under(mrb, ffi, "Misc");
    mrb_define_method(mrb, cls, "http_respond", misc_http_respond, MRB_ARGS_ARG(2, 2));
    mrb_define_method(mrb, cls, "httpserver_init", misc_httpserver_init, MRB_ARGS_ARG(1, 1));
}

// Each header line becomes one entry: the text before the first colon, and
// the text after it without leading blanks ("" when there is no colon).
static mrb_value header_hash(mrb_state *mrb, const HttpServerRequest *req)
{
    mrb_value hash = mrb_hash_new_capa(mrb, (mrb_int)req->header_count);
    for (Uint32 i = 0; i < req->header_count; i++) {
        const char *line = req->headers[i];
        const char *colon = strchr(line, ':');
        if (!colon) {
            mrb_hash_set(mrb, hash, mrb_str_new_cstr(mrb, line), mrb_str_new_lit(mrb, ""));
            continue;
        }
        const char *value = colon + 1;
        while (*value == ' ' || *value == '\t')
            value++;
        mrb_hash_set(mrb, hash, mrb_str_new(mrb, line, (size_t)(colon - line)), mrb_str_new_cstr(mrb, value));
    }
    return hash;
}

void httpserver_step(mrb_state *mrb, httpserver_runtime_call call)
{
    // A reboot replaced the interpreter: the requests the old one held are
    // handed to the new one instead of waiting for an answer that never comes.
    if (interpreter_generation != delivered_generation) {
        if (delivered_generation)
            httpserver_mark_all_undelivered();
        delivered_generation = interpreter_generation;
    }
    HttpServerRequest *list = httpserver_tick();
    int last = SDL_AtomicGet(&atomic_last_completed_global_tick_count);
    int deliverable = last != -1 && last >= previous_global_tick;
    previous_global_tick = last;
    if (!list || !deliverable || !mrb)
        return;
    mrb_sym new_http_request = mrb_intern_lit(mrb, "new_http_request");
    HttpServerRequest *next;
    int handed = 0;
    for (HttpServerRequest *req = list; req && handed < HTTPSERVER_HAND_OVER_PER_TICK; req = next, handed++) {
        // The call may answer (and free) the request.
        next = req->next;
        int arena = mrb_gc_arena_save(mrb);
        mrb_value argv[6] = {
            mrb_str_new_cstr(mrb, req->address),
            mrb_str_new_cstr(mrb, req->method),
            mrb_str_new_cstr(mrb, req->uri),
            header_hash(mrb, req),
            mrb_str_new(mrb, req->body, (size_t)req->body_length),
            ffi_cptr_new(mrb, (void *)(uintptr_t)req->serial),
        };
        httpserver_mark_delivered(req);
        call(new_http_request, 6, argv);
        mrb_gc_arena_restore(mrb, arena);
    }
}
