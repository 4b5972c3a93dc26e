// The web server's inner rules that the executable cannot show cheaply:
// request handles checked against live requests, the hand-over held back
// while the runtime cannot take requests (and 503 when it never can),
// accept bursts, accept failures that must not close the listener, and
// the 503 answers of a shutdown.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mruby.h>
#include <mruby/variable.h>

#include <string>
#include <vector>

#include "bindings/ffi.h"
#include "bindings/httpserver.h"
#include "config/cvar.h"
#include "engine/engine.h"
#include "log_capture.h"
#include "config/log_cvars.h"
#include "log/log.h"
#include "mruby_run.h"
#include "net/httpserver.h"
#include "temp_vfs.h"

// socket() as the server sees it: this definition in the test program
// stands in for the C library's, so a test can make one address family
// unavailable.
static int refuse_family = -1;

// Each call checks the refused family first. refuse_family of -1 matches no domain, so nothing is
// refused. AF_UNSPEC refuses every family. Any other value refuses only sockets of that family,
// and the failure is reported as EAFNOSUPPORT. Every call that is not refused goes on to the next
// socket definition.
extern "C" int socket(int domain, int type, int protocol)
{
    using socket_fn = int (*)(int, int, int);
    // The function-local static is resolved once, on the first call. RTLD_NEXT looks up the next
    // definition of socket after this program, so the override cannot call itself.
    static socket_fn real = (socket_fn)dlsym(RTLD_NEXT, "socket");
    if (domain == refuse_family || refuse_family == AF_UNSPEC) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return real(domain, type, protocol);
}

// Draining consumes the captured entries, so each call sees only what was logged since the
// previous drain. This is why the IPv4 test drains before it restarts the server.
static bool logged_text(const std::string &needle)
{
    for (const auto &e : drain_log())
        if (e.message.find(needle) != std::string::npos)
            return true;
    return false;
}

// A failed connect is only recorded as a failed expectation. The descriptor is returned anyway, so
// the test carries on and fails later with a clearer message.
static int connect_client(Uint16 port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, (sockaddr *)&addr, sizeof addr), 0);
    return fd;
}

// The whole request goes out in one send, and the check insists every byte was written. The open
// socket is returned so the caller can read the answer.
static int send_request(Uint16 port, const std::string &request)
{
    int fd = connect_client(port);
    EXPECT_EQ(send(fd, request.data(), request.size(), 0), (ssize_t)request.size());
    return fd;
}

// Reads until the server closes (or 5 s pass), ticking the server meanwhile.
static std::string read_response(int fd)
{
    // Each pass ticks the server before polling for 5 ms. The server only accepts, reads and
    // writes during ticks, so without this the answer would never arrive.
    std::string out;
    Uint32 start = SDL_GetTicks();
    for (;;) {
        httpserver_tick();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            // recv returns 0 once the server closes the connection, and that ends the response. A
            // negative value means an error and ends it too.
            if (n <= 0)
                break;
            out.append(buf, (size_t)n);
        }
        if (SDL_GetTicks() - start > 5000)
            break;
    }
    // The descriptor is closed here, so callers must not use it after reading.
    close(fd);
    return out;
}

static int count_requests(HttpServerRequest *list)
{
    int n = 0;
    for (; list; list = list->next)
        n++;
    return n;
}

// Ticks until at least n undelivered requests are waiting (or 5 s pass).
static HttpServerRequest *tick_until(int n)
{
    // httpserver_tick returns the list of waiting requests each time, and only the last list is
    // returned. On timeout that list may hold fewer than n requests, which callers check.
    Uint32 start = SDL_GetTicks();
    HttpServerRequest *list = nullptr;
    while (count_requests(list = httpserver_tick()) < n && SDL_GetTicks() - start < 5000)
        SDL_Delay(2);
    return list;
}

// fake_runtime_call gets no interpreter argument, so it writes globals into whichever interpreter
// this points at. It must be updated whenever the fixture replaces mrb.
static mrb_state *current_mrb;
static int hand_over_calls;

// Stands in for the script host: keeps the last handle in $handle.
static mrb_value fake_runtime_call(mrb_sym, mrb_int argc, const mrb_value *argv)
{
    // The fake expects six arguments. Index 5 is the request handle and index 3 the headers, and
    // both are stored as globals for the test to read.
    hand_over_calls++;
    EXPECT_EQ(argc, 6);
    mrb_gv_set(current_mrb, mrb_intern_lit(current_mrb, "$handle"), argv[5]);
    mrb_gv_set(current_mrb, mrb_intern_lit(current_mrb, "$headers"), argv[3]);
    return mrb_nil_value();
}

class HttpServerTest : public ::testing::Test {
protected:
    mrb_state *mrb = nullptr;
    Uint16 port = 0;

    void SetUp() override
    {
        // Clearing the cvars first removes anything an earlier test left behind. Only then are the
        // log settings applied before log_init.
        cvar_quit();
        cvar_set("log.stdout", "false");
        cvar_set("log.filename", "");
        ASSERT_TRUE(log_init());
        ASSERT_TRUE(cvar_log_ready());
        mrb = mrb_open();
        current_mrb = mrb;
        ASSERT_TRUE(ffi_init(temp_root.c_str(), temp_root.c_str(), mrb, nullptr)) << SDL_GetError();
        // The listen port is read back from the server rather than chosen by the test, and it must
        // not be 0.
        ASSERT_TRUE(httpserver_init(0, 0));
        port = httpserver_port();
        ASSERT_NE(port, 0);
        hand_over_calls = 0;
        // A completed tick count of 100 lets requests be handed over at once. The hand-over test
        // sets -1 to show that nothing is delivered before the first tick completes.
        SDL_AtomicSet(&atomic_last_completed_global_tick_count, 100);
    }

    void TearDown() override
    {
        // The socket override is reset before quitting, so later tests and any sockets made during
        // shutdown are not refused.
        refuse_family = -1;
        httpserver_quit();
        // Clears the wait limits that the 503 test sets.
        httpserver_set_wait_limits(0, 0);
        mrb_close(mrb);
        log_quit();
        cvar_quit();
    }

    std::string run(const std::string &code) { return mruby_run(mrb, code); }

    // A request handed to the "runtime": its handle is in $handle.
    int handed_over_request(const std::string &request = "GET /x HTTP/1.0\r\n\r\n")
    {
        // The server is advanced only by httpserver_step here. Stepping stops once the fake has
        // been called one more time, or after 5 s. The client socket is returned for
        // read_response.
        int fd = send_request(port, request);
        int before = hand_over_calls;
        Uint32 start = SDL_GetTicks();
        while (hand_over_calls == before && SDL_GetTicks() - start < 5000) {
            httpserver_step(mrb, fake_runtime_call);
            SDL_Delay(2);
        }
        EXPECT_EQ(hand_over_calls, before + 1);
        return fd;
    }
};

TEST_F(HttpServerTest, OnlyTheLiveRequestsHandleIsAnsweredAndOnlyOnce)
{
    // The headers show how they are parsed. A repeated X-A keeps its last value, 2. A line with no
    // colon, bare, gets an empty value. Host:localhost is read without a space after the colon.
    int fd = handed_over_request("GET /x HTTP/1.0\r\nHost:localhost\r\nX-A: 1\r\nX-A: 2\r\nbare\r\n\r\n");
    EXPECT_EQ(run("$headers"), "{\"Host\"=>\"localhost\", \"X-A\"=>\"2\", \"bare\"=>\"\"}");
    // Each of these is something other than the live request's handle. Each call returns nil, and
    // none of them takes up the real request.
    const std::vector<std::string> ignored = {
        "FFI::Misc.new.http_respond(FFI::CPtr.new, 200, 'forged', nil)",
        "FFI::Misc.new.http_respond(nil, 200, 'not a handle', nil)",
        "FFI::Misc.new.http_respond(Object.new, 200, 'not a handle', nil)",
    };
    for (const auto &code : ignored)
        EXPECT_EQ(run(code), "nil") << code;
    // The header array mixes Strings with the Integer 5. The checks below show that the line
    // before the 5 is sent and the one after it is not.
    EXPECT_EQ(run("FFI::Misc.new.http_respond($handle, 200, 'real', ['X-Ok: 1', 5, 'X-Never: 1'])"), "nil");
    // A second answer on the same handle is dropped, as the response checks show: the body is
    // still real.
    EXPECT_EQ(run("FFI::Misc.new.http_respond($handle, 500, 'again', nil)"), "nil");
    std::string response = read_response(fd);
    // The reason phrase is happy face for 200, and for 201 in the restart test. The 503 answers
    // carry sad face.
    EXPECT_EQ(response.rfind("HTTP/1.0 200 happy face\r\n", 0), 0u) << response;
    EXPECT_NE(response.find("\r\nX-Ok: 1\r\n"), std::string::npos) << response;
    EXPECT_EQ(response.find("X-Never"), std::string::npos) << response;
    // The body is the last four bytes, so nothing is written after it.
    EXPECT_EQ(response.substr(response.size() - 4), "real");
    EXPECT_EQ(response.find("again"), std::string::npos);

    // Bad arguments raise; header lines that would forge headers are left out.
    EXPECT_EQ(run("FFI::Misc.new.http_respond($handle, 200, 5, nil)"),
              "TypeError: http_respond: the body must be a String or nil");
    // The previous handle has been used up, so a fresh request is needed.
    fd = handed_over_request();
    // The header value contains a CR LF followed by a cookie line. None of that text reaches the
    // client.
    run("FFI::Misc.new.http_respond($handle, 200, 'x', [\"X-Split: a\\r\\nSet-Cookie: evil=1\"])");
    response = read_response(fd);
    EXPECT_EQ(response.find("evil"), std::string::npos) << response;
}

TEST_F(HttpServerTest, AHandleOfARestartedServerFindsNothing)
{
    // No quit comes before the second httpserver_init. The running server is restarted in place,
    // and the request still waiting from before must get a 503.
    int old_fd = handed_over_request();
    run("$old = $handle");
    // Restarting answers what was waiting with 503.
    ASSERT_TRUE(httpserver_init(0, 0));
    // The port is read again because the restarted server may listen on a different one.
    port = httpserver_port();
    EXPECT_EQ(read_response(old_fd).rfind("HTTP/1.0 503 sad face", 0), 0u);

    int fd = handed_over_request();
    // The old handle belongs to the earlier server, so it finds no request, even though a live
    // request is now waiting.
    EXPECT_EQ(run("FFI::Misc.new.http_respond($old, 200, 'stale', nil)"), "nil");
    EXPECT_EQ(run("FFI::Misc.new.http_respond($handle, 201, 'fresh', nil)"), "nil");
    std::string response = read_response(fd);
    EXPECT_EQ(response.rfind("HTTP/1.0 201 happy face", 0), 0u) << response;
    EXPECT_EQ(response.find("stale"), std::string::npos);
}

TEST_F(HttpServerTest, HandOverWaitsForTheRuntimeAndAnswers503WhenItNeverCan)
{
    // Boot: the runtime has completed no tick yet.
    SDL_AtomicSet(&atomic_last_completed_global_tick_count, -1);
    // With no tick completed, twenty steps over about 100 ms must hand nothing over.
    int fd = send_request(port, "GET /boot HTTP/1.0\r\n\r\n");
    for (int i = 0; i < 20; i++) {
        httpserver_step(mrb, fake_runtime_call);
        SDL_Delay(5);
    }
    EXPECT_EQ(hand_over_calls, 0);
    // Boot ends: the same request is delivered, once.
    SDL_AtomicSet(&atomic_last_completed_global_tick_count, 3);
    // Two steps but only one call: a delivered request is not handed over a second time.
    httpserver_step(mrb, fake_runtime_call);
    httpserver_step(mrb, fake_runtime_call);
    EXPECT_EQ(hand_over_calls, 1);
    run("FFI::Misc.new.http_respond($handle, 200, 'booted', nil)");
    EXPECT_NE(read_response(fd).find("booted"), std::string::npos);

    // The tick count went back (a reset): held for that step, delivered after.
    fd = send_request(port, "GET /back HTTP/1.0\r\n\r\n");
    // The server must have read the request before the count drops. Otherwise there is nothing
    // waiting to hold back.
    tick_until(1);
    SDL_AtomicSet(&atomic_last_completed_global_tick_count, 1);
    httpserver_step(mrb, fake_runtime_call);
    EXPECT_EQ(hand_over_calls, 1);
    httpserver_step(mrb, fake_runtime_call);
    EXPECT_EQ(hand_over_calls, 2);
    // The request was delivered but is never answered, and the client stops waiting.
    close(fd);

    // Never deliverable, or delivered and never answered: 503 after the limit.
    httpserver_set_wait_limits(200, 300);
    SDL_AtomicSet(&atomic_last_completed_global_tick_count, -1);
    fd = send_request(port, "GET /never HTTP/1.0\r\n\r\n");
    // read_response keeps ticking the server, so the wait limit runs out well within its 5 s cap.
    std::string response = read_response(fd);
    EXPECT_EQ(response.rfind("HTTP/1.0 503 sad face", 0), 0u) << response;
    EXPECT_NE(response.find("could not take this request"), std::string::npos) << response;
    // The count is valid again, so the next request is handed over and then left unanswered until
    // the limit passes.
    SDL_AtomicSet(&atomic_last_completed_global_tick_count, 5);
    fd = handed_over_request();
    response = read_response(fd);
    EXPECT_EQ(response.rfind("HTTP/1.0 503 sad face", 0), 0u) << response;
    EXPECT_NE(response.find("not answered in time"), std::string::npos) << response;
}

TEST_F(HttpServerTest, ARebootedInterpreterGetsTheRequestsTheOldOneHeld)
{
    int fd = handed_over_request();
    mrb_state *old = mrb;
    // The new interpreter is opened and set up before the old one is closed. current_mrb is
    // pointed at it so the fake stores $handle there.
    mrb = mrb_open();
    current_mrb = mrb;
    ASSERT_TRUE(ffi_init(temp_root.c_str(), temp_root.c_str(), mrb, nullptr));
    mrb_close(old);
    // A single step hands the held request to the new interpreter. That makes the second call in
    // total, after the first delivery to the old interpreter.
    httpserver_step(mrb, fake_runtime_call);
    EXPECT_EQ(hand_over_calls, 2);
    run("FFI::Misc.new.http_respond($handle, 200, 'after reboot', nil)");
    EXPECT_NE(read_response(fd).find("after reboot"), std::string::npos);
}

TEST_F(HttpServerTest, ABurstOfConnectionsIsAcceptedInOneTick)
{
    std::vector<int> fds;
    // All 40 clients connect before any tick, and the 50 ms pause lets every connection reach the
    // server's queue.
    for (int i = 0; i < 40; i++)
        fds.push_back(send_request(port, "GET /burst HTTP/1.0\r\n\r\n"));
    SDL_Delay(50);
    HttpServerRequest *list = httpserver_tick();
    // One tick must accept all 40 connections. Reading the requests may take more ticks, which is
    // why tick_until follows.
    EXPECT_EQ(httpserver_connection_count(), 40);
    if (count_requests(list) < 40)
        list = tick_until(40);
    EXPECT_EQ(count_requests(list), 40);
    for (int fd : fds)
        close(fd);
}

TEST_F(HttpServerTest, OneStepHandsOverABoundedNumberOfRequests)
{
    std::vector<int> fds;
    // Six requests more than one step may hand over. The first step delivers exactly the cap and
    // the second delivers the remaining six.
    const int n = HTTPSERVER_HAND_OVER_PER_TICK + 6;
    for (int i = 0; i < n; i++)
        fds.push_back(send_request(port, "GET /many HTTP/1.0\r\n\r\n"));
    SDL_Delay(50);
    tick_until(n);
    httpserver_step(mrb, fake_runtime_call);
    EXPECT_EQ(hand_over_calls, HTTPSERVER_HAND_OVER_PER_TICK);
    httpserver_step(mrb, fake_runtime_call);
    EXPECT_EQ(hand_over_calls, n);
    for (int fd : fds)
        close(fd);
}

TEST_F(HttpServerTest, RunningOutOfDescriptorsDoesNotCloseTheListener)
{
    int fd = send_request(port, "GET /later HTTP/1.0\r\n\r\n");
    SDL_Delay(20);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // No descriptor left for accept: it fails with EMFILE.
    int highest = dup(0);
    close(highest);
    rlimit tight = saved;
    tight.rlim_cur = (rlim_t)highest;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    HttpServerRequest *list = httpserver_tick();
    // The limit is restored straight after the tick, before any check can stop the test with the
    // process still limited.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(httpserver_connection_count(), 0);
    // The failed accept leaves the listener open. The connection stays queued and is taken on a
    // later tick.
    EXPECT_TRUE(httpserver_running());
    // Descriptors again: the waiting connection is served.
    EXPECT_EQ(count_requests(tick_until(1)), 1);
    close(fd);
}

TEST_F(HttpServerTest, QuitAnswersWaitingRequestsWith503)
{
    int waiting = handed_over_request();
    int undelivered = send_request(port, "GET /late HTTP/1.0\r\n\r\n");
    SDL_Delay(20);
    httpserver_quit();
    EXPECT_FALSE(httpserver_running());
    EXPECT_EQ(httpserver_connection_count(), 0);
    for (int fd : {waiting, undelivered}) {
        std::string response = read_response(fd);
        ASSERT_EQ(response.rfind("HTTP/1.0 503 sad face\r\n", 0), 0u) << fd << response;
        // The shutdown body is exactly 37 bytes, the text plus its newline, and it ends the
        // response.
        EXPECT_EQ(response.substr(response.size() - 37), "This server is shutting down, sorry.\n");
    }
    // After quit, the handle handed over earlier finds nothing.
    EXPECT_EQ(run("FFI::Misc.new.http_respond($handle, 200, 'after quit', nil)"), "nil");
}

TEST_F(HttpServerTest, ListensOnIPv4WhenNoIPv6SocketCanBeMade)
{
    httpserver_quit();
    drain_log();
    // Refusing only IPv6 makes the server fall back to an IPv4 listener and log that it is trying
    // other options.
    refuse_family = AF_INET6;
    ASSERT_TRUE(httpserver_init(0, 0));
    EXPECT_TRUE(logged_text("socket() didn't create a listen socket! Will try other options!"));
    port = httpserver_port();
    int fd = handed_over_request();
    run("FFI::Misc.new.http_respond($handle, 200, 'over IPv4', nil)");
    EXPECT_NE(read_response(fd).find("over IPv4"), std::string::npos);

    // No family at all, and a port another socket holds: no listener, and
    // ticks still work.
    httpserver_quit();
    // With every family refused, no listen socket can be made and init fails.
    refuse_family = AF_UNSPEC;
    EXPECT_FALSE(httpserver_init(0, 0));
    EXPECT_TRUE(logged_text("Failed to create a listen socket on any reasonable interface."));
    refuse_family = -1;
    // With IPV6_V6ONLY off, this IPv6 socket on the any address holds the port for IPv4 as well.
    // getsockname then reads the port it was given.
    int holder = socket(AF_INET6, SOCK_STREAM, 0);
    int off = 0;
    setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    ASSERT_EQ(bind(holder, (sockaddr *)&any, sizeof any), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t len = sizeof any;
    getsockname(holder, (sockaddr *)&any, &len);
    EXPECT_FALSE(httpserver_init(ntohs(any.sin6_port), 0));
    EXPECT_TRUE(logged_text("Failed to bind() the listen socket! Will try other options!"));
    EXPECT_FALSE(httpserver_running());
    // A tick with no listener returns no requests.
    EXPECT_EQ(httpserver_tick(), nullptr);
    close(holder);
}
