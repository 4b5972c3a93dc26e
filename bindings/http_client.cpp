// FFI::Misc's HTTP client methods (http_get, http_head, http_post,
// http_post_body, http_put) and get_local_ip_address. Each request owns one
// block: the client's HttpRequestState followed by its script part (the
// interpreter, the result Hash and the callbacks object, both kept from the
// garbage collector while the request lives). The client calls back on the
// interpreter's thread; a request made by an earlier interpreter (before a
// reboot) never calls into the current one. Depends on net/http and mruby.
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "bindings/ffi.h"
#include "bindings/ffi_internal.h"
#include "log/log.h"
#include "net/http.h"

// One calloc'd block per request. The client gets &state, and every callback finds the whole block
// again through state.script. The block is freed only in on_done, or in request_begin when the
// start fails.
struct http_script_request {
    HttpRequestState state;
    mrb_state *mrb;
    mrb_value result;
    mrb_value callbacks;
    // The ffi_generation() value at creation. Each callback compares it with the current value so
    // that an interpreter that has since been replaced is never touched through mrb, result or
    // callbacks.
    Uint32 generation;
};

// Keys of the result Hash, interned once per interpreter.
static struct {
    // Filled by ffi_http_client_register, so these hold the symbols of the interpreter that
    // registered last.
    mrb_sym complete, http_response_code, request_written, request_total, response_read, response_total, cancel, error;
} http_syms;

static int request_is_current(const http_script_request *r)
{
    return r->generation == ffi_generation();
}

// Copies the client's counters into the script's result Hash. :complete becomes true or false and
// the counts become fixnums. :error is set only while failure is non-null and is never removed
// here.
static void publish(http_script_request *r)
{
    mrb_state *mrb = r->mrb;
    const HttpRequestState *s = &r->state;
    mrb_value h = r->result;
    mrb_hash_set(mrb, h, mrb_symbol_value(http_syms.complete), mrb_bool_value(s->complete != 0));
    mrb_hash_set(mrb, h, mrb_symbol_value(http_syms.http_response_code), mrb_fixnum_value(s->response_code));
    mrb_hash_set(mrb, h, mrb_symbol_value(http_syms.request_written), mrb_fixnum_value(s->request_written));
    mrb_hash_set(mrb, h, mrb_symbol_value(http_syms.request_total), mrb_fixnum_value(s->request_total));
    mrb_hash_set(mrb, h, mrb_symbol_value(http_syms.response_read), mrb_fixnum_value(s->response_read));
    mrb_hash_set(mrb, h, mrb_symbol_value(http_syms.response_total), mrb_fixnum_value(s->response_total));
    if (s->failure)
        mrb_hash_set(mrb, h, mrb_symbol_value(http_syms.error), mrb_str_new_cstr(mrb, s->failure));
}

// Calls the callbacks object; a raise is logged and counts as "stop".
static int call_back(http_script_request *r, mrb_sym mid, mrb_int argc, const mrb_value *argv)
{
    mrb_state *mrb = r->mrb;
    // The saved arena drops the Hash values and the answer this call makes, so a long download
    // does not grow the arena once per chunk.
    int arena = mrb_gc_arena_save(mrb);
    publish(r);
    mrb_value answer;
    const int called = ffi_protected_call(mrb, r->callbacks, mid, argc, argv, &answer);
    // Going on needs both a completed call and a truthy answer. A callback that returns nil or
    // false stops the transfer, and so does one that raises.
    const int go_on = called && mrb_test(answer);
    if (!called) {
        log_error("HTTP", "[%u] * EXCEPTION in ~%s~ of an HTTP request's callbacks.", r->state.request_id,
                  mrb_sym_name(mrb, mid));
    }
    mrb_gc_arena_restore(mrb, arena);
    return go_on;
}

static int on_header(HttpRequestState *state)
{
    http_script_request *r = (http_script_request *)state->script;
    // A stale request answers 1 without touching r->mrb, whose interpreter may be gone.
    if (!request_is_current(r))
        return 1;
    mrb_state *mrb = r->mrb;
    int arena = mrb_gc_arena_save(mrb);
    // Name and value are copied by their lengths, so the Strings keep every byte the client
    // reports.
    mrb_value argv[2] = {mrb_str_new(mrb, state->current_name, state->current_name_length),
                         mrb_str_new(mrb, state->current_value, state->current_value_length)};
    // call_back saves and restores its own arena inside this one. The outer restore then drops the
    // two argument Strings.
    int go_on = call_back(r, ffi_syms.http_response_header, 2, argv);
    mrb_gc_arena_restore(mrb, arena);
    return go_on;
}

static int on_data(HttpRequestState *state)
{
    http_script_request *r = (http_script_request *)state->script;
    if (!request_is_current(r))
        return 1;
    mrb_state *mrb = r->mrb;
    int arena = mrb_gc_arena_save(mrb);
    // Each chunk becomes a new String of current_value_length bytes, passed as the single
    // argument.
    mrb_value chunk = mrb_str_new(mrb, state->current_value, state->current_value_length);
    int go_on = call_back(r, ffi_syms.http_response_data, 1, &chunk);
    mrb_gc_arena_restore(mrb, arena);
    return go_on;
}

// Once per step while the transfer runs: a script that set `cancel` stops it.
static int on_poll(HttpRequestState *state)
{
    http_script_request *r = (http_script_request *)state->script;
    if (!request_is_current(r))
        return 1;
    // The script cancels by storing any truthy value under :cancel in the result Hash. Returning 0
    // then asks the client to stop.
    mrb_value cancel = mrb_hash_get(r->mrb, r->result, mrb_symbol_value(http_syms.cancel));
    return !mrb_test(cancel);
}

static int on_done(HttpRequestState *state)
{
    http_script_request *r = (http_script_request *)state->script;
    // Only a current request gets :http_done and unregisters its values, because they were
    // registered in this interpreter. A stale one is just freed.
    if (request_is_current(r)) {
        call_back(r, ffi_syms.http_done, 0, nullptr);
        mrb_gc_unregister(r->mrb, r->result);
        mrb_gc_unregister(r->mrb, r->callbacks);
    }
    // Freed in every case, so the state must not be used after done.
    SDL_free(r);
    return 1;
}

// Strings of an Array (or nil) as a null-terminated array pointing into the
// Strings; null with *ok = 0 when an element is not a String without NULs.
static const char **string_list(mrb_state *mrb, mrb_value list, int *ok)
{
    *ok = 1;
    // nil means no list: null with *ok still 1, so the caller sends no extra headers.
    if (mrb_nil_p(list))
        return nullptr;
    if (!mrb_array_p(list)) {
        *ok = 0;
        return nullptr;
    }
    mrb_int n = RARRAY_LEN(list);
    // n + 1 zeroed slots leave the last one null as the terminator. For example, ["A: b"] gives
    // {text of "A: b", null}.
    const char **out = (const char **)SDL_calloc((size_t)n + 1, sizeof(char *));
    if (!out) {
        *ok = 0;
        return nullptr;
    }
    for (mrb_int i = 0; i < n; i++) {
        mrb_value item = mrb_ary_entry(list, i);
        // The pointers point into the Array's Strings, which stay alive for the whole method call.
        // On the first bad element the partial list is freed.
        if (!mrb_string_p(item) || !(out[i] = ffi_path_cstr(mrb, item))) {
            SDL_free(out);
            *ok = 0;
            return nullptr;
        }
    }
    return out;
}

static http_script_request *request_new(mrb_state *mrb, mrb_value callbacks)
{
    // calloc zeroes the state, so counters, failure and max_response_bytes start at 0 or null.
    http_script_request *r = (http_script_request *)SDL_calloc(1, sizeof(http_script_request));
    if (!r)
        return nullptr;
    r->state.script = r;
    r->state.header_callback = on_header;
    r->state.data_callback = on_data;
    r->state.done_callback = on_done;
    r->state.poll_callback = on_poll;
    r->mrb = mrb;
    // The Hash is registered with the collector only in request_begin, once the client has
    // accepted the request.
    r->result = mrb_hash_new(mrb);
    r->callbacks = callbacks;
    r->generation = ffi_generation();
    return r;
}

// Shared tail of the five methods: start, register, publish once.
static mrb_value request_begin(mrb_state *mrb, http_script_request *r, int started)
{
    // If the start fails, the block is freed and the script gets nil instead of a result Hash.
    if (!started) {
        SDL_free(r);
        return mrb_nil_value();
    }
    // These registrations keep both values alive while only this C block refers to them. on_done
    // undoes them.
    mrb_gc_register(mrb, r->result);
    mrb_gc_register(mrb, r->callbacks);
    // Publishing once means the returned Hash already holds :complete and the counters before any
    // callback runs.
    publish(r);
    return r->result;
}

enum { CALL_GET, CALL_HEAD, CALL_POST, CALL_POST_BODY, CALL_PUT };

static mrb_value http_request(mrb_state *mrb, int call)
{
    mrb_value callbacks, url, headers, extra = mrb_nil_value();
    mrb_int max_response_bytes = 0;
    // GET and HEAD take callbacks, url, headers and an optional limit. POST's extra is a form
    // Array or nil. For POST_BODY and PUT, extra must be a String: the body, or the path for PUT.
    if (call == CALL_GET || call == CALL_HEAD)
        mrb_get_args(mrb, "oSo|i", &callbacks, &url, &headers, &max_response_bytes);
    else if (call == CALL_POST)
        mrb_get_args(mrb, "oSoo|i", &callbacks, &url, &headers, &extra, &max_response_bytes);
    else
        mrb_get_args(mrb, "oSoS|i", &callbacks, &url, &headers, &extra, &max_response_bytes);
    // The limit defaults to 0 when omitted. A negative limit raises before any allocation.
    if (max_response_bytes < 0)
        mrb_raise(mrb, E_ARGUMENT_ERROR, "max_response_bytes must not be negative");

    const char *url_text = ffi_path_cstr(mrb, url);
    if (!url_text)
        return mrb_nil_value();
    int ok = 1;
    const char **header_lines = string_list(mrb, headers, &ok);
    if (!ok)
        return mrb_nil_value();
    const char **form = nullptr;
    if (call == CALL_POST) {
        form = string_list(mrb, extra, &ok);
        if (!ok) {
            SDL_free(header_lines);
            return mrb_nil_value();
        }
    }
    const char *path = nullptr;
    // For PUT, extra is handed to the client as a path. A String that ffi_path_cstr refuses makes
    // the call answer nil.
    if (call == CALL_PUT && !(path = ffi_path_cstr(mrb, extra))) {
        SDL_free(header_lines);
        return mrb_nil_value();
    }
    http_script_request *r = request_new(mrb, callbacks);
    if (!r) {
        SDL_free(header_lines);
        SDL_free(form);
        return mrb_nil_value();
    }
    r->state.max_response_bytes = (Sint64)max_response_bytes;
    // When form is nil, http_post still gets a null-terminated list, just an empty one.
    static const char *const empty_form[] = {nullptr};
    int started = 0;
    switch (call) {
    case CALL_GET: started = http_get(url_text, header_lines, &r->state); break;
    case CALL_HEAD: started = http_head(url_text, header_lines, &r->state); break;
    case CALL_POST: started = http_post(url_text, header_lines, form ? form : empty_form, &r->state); break;
    case CALL_POST_BODY:
        // The body goes by pointer and length, so it may hold NUL bytes.
        started = http_post_body(url_text, header_lines, RSTRING_PTR(extra), (size_t)RSTRING_LEN(extra), &r->state);
        break;
    case CALL_PUT: started = http_put(url_text, header_lines, path, &r->state); break;
    }
    // Both lists are freed as soon as the start call returns, whether or not it started.
    SDL_free(header_lines);
    SDL_free(form);
    return request_begin(mrb, r, started);
}

// The five methods differ only in the call kind they pass.
static mrb_value misc_http_get(mrb_state *mrb, mrb_value) { return http_request(mrb, CALL_GET); }
static mrb_value misc_http_head(mrb_state *mrb, mrb_value) { return http_request(mrb, CALL_HEAD); }
static mrb_value misc_http_post(mrb_state *mrb, mrb_value) { return http_request(mrb, CALL_POST); }
static mrb_value misc_http_post_body(mrb_state *mrb, mrb_value) { return http_request(mrb, CALL_POST_BODY); }
static mrb_value misc_http_put(mrb_state *mrb, mrb_value) { return http_request(mrb, CALL_PUT); }

static mrb_value misc_get_local_ip_address(mrb_state *mrb, mrb_value)
{
    // network_get_local_address fills this buffer; when it fails, the method answers nil.
    char address[64];
    if (!network_get_local_address(address, sizeof(address)))
        return mrb_nil_value();
    return mrb_str_new_cstr(mrb, address);
}

void ffi_http_client_register(mrb_state *mrb, struct RClass *ffi)
{
    // Interned again on every registration, so the keys belong to the current interpreter.
    http_syms.complete = mrb_intern_lit(mrb, "complete");
    http_syms.http_response_code = mrb_intern_lit(mrb, "http_response_code");
    http_syms.request_written = mrb_intern_lit(mrb, "request_written");
    http_syms.request_total = mrb_intern_lit(mrb, "request_total");
    http_syms.response_read = mrb_intern_lit(mrb, "response_read");
    http_syms.response_total = mrb_intern_lit(mrb, "response_total");
    http_syms.cancel = mrb_intern_lit(mrb, "cancel");
    http_syms.error = mrb_intern_lit(mrb, "error");

    struct RClass *cls = mrb_class_get_under(mrb, ffi, "Misc");
    // Three required arguments plus the optional max_response_bytes. The POST variants need four.
    mrb_define_method(mrb, cls, "http_get", misc_http_get, MRB_ARGS_ARG(3, 1));
    mrb_define_method(mrb, cls, "http_head", misc_http_head, MRB_ARGS_ARG(3, 1));
    mrb_define_method(mrb, cls, "http_post", misc_http_post, MRB_ARGS_ARG(4, 1));
    mrb_define_method(mrb, cls, "http_post_body", misc_http_post_body, MRB_ARGS_ARG(4, 1));
    mrb_define_method(mrb, cls, "http_put", misc_http_put, MRB_ARGS_ARG(4, 1));
    mrb_define_method(mrb, cls, "get_local_ip_address", misc_get_local_ip_address, MRB_ARGS_NONE());
}
