// The development web server (see httpserver.h). One listen socket (IPv6
// dual-stack when the system allows, else IPv4) and a list of connections,
// each advanced by its state every tick: reading headers, reading the body,
// waiting for the scripts, sending, closing, closed. Depends on POSIX
// sockets, SDL (clock, allocator, log) and the engine log.
#include "net/httpserver.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/version.h"
#include "log/log.h"

#define SUBSYSTEM "HTTPServer"

// Listen descriptor, or -1 when not listening. httpserver_init sets it; close_listener resets it,
// including after an unrecoverable accept error, so httpserver_running can answer 0 while started
// is still 1.
static int listen_socket = -1;
// 1 from a successful httpserver_init until httpserver_quit; a second init quits the old server
// first, so only one listener ever exists.
static int started;
// When 0, accept_one closes every connection whose numeric peer text is not one of the loopback
// names in is_local_address.
static int allow_remote;
// Singly linked list, newest first because accept_one prepends; httpserver_tick unlinks and frees
// entries that reach HTTPSERVER_CLOSED, and quit frees whatever remains.
static HttpServerConnection *connections;
// The "not localhost" notice is printed once per process; later refusals close silently.
static int notice_shown;
// SIGPIPE is set to ignored only once, on the first init; send also passes MSG_NOSIGNAL.
static int sigpipe_ignored;
// Serials start at 1 and grow by one for each request built, so httpserver_find_request can tell a
// new request from one whose connection has gone.
static Uint64 next_serial = 1;
// Shared counter that log_limited uses to rate-limit the accept and eviction warnings.
static SDL_atomic_t accept_failures;
// Wait limits in milliseconds; httpserver_set_wait_limits replaces them, and 0 restores the
// default.
static Uint32 undelivered_timeout = HTTPSERVER_UNDELIVERED_TIMEOUT_MS;
static Uint32 unanswered_timeout = HTTPSERVER_UNANSWERED_TIMEOUT_MS;

static const char SHUTDOWN_BODY[] = "This server is shutting down, sorry.\n";
static const char UNANSWERED_BODY[] = "This request was not answered in time, sorry.\n";
static const char UNDELIVERED_BODY[] = "The game could not take this request, sorry.\n";
// Passed with a header count of 1 for the server's own answers, so compose_response leaves out its
// text/html default.
static const char *const PLAIN_TEXT_HEADER[] = {"Content-Type: text/plain; charset=utf-8"};

// Wrap-safe deadline test: the difference is read as signed, so a deadline counts as passed from
// its own tick on, even across the wrap of SDL_GetTicks. Example: now 5 and deadline 0xFFFFFFF0
// give a difference of 21, so the deadline has passed.
static int passed(Uint32 now, Uint32 deadline) { return (Sint32)(now - deadline) >= 0; }

// Case-insensitive prefix test on text of known length; the length test runs first, so no byte
// past length is compared.
static int starts_with_nocase(const char *text, size_t length, const char *prefix)
{
    size_t n = SDL_strlen(prefix);
    return length >= n && SDL_strncasecmp(text, prefix, n) == 0;
}

// A close is never retried: after EINTR the descriptor is already gone on
// Linux and may have been handed out again.
static void close_descriptor(int fd, const char *address)
{
    // EINTR and EINPROGRESS count as a completed close. Callers set the socket to -1 after any
    // outcome, so the descriptor is never used again.
    if (close(fd) == 0 || errno == EINTR || errno == EINPROGRESS) {
        log_spam(SUBSYSTEM, "Socket closed for %s.", address);
        return;
    }
    log_error(SUBSYSTEM, "Error closing socket for %s: %s", address, strerror(errno));
}

// Frees only the header pointer array and the request itself; method, uri, headers and body point
// into the connection's buffer, which stays. A null request is accepted.
static void free_request(HttpServerRequest *req)
{
    if (!req)
        return;
    SDL_free(req->headers);
    SDL_free(req);
}

// Leaves the socket open; the tick's HTTPSERVER_CLOSING case closes it on the connection's next
// turn.
static void drop(HttpServerConnection *c)
{
    free_request(c->request);
    c->request = nullptr;
    c->state = HTTPSERVER_CLOSING;
}

// ---- listening -------------------------------------------------------------

static int try_address(const struct addrinfo *ai, int backlog)
{
    // Opens, configures, binds and listens on one candidate address. Any failing step logs errno,
    // closes the socket and answers -1, so the caller moves on to the next address.
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        log_error(SUBSYSTEM, "socket() didn't create a listen socket! Will try other options! (%s)", strerror(errno));
        return -1;
    }
    const char *failure = nullptr;
    int on = 1, off = 0;
    int flags = fcntl(fd, F_GETFL, 0);
    // The steps run in order and stop at the first failure, whose message is kept for the log.
    // Turning IPV6_V6ONLY off lets one IPv6 socket also take IPv4 peers as mapped addresses, which
    // accept_one strips of their ::ffff: prefix.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        failure = "Failed to make the listen socket non-blocking! Will try other options! (%s)";
    else if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        failure = "Failed to setsockopt(SO_REUSEADDR) the listen socket! Will try other options! (%s)";
    else if (ai->ai_family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) < 0)
        failure = "Failed to setsockopt(IPV6_V6ONLY, 0) the listen socket! Will try other options! (%s)";
    else if (bind(fd, ai->ai_addr, ai->ai_addrlen) < 0)
        failure = "Failed to bind() the listen socket! Will try other options! (%s)";
    else if (listen(fd, backlog) < 0)
        failure = "Failed to listen() on the listen socket! Will try other options! (%s)";
    if (!failure)
        return fd;
    log_error(SUBSYSTEM, failure, strerror(errno));
    close(fd);
    return -1;
}

// Resolves the wildcard addresses of one family for the port (null host with AI_PASSIVE;
// AI_NUMERICSERV because the service is the decimal port). resolved gets getaddrinfo's error or 0,
// so the caller can tell "nothing to bind" from "nothing would listen".
static int bind_family(Uint16 port, int family, int *resolved)
{
    char service[16];
    SDL_snprintf(service, sizeof service, "%u", (unsigned)port);
    struct addrinfo hints;
    SDL_zero(hints);
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    struct addrinfo *list = nullptr;
    int rc = getaddrinfo(nullptr, service, &hints, &list);
    if (rc != 0) {
        *resolved = rc;
        return -1;
    }
    *resolved = 0;
    int fd = -1;
    // Stops at the first address whose socket listens; the list is freed either way.
    for (struct addrinfo *ai = list; ai && fd < 0; ai = ai->ai_next)
        fd = try_address(ai, HTTPSERVER_BACKLOG);
    freeaddrinfo(list);
    return fd;
}

int httpserver_init(Uint16 port, int allow_remote_clients)
{
    // Re-initialising replaces the running server, connections included.
    if (started)
        httpserver_quit();
    // Without this, a write to a peer that has closed would raise SIGPIPE, which by default ends
    // the process.
    if (!sigpipe_ignored) {
        signal(SIGPIPE, SIG_IGN);
        sigpipe_ignored = 1;
    }
    int v6_error = 0, v4_error = 0;
    int fd = bind_family(port, AF_INET6, &v6_error);
    // No IPv6 (resolver or socket): one IPv4 socket serves instead.
    if (fd < 0)
        fd = bind_family(port, AF_INET, &v4_error);
    if (fd < 0) {
        listen_socket = -1;
        // The resolver's message is used only when both families failed to resolve. If either
        // resolved but no socket listened, the generic message is set instead.
        if (v6_error && v4_error) {
            log_error(SUBSYSTEM, "getaddrinfo() failed to find where we should bind! (%s)", gai_strerror(v4_error));
            SDL_SetError("getaddrinfo() failed: %s", gai_strerror(v4_error));
        } else {
            log_error(SUBSYSTEM, "Failed to create a listen socket on any reasonable interface.");
            SDL_SetError("Failed to create a listen socket on any reasonable interface.");
        }
        return 0;
    }
    listen_socket = fd;
    started = 1;
    // Normalised to 0 or 1.
    allow_remote = allow_remote_clients ? 1 : 0;
    return 1;
}

void httpserver_set_wait_limits(Uint32 undelivered_ms, Uint32 unanswered_ms)
{
    // Only deadlines set from now on use the new limits; connections already waiting keep their
    // deadlines.
    undelivered_timeout = undelivered_ms ? undelivered_ms : HTTPSERVER_UNDELIVERED_TIMEOUT_MS;
    unanswered_timeout = unanswered_ms ? unanswered_ms : HTTPSERVER_UNANSWERED_TIMEOUT_MS;
}

// Reads the bound port back from the socket, so it also reports the port the system chose when
// init was given 0. Answers 0 when not listening or when getsockname fails.
Uint16 httpserver_port(void)
{
    if (listen_socket < 0)
        return 0;
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(listen_socket, (struct sockaddr *)&ss, &len) < 0)
        return 0;
    if (ss.ss_family == AF_INET6)
        return ntohs(((struct sockaddr_in6 *)&ss)->sin6_port);
    return ntohs(((struct sockaddr_in *)&ss)->sin_port);
}

int httpserver_running(void) { return started && listen_socket >= 0; }

// Counts every list entry, closing ones included; httpserver_wait sizes its poll array with this
// count.
int httpserver_connection_count(void)
{
    int n = 0;
    for (HttpServerConnection *c = connections; c; c = c->next)
        n++;
    return n;
}

// ---- accepting ---------------------------------------------------------------

static int open_connection_count(void)
{
    // Counts entries not yet closed: a closing connection still holds its descriptor and its slot.
    int n = 0;
    for (HttpServerConnection *c = connections; c; c = c->next)
        n += c->state != HTTPSERVER_CLOSED;
    return n;
}

// The server is full: the reading connection past its grace time that has
// received the least (the oldest among equals) gives up its slot. 1 when
// one was dropped.
static int evict_slowest(Uint32 now)
{
    // Only connections still reading and older than the grace time are candidates; waiting and
    // sending ones never are. The fewest bytes received wins, and a tie goes to the earlier
    // accepted_at (signed difference, wrap-safe). Example: A and B both hold 10 bytes and B was
    // accepted first, so B is dropped.
    HttpServerConnection *victim = nullptr;
    for (HttpServerConnection *c = connections; c; c = c->next) {
        if (c->state != HTTPSERVER_READING_HEADERS && c->state != HTTPSERVER_READING_BODY)
            continue;
        if (!passed(now, c->accepted_at + HTTPSERVER_EVICTION_GRACE_MS))
            continue;
        if (!victim || c->buffer_position < victim->buffer_position ||
            (c->buffer_position == victim->buffer_position && (Sint32)(c->accepted_at - victim->accepted_at) < 0))
            victim = c;
    }
    if (!victim)
        return 0;
    log_limited(&accept_failures, SUBSYSTEM, LOG_LEVEL_WARN,
                "Every connection slot is taken: dropping %s, the slowest to send its request.", victim->address);
    // The victim is closed now and marked CLOSED rather than CLOSING, so its slot is free for the
    // new connection at once; the tick loop unlinks and frees it.
    close_descriptor(victim->socket, victim->address);
    victim->socket = -1;
    free_request(victim->request);
    victim->request = nullptr;
    victim->state = HTTPSERVER_CLOSED;
    return 1;
}

static int is_local_address(const char *address)
{
    // Matches the numeric text from accept_one after the ::ffff: prefix is stripped, so a mapped
    // IPv4 loopback peer passes. Other 127.x peers do not match and count as remote.
    return SDL_strcasecmp(address, "127.0.0.1") == 0 || SDL_strcasecmp(address, "::1") == 0 ||
           SDL_strcasecmp(address, "localhost") == 0;
}

static void close_listener(void)
{
    // Leaves listen_socket at -1, so the tick stops accepting and httpserver_running answers 0.
    if (listen_socket >= 0)
        close(listen_socket);
    listen_socket = -1;
}

// 1 when another accept may follow in this tick.
static int accept_one(Uint32 now)
{
    struct sockaddr_storage peer;
    socklen_t peer_len = sizeof peer;
    // accept4 makes the new socket non-blocking and close-on-exec in the same call.
    int fd = accept4(listen_socket, (struct sockaddr *)&peer, &peer_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return 0;
        // The peer gave up before we got to it, or a signal came: try again.
        case ECONNABORTED:
        case EINTR:
        case EPROTO:
            return 1;
        // Out of descriptors or memory: the connection stays queued in the
        // backlog and is tried again next tick.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            log_limited(&accept_failures, SUBSYSTEM, LOG_LEVEL_WARN,
                        "accept() failed for now, will retry (%s)", strerror(errno));
            return 0;
        // Any other error ends listening for good; connections already accepted are still served.
        default:
            log_error(SUBSYSTEM, "Error in accept()!! Closing listen socket. No more HTTP requests! (%s)",
                      strerror(errno));
            close_listener();
            return 0;
        }
    }

    char address[64];
    if (getnameinfo((struct sockaddr *)&peer, peer_len, address, sizeof address, nullptr, 0, NI_NUMERICHOST) != 0)
        SDL_strlcpy(address, "???", sizeof address);
    // Strips the seven-character IPv4-mapped prefix in place. memmove is needed because source and
    // destination overlap, and the +1 carries the terminator along.
    if (SDL_strncasecmp(address, "::ffff:", 7) == 0)
        SDL_memmove(address, address + 7, SDL_strlen(address + 7) + 1);
    log_debug(SUBSYSTEM, "New HTTP connection from %s!", address);

    // A refused peer is closed before anything is allocated; answering 1 lets the next queued peer
    // be tried in this tick.
    if (!allow_remote && !is_local_address(address)) {
        close(fd);
        if (!notice_shown) {
            notice_shown = 1;
            SDL_Log("Dropping connection from %s, not localhost.\nTo allow for remote http connections, set "
                    "webserver.remote_clients=true in metadata/cvars.txt.",
                    address);
        }
        return 1;
    }

    // When the server is full and nobody can be evicted, the newcomer is closed and accepting
    // stops for this tick.
    if (open_connection_count() >= HTTPSERVER_MAX_CONNECTIONS && !evict_slowest(now)) {
        log_limited(&accept_failures, SUBSYSTEM, LOG_LEVEL_WARN,
                    "Every connection slot is taken by a young connection: refusing %s.", address);
        close(fd);
        return 0;
    }

    // calloc zeroes the buffer pointer, sizes and positions, so the first advance_reading
    // allocates the buffer.
    HttpServerConnection *c = (HttpServerConnection *)SDL_calloc(1, sizeof *c);
    if (!c) {
        log_error(SUBSYSTEM, "out of memory setting up new connection for %s", address);
        close(fd);
        return 1;
    }
    c->socket = fd;
    c->state = HTTPSERVER_READING_HEADERS;
    // The idle deadline restarts on every read; accepted_at is the fixed base for the request
    // timeout and the eviction grace time.
    c->deadline = now + HTTPSERVER_IDLE_TIMEOUT_MS;
    c->accepted_at = now;
    SDL_strlcpy(c->address, address, sizeof c->address);
    // The peer address is copied, cut to the field's size.
    SDL_memcpy(c->peer, &peer, SDL_min((size_t)peer_len, sizeof c->peer));
    c->next = connections;
    connections = c;
    return 1;
}

// ---- reading -------------------------------------------------------------------

// Parses a Content-Length value: optional blanks, decimal digits only, then
// optional blanks. 1 with the value (saturated just above the request limit,
// so no size ever wraps), 0 for anything else.
static int parse_content_length(const char *text, size_t length, Uint64 *value)
{
    // Once v exceeds HTTPSERVER_MAX_REQUEST, later digits are still counted but no longer added,
    // so v stays below ten times the limit plus ten. check_framing then refuses the request.
    // Trailing CR is accepted because the caller passes the line with its CR. "12 3", "+5", "-5"
    // and an empty value all answer 0.
    size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t'))
        i++;
    size_t digits = 0;
    Uint64 v = 0;
    while (i < length && text[i] >= '0' && text[i] <= '9') {
        if (v <= HTTPSERVER_MAX_REQUEST)
            v = v * 10 + (Uint64)(text[i] - '0');
        digits++;
        i++;
    }
    while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r'))
        i++;
    if (digits == 0 || i != length)
        return 0;
    *value = v;
    return 1;
}

// Looks for the blank line that ends the headers, resuming where the last
// search stopped. 1 when found; the header block length is then the
// position just after the blank line's LF.
static int find_header_end(HttpServerConnection *c, Uint32 *header_length)
{
    // scan_position keeps the start of the first unfinished line, so earlier bytes are not scanned
    // again. line_count counts every line before the blank one, request line included. Example:
    // "GET / HTTP/1.0\r\n\r\n" has its first LF at 15 (count 1) and its second at 17, a line of
    // just CR, so the header length is 18.
    Uint32 line_start = c->scan_position;
    for (Uint32 i = line_start; i < c->buffer_position; i++) {
        if (c->buffer[i] != '\n')
            continue;
        Uint32 len = i - line_start;
        if (len == 0 || (len == 1 && c->buffer[line_start] == '\r')) {
            *header_length = i + 1;
            return 1;
        }
        c->line_count++;
        line_start = i + 1;
    }
    c->scan_position = line_start;
    return 0;
}

// Declared ahead because refuse and the reading code answer through it.
static int compose_response(HttpServerConnection *c, int status, const char *const *header_lines,
                            Uint32 header_count, const void *body, Uint64 body_length);

// Answers a request the server itself refuses, before any script sees it.
static void refuse(HttpServerConnection *c, int status, const char *why, const char *body)
{
    // No request exists yet, so compose_response frees nothing; the connection moves to sending,
    // or straight to closed when the answer goes out at once.
    log_error(SUBSYSTEM, "%s sent %s, answering %d.", c->address, why, status);
    compose_response(c, status, PLAIN_TEXT_HEADER, 1, body, SDL_strlen(body));
}

// Tab is allowed; DEL and every other byte below 0x20 count as control characters.
static int is_control(unsigned char b) { return (b < 0x20 && b != '\t') || b == 0x7f; }

static int has_control(const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (is_control((unsigned char)text[i]))
            return 1;
    return 0;
}

// A header line is a name of visible characters, a colon and a value
// without control characters (a bare name counts as a header with an empty
// value). Folded lines (starting with a blank) and blanks before the colon
// are refused: peers disagree on what they mean, and a request that two of
// them read differently can smuggle a body.
static int header_line_valid(const char *line, size_t length)
{
    // Any byte at or below space, or DEL, in the name fails. A line starting with a blank
    // (folding) and "Host : x" are refused; "Host: x" passes, and "X-Flag" with no colon passes
    // with an empty value. A leading colon means an empty name.
    const char *colon = (const char *)memchr(line, ':', length);
    if (colon == line)
        return 0;
    if (!colon)
        colon = line + length;
    for (const char *n = line; n < colon; n++)
        if ((unsigned char)*n <= ' ' || *n == 0x7f)
            return 0;
    // The value is checked from just after the colon to the end of the line.
    return colon == line + length || !has_control(colon + 1, length - (size_t)(colon + 1 - line));
}

// Checks a complete header block: the request line, every header line and
// the framing of the body. 1 with the expected size, 0 when the
// connection was refused or dropped.
static int check_framing(HttpServerConnection *c, Uint32 header_length)
{
    // Walks the header block line by line; the final blank line has text_len 0 and passes every
    // check. Malformed lines and Transfer-Encoding (any value) get an answer. A second
    // Content-Length (even an equal one), a bogus value or an oversize total is dropped without
    // one.
    Uint64 content_length = 0;
    int seen = 0;
    const char *p = c->buffer;
    const char *end = c->buffer + header_length;
    int first = 1;
    while (p < end) {
        const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
        if (!lf)
            break;
        size_t len = (size_t)(lf - p);
        // Line text without its trailing CR, if it has one.
        size_t text_len = len > 0 && p[len - 1] == '\r' ? len - 1 : len;
        if (first && has_control(p, text_len)) {
            refuse(c, 400, "a request line with control characters", "Malformed request line.\n");
            return 0;
        }
        if (!first && text_len > 0 && !header_line_valid(p, text_len)) {
            refuse(c, 400, "a malformed header line", "Malformed header line.\n");
            return 0;
        }
        if (!first && starts_with_nocase(p, text_len, "Transfer-Encoding:")) {
            refuse(c, 411, "a Transfer-Encoding header",
                   "Request bodies must come with a Content-Length (no Transfer-Encoding).\n");
            return 0;
        }
        // len >= 16 means at least one byte follows "Content-Length:". The value is passed with
        // its CR, which parse_content_length accepts as a trailing blank.
        if (!first && len >= 16 && starts_with_nocase(p, len, "Content-Length:")) {
            if (seen) {
                log_error(SUBSYSTEM, "%s sent more than one Content-Length header! Dropping.", c->address);
                drop(c);
                return 0;
            }
            seen = 1;
            if (!parse_content_length(p + 15, len - 15, &content_length)) {
                log_error(SUBSYSTEM, "%s sent a bogus Content-Length! Dropping.", c->address);
                drop(c);
                return 0;
            }
        }
        first = 0;
        p = lf + 1;
    }
    // Since content_length is saturated, this sum cannot wrap. Example: an 18-byte header block
    // with Content-Length 5 gives 23 bytes that must arrive before the request is built.
    Uint64 expected = (Uint64)header_length + content_length;
    if (expected > HTTPSERVER_MAX_REQUEST) {
        log_error(SUBSYSTEM, "%s wants to send too much data! Dropping.", c->address);
        drop(c);
        return 0;
    }
    c->expected_size = expected;
    return 1;
}

// Splits the header block in place and builds the request. Only the header
// block is cut into lines: the body stays exactly as received.
static HttpServerRequest *build_request(HttpServerConnection *c)
{
    // Each LF, and a CR just before it, becomes NUL, so every line is a C string inside the
    // buffer. The first line is the request line, and non-empty later lines become headers, capped
    // at line_count (which also counted the request line, so there is room to spare). The blank
    // last line is skipped because it starts with NUL.
    char *buf = c->buffer;
    char *end = buf + c->header_length;
    HttpServerRequest *req = (HttpServerRequest *)SDL_calloc(1, sizeof *req);
    // At least one slot, so calloc is never asked for zero elements.
    char **headers = (char **)SDL_calloc(c->line_count ? c->line_count : 1, sizeof(char *));
    if (!req || !headers) {
        log_error(SUBSYSTEM, "Out of memory allocating a HttpServerRequest!");
        SDL_free(req);
        SDL_free(headers);
        return nullptr;
    }
    char *p = buf;
    char *request_line = nullptr;
    Uint32 count = 0;
    while (p < end) {
        char *lf = (char *)memchr(p, '\n', (size_t)(end - p));
        if (!lf)
            break;
        *lf = '\0';
        if (lf > p && lf[-1] == '\r')
            lf[-1] = '\0';
        if (!request_line)
            request_line = p;
        else if (*p != '\0' && count < c->line_count)
            headers[count++] = p;
        p = lf + 1;
    }
    req->body = end;

    // The request line is split at its first space into method and uri, and the uri ends at the
    // next space; the protocol text is ignored. "GET /a HTTP/1.0" gives method "GET" and uri "/a".
    // "GET" alone, or "GET ", answers null, and the caller drops the connection.
    char *method = request_line ? request_line : buf;
    char *space = SDL_strchr(method, ' ');
    char *uri = nullptr;
    if (space) {
        *space = '\0';
        uri = space + 1;
        char *protocol = SDL_strchr(uri, ' ');
        if (protocol)
            *protocol = '\0';
    }
    if (!uri || !*uri || !*method) {
        log_error(SUBSYSTEM, "%s sent a bogus request line, dropping.", c->address);
        SDL_free(req);
        SDL_free(headers);
        return nullptr;
    }
    // Every pointer here refers into the connection's fields or buffer. compose_response frees
    // both the request and that buffer, so none of them may be used after the response.
    req->address = c->address;
    req->method = method;
    req->uri = uri;
    req->headers = headers;
    req->header_count = count;
    req->connection = c;
    req->serial = next_serial++;
    return req;
}

static void advance_reading(HttpServerConnection *c, Uint32 now)
{
    // The request timeout counts from acceptance, however steadily bytes arrive; the idle deadline
    // below only catches silence.
    if (passed(now, c->accepted_at + HTTPSERVER_REQUEST_TIMEOUT_MS)) {
        log_error(SUBSYSTEM, "%s took too long to send its request, dropping.", c->address);
        drop(c);
        return;
    }
    if (c->buffer_position > HTTPSERVER_MAX_REQUEST) {
        log_error(SUBSYSTEM, "%s is sending too much data, dropping.", c->address);
        drop(c);
        return;
    }
    // At least 1024 bytes are kept free before each read. Growth goes up 1024 at a time to 8192,
    // then doubles, capped at the request limit plus 2048: 0, 1024, 2048, ..., 8192, 16384, and so
    // on.
    if (c->buffer_size - c->buffer_position < 1024) {
        Uint32 grown = c->buffer_size < 8192 ? c->buffer_size + 1024 : c->buffer_size * 2;
        if (grown > HTTPSERVER_MAX_REQUEST + 2048)
            grown = HTTPSERVER_MAX_REQUEST + 2048;
        char *buffer = (char *)SDL_realloc(c->buffer, grown);
        if (!buffer) {
            log_error(SUBSYSTEM, "%s out of memory on read, dropping.", c->address);
            drop(c);
            return;
        }
        c->buffer = buffer;
        c->buffer_size = grown;
    }
    // One byte is held back for the NUL written after the data, and one read takes at most
    // HTTPSERVER_READ_PER_TICK bytes per connection per tick.
    Uint32 room = c->buffer_size - c->buffer_position - 1;
    if (room > HTTPSERVER_READ_PER_TICK)
        room = HTTPSERVER_READ_PER_TICK;
    ssize_t got = recv(c->socket, c->buffer + c->buffer_position, room, 0);
    // recv answering 0 means the peer closed its side in an orderly way.
    if (got == 0) {
        // Browsers open spare connections and close them unused: not an error.
        if (c->buffer_position == 0)
            log_debug(SUBSYSTEM, "%s closed without sending a request.", c->address);
        else
            log_error(SUBSYSTEM, "%s appears to have dropped us.", c->address);
        drop(c);
        return;
    }
    if (got < 0) {
        // Nothing to read yet: the connection ends only once the idle deadline, refreshed on each
        // read, has passed.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (passed(now, c->deadline)) {
                log_error(SUBSYSTEM, "%s appears to have stalled out, dropping.", c->address);
                drop(c);
            }
        } else {
            log_error(SUBSYSTEM, "%s socket read error (%s), dropping.", c->address, strerror(errno));
            drop(c);
        }
        return;
    }
    log_spam(SUBSYSTEM, "Read %d more bytes from %s.", (int)got, c->address);
    c->buffer_position += (Uint32)got;
    // Keeps the received bytes a C string for the string searches in build_request.
    c->buffer[c->buffer_position] = '\0';
    c->deadline = now + HTTPSERVER_IDLE_TIMEOUT_MS;
}

// Moves a connection on after a read: headers complete -> body, body
// complete -> a request waiting for the scripts.
static void advance_framing(HttpServerConnection *c, Uint32 now)
{
    // Called only after a read added bytes. The header step and the body step run in one call, so
    // a request whose body came with its headers starts waiting in the same tick. A refusal
    // changes the state away from reading, so the body step is skipped.
    if (c->state == HTTPSERVER_READING_HEADERS) {
        Uint32 header_length;
        if (!find_header_end(c, &header_length))
            return;
        if (!check_framing(c, header_length))
            return;
        c->header_length = header_length;
        c->state = HTTPSERVER_READING_BODY;
    }
    // Bytes beyond expected_size, such as a pipelined second request, are never parsed.
    if (c->state == HTTPSERVER_READING_BODY && c->buffer_position >= c->expected_size) {
        c->buffer[c->buffer_position] = '\0';
        HttpServerRequest *req = build_request(c);
        if (!req) {
            drop(c);
            return;
        }
        // The body ends at the expected size; bytes beyond it are not ours.
        req->body_length = c->expected_size - (Uint64)(req->body - c->buffer);
        // Terminates the body; expected_size is at most buffer_position, which is always below
        // buffer_size, so the write stays in the buffer.
        c->buffer[c->expected_size] = '\0';
        // For HEAD, compose_response still states the body's length but sends no body bytes.
        c->head_request = SDL_strcasecmp(req->method, "HEAD") == 0;
        c->request = req;
        c->delivered = 0;
        c->state = HTTPSERVER_WAITING;
        // The undelivered limit runs until the scripts take the request through
        // httpserver_mark_delivered.
        c->deadline = now + undelivered_timeout;
    }
}

// ---- responding ----------------------------------------------------------------

static int response_header_dropped(const char *line)
{
    // The server always writes these two headers itself, so caller lines starting with them are
    // skipped.
    size_t n = SDL_strlen(line);
    return starts_with_nocase(line, n, "Content-Length:") || starts_with_nocase(line, n, "Connection:");
}

static HttpServerConnection *find_connection(HttpServerRequest *req)
{
    // A request can be answered only while its connection waits; after a response, timeout or
    // drop, the lookup fails and httpserver_respond answers 0.
    if (!req)
        return nullptr;
    for (HttpServerConnection *c = connections; c; c = c->next)
        if (c->request == req && c->state == HTTPSERVER_WAITING)
            return c;
    return nullptr;
}

HttpServerRequest *httpserver_find_request(Uint64 serial)
{
    // A stale serial answers null.
    for (HttpServerConnection *c = connections; c; c = c->next)
        if (c->state == HTTPSERVER_WAITING && c->request && c->request->serial == serial)
            return c->request;
    return nullptr;
}

void httpserver_mark_delivered(HttpServerRequest *req)
{
    // Switches the connection to the unanswered limit, timed from now, and drops its request from
    // the list that httpserver_tick returns.
    HttpServerConnection *c = find_connection(req);
    if (!c)
        return;
    c->delivered = 1;
    c->deadline = SDL_GetTicks() + unanswered_timeout;
}

static void advance_sending(HttpServerConnection *c, Uint32 now)
{
    // buffer_position counts bytes sent and buffer_size is the response length. A partial send
    // keeps the rest for the next call, and every way out leads to HTTPSERVER_CLOSING.
    Uint32 left = c->buffer_size - c->buffer_position;
    if (left == 0) {
        log_spam(SUBSYSTEM, "We've written the whole response to %s! Moving to close.", c->address);
        c->state = HTTPSERVER_CLOSING;
        return;
    }
    ssize_t sent = send(c->socket, c->buffer + c->buffer_position, left, MSG_NOSIGNAL);
    if (sent < 0) {
        // The socket buffer is full: only the idle deadline, refreshed after each send, can end
        // the connection.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (passed(now, c->deadline)) {
                log_error(SUBSYSTEM, "%s appears to have stalled out, dropping.", c->address);
                c->state = HTTPSERVER_CLOSING;
            }
        } else {
            log_error(SUBSYSTEM, "%s socket write error (%s), dropping.", c->address, strerror(errno));
            c->state = HTTPSERVER_CLOSING;
        }
        return;
    }
    log_spam(SUBSYSTEM, "Wrote %d more bytes to %s.", (int)sent, c->address);
    c->buffer_position += (Uint32)sent;
    c->deadline = now + HTTPSERVER_IDLE_TIMEOUT_MS;
    if (c->buffer_position >= c->buffer_size) {
        log_spam(SUBSYSTEM, "We've written the whole response to %s! Moving to close.", c->address);
        c->state = HTTPSERVER_CLOSING;
    }
}

void httpserver_mark_all_undelivered(void)
{
    Uint32 now = SDL_GetTicks();
    // Every delivered request still waiting goes back to the undelivered set with a fresh
    // deadline, so the next httpserver_tick lists it again.
    for (HttpServerConnection *c = connections; c; c = c->next) {
        if (c->state == HTTPSERVER_WAITING && c->delivered) {
            c->delivered = 0;
            c->deadline = now + undelivered_timeout;
        }
    }
}

int httpserver_respond(HttpServerRequest *req, int status, const char *const *header_lines,
                       Uint32 header_count, const void *body, Uint64 body_length)
{
    // 0 when the request no longer waits; otherwise compose_response's result.
    HttpServerConnection *c = find_connection(req);
    if (!c)
        return 0;
    return compose_response(c, status, header_lines, header_count, body, body_length);
}

// Puts the response in the connection's buffer in place of the request and
// starts sending it.
static int compose_response(HttpServerConnection *c, int status, const char *const *header_lines,
                            Uint32 header_count, const void *body, Uint64 body_length)
{
    // A null body is sent as an empty one.
    if (!body)
        body_length = 0;

    int has_content_type = 0;
    Uint64 extra = 0;
    // extra adds each kept caller line's length plus its CRLF. Both loops skip the same lines, so
    // total matches exactly what is written. A caller Content-Type replaces the text/html default.
    for (Uint32 i = 0; i < header_count; i++) {
        const char *line = header_lines[i];
        if (!line || response_header_dropped(line))
            continue;
        if (starts_with_nocase(line, SDL_strlen(line), "Content-Type:"))
            has_content_type = 1;
        extra += SDL_strlen(line) + 2;
    }
    char head[512];
    // The fixed head is at most 511 bytes. The status text depends only on whether the status is
    // 400 or more.
    int head_len = SDL_snprintf(head, sizeof head,
                                "HTTP/1.0 %d %s\r\nServer: moonforge-httpd/%s\r\n%sCross-Origin-Embedder-Policy: "
                                "require-corp\r\nCross-Origin-Opener-Policy: same-origin\r\nContent-Length: "
                                "%llu\r\nConnection: close\r\n",
                                status, status >= 400 ? "sad face" : "happy face", engine_git_hash,
                                has_content_type ? "" : "Content-Type: text/html; charset=utf-8\r\n",
                                (unsigned long long)body_length);
    // On truncation, the truncated text's own length is used, so head_len never exceeds the
    // buffer.
    if (head_len < 0 || head_len >= (int)sizeof head)
        head_len = (int)SDL_strlen(head);
    Uint64 sent_body = c->head_request ? 0 : body_length;
    // Head, caller lines, the blank line's CRLF and the body. Example: a 200-byte head, one
    // 40-byte line and no body give 200 + 42 + 2 + 0 = 244.
    Uint64 total = (Uint64)head_len + extra + 2 + sent_body;
    // The limit keeps total within buffer_size's Uint32; a larger response counts as out of memory
    // and drops the connection.
    char *out = total < 0xFFFFFFF0u ? (char *)SDL_malloc((size_t)total + 1) : nullptr;
    if (!out) {
        log_error(SUBSYSTEM, "Out of memory allocating response buffer!");
        drop(c);
        return 0;
    }
    char *w = out;
    SDL_memcpy(w, head, (size_t)head_len);
    w += head_len;
    for (Uint32 i = 0; i < header_count; i++) {
        const char *line = header_lines[i];
        if (!line || response_header_dropped(line))
            continue;
        size_t n = SDL_strlen(line);
        SDL_memcpy(w, line, n);
        w += n;
        *w++ = '\r';
        *w++ = '\n';
    }
    *w++ = '\r';
    *w++ = '\n';
    if (sent_body)
        SDL_memcpy(w, body, (size_t)sent_body);

    // The response replaces the request: the request and the received bytes are freed here, so
    // request pointers end here too.
    free_request(c->request);
    c->request = nullptr;
    SDL_free(c->buffer);
    c->buffer = out;
    c->buffer_size = (Uint32)total;
    c->buffer_position = 0;
    Uint32 now = SDL_GetTicks();
    c->deadline = now + HTTPSERVER_IDLE_TIMEOUT_MS;
    c->state = HTTPSERVER_SENDING;
    // Most responses fit the socket's send buffer: send and close now rather
    // than one and two steps later, so a client waits at most about a step.
    advance_sending(c, now);
    // A response sent in full is closed now, so the tick loop can free the connection in the same
    // pass.
    if (c->state == HTTPSERVER_CLOSING) {
        close_descriptor(c->socket, c->address);
        c->socket = -1;
        c->state = HTTPSERVER_CLOSED;
    }
    return 1;
}

static void respond_plain(HttpServerRequest *req, int status, const char *body)
{
    // Goes through httpserver_respond, so it does nothing for a request that no longer waits.
    httpserver_respond(req, status, PLAIN_TEXT_HEADER, 1, body, SDL_strlen(body));
}

// Does not close the socket; callers close it first.
static void free_connection(HttpServerConnection *c)
{
    free_request(c->request);
    SDL_free(c->buffer);
    SDL_free(c);
}

// ---- the tick --------------------------------------------------------------------

HttpServerRequest *httpserver_tick(void)
{
    Uint32 now = SDL_GetTicks();
    // Up to HTTPSERVER_ACCEPTS_PER_TICK accepts, stopping early when accept_one answers 0 or the
    // listener has closed.
    for (int i = 0; i < HTTPSERVER_ACCEPTS_PER_TICK && listen_socket >= 0; i++)
        if (!accept_one(now))
            break;

    // Walks a pointer to each link, so a closed entry can be unlinked in place without a previous
    // pointer.
    HttpServerConnection **link = &connections;
    while (*link) {
        HttpServerConnection *c = *link;
        switch (c->state) {
        case HTTPSERVER_READING_HEADERS:
        case HTTPSERVER_READING_BODY: {
            Uint32 before = c->buffer_position;
            advance_reading(c, now);
            // Framing runs only when this read added bytes and did not drop the connection.
            if (c->state != HTTPSERVER_CLOSING && c->buffer_position != before)
                advance_framing(c, now);
            break;
        }
        case HTTPSERVER_WAITING:
            if (passed(now, c->deadline)) {
                log_warn(SUBSYSTEM, "Request from %s was never answered, sending 503.", c->address);
                // The body tells the client whether the scripts ever took the request.
                respond_plain(c->request, 503, c->delivered ? UNANSWERED_BODY : UNDELIVERED_BODY);
                // Sent from the next tick on, like every other response.
            }
            break;
        case HTTPSERVER_SENDING:
            advance_sending(c, now);
            break;
        case HTTPSERVER_CLOSING:
            // Closed and freed in the same pass.
            close_descriptor(c->socket, c->address);
            c->socket = -1;
            c->state = HTTPSERVER_CLOSED;
            break;
        default:
            break;
        }
        // Also catches connections closed earlier in this tick, by eviction or by a response sent
        // in full.
        if (c->state == HTTPSERVER_CLOSED) {
            log_spam(SUBSYSTEM, "%s cleaned up.", c->address);
            *link = c->next;
            free_connection(c);
            continue;
        }
        link = &c->next;
    }

    // Undelivered requests, oldest first (the list is newest first).
    HttpServerRequest *list = nullptr;
    // Pushing each request onto the front while walking the newest-first list leaves the oldest
    // first. The chain runs through request->next and is rebuilt on every tick; each request is
    // returned on every tick until it is marked delivered.
    for (HttpServerConnection *c = connections; c; c = c->next) {
        if (c->state == HTTPSERVER_WAITING && c->request && !c->delivered) {
            c->request->next = list;
            list = c->request;
        }
    }
    return list;
}

void httpserver_quit(void)
{
    if (!started)
        return;
    // Connections already queued get the shutdown answer rather than a reset.
    if (listen_socket >= 0)
        httpserver_tick();
    close_listener();
    // Ticks 10 ms apart answer each waiting request with a 503 and let the sends finish, until the
    // list is empty. After 300 ms, whatever remains is closed and freed without an answer.
    Uint32 start = SDL_GetTicks();
    for (;;) {
        httpserver_tick();
        for (HttpServerConnection *c = connections; c; c = c->next)
            if (c->state == HTTPSERVER_WAITING && c->request)
                respond_plain(c->request, 503, SHUTDOWN_BODY);
        if (!connections)
            break;
        if (SDL_GetTicks() - start >= 300) {
            while (connections) {
                HttpServerConnection *c = connections;
                connections = c->next;
                if (c->socket >= 0)
                    close_descriptor(c->socket, c->address);
                free_connection(c);
            }
            break;
        }
        SDL_Delay(10);
    }
    connections = nullptr;
    // next_serial is not reset, so serials stay unique across restarts.
    started = 0;
}

void httpserver_wait(void)
{
    // The listener plus every list entry, so the array always has room.
    int n = (listen_socket >= 0 ? 1 : 0) + httpserver_connection_count();
    if (n == 0)
        return;
    struct pollfd *fds = (struct pollfd *)SDL_calloc((size_t)n, sizeof *fds);
    if (!fds)
        return;
    int i = 0;
    if (listen_socket >= 0)
        fds[i++] = {listen_socket, POLLIN, 0};
    for (HttpServerConnection *c = connections; c; c = c->next) {
        // Any connection at HTTPSERVER_CLOSING or later (by the enum order) makes this return
        // without blocking, so the next tick can close it.
        if (c->state >= HTTPSERVER_CLOSING) {
            SDL_free(fds);
            return;
        }
        // Waiting connections ask for no events, so only an error or hangup wakes the poll for
        // them. poll has no timeout here.
        short events = c->state == HTTPSERVER_SENDING ? POLLOUT : c->state == HTTPSERVER_WAITING ? 0 : POLLIN;
        fds[i++] = {c->socket, events, 0};
    }
    poll(fds, (nfds_t)i, -1);
    SDL_free(fds);
}
