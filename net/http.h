// HTTP client: asynchronous GET, HEAD, POST (form or raw body) and PUT over
// libcurl, which is loaded at run time from "libcurl.so.4" and never linked.
// libcurl's callbacks only pack events into thread streams; http_tick, called
// once per simulation step on the thread that owns the interpreter, drives
// the transfers and delivers the events through the request's callbacks.
// Also: the machine's own network address.
#pragma once

#include <SDL.h>
#include <stddef.h>

#include <physfs.h>

struct threadstreamqueue;
struct HttpTransfer;
struct HttpRequestState;

enum {
    HTTP_KIND_GET = 0,
    HTTP_KIND_POST_FORM = 1,
    HTTP_KIND_POST_BODY = 2,
    HTTP_KIND_PUT = 3,
    HTTP_KIND_HEAD = 4,
};

// Callbacks into the owner of a request (the script binding). header and
// data answer whether the transfer may go on; done is called exactly once,
// last, and may free the state. poll is called once per http_tick while
// the transfer runs and answers 0 to cancel it.
typedef int (*http_callback)(HttpRequestState *state);

struct HttpRequestState {
    void *script;                 // owner's data, untouched by the client
    http_callback header_callback;
    http_callback data_callback;
    http_callback done_callback;
    http_callback poll_callback;  // may be null
    Sint32 complete;
    Sint32 response_code;         // -1 after a failure
    Uint32 request_written;
    Uint32 request_total;
    Uint32 response_read;
    Uint32 response_total;
    const char *current_value;    // header value or data chunk being delivered
    Uint32 current_value_length;
    const char *current_name;     // header name being delivered
    Uint32 current_name_length;
    Uint32 request_id;
    Sint32 kind;
    PHYSFS_File *upload_file;
    threadstreamqueue *queue;
    SDL_atomic_t active;          // 1 while registered with libcurl
    HttpTransfer *transfer;
    Sint32 finished;              // the request's end has been decided
    Sint32 aborted;               // failed or cancelled: later header and data events are dropped
    Sint32 done_queued;           // the done event is on the queue
    Sint64 max_response_bytes;    // a longer body fails the request; 0 takes HTTP_DEFAULT_MAX_RESPONSE_BYTES
    const char *failure;          // why the request failed (static text), or null
    Sint64 received_bytes;        // body bytes libcurl has handed over so far
    Sint32 started;               // registered with libcurl (else still waiting its turn)
    Uint32 live_slot;             // the client's own bookkeeping
};

// A response body longer than this fails its request unless the request
// sets its own limit: an endless or hostile response cannot exhaust memory.
#define HTTP_DEFAULT_MAX_RESPONSE_BYTES ((Sint64)64 << 20)

// Each starts one transfer and answers 1 when it was registered; 0 when it
// could not start (state->complete is then 1 with code -1, and no callback
// will ever be called). headers is a null-terminated array of complete
// header lines, or null; a url or header holding a control character (CR,
// LF among them) is refused, so a caller's text can never add a header.
// Transfers run a few at a time: the rest wait in start order and begin as
// running ones end. The state must stay alive until its done callback.
int http_get(const char *url, const char *const *headers, HttpRequestState *state);
int http_head(const char *url, const char *const *headers, HttpRequestState *state);
// form: name, value, name, value, ... ended by a null name.
int http_post(const char *url, const char *const *headers, const char *const *form, HttpRequestState *state);
// The body is sent whole, zero bytes included.
int http_post_body(const char *url, const char *const *headers, const void *body, size_t body_length,
                   HttpRequestState *state);
// path is a file of the game's virtual file system.
int http_put(const char *url, const char *const *headers, const char *path, HttpRequestState *state);

// Drives the transfers once and delivers queued events. Simulation thread.
void http_tick(void);
// Ends every transfer (each request still running completes failed, with
// its done call), frees the library. Shutdown.
void http_quit(void);
// Number of requests started and not yet done (for tests and diagnostics).
int http_live_request_count(void);

// The first non-loopback IPv4 address (else IPv6) of the machine's
// interfaces as text; 0 when none or it does not fit.
int network_get_local_address(char *buffer, size_t size);
