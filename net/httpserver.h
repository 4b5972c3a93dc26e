// The development web server: a single-threaded, non-blocking HTTP/1.0
// server polled once per simulation step. It reads each request whole into
// memory, hands complete requests to the caller and sends back the response
// it is given, one request per connection. Only the local machine may
// connect unless remote clients are allowed. Nothing here ever blocks a
// step: every socket is non-blocking and every connection has a deadline.
#pragma once

#include <SDL.h>

// Whole request (headers and body) may not exceed this many bytes.
#define HTTPSERVER_MAX_REQUEST 524288
// Idle time allowed while reading or sending.
#define HTTPSERVER_IDLE_TIMEOUT_MS 60000
// The whole request (head and body) must arrive within this long of the
// accept, however steadily it trickles in.
#define HTTPSERVER_REQUEST_TIMEOUT_MS 20000
// When every connection slot is taken, a new connection takes the slot of
// the reading connection that received the fewest bytes, among those older
// than this (a fresh request gets the time to send its head).
#define HTTPSERVER_EVICTION_GRACE_MS 2000
// A complete request the scripts never got (boot, reboot) is answered 503
// after this long; one they got but never answered, after the longer one
// (beyond the script side's own 30-second expiry).
#define HTTPSERVER_UNDELIVERED_TIMEOUT_MS 10000
#define HTTPSERVER_UNANSWERED_TIMEOUT_MS 45000
// Connections accepted per tick at most, and the listen backlog.
#define HTTPSERVER_ACCEPTS_PER_TICK 64
#define HTTPSERVER_BACKLOG 128
// Bounds on one tick's work, so that no client can slow a step down: open
// connections (more wait in the backlog), bytes received per connection,
// and requests handed to the scripts (the rest follow next tick).
#define HTTPSERVER_MAX_CONNECTIONS 256
#define HTTPSERVER_READ_PER_TICK 65536
#define HTTPSERVER_HAND_OVER_PER_TICK 64

struct HttpServerConnection;

struct HttpServerRequest {
    const char *address;        // the connection's peer address text
    char *method;               // first word of the request line
    char *uri;                  // second word
    char **headers;             // header lines without their CR LF
    Uint32 header_count;
    const char *body;           // byte-exact, NUL after it
    Uint64 body_length;
    HttpServerConnection *connection;
    HttpServerRequest *next;    // link of the list returned by httpserver_tick
    Uint64 serial;              // never reused in the process: the script's handle
};

enum {
    HTTPSERVER_READING_HEADERS = 0,
    HTTPSERVER_READING_BODY = 1,
    HTTPSERVER_WAITING = 2,
    HTTPSERVER_SENDING = 3,
    HTTPSERVER_CLOSING = 4,
    HTTPSERVER_CLOSED = 5,
};

struct HttpServerConnection {
    int socket;
    Sint32 state;
    char *buffer;
    Uint32 buffer_size;         // allocated while reading, response length while sending
    Uint32 buffer_position;     // bytes received or sent so far
    Uint32 deadline;            // SDL ticks after which the connection is dropped
    Uint32 line_count;          // lines before the blank line, request line included
    Uint64 expected_size;       // header block plus Content-Length
    Sint32 head_request;
    char address[64];
    unsigned char peer[128];
    HttpServerConnection *next;
    // Reading: where the search for the blank line resumes.
    Uint32 scan_position;
    Uint32 header_length;
    // Waiting: the request handed out, and whether the scripts received it.
    HttpServerRequest *request;
    int delivered;
    Uint32 accepted_at;         // SDL ticks of the accept
};

// Starts listening on port (0 picks a free one; see httpserver_port). A
// running server is shut down first. 1 when listening.
int httpserver_init(Uint16 port, int allow_remote_clients);
// Accepts pending connections, advances every connection and answers
// requests whose wait ran out. Returns every complete request not yet
// marked delivered, oldest first (null when none); the list is valid until
// the next call.
HttpServerRequest *httpserver_tick(void);
// The scripts received req: it now waits for their answer (longer deadline).
void httpserver_mark_delivered(HttpServerRequest *req);
// The scripts that received the waiting requests are gone (a new
// interpreter): every waiting request is handed out again.
void httpserver_mark_all_undelivered(void);
// The live request with this serial (waiting for its answer), or null.
HttpServerRequest *httpserver_find_request(Uint64 serial);
// Queues the response on the request's connection and frees the request.
// Caller header lines for Content-Length and Connection are dropped; one
// for Content-Type replaces the default. A request that is not live (already
// answered, or of a stopped server) is ignored: 0.
int httpserver_respond(HttpServerRequest *req, int status, const char *const *header_lines,
                       Uint32 header_count, const void *body, Uint64 body_length);
// Stops listening, answers what is still waiting with 503 and closes every
// connection (waits at most about 300 ms).
void httpserver_quit(void);
// Blocks until the listen socket or a connection is ready (not used by the
// frame loop).
void httpserver_wait(void);

// Overrides the two wait limits above (tests use short ones); 0 restores
// the default.
void httpserver_set_wait_limits(Uint32 undelivered_ms, Uint32 unanswered_ms);

// The bound port, 0 when not listening.
Uint16 httpserver_port(void);
int httpserver_running(void);
int httpserver_connection_count(void);
