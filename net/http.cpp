// HTTP client over libcurl's multi interface, loaded at run time. The first
// request loads "libcurl.so.4" and resolves the few functions used; a missing
// library or symbol fails that request with a log line and the next request
// tries again, so the game runs on without a client. libcurl's callbacks run
// inside curl_multi_perform and only pack events (progress, response code,
// size, header, data, done) into thread streams on one queue; http_tick then
// hands them to the request's owner. Requests are kept in a live set, and an
// event is delivered only to a request that is still in it, so nothing is
// ever delivered to a freed state. However many requests a game starts, a
// step does bounded work: only a few transfers run at once (the others wait
// in start order), only a few begin per step, and event delivery stops after
// a byte and a time budget. Depends on SDL (loading, logging
// helpers), thread streams, PhysicsFS (PUT uploads) and the game metadata
// (user agent).
#include "net/http.h"

#include <ifaddrs.h>
#include <string.h>
#include <netdb.h>
#include <sys/socket.h>

#include <deque>
#include <unordered_set>
#include <vector>

#include "config/cvar.h"
#include "config/metadata.h"
#include "base/util.h"
#include "log/log.h"
#include "net/curl_abi.h"
#include "stream/threadstream.h"

// Subsystem name for every log line here; on_debug checks it against level 0 (spam) so the verbose
// libcurl trace costs nothing when spam is filtered.
#define HTTP_LOG "HTTP"

// Limits that end transfers which would otherwise run for ever: a redirect
// loop, a server that accepts and then says nothing.
static const long HTTP_MAX_REDIRECTS = 5;
static const long HTTP_CONNECT_TIMEOUT_SECONDS = 15;
// libcurl ends a transfer whose speed stays below 1 byte a second for 30 seconds; the failure
// arrives as a done message with an error result.
static const long HTTP_LOW_SPEED_BYTES = 1;
static const long HTTP_LOW_SPEED_SECONDS = 30;
// A burst of downloads must not stretch a step: at most this many bytes of
// response data are handed to scripts in one step (the rest waits on the
// queue), and transfers pause while that much is waiting, so one
// curl_multi_perform never reads much more either. At 60 steps a second
// this still passes 240 MB/s.
static const Sint64 HTTP_STEP_BYTES = 4 << 20;
// Transfers registered with libcurl at once, and begun per step: every
// running transfer costs each curl_multi_perform some work, and a game that
// starts thousands of requests in one tick must not stretch its steps.
static const size_t HTTP_MAX_RUNNING = 32;
// Example: 1000 requests in one tick give 8 starts a step, so the 32 running slots fill after four
// steps and the rest wait in waiting_requests.
static const size_t HTTP_STARTS_PER_STEP = 8;
// Script callbacks run for at most about this long per step; what is left
// waits on the queue for the next step.
static const Uint64 HTTP_STEP_DELIVERY_MICROS = 2000;

// Every event is one threadstream: the state pointer, the request id and the kind, then an int for
// progress, code or size, two strings for a header, a buffer for data, and nothing for done;
// deliver_event unpacks in that order.
enum {
    EVENT_UPLOAD_PROGRESS = 0,
    EVENT_RESPONSE_CODE = 1,
    EVENT_DOWNLOAD_SIZE = 2,
    EVENT_HEADER = 3,
    EVENT_DATA = 4,
    EVENT_DONE = 5,
};

// The libcurl resources of one request, owned through state->transfer and released only by
// transfer_cleanup.
struct HttpTransfer {
    // Null after request_abort has removed and cleaned it up, so transfer_cleanup does not repeat
    // that.
    CURL *easy;
    // Passed by pointer through HTTPHEADER, so it is kept here for the whole transfer.
    curl_slist *headers;
    // Built by formadd only for a form post whose caller sent a multipart Content-Type.
    curl_httppost *form;
    // The url-encoded form or a copy of the POST body; POSTFIELDS keeps only the pointer, so the
    // buffer lives until transfer_cleanup.
    char *body;
    size_t body_length;
    // The code last queued; starting at 0 from calloc, the first header line of a 200 response
    // queues 200 once, and its later lines queue nothing.
    long last_response_code;
    // Upload bytes already reported; progress events carry only the growth since then.
    http_curl_off_t upload_reported;
    // The last announced body size; only a change queues a download size event.
    http_curl_off_t download_total;
    int paused;   // the data callback paused it: too much data is waiting
};

// libcurl's functions, resolved in this order.
struct curl_functions {
    // curl_load fills this struct as an array of pointers, so each field must stay at the same
    // index as its name in curl_function_names.
    CURL *(*easy_init)(void);
    void (*easy_cleanup)(CURL *);
    http_curl_code (*easy_setopt)(CURL *, int, ...);
    http_curl_code (*global_init)(long);
    void (*global_cleanup)(void);
    CURLM *(*multi_init)(void);
    http_curl_mcode (*multi_cleanup)(CURLM *);
    http_curl_mcode (*multi_perform)(CURLM *, int *);
    http_curl_msg *(*multi_info_read)(CURLM *, int *);
    http_curl_mcode (*multi_add_handle)(CURLM *, CURL *);
    http_curl_mcode (*multi_remove_handle)(CURLM *, CURL *);
    CURLSH *(*share_init)(void);
    int (*share_setopt)(CURLSH *, int, ...);
    int (*share_cleanup)(CURLSH *);
    http_curl_version_info *(*version_info)(int);
    const char *(*easy_strerror)(http_curl_code);
    http_curl_code (*easy_getinfo)(CURL *, int, ...);
    void (*slist_free_all)(curl_slist *);
    curl_slist *(*slist_append)(curl_slist *, const char *);
    int (*formadd)(curl_httppost **, curl_httppost **, ...);
    void (*formfree)(curl_httppost *);
};

static const char *const curl_function_names[] = {
    "curl_easy_init", "curl_easy_cleanup", "curl_easy_setopt", "curl_global_init",
    "curl_global_cleanup", "curl_multi_init", "curl_multi_cleanup", "curl_multi_perform",
    "curl_multi_info_read", "curl_multi_add_handle", "curl_multi_remove_handle", "curl_share_init",
    "curl_share_setopt", "curl_share_cleanup", "curl_version_info", "curl_easy_strerror",
    "curl_easy_getinfo", "curl_slist_free_all", "curl_slist_append", "curl_formadd", "curl_formfree",
};
// Checks only the count; the order of names and fields must match by hand.
static_assert(sizeof(curl_function_names) / sizeof(curl_function_names[0]) ==
              sizeof(curl_functions) / sizeof(void *), "one name per function");

// The handle from SDL_LoadObject; set even while curl_load is still part-way, so curl_unload can
// release it.
static void *curl_library;
// 1 only after every step of curl_load succeeded; request_start loads again while it is 0.
static int curl_loaded;
// Lets curl_unload call global_cleanup only when global_init succeeded.
static int curl_global_inited;
static curl_functions curl;
// One multi handle drives every running transfer.
static CURLM *curl_multi;
// Shared by every easy handle so cookies, DNS lookups and TLS sessions are reused across requests.
static CURLSH *curl_share;
// Resolved on its own: without it transfers are simply never paused.
static http_curl_code (*curl_easy_pause_fn)(CURL *, int);

// Created by the first request_start and referenced once here and once per live request; http_tick
// does nothing while it is null.
static threadstreamqueue *event_queue;
// Response bytes on the event queue, not yet handed over.
static Sint64 queued_data_bytes;
// Ids start at 1 after each http_quit; 0 appears only in logs for a null state.
static Uint32 request_counter;
static char *user_agent;
// Requests started and not yet done; live_set answers membership for an
// event whose state may already be freed.
static std::vector<HttpRequestState *> live_requests;
// The id check in live_contains guards against a freed state's address being reused by a newer
// request.
static std::unordered_set<HttpRequestState *> live_set;
// Requests waiting for a running slot, in start order.
static std::deque<HttpRequestState *> waiting_requests;
// Counts states with started set: raised in start_waiting_requests, lowered only by
// transfer_cleanup.
static size_t running_count;

// Library

static void curl_unload(void)
{
    // Undoes curl_load in reverse order, each step only if it got that far, so every failure path
    // in curl_load can call it and the next request loads from scratch.
    if (curl_share)
        curl.share_cleanup(curl_share);
    if (curl_multi)
        curl.multi_cleanup(curl_multi);
    if (curl_global_inited)
        curl.global_cleanup();
    if (curl_library)
        SDL_UnloadObject(curl_library);
    curl_share = nullptr;
    curl_multi = nullptr;
    curl_global_inited = 0;
    curl_library = nullptr;
    curl_loaded = 0;
    curl_easy_pause_fn = nullptr;
    // Clears the function table so no pointer into the unloaded library is kept.
    SDL_zero(curl);
}

static int curl_load(void)
{
    // Only this file name is tried.
    const char *name = "libcurl.so.4";
    curl_library = SDL_LoadObject(name);
    if (!curl_library) {
        log_error(HTTP_LOG, "Loading library '%s' failed: %s", name, SDL_GetError());
        return 0;
    }
    // The struct is written as an array of pointers, in declaration order.
    void **slots = (void **)&curl;
    for (size_t i = 0; i < SDL_arraysize(curl_function_names); i++) {
        slots[i] = SDL_LoadFunction(curl_library, curl_function_names[i]);
        // One missing symbol unloads everything and fails this request; the next request tries
        // again.
        if (!slots[i]) {
            log_error(HTTP_LOG, "Failed to load libcurl symbol '%s', giving up.", curl_function_names[i]);
            curl_unload();
            return 0;
        }
    }
    http_curl_code rc = curl.global_init(HTTP_CURL_GLOBAL_ALL);
    if (rc != HTTP_CURLE_OK) {
        log_error(HTTP_LOG, "Failed to initialize libcurl at all! (%d)", rc);
        curl_unload();
        return 0;
    }
    curl_global_inited = 1;
    curl_multi = curl.multi_init();
    if (!curl_multi) {
        log_error(HTTP_LOG, "Failed to initialize libcurl multi handle!");
        curl_unload();
        return 0;
    }
    curl_share = curl.share_init();
    if (!curl_share) {
        log_error(HTTP_LOG, "Failed to initialize libcurl share handle!");
        curl_unload();
        return 0;
    }
    // Asks the share handle to hold cookies, DNS results and TLS sessions for all easy handles
    // that set CURLOPT_SHARE.
    curl.share_setopt(curl_share, HTTP_CURLSHOPT_SHARE, (int)HTTP_CURL_LOCK_DATA_COOKIE);
    curl.share_setopt(curl_share, HTTP_CURLSHOPT_SHARE, (int)HTTP_CURL_LOCK_DATA_DNS);
    curl.share_setopt(curl_share, HTTP_CURLSHOPT_SHARE, (int)HTTP_CURL_LOCK_DATA_SSL_SESSION);
    // Optional: when null, on_data never pauses and http_tick never resumes.
    curl_easy_pause_fn = (http_curl_code(*)(CURL *, int))SDL_LoadFunction(curl_library, "curl_easy_pause");
    log_debug(HTTP_LOG, "Compiled against libcurl 7.64.1");
    // version_info may give no record or no version string; the log line covers both.
    http_curl_version_info *info = curl.version_info(HTTP_CURLVERSION_FOURTH);
    log_debug(HTTP_LOG, "Linked against libcurl %s", info && info->version ? info->version : "(unknown)");
    // Set last, only once the multi and share handles exist.
    curl_loaded = 1;
    return 1;
}

// Typed setters: calls through the variadic pointer have no type checks, so
// every value goes through one of these with the exact type libcurl reads.
static void setopt_long(CURL *easy, int option, long value)
{
    // Options below 10000 are read as long.
    curl.easy_setopt(easy, option, value);
}

static void setopt_ptr(CURL *easy, int option, const void *value)
{
    // Pointer options (10000 range) and callbacks (20000 range) both go through here.
    curl.easy_setopt(easy, option, value);
}

static void setopt_off(CURL *easy, int option, http_curl_off_t value)
{
    // Options in the 30000 range are read as 64-bit; a long would have the wrong width where long
    // is 32 bits.
    curl.easy_setopt(easy, option, value);
}

// Events

static int live_contains(HttpRequestState *state, Uint32 id)
{
    // The id is read only after the set proves the state is live.
    return live_set.count(state) && state->request_id == id;
}

// Swap-with-last removal: for live [A, B, C], removing A moves C into slot 0 with live_slot 0 and
// leaves [C, B]. The state must be in the list.
static void live_remove(HttpRequestState *state)
{
    live_set.erase(state);
    HttpRequestState *last = live_requests.back();
    live_requests[state->live_slot] = last;
    last->live_slot = state->live_slot;
    live_requests.pop_back();
}

// Writes the header every event starts with; null when the stream cannot be allocated.
static threadstream *event_begin(HttpRequestState *state, Sint32 kind)
{
    threadstream *s = threadstream_allocate();
    if (!s)
        return nullptr;
    threadstream_pack_size_t(s, (Uint64)(uintptr_t)state);
    threadstream_pack_int(s, (Sint32)state->request_id);
    threadstream_pack_int(s, kind);
    return s;
}

// Consumes s: queued on success, freed when packing failed; 0 for null or failed, which callers
// treat as out of memory.
static int event_put(threadstream *s)
{
    if (!s)
        return 0;
    if (s->failed) {
        threadstream_free(s);
        return 0;
    }
    threadstreamqueue_putitem(event_queue, s);
    return 1;
}

static int event_put_int(HttpRequestState *state, Sint32 kind, Sint32 value)
{
    threadstream *s = event_begin(state, kind);
    if (s)
        threadstream_pack_int(s, value);
    return event_put(s);
}

// Releases everything a request holds; each field is checked and nulled, so it works on a
// half-built transfer and when called twice.
static void transfer_cleanup(HttpRequestState *state)
{
    SDL_AtomicSet(&state->active, 0);
    HttpTransfer *t = state->transfer;
    // Only a request added to libcurl gives back a running slot.
    if (state->started) {
        state->started = 0;
        running_count--;
    }
    if (t) {
        if (t->easy) {
            // The handle leaves the multi before easy_cleanup frees it.
            curl.multi_remove_handle(curl_multi, t->easy);
            curl.easy_cleanup(t->easy);
        }
        if (t->headers)
            curl.slist_free_all(t->headers);
        if (t->form)
            curl.formfree(t->form);
        SDL_free(t->body);
        SDL_free(t);
        state->transfer = nullptr;
    }
    if (state->queue) {
        // Drops this request's queue reference; the module keeps its own.
        threadstreamqueue_unref(state->queue);
        state->queue = nullptr;
    }
    if (state->upload_file) {
        PHYSFS_close(state->upload_file);
        state->upload_file = nullptr;
    }
    // These pointed into a threadstream that is freed after delivery, so the owner must not see
    // them afterwards.
    state->current_name = nullptr;
    state->current_name_length = 0;
    state->current_value = nullptr;
    state->current_value_length = 0;
}

// Decides the end of a request once: a failure (its reason in failure)
// first queues the code -1, and unless keep_pending the header and data
// events still queued are dropped. The done event is always the request's
// last; should it not fit on the queue, http_tick completes the request
// directly.
static void request_finish(HttpRequestState *state, const char *failure, int keep_pending)
{
    // The first reason wins: after response_too_large, libcurl's later done message with its write
    // error is ignored here, so failure stays "response too large".
    if (state->finished)
        return;
    state->finished = 1;
    if (failure) {
        // With keep_pending 0, deliver_event drops the progress, size, header and data events
        // still queued; with 1 they are still delivered.
        state->aborted = !keep_pending;
        state->failure = failure;
        state->response_code = -1;
        // Its queuing result is not needed: the done event follows, or http_tick completes the
        // request with -1.
        event_put_int(state, EVENT_RESPONSE_CODE, -1);
    }
    // 0 when the done event could not be queued; http_tick's last loop looks for such requests.
    state->done_queued = event_put(event_begin(state, EVENT_DONE));
}

// The failure given to any request whose event could not be queued.
static const char *const HTTP_FAILED_QUEUE = "out of memory";

static Sint64 response_limit(const HttpRequestState *state)
{
    // Zero or negative means the request set no limit of its own.
    return state->max_response_bytes > 0 ? state->max_response_bytes : HTTP_DEFAULT_MAX_RESPONSE_BYTES;
}

// The body would pass the request's limit: it fails at once, keeping what
// arrived within the limit.
static void response_too_large(HttpRequestState *state)
{
    log_error(HTTP_LOG, "[%u] Response larger than %lld bytes, the request's limit; stopped.", state->request_id,
              (long long)response_limit(state));
    // Keeps pending events: what arrived within the limit is still handed over.
    request_finish(state, "response too large", 1);
}

// libcurl callbacks (inside curl_multi_perform)

static char *copy_text(const char *text, size_t length)
{
    // libcurl's header buffer is not NUL-terminated and pack_string takes a C string, so both
    // parts are copied with a terminator.
    char *copy = (char *)SDL_malloc(length + 1);
    if (copy) {
        SDL_memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// Called for each header line, the status line included; it always returns the full length, so a
// queue failure ends the request through request_finish while libcurl reads on and later callbacks
// ignore it.
static size_t on_header(char *buffer, size_t size, size_t nitems, void *userdata)
{
    HttpRequestState *state = (HttpRequestState *)userdata;
    HttpTransfer *t = state->transfer;
    size_t length = size * nitems;
    if (!t || state->finished)
        return length;
    long code = 0;
    // The code of the response this line belongs to.
    curl.easy_getinfo(t->easy, HTTP_CURLINFO_RESPONSE_CODE, &code);
    if (code >= 300 && code <= 399)
        return length;  // the headers of redirect responses are never reported
    if (code != t->last_response_code) {
        t->last_response_code = code;
        if (!event_put_int(state, EVENT_RESPONSE_CODE, (Sint32)code)) {
            request_finish(state, HTTP_FAILED_QUEUE, 0);
            return length;
        }
    }

    const char *start = buffer;
    const char *end = buffer + length;
    // Trimming turns the blank line that ends the headers into nothing, skipped below.
    while (start < end && (*start == ' ' || *start == '\t' || *start == '\r' || *start == '\n'))
        start++;
    while (end > start && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n'))
        end--;
    if (start == end)
        return length;
    // The search starts past the first character, so the name is never empty. "Content-Type:
    // text/html" gives name "Content-Type" and value "text/html"; "HTTP/1.1 200 OK" has no colon
    // and becomes the name with an empty value.
    const char *colon = (const char *)memchr(start + 1, ':', (size_t)(end - start - 1));
    const char *name_end = colon ? colon : end;
    while (name_end > start && (name_end[-1] == ' ' || name_end[-1] == '\t'))
        name_end--;
    const char *value = colon ? colon + 1 : end;
    while (value < end && (*value == ' ' || *value == '\t'))
        value++;

    threadstream *s = event_begin(state, EVENT_HEADER);
    if (s) {
        threadstream_claim_space(s, (size_t)(end - start) + 32);
        char *name_copy = copy_text(start, (size_t)(name_end - start));
        char *value_copy = copy_text(value, (size_t)(end - value));
        if (name_copy && value_copy) {
            threadstream_pack_string(s, name_copy);
            threadstream_pack_string(s, value_copy);
        } else {
            // A failed copy marks the stream failed, so event_put frees it and reports failure.
            s->failed = 1;
        }
        SDL_free(name_copy);
        SDL_free(value_copy);
    }
    if (!event_put(s))
        request_finish(state, HTTP_FAILED_QUEUE, 0);
    return length;
}

// Returning anything but length makes libcurl end the transfer with a write error, which arrives
// later as a done message ignored by request_finish.
static size_t on_data(char *ptr, size_t size, size_t nmemb, void *userdata)
{
    HttpRequestState *state = (HttpRequestState *)userdata;
    size_t length = size * nmemb;
    if (length == 0 || state->finished)
        return length;
    // Pauses only when the pause function exists; the flag lets http_tick resume it once the queue
    // falls below the budget.
    if (queued_data_bytes >= HTTP_STEP_BYTES && curl_easy_pause_fn && state->transfer) {
        state->transfer->paused = 1;
        return HTTP_CURL_WRITEFUNC_PAUSE;   // libcurl hands the same bytes again once resumed
    }
    // Checked before counting: with a limit of 1000, 900 received and a 200-byte chunk, 1100
    // exceeds it and the request fails, keeping the 900 already queued.
    if (state->received_bytes + (Sint64)length > response_limit(state)) {
        response_too_large(state);
        return 0;
    }
    state->received_bytes += (Sint64)length;
    threadstream *s = event_begin(state, EVENT_DATA);
    if (s)
        threadstream_pack_buffer(s, ptr, length);
    if (!event_put(s)) {
        request_finish(state, HTTP_FAILED_QUEUE, 0);
        return 0;
    }
    // Added only once queued; deliver_event subtracts it when the event leaves the queue.
    queued_data_bytes += (Sint64)length;
    return length;
}

// A nonzero return makes libcurl abort the transfer.
static int on_progress(void *clientp, http_curl_off_t dltotal, http_curl_off_t dlnow, http_curl_off_t ultotal, http_curl_off_t ulnow)
{
    HttpRequestState *state = (HttpRequestState *)clientp;
    HttpTransfer *t = state->transfer;
    if (!t || state->finished)
        return 0;
    state->request_total = (Uint32)ultotal;
    // Reports growth only: with 1000 reported and ulnow 5000, one event carries 4000; a step above
    // SDL_MAX_SINT32 is capped and the rest goes out on a later call.
    if (ulnow > t->upload_reported) {
        Sint32 diff = (Sint32)SDL_min(ulnow - t->upload_reported, (http_curl_off_t)SDL_MAX_SINT32);
        t->upload_reported += diff;
        if (!event_put_int(state, EVENT_UPLOAD_PROGRESS, diff))
            request_finish(state, HTTP_FAILED_QUEUE, 0);
    }
    // dltotal is the announced size, so an oversized body fails before any of it is read.
    if (dltotal > response_limit(state)) {
        response_too_large(state);   // announced too long: no need to read any of it
        return 1;
    }
    if (dltotal != t->download_total) {
        t->download_total = dltotal;
        // Clamped into the range of the int payload.
        Sint32 total = (Sint32)SDL_clamp(dltotal, (http_curl_off_t)0, (http_curl_off_t)SDL_MAX_SINT32);
        if (!event_put_int(state, EVENT_DOWNLOAD_SIZE, total))
            request_finish(state, HTTP_FAILED_QUEUE, 0);
    }
    return 0;
}

// Returns the bytes read; 0 ends the upload, and a read error aborts the transfer.
static size_t on_upload_read(char *buffer, size_t size, size_t nitems, void *userdata)
{
    HttpRequestState *state = (HttpRequestState *)userdata;
    if (!state->upload_file)
        return 0;
    PHYSFS_sint64 got = PHYSFS_readBytes(state->upload_file, buffer, (PHYSFS_uint64)(size * nitems));
    if (got < 0) {
        log_error(HTTP_LOG, "[%u] file read error on upload: %s", state->request_id,
                  PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        return HTTP_CURL_READFUNC_ABORT;
    }
    return (size_t)got;
}

static int on_debug(CURL *, int type, char *data, size_t size, void *userptr)
{
    // Level 0 is spam, the only level this callback writes at.
    if (log_should_be_filtered(HTTP_LOG, 0))
        return 0;
    HttpRequestState *state = (HttpRequestState *)userptr;
    static const char *const names[] = {"TEXT", "HEADER_IN", "HEADER_OUT", "DATA_IN",
                                        "DATA_OUT", "SSL_DATA_IN", "SSL_DATA_OUT"};
    const char *name = (type >= 0 && type <= HTTP_CURLINFO_SSL_DATA_OUT) ? names[type] : "???";
    if (type == HTTP_CURLINFO_TEXT || type == HTTP_CURLINFO_HEADER_IN || type == HTTP_CURLINFO_HEADER_OUT) {
        // Text and header kinds are trimmed and capped at 4096 characters; data kinds log only
        // their size, so bodies never reach the log.
        while (size > 0 && (data[size - 1] == ' ' || data[size - 1] == '\t' || data[size - 1] == '\r' ||
                            data[size - 1] == '\n'))
            size--;
        log_spam(HTTP_LOG, "[%u] CURLINFO_%s: '%.*s'", state->request_id, name, (int)SDL_min(size, (size_t)4096),
                 data);
    } else {
        log_spam(HTTP_LOG, "[%u] CURLINFO_%s: (%lld bytes)", state->request_id, name, (long long)size);
    }
    return 0;
}

// Starting a request

static int make_user_agent(void)
{
    // Built once and kept until http_quit; missing metadata becomes empty, so devid "dev", gameid
    // "game" and version "1.0" on Linux end in "-dev-game/1.0 (Linux)".
    if (user_agent)
        return 1;
    char *devid = cvar_string_dup(&cvar_game_metadata_devid);
    char *gameid = cvar_string_dup(&cvar_game_metadata_gameid);
    char *version = cvar_string_dup(&cvar_game_metadata_version);
    user_agent = sprintf_alloc("Moonforge-%s-%s/%s (%s)", devid ? devid : "", gameid ? gameid : "",
                               version ? version : "", SDL_GetPlatform());
    SDL_free(devid);
    SDL_free(gameid);
    SDL_free(version);
    if (!user_agent) {
        log_error(HTTP_LOG, "Out of memory!");
        return 0;
    }
    log_debug(HTTP_LOG, "User agent: '%s'", user_agent);
    return 1;
}

static int starts_with_nocase(const char *text, const char *prefix)
{
    // Compares strlen(prefix) characters; a shorter text differs at its terminator.
    return SDL_strncasecmp(text, prefix, SDL_strlen(prefix)) == 0;
}

// A control character other than a tab (CR and LF above all) would let a
// game's text end a header line or the request line and start its own.
static int has_control_character(const char *text, int allow_tab)
{
    // DEL counts as a control character too; a tab is allowed only when allow_tab is set, which
    // header checks pass and the URL check does not.
    for (const unsigned char *c = (const unsigned char *)text; *c; c++) {
        if ((*c < 0x20 && !(allow_tab && *c == '\t')) || *c == 0x7f)
            return 1;
    }
    return 0;
}

// Form fields as an application/x-www-form-urlencoded body.
static char *encode_form(const char *const *form, size_t *length)
{
    // form is a null-terminated list of name, value pairs; a null value writes "name=" and ends
    // the list. The first pass sizes the worst case: 3 bytes per character plus 2 for '=' and '&'.
    size_t n = 0;
    for (size_t i = 0; form && form[i]; i += 2) {
        n += 2 + 3 * SDL_strlen(form[i]);
        if (form[i + 1])
            n += 3 * SDL_strlen(form[i + 1]);
        else
            break;
    }
    // {"a b", "x&y", null} sizes 2 + 9 + 9 = 20 and encodes to "a+b=x%26y", 9 bytes; a null form
    // gives an empty string.
    char *out = (char *)SDL_malloc(n + 1);
    if (!out)
        return nullptr;
    static const char hex[] = "0123456789ABCDEF";
    char *w = out;
    for (size_t i = 0; form && form[i]; i += 2) {
        if (i > 0)
            *w++ = '&';
        for (int part = 0; part < 2; part++) {
            const char *text = form[i + part];
            for (const unsigned char *c = (const unsigned char *)(text ? text : ""); *c; c++) {
                // Unreserved characters pass through; space becomes '+' and every other byte %XX.
                if (SDL_isalnum(*c) || *c == '-' || *c == '.' || *c == '_' || *c == '~') {
                    *w++ = (char)*c;
                } else if (*c == ' ') {
                    *w++ = '+';
                } else {
                    *w++ = '%';
                    *w++ = hex[*c >> 4];
                    *w++ = hex[*c & 15];
                }
            }
            if (part == 0)
                *w++ = '=';
        }
        // Matches the sizing loop's stop at a null value.
        if (!form[i + 1])
            break;
    }
    *w = '\0';
    *length = (size_t)(w - out);
    return out;
}

// Validates, loads libcurl and builds the transfer, then appends the state to the live and waiting
// lists; the network is used only later, from http_tick. A 0 return leaves the state complete with
// code -1 and no callback will ever run.
static int request_start(Sint32 kind, const char *method, const char *url, const char *const *headers,
                         const void *extra, size_t extra_length, HttpRequestState *state)
{
    if (!state) {
        log_info(HTTP_LOG, "[0] Starting HTTP %s for '%s'", method, url ? url : "(null)");
        log_error(HTTP_LOG, "[0] callback struct is NULL.");
        return 0;
    }
    // The id is given before any check, so even a refused request's log lines carry its number.
    Uint32 id = ++request_counter;
    state->request_id = id;
    // Every early return below thus leaves the state looking failed.
    state->complete = 1;
    state->response_code = -1;
    state->failure = nullptr;
    // Checked before the URL is logged, so its control characters never reach the log.
    if (url && has_control_character(url, 0)) {
        log_info(HTTP_LOG, "[%u] Starting HTTP %s", id, method);
        log_error(HTTP_LOG, "[%u] Refusing a URL that holds a control character.", id);
        return 0;
    }
    log_info(HTTP_LOG, "[%u] Starting HTTP %s for '%s'", id, method, url ? url : "(null)");
    ignore_sigpipe();

    if (!url) {
        log_error(HTTP_LOG, "[%u] Bogus URL requested.", id);
        return 0;
    }
    for (size_t i = 0; headers && headers[i]; i++) {
        if (has_control_character(headers[i], 1)) {
            log_error(HTTP_LOG, "[%u] Refusing request header %u: it holds a line break or another control "
                      "character.", id, (unsigned)(i + 1));
            return 0;
        }
    }
    // Only these two schemes; PROTOCOLS and REDIR_PROTOCOLS below hold redirects to them too.
    if (!starts_with_nocase(url, "https://") && !starts_with_nocase(url, "http://")) {
        log_error(HTTP_LOG, "[%u] Refusing to access URL that doesn't start with 'https://' or 'http://'", id);
        return 0;
    }
    if (!make_user_agent())
        return 0;
    if (!event_queue) {
        event_queue = threadstreamqueue_create();
        if (!event_queue) {
            log_error(HTTP_LOG, "Threadstream queue creation failed.");
            return 0;
        }
    }
    // A failed load leaves curl_loaded 0, so the next request tries again.
    if (!curl_loaded && !curl_load())
        return 0;

    // The state may be reused from an earlier request, so every per-request field is reset.
    state->request_written = state->request_total = 0;
    state->response_read = state->response_total = 0;
    state->complete = 0;
    state->response_code = 0;
    state->kind = kind;
    state->finished = state->aborted = state->done_queued = state->started = 0;
    state->received_bytes = 0;
    // Each live request holds a queue reference, dropped in transfer_cleanup.
    threadstreamqueue_ref(event_queue);
    state->queue = event_queue;
    SDL_AtomicSet(&state->active, 1);

    HttpTransfer *t = (HttpTransfer *)SDL_calloc(1, sizeof(HttpTransfer));
    state->transfer = t;
    int ok = t != nullptr;
    if (!ok)
        log_error(HTTP_LOG, "Out of memory!");

    // A multipart Content-Type from the caller sends the form as multipart
    // (libcurl writes that header with its boundary); any other form is
    // sent url-encoded, matching its Content-Type.
    const char *mimetype = nullptr;
    int multipart = 0;
    for (size_t i = 0; ok && headers && headers[i]; i++) {
        log_debug(HTTP_LOG, "[%u] Request header: '%s'", id, headers[i]);
        // 13 is the length of "Content-Type:"; a multipart type on a form post is left out because
        // libcurl writes that header with its boundary.
        if (starts_with_nocase(headers[i], "Content-Type:")) {
            mimetype = headers[i] + 13;
            while (*mimetype == ' ')
                mimetype++;
            if (kind == HTTP_KIND_POST_FORM && starts_with_nocase(mimetype, "multipart/form-data")) {
                multipart = 1;
                continue;
            }
        }
        curl_slist *list = curl.slist_append(t->headers, headers[i]);
        ok = list != nullptr;
        if (ok)
            t->headers = list;
    }
    char *content_type = nullptr;
    // Without a Content-Type, form posts get the url-encoded type and every other kind
    // octet-stream, GET and HEAD included.
    if (ok && !mimetype) {
        mimetype = kind == HTTP_KIND_POST_FORM ? "application/x-www-form-urlencoded" : "application/octet-stream";
        content_type = sprintf_alloc("Content-Type: %s", mimetype);
        curl_slist *list = content_type ? curl.slist_append(t->headers, content_type) : nullptr;
        ok = list != nullptr;
        if (ok)
            t->headers = list;
    }
    if (ok)
        log_debug(HTTP_LOG, "[%u] Request mimetype: '%s'", id, mimetype);
    // slist_append keeps its own copy, so the formatted line is freed at once.
    SDL_free(content_type);

    if (ok) {
        t->easy = curl.easy_init();
        if (!t->easy) {
            log_error(HTTP_LOG, "[%u] curl_easy_init() failed! Out of memory?", id);
            ok = 0;
        }
    }
    if (ok) {
        CURL *easy = t->easy;
        // Verbose output reaches on_debug, which writes only when HTTP spam is not filtered.
        setopt_long(easy, HTTP_CURLOPT_VERBOSE, 1L);
        setopt_ptr(easy, HTTP_CURLOPT_DEBUGFUNCTION, (const void *)on_debug);
        setopt_ptr(easy, HTTP_CURLOPT_DEBUGDATA, state);
        setopt_ptr(easy, HTTP_CURLOPT_SHARE, curl_share);
        setopt_ptr(easy, HTTP_CURLOPT_URL, url);
        switch (kind) {
        case HTTP_KIND_GET:
            setopt_long(easy, HTTP_CURLOPT_HTTPGET, 1L);
            break;
        case HTTP_KIND_POST_FORM: {
            // An empty Expect header stops libcurl from sending Expect: 100-continue, so the body
            // goes out without waiting for the server.
            curl_slist *list = curl.slist_append(t->headers, "Expect:");
            ok = list != nullptr;
            if (ok)
                t->headers = list;
            const char *const *form = (const char *const *)extra;
            if (ok && multipart) {
                curl_httppost *last = nullptr;
                // COPYNAME and COPYCONTENTS copy both strings; a null value sends "" and ends the
                // list as encode_form does.
                for (size_t i = 0; form && form[i]; i += 2) {
                    curl.formadd(&t->form, &last, (int)HTTP_CURLFORM_COPYNAME, form[i], (int)HTTP_CURLFORM_COPYCONTENTS,
                                 form[i + 1] ? form[i + 1] : "", (int)HTTP_CURLFORM_END);
                    if (!form[i + 1])
                        break;
                }
                setopt_ptr(easy, HTTP_CURLOPT_HTTPPOST, t->form);
            } else if (ok) {
                t->body = encode_form(form, &t->body_length);
                ok = t->body != nullptr;
                if (!ok)
                    log_error(HTTP_LOG, "Out of memory!");
                if (ok) {
                    setopt_ptr(easy, HTTP_CURLOPT_POSTFIELDS, t->body);
                    setopt_off(easy, HTTP_CURLOPT_POSTFIELDSIZE_LARGE, (http_curl_off_t)t->body_length);
                }
            }
            break;
        }
        case HTTP_KIND_POST_BODY: {
            curl_slist *list = curl.slist_append(t->headers, "Expect:");
            ok = list != nullptr;
            if (ok)
                t->headers = list;
            // At least 1 byte, so an empty body gets a non-null buffer and is not taken for an
            // allocation failure.
            t->body = (char *)SDL_malloc(extra_length ? extra_length : 1);
            if (ok && !t->body) {
                log_error(HTTP_LOG, "Out of memory!");
                ok = 0;
            }
            if (ok) {
                if (extra_length)
                    SDL_memcpy(t->body, extra, extra_length);
                t->body_length = extra_length;
                setopt_ptr(easy, HTTP_CURLOPT_CUSTOMREQUEST, "POST");
                setopt_ptr(easy, HTTP_CURLOPT_POSTFIELDS, t->body);
                // An explicit size lets the body hold NUL bytes; without it libcurl would take
                // strlen of the buffer.
                setopt_off(easy, HTTP_CURLOPT_POSTFIELDSIZE_LARGE, (http_curl_off_t)extra_length);
            }
            break;
        }
        case HTTP_KIND_PUT: {
            const char *path = (const char *)extra;
            // http_put passes "" for a null path.
            state->upload_file = PHYSFS_openRead(path);
            if (!state->upload_file) {
                log_error(HTTP_LOG, "[%u] Failed to open '%s' for read: %s", id, path,
                          PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
                ok = 0;
                break;
            }
            PHYSFS_sint64 size = PHYSFS_fileLength(state->upload_file);
            setopt_long(easy, HTTP_CURLOPT_UPLOAD, 1L);
            setopt_ptr(easy, HTTP_CURLOPT_READFUNCTION, (const void *)on_upload_read);
            setopt_ptr(easy, HTTP_CURLOPT_READDATA, state);
            // A length PhysicsFS cannot tell is passed as -1, which libcurl takes as an unknown
            // size.
            setopt_off(easy, HTTP_CURLOPT_INFILESIZE_LARGE, (http_curl_off_t)(size < 0 ? -1 : size));
            break;
        }
        case HTTP_KIND_HEAD:
            setopt_long(easy, HTTP_CURLOPT_NOBODY, 1L);
            break;
        }
    }
    if (ok) {
        CURL *easy = t->easy;
        setopt_ptr(easy, HTTP_CURLOPT_HTTPHEADER, t->headers);
        setopt_ptr(easy, HTTP_CURLOPT_WRITEFUNCTION, (const void *)on_data);
        setopt_ptr(easy, HTTP_CURLOPT_WRITEDATA, state);
        setopt_ptr(easy, HTTP_CURLOPT_XFERINFOFUNCTION, (const void *)on_progress);
        setopt_ptr(easy, HTTP_CURLOPT_XFERINFODATA, state);
        // on_progress is called only with NOPROGRESS off.
        setopt_long(easy, HTTP_CURLOPT_NOPROGRESS, 0L);
        setopt_ptr(easy, HTTP_CURLOPT_HEADERFUNCTION, (const void *)on_header);
        setopt_ptr(easy, HTTP_CURLOPT_HEADERDATA, state);
        setopt_ptr(easy, HTTP_CURLOPT_USERAGENT, user_agent);
        setopt_long(easy, HTTP_CURLOPT_FOLLOWLOCATION, 1L);
        setopt_long(easy, HTTP_CURLOPT_MAXREDIRS, HTTP_MAX_REDIRECTS);
        // The same two schemes for the first request and for every redirect.
        setopt_long(easy, HTTP_CURLOPT_PROTOCOLS, (long)(HTTP_CURLPROTO_HTTP | HTTP_CURLPROTO_HTTPS));
        setopt_long(easy, HTTP_CURLOPT_REDIR_PROTOCOLS, (long)(HTTP_CURLPROTO_HTTP | HTTP_CURLPROTO_HTTPS));
        setopt_long(easy, HTTP_CURLOPT_CONNECTTIMEOUT, HTTP_CONNECT_TIMEOUT_SECONDS);
        setopt_long(easy, HTTP_CURLOPT_LOW_SPEED_LIMIT, HTTP_LOW_SPEED_BYTES);
        setopt_long(easy, HTTP_CURLOPT_LOW_SPEED_TIME, HTTP_LOW_SPEED_SECONDS);
        // libcurl uses no signals, so its timeouts do not disturb the game's threads.
        setopt_long(easy, HTTP_CURLOPT_NOSIGNAL, 1L);
        setopt_long(easy, HTTP_CURLOPT_SSL_VERIFYPEER, 1L);
        // 2 requires the certificate to match the host name.
        setopt_long(easy, HTTP_CURLOPT_SSL_VERIFYHOST, 2L);
        // http_tick reads this back from each done message to find the request.
        setopt_ptr(easy, HTTP_CURLOPT_PRIVATE, state);
    }
    if (!ok) {
        // The state was never put on the live list, so no callback runs for it.
        transfer_cleanup(state);
        state->complete = 1;
        state->response_code = -1;
        return 0;
    }
    // live_remove relies on live_slot being the state's index in live_requests.
    state->live_slot = (Uint32)live_requests.size();
    live_requests.push_back(state);
    live_set.insert(state);
    // Even with free slots it waits for the next http_tick to start.
    waiting_requests.push_back(state);
    return 1;
}

int http_get(const char *url, const char *const *headers, HttpRequestState *state)
{
    return request_start(HTTP_KIND_GET, "GET", url, headers, nullptr, 0, state);
}

int http_head(const char *url, const char *const *headers, HttpRequestState *state)
{
    return request_start(HTTP_KIND_HEAD, "HEAD", url, headers, nullptr, 0, state);
}

int http_post(const char *url, const char *const *headers, const char *const *form, HttpRequestState *state)
{
    // Forms need no length: the list's null entries end it.
    return request_start(HTTP_KIND_POST_FORM, "POST", url, headers, form, 0, state);
}

int http_post_body(const char *url, const char *const *headers, const void *body, size_t body_length,
                   HttpRequestState *state)
{
    return request_start(HTTP_KIND_POST_BODY, "POST", url, headers, body, body_length, state);
}

int http_put(const char *url, const char *const *headers, const char *path, HttpRequestState *state)
{
    // A null path becomes "", so the open and its log line get a string.
    if (!path) {
        path = "";
    }
    return request_start(HTTP_KIND_PUT, "PUT", url, headers, path, 0, state);
}

// Delivery

static void log_progress(HttpRequestState *state)
{
    log_spam(HTTP_LOG, "[%u] PROGRESS: ul=%lld/%lld dl=%lld/%lld", state->request_id,
             (long long)state->request_written, (long long)state->request_total, (long long)state->response_read,
             (long long)state->response_total);
}

// The request's end: off the live list first, since the done callback may
// free the state.
static void deliver_done(HttpRequestState *state)
{
    // Order matters: off the live list, complete, resources released, then the callback; nothing
    // touches the state after it.
    live_remove(state);
    log_info(HTTP_LOG, "[%u] Transaction is complete (result=%d)", state->request_id, state->response_code);
    state->complete = 1;
    transfer_cleanup(state);
    state->done_callback(state);
}

// A callback asked to stop: the transfer leaves libcurl at once.
static void request_abort(HttpRequestState *state)
{
    // The handle leaves libcurl at once, so no further callback arrives; on a request already
    // finished the request_finish call below does nothing.
    log_info(HTTP_LOG, "[%u] Callback requested abort!", state->request_id);
    if (state->transfer && state->transfer->easy) {
        curl.multi_remove_handle(curl_multi, state->transfer->easy);
        curl.easy_cleanup(state->transfer->easy);
        state->transfer->easy = nullptr;
    }
    request_finish(state, "cancelled", 0);
}

// Delivers one event; answers the response bytes it handed over.
static Sint64 deliver_event(threadstream *s)
{
    // Unpacks the header in the order event_begin packed it.
    HttpRequestState *state = (HttpRequestState *)(uintptr_t)threadstream_unpack_size_t(s);
    Uint32 id = (Uint32)threadstream_unpack_int(s);
    Sint32 kind = threadstream_unpack_int(s);
    Sint32 length = 0;
    // The data buffer is unpacked before the live check, so a dead request's bytes still leave
    // queued_data_bytes and cannot keep transfers paused.
    const void *data = kind == EVENT_DATA ? threadstream_unpack_buffer(s, &length) : nullptr;
    if (length > 0)
        queued_data_bytes -= length;   // handed over or dropped, it leaves the queue
    // Events of a request whose done was delivered, or whose address now holds a newer request,
    // are dropped untouched.
    if (!live_contains(state, id) || s->failed)
        return length;
    // After a failure that drops pending events, only the -1 code and done get through.
    if (state->aborted && kind != EVENT_RESPONSE_CODE && kind != EVENT_DONE)
        return length;
    switch (kind) {
    case EVENT_UPLOAD_PROGRESS:
        state->request_written += (Uint32)threadstream_unpack_int(s);
        log_progress(state);
        break;
    case EVENT_RESPONSE_CODE:
        state->response_code = threadstream_unpack_int(s);
        // A real code queued before the abort is still reported as -1.
        if (state->aborted)
            state->response_code = -1;
        log_info(HTTP_LOG, "[%u] RESPONSE CODE: %d", state->request_id, state->response_code);
        break;
    case EVENT_DOWNLOAD_SIZE:
        state->response_total = (Uint32)threadstream_unpack_int(s);
        log_progress(state);
        break;
    case EVENT_HEADER: {
        Sint32 name_length = 0, value_length = 0;
        const char *name = threadstream_unpack_string(s, &name_length);
        const char *value = threadstream_unpack_string(s, &value_length);
        if (s->failed || !name || !value)
            return 0;
        state->current_name = name;
        state->current_name_length = (Uint32)name_length;
        state->current_value = value;
        state->current_value_length = (Uint32)value_length;
        log_debug(HTTP_LOG, "[%u] RESPONSE HEADER: %s: %s", state->request_id, name, value);
        // Nonzero continues; zero aborts. The name and value point into the stream, valid only
        // during the callback.
        int go_on = state->header_callback(state);
        state->current_name = state->current_value = nullptr;
        if (!go_on)
            request_abort(state);
        break;
    }
    case EVENT_DATA: {
        if (length < 0)
            return 0;
        state->current_value = (const char *)data;
        state->current_value_length = (Uint32)length;
        state->response_read += (Uint32)length;
        log_progress(state);
        int go_on = state->data_callback(state);
        state->current_value = nullptr;
        if (!go_on)
            request_abort(state);
        // Counted by http_tick against the step's byte budget.
        return length;
    }
    case EVENT_DONE:
        // The state may be freed once this returns.
        deliver_done(state);
        break;
    }
    return 0;
}

// Waiting requests take the free running slots, a few per step; one the
// script cancelled while it waited ends without touching the network.
static void start_waiting_requests(void)
{
    // Three limits: waiting requests left, free running slots, and starts this step; skipped
    // requests do not use up the step's starts.
    size_t started = 0;
    while (!waiting_requests.empty() && running_count < HTTP_MAX_RUNNING && started < HTTP_STARTS_PER_STEP) {
        HttpRequestState *state = waiting_requests.front();
        waiting_requests.pop_front();
        // Its done is already queued or will be completed by http_tick, so it is only dropped from
        // the waiting list.
        if (state->finished)
            continue;
        // A zero poll answer cancels a waiting request before it reaches the network.
        if (state->poll_callback && !state->poll_callback(state)) {
            request_abort(state);
            continue;
        }
        // started stays 0, so running_count is unchanged.
        if (curl.multi_add_handle(curl_multi, state->transfer->easy) != 0) {
            log_error(HTTP_LOG, "[%u] Could not add the transfer to libcurl.", state->request_id);
            request_finish(state, "could not start", 0);
            continue;
        }
        state->started = 1;
        running_count++;
        started++;
    }
}

// Each call polls running requests, starts waiting ones, runs libcurl, collects finished
// transfers, delivers events within the byte and time budgets, resumes paused transfers, and
// completes requests whose done could not be queued.
void http_tick(void)
{
    if (!event_queue)
        return;
    if (curl_loaded) {
        // Cancellation is asked for between transfers' callbacks: each
        // running request is polled once per step.
        for (size_t i = 0; i < live_requests.size(); i++) {
            HttpRequestState *state = live_requests[i];
            if (state->started && !state->finished && state->poll_callback && !state->poll_callback(state))
                request_abort(state);
        }
        start_waiting_requests();
        int running = 0;
        curl.multi_perform(curl_multi, &running);
        int pending = 0;
        http_curl_msg *msg;
        // Each finished transfer yields one done message; CURLE_OK means the transfer worked
        // whatever the HTTP status, so a 404 ends with failure null and code 404.
        while ((msg = curl.multi_info_read(curl_multi, &pending)) != nullptr) {
            if (msg->msg != HTTP_CURLMSG_DONE)
                continue;
            char *priv = nullptr;
            curl.easy_getinfo(msg->easy_handle, HTTP_CURLINFO_PRIVATE, &priv);
            HttpRequestState *state = (HttpRequestState *)priv;
            if (!state)
                continue;
            http_curl_code result = msg->data.result;
            log_spam(HTTP_LOG, "[%u] Curl handle is done! (%s)", state->request_id, curl.easy_strerror(result));
            request_finish(state, result == HTTP_CURLE_OK ? nullptr : curl.easy_strerror(result), 0);
        }
    }
    threadstream *s;
    Sint64 delivered = 0;
    const Uint64 frequency = SDL_GetPerformanceFrequency();
    // 2000 µs in counter ticks: with a frequency of 1,000,000,000 that is 2,000,000 ticks.
    const Uint64 deadline = SDL_GetPerformanceCounter() + HTTP_STEP_DELIVERY_MICROS * frequency / 1000000;
    // At least one queued event is delivered per call; with three 2 MiB data events, the first two
    // reach 4 MiB and the third waits.
    while (delivered < HTTP_STEP_BYTES && (s = threadstreamqueue_getitem(event_queue)) != nullptr) {
        delivered += deliver_event(s);
        threadstream_free(s);
        if (SDL_GetPerformanceCounter() > deadline)
            break;
    }
    // Resumes only once the queue is back under the budget; on_data may pause again if it fills.
    if (queued_data_bytes < HTTP_STEP_BYTES && curl_easy_pause_fn) {
        for (HttpRequestState *state : live_requests) {
            HttpTransfer *t = state->transfer;
            if (t && t->paused && t->easy) {
                t->paused = 0;
                curl_easy_pause_fn(t->easy, HTTP_CURLPAUSE_CONT);
            }
        }
    }
    // A request whose done event could not be queued completes here, once
    // every event queued before it has been delivered.
    if (threadstreamqueue_getcount(event_queue) > 0)
        return;
    for (size_t i = 0; i < live_requests.size();) {
        HttpRequestState *state = live_requests[i];
        // Its completion is a failure whatever code was delivered, hence -1.
        if (state->finished && !state->done_queued) {
            state->response_code = -1;
            deliver_done(state);   // the last request moved into slot i
        } else {
            i++;
        }
    }
}

int http_live_request_count(void)
{
    // Counts waiting requests as well as running ones.
    return (int)live_requests.size();
}

void http_quit(void)
{
    // Requests still running end here, failed, and their owners get their
    // done call (and free what they hold): nothing is left behind.
    std::vector<HttpRequestState *> ending;
    // Every live request, waiting or running, gets transfer_cleanup and its done call with
    // "shutting down"; queued events are not delivered first.
    ending.swap(live_requests);
    live_set.clear();
    for (HttpRequestState *state : ending) {
        transfer_cleanup(state);
        state->complete = 1;
        state->response_code = -1;
        state->failure = "shutting down";
        state->done_callback(state);
    }
    live_requests.clear();
    // shrink_to_fit releases the vector's storage.
    live_requests.shrink_to_fit();
    live_set.clear();
    waiting_requests.clear();
    running_count = 0;
    queued_data_bytes = 0;
    // Frees every queued event, then drops the module's reference.
    if (event_queue) {
        threadstream *s;
        while ((s = threadstreamqueue_getitem(event_queue)) != nullptr)
            threadstream_free(s);
        threadstreamqueue_unref(event_queue);
        event_queue = nullptr;
    }
    // Runs if any part of the library is held.
    if (curl_loaded || curl_library)
        curl_unload();
    SDL_free(user_agent);
    user_agent = nullptr;
    // Ids begin at 1 again after the next start.
    request_counter = 0;
}

// Local address

int network_get_local_address(char *buffer, size_t size)
{
    // Prefers the first non-loopback IPv4 address, else the first IPv6 one; 0 when none exists or
    // the buffer is too small.
    if (!buffer || size == 0)
        return 0;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    char ipv4[NI_MAXHOST] = "";
    char ipv6[NI_MAXHOST] = "";
    for (struct ifaddrs *it = list; it; it = it->ifa_next) {
        // Interfaces named "lo" and entries without an address are skipped.
        if (!it->ifa_name || SDL_strcmp(it->ifa_name, "lo") == 0 || !it->ifa_addr)
            continue;
        int family = it->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        char host[NI_MAXHOST];
        // getnameinfo needs the exact size of the address structure for its family.
        socklen_t length = family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
        if (getnameinfo(it->ifa_addr, length, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        // "127." and "::1" addresses are skipped too, catching loopback on interfaces with other
        // names.
        if (family == AF_INET && !ipv4[0] && SDL_strncmp(host, "127.", 4) != 0)
            SDL_strlcpy(ipv4, host, sizeof(ipv4));
        else if (family == AF_INET6 && !ipv6[0] && SDL_strcmp(host, "::1") != 0)
            SDL_strlcpy(ipv6, host, sizeof(ipv6));
    }
    freeifaddrs(list);
    const char *found = ipv4[0] ? ipv4 : ipv6;
    // The text and its terminator must fit: an address of 12 characters needs size 13.
    if (!found[0] || SDL_strlen(found) + 1 > size)
        return 0;
    SDL_strlcpy(buffer, found, size);
    return 1;
}
