// Logging: the start-up header, level and subsystem filtering before and
// after the log is ready, the published line format and colours, the log
// file name, rate limiting, multi-line messages, error suffixes, the
// emergency quit before any metadata exists and serialised publishing.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "temp_vfs.h"

#include <fcntl.h>
#include <physfs.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/cvar.h"
#include "base/version.h"
#include "config/log_cvars.h"
#include "log/log.h"

namespace {

// Captures everything written to file descriptor 1 while fn runs, so both stdio output and direct
// writes to the descriptor are seen. Standard output is pointed at a fresh temporary file, fn
// runs, the real descriptor is put back, and the file's contents are returned. The file is removed
// before returning.
std::string capture_stdout(const std::function<void()> &fn)
{
    // Flush first so text buffered before the call is not counted as fn's output.
    fflush(stdout);
    char path[] = "/tmp/mf_stdout_XXXXXX";
    // mkstemp replaces the XXXXXX with a unique suffix in place and opens the file, so path names
    // the real file afterwards.
    const int fd = mkstemp(path);
    // Keep a duplicate of the real standard output so it can be restored after the redirect.
    const int saved = dup(1);
    dup2(fd, 1);
    fn();
    // Flush again before restoring, or text fn left in the stdio buffer would reach the terminal
    // instead of the temporary file.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    std::string out = read_real(path);
    unlink(path);
    return out;
}

// Each test starts from no cvars and an initialised log. Unless a test says
// otherwise the log writes neither a file nor standard output.
class LogTest : public ::testing::Test {
protected:
    // The cvars are set before log_init so that they are already in place when the log reads them.
    void SetUp() override { restart({{"log.stdout", "false"}, {"log.filename", ""}}); }
    void TearDown() override
    {
        log_quit();
        cvar_quit();
    }

    // Tears down the log and then the cvars, sets the given cvars, and starts the log again. A
    // failed ASSERT here returns only from this helper, but the test is still marked failed.
    void restart(const std::vector<std::pair<const char *, const char *>> &pending)
    {
        log_quit();
        cvar_quit();
        cvar_log_stdout = 0;  // a previous case's value outlives cvar_quit
        for (const auto &p : pending) {
            ASSERT_TRUE(cvar_set(p.first, p.second));
        }
        ASSERT_TRUE(log_init());
    }

    // Each call returns what was logged since the previous drain. Tests call it once to discard
    // the header or earlier output before checking their own lines.
    std::vector<logged> drain() { return drain_log(); }

    // Messages without the header that log_init writes.
    std::vector<std::string> messages_after_header()
    {
        std::vector<std::string> out;
        for (const auto &e : drain()) {
            // Every header line is logged at LOG_LEVEL_UNFILTERED, as InitWritesTheHeader checks,
            // so dropping that level removes the header. The test's own unfiltered line is kept by
            // name. The unknown-level warning in the "loud" case passes because it is not logged
            // at that level.
            if (e.level != LOG_LEVEL_UNFILTERED || e.message == "late-unfiltered") {
                out.push_back(e.message);
            }
        }
        return out;
    }
};

TEST_F(LogTest, InitWritesTheHeader)
{
    const auto entries = drain();
    // The header is seven Engine lines at the unfiltered level. The last one is empty and
    // separates the header from later output.
    ASSERT_EQ(entries.size(), 7u);
    for (const auto &e : entries) {
        EXPECT_EQ(e.level, (Uint32)LOG_LEVEL_UNFILTERED);
        EXPECT_EQ(e.subsystem, "Engine");
    }
    // rfind with position 0 is a starts-with test, because the start time changes on every run.
    EXPECT_EQ(entries[0].message.rfind("Log started at ", 0), 0u) << entries[0].message;
    EXPECT_EQ(entries[1].message, "Moonforge Orbkit");
    EXPECT_EQ(entries[2].message, "  Version: 6.24");
    EXPECT_EQ(entries[3].message, std::string("  GIT Hash: ") + engine_git_hash);
    EXPECT_EQ(entries[4].message, std::string("  Build Date: ") + engine_build_date + " " + engine_build_time);
    EXPECT_EQ(entries[5].message, std::string("Platform: ") + SDL_GetPlatform());
    EXPECT_EQ(entries[6].message, "");

    mnf_log_write(nullptr, LOG_LEVEL_INFO, nullptr);
    EXPECT_EQ(drain(), (std::vector<logged>{{LOG_LEVEL_INFO, "???", "(null)"}}));

    // Once the log has quit, both the raw write and the formatted helper are dropped without
    // adding entries.
    log_quit();
    mnf_log_write("Engine", LOG_LEVEL_ERROR, "after quit");
    log_error("Engine", "after quit");
    EXPECT_TRUE(drain().empty());
}

TEST_F(LogTest, LevelFilterAppliesToKeptAndNewEntries)
{
    // Each case gives a log.level value and the messages expected to survive. Entries written
    // before the log is ready are filtered again when it becomes ready. For "warn", only
    // early-warn survives from the early group. For "nothing", even the unfiltered line is
    // dropped. An unknown name logs a warning and falls back to debug, which lets everything
    // except spam through.
    struct {
        const char *level;
        std::vector<std::string> kept;
    } cases[] = {
        {"warn", {"early-warn", "late-warn", "late-unfiltered"}},
        {"spam",
         {"early-raw-spam", "early-debug", "early-info", "early-warn", "late-spam", "late-debug", "late-info",
          "late-warn", "late-unfiltered"}},
        {"error", {"late-unfiltered"}},
        {"nothing", {}},
        {"loud",
         {"early-debug", "early-info", "early-warn", "Cvar log.level value 'loud' is unknown. Defaulting to 'debug'.",
          "late-debug", "late-info", "late-warn", "late-unfiltered"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        restart({{"log.stdout", "false"}, {"log.filename", ""}, {"log.level", c.level}});
        // Before the log is ready, the check does not filter spam. Even so, formatted spam from
        // log_spam is dropped, while raw spam from mnf_log_write is kept and survives only under
        // the "spam" level.
        EXPECT_EQ(log_should_be_filtered("Engine", LOG_LEVEL_SPAM), 0);
        log_spam("Engine", "early-fmt-spam");  // dropped: the filter is debug until ready
        mnf_log_write("Engine", LOG_LEVEL_SPAM, "early-raw-spam");
        log_debug("Engine", "early-%s", "debug");
        log_info("Engine", "early-info");
        log_warn("Engine", "early-warn");
        // Becoming ready applies the pending level and locks log.level, so it cannot change
        // afterwards.
        ASSERT_TRUE(cvar_log_ready());
        EXPECT_EQ(cvar_islocked("log.level"), 1);
        log_spam("Engine", "late-spam");
        log_debug("Engine", "late-debug");
        log_info("Engine", "late-info");
        log_warn("Engine", "late-warn");
        log_unfiltered("Engine", "late-unfiltered");
        EXPECT_EQ(messages_after_header(), c.kept);
    }

    // After ready with "warn", info is filtered and warn is not, and a null subsystem is never
    // filtered. After log_quit every level counts as filtered, errors included.
    restart({{"log.stdout", "false"}, {"log.filename", ""}, {"log.level", "warn"}});
    ASSERT_TRUE(cvar_log_ready());
    EXPECT_EQ(log_should_be_filtered("Engine", LOG_LEVEL_INFO), 1);
    EXPECT_EQ(log_should_be_filtered("Engine", LOG_LEVEL_WARN), 0);
    EXPECT_EQ(log_should_be_filtered(nullptr, LOG_LEVEL_WARN), 0);
    log_quit();
    EXPECT_EQ(log_should_be_filtered("Engine", LOG_LEVEL_ERROR), 1);
}

TEST_F(LogTest, FilteredSubsystemsMatchIgnoringCaseAndBlanks)
{
    // The list is split on commas, and each item is trimmed and compared without regard to case.
    // Empty items and the repeated "render" are harmless. A name must match a whole item:
    // HTTPServer and Render2 pass. The early Render and hTTp lines are dropped when the log
    // becomes ready.
    restart({{"log.stdout", "false"}, {"log.filename", ""}, {"log.filter_subsystems", " render , HTTP,,  ,render"}});
    mnf_log_write("Render", LOG_LEVEL_INFO, "early-render");
    mnf_log_write("Engine", LOG_LEVEL_INFO, "early-engine");
    mnf_log_write("hTTp", LOG_LEVEL_INFO, "early-http");
    ASSERT_TRUE(cvar_log_ready());
    EXPECT_EQ(cvar_islocked("log.filter_subsystems"), 1);
    log_info("RENDER", "late-render");
    log_info("http", "late-http");
    log_info("HTTPServer", "late-httpserver");
    log_info("Engine", "late-engine");
    log_info(nullptr, "late-none");
    EXPECT_EQ(messages_after_header(),
              (std::vector<std::string>{"early-engine", "late-httpserver", "late-engine", "late-none"}));
    // A filtered subsystem is dropped at every level, errors included.
    EXPECT_EQ(log_should_be_filtered("render", LOG_LEVEL_ERROR), 1);
    EXPECT_EQ(log_should_be_filtered("Render2", LOG_LEVEL_ERROR), 0);
}

TEST_F(LogTest, PublishedLinesFollowTheOptionFlags)
{
    // log.stdout must be on for log_publish to print anything.
    restart({{"log.stdout", "true"}, {"log.filename", ""}});
    ASSERT_TRUE(cvar_log_ready());
    drain();

    struct {
        Uint32 level;
        Uint32 timestamp;
        const char *flags;  // level_char, timing, subsystem, stdout_color as "1"/"0"
        const char *want;
    } cases[] = {
        {LOG_LEVEL_WARN, 12500, "1110", "# 000012 [Engine] msg\n"},
        {LOG_LEVEL_INFO, 12500, "1010", "- [Engine] msg\n"},
        {LOG_LEVEL_INFO, 12500, "0000", "msg\n"},
        {LOG_LEVEL_DEBUG, 1234567890, "0100", "1234567 msg\n"},
        {LOG_LEVEL_SPAM, 999, "1100", ". 000000 msg\n"},
        {LOG_LEVEL_ERROR, 0, "1011", "\x1b[31m! [Engine] msg\x1b[m\n"},
        {LOG_LEVEL_WARN, 0, "1011", "\x1b[33m# [Engine] msg\x1b[m\n"},
        {LOG_LEVEL_DEBUG, 0, "0001", "\x1b[32mmsg\x1b[m\n"},
        {LOG_LEVEL_UNFILTERED, 0, "1011", "\x1b[36m* [Engine] msg\x1b[m\n"},
        {77, 0, "1011", "? [Engine] msg\n"},  // unknown level: no colour
    };
    const char *names[] = {"log.level_char", "log.timing", "log.subsystem", "log.stdout_color"};
    for (const auto &c : cases) {
        for (int i = 0; i < 4; i++) {
            ASSERT_TRUE(cvar_set(names[i], c.flags[i] == '1' ? "true" : "false"));
        }
        // The entry is built by hand, so only the formatting in log_publish is tested, not
        // filtering or the pending list.
        log_entry e = {c.level, c.timestamp, "Engine", "msg", nullptr};
        EXPECT_EQ(capture_stdout([&] { log_publish(&e); }), c.want) << c.level << " " << c.flags;
    }

    // With log.stdout off, even an error produces no standard output.
    ASSERT_TRUE(cvar_set("log.stdout", "false"));
    log_entry e = {LOG_LEVEL_ERROR, 0, "Engine", "quiet", nullptr};
    EXPECT_EQ(capture_stdout([&] { log_publish(&e); }), "");
}

TEST_F(LogTest, LogFileNameWithoutSlashGoesIntoLogs)
{
    // The directory must exist beforehand; the nodir case below shows that a missing directory
    // makes the file fail to open.
    std::filesystem::create_directories(temp_root + "/custom");
    struct {
        const char *filename;
        const char *path;
    } cases[] = {
        {"plain.log", "logs/plain.log"},
        {"custom/given.log", "custom/given.log"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filename);
        restart({{"log.stdout", "false"}, {"log.filename", c.filename}});
        // This line is written while the log is only kept in memory. It still reaches the file
        // once the kept entries are published.
        log_info("Engine", "written before ready");
        ASSERT_TRUE(cvar_log_ready());
        EXPECT_EQ(cvar_islocked("log.filename"), 1);
        // The test publishes the kept list itself by passing it to log_publish_job, rather than
        // waiting for it to happen some other way.
        log_entry *entries = log_get_entries();
        log_publish_job(entries);
        log_warn("Game", "written after ready");
        // Quitting writes the shutdown line and ends file output before the file is read back.
        log_quit();
        const std::string text = read_real(temp_root + "/" + c.path);
        EXPECT_NE(text.find("* [Engine] Moonforge Orbkit\n"), std::string::npos) << text;
        EXPECT_NE(text.find("- [Engine] written before ready\n"), std::string::npos) << text;
        EXPECT_NE(text.find("# [Game] written after ready\n"), std::string::npos) << text;
        EXPECT_NE(text.find("* [Engine] Logging shutting down\n"), std::string::npos) << text;
    }

    // A directory that does not exist makes opening fail. Two errors are logged, and logging
    // continues without a file.
    restart({{"log.stdout", "false"}, {"log.filename", "nodir/x.log"}});
    ASSERT_TRUE(cvar_log_ready());
    const auto entries = drain();
    std::vector<logged> errors;
    for (const auto &e : entries) {
        if (e.level == LOG_LEVEL_ERROR) {
            errors.push_back(e);
        }
    }
    ASSERT_EQ(errors.size(), 2u);
    // Only the start is compared, because the reason in parentheses comes from the system.
    EXPECT_EQ(errors[0].message.rfind("Failed to open logfile 'nodir/x.log' (", 0), 0u) << errors[0].message;
    EXPECT_EQ(errors[1].message, "Continuing on without log file, hoping this log info is going elsewhere, too.");
}

TEST_F(LogTest, LimitedCallSiteStopsAfterThirtyMessagesAndANotice)
{
    ASSERT_TRUE(cvar_log_ready());
    drain();
    // The counter belongs to one call site and starts at zero. The test expects it to stop at 30,
    // even though 40 calls were made.
    SDL_atomic_t counter;
    counter.value = 0;
    for (int i = 0; i < 40; i++) {
        log_limited(&counter, "Engine", LOG_LEVEL_WARN, "limited %d", i);
    }
    const auto entries = drain();
    // Thirty messages pass, then one notice, and the last nine calls add nothing.
    ASSERT_EQ(entries.size(), 31u);
    for (int i = 0; i < 30; i++) {
        EXPECT_EQ(entries[i], (logged{LOG_LEVEL_WARN, "Engine", "limited " + std::to_string(i)}));
    }
    EXPECT_EQ(entries[30],
              (logged{LOG_LEVEL_WARN, "Engine", "(Too many logs entries like this, not logging it again.)"}));
    EXPECT_EQ(counter.value, 30);
}

TEST_F(LogTest, MultilineWritesOneEntryPerLine)
{
    // Each line becomes one entry. A trailing newline does not add an empty entry, so "\n" and ""
    // both give a single empty entry, while an inner blank line does give one. A null text gives
    // no entries.
    struct {
        const char *text;
        std::vector<std::string> entries;
    } cases[] = {
        {"a\n\nb\n", {"a", "", "b"}},
        {"", {""}},
        {nullptr, {}},
        {"single", {"single"}},
        {"x\ny", {"x", "y"}},
        {"\n", {""}},
    };
    drain();
    for (const auto &c : cases) {
        log_multiline("Game", LOG_LEVEL_INFO, c.text);
        std::vector<std::string> got;
        for (const auto &e : drain()) {
            EXPECT_EQ(e.subsystem, "Game");
            got.push_back(e.message);
        }
        EXPECT_EQ(got, c.entries) << testing::PrintToString(c.text ? c.text : "(null)");
    }
}

TEST_F(LogTest, ControlCharactersAndBrokenUtf8AreEscaped)
{
    // Tab and newline pass unchanged. Other control bytes and DEL become \x with two lowercase hex
    // digits. Well-formed UTF-8 of two, three and four bytes passes. Bytes of a truncated, stray,
    // overlong, surrogate or out-of-range sequence are escaped one by one.
    struct {
        std::string text;
        std::string logged;
    } cases[] = {
        {"plain text, tab\tand line\nbreak", "plain text, tab\tand line\nbreak"},
        {"GET /\x1b[2J\x1b]0;owned\x07 HTTP/1.0\r", "GET /\\x1b[2J\\x1b]0;owned\\x07 HTTP/1.0\\x0d"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"cut \xc3", "cut \\xc3"},
        {"lone \x80 and \xff", "lone \\x80 and \\xff"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
    };
    drain();
    for (const auto &c : cases) {
        // The raw write and the formatted path must escape the same way.
        mnf_log_write("Game", LOG_LEVEL_INFO, c.text.c_str());
        log_info("Game", "%s", c.text.c_str());
        const auto got = drain();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].message, c.logged) << testing::PrintToString(c.text);
        EXPECT_EQ(got[1].message, c.logged) << "formatted: " << testing::PrintToString(c.text);
    }
}

// Builds the warning expected when lines are dropped. source names whose budget ran out, either
// "the engine" or "the game".
static std::string log_dropped_line(unsigned count, const char *source)
{
    return "* WARNING: " + std::to_string(count) + " log lines dropped: more than " +
           std::to_string(LOG_BUDGET_LINES_PER_SECOND) + " lines or " + std::to_string(LOG_BUDGET_BYTES_PER_SECOND) +
           " bytes in one second from " + source + ".";
}

TEST_F(LogTest, AFloodKeepsTheBudgetAndReportsWhatItDropped)
{
    drain();
    SDL_Delay(1001);   // a fresh second, whatever the header used
    for (unsigned i = 0; i < LOG_BUDGET_LINES_PER_SECOND + 1000; i++)
        log_info("Game", "line %u", i);
    auto kept = drain();
    ASSERT_EQ(kept.size(), (size_t)LOG_BUDGET_LINES_PER_SECOND);
    // The first lines up to the budget are kept and the rest are dropped.
    EXPECT_EQ(kept.back().message, "line " + std::to_string(LOG_BUDGET_LINES_PER_SECOND - 1));
    SDL_Delay(1001);
    // The drop report is not written when lines are dropped. It comes in the next second, as an
    // Engine warning placed before the line that follows.
    mnf_log_write("Game", LOG_LEVEL_INFO, "next second");
    EXPECT_EQ(drain(), (std::vector<logged>{
                           {LOG_LEVEL_WARN, "Engine", log_dropped_line(1000, "the engine")},
                           {LOG_LEVEL_INFO, "Game", "next second"},
                       }));
    // Bytes count too: a few huge lines fill the second.
    SDL_Delay(1001);
    // Each line is half the byte budget. Only two of the four are kept, so bytes run out well
    // before the line count.
    const std::string big(LOG_BUDGET_BYTES_PER_SECOND / 2, 'x');
    for (int i = 0; i < 4; i++)
        log_write_game("Game", LOG_LEVEL_INFO, big.c_str());
    EXPECT_EQ(drain().size(), 2u);
}

// Thousands of requests each log a line: the game's own lines in that second
// survive, and a game's flood leaves the engine's lines alone.
TEST_F(LogTest, TheEngineAndTheGameKeepBudgetsOfTheirOwn)
{
    // Twice the line budget, so half of the flood must be dropped.
    const unsigned flood = LOG_BUDGET_LINES_PER_SECOND * 2;
    // Counts the lines that start with prefix.
    auto count = [](const std::vector<logged> &lines, const std::string &prefix) {
        size_t n = 0;
        for (const logged &l : lines)
            n += l.message.rfind(prefix, 0) == 0;
        return n;
    };
    drain();
    SDL_Delay(1001);
    for (unsigned i = 0; i < flood; i++) {
        log_info("HTTP", "[%u] Starting HTTP GET", i);
        if (i % 1000 == 0)
            log_write_game("Game", LOG_LEVEL_INFO, "game line");
    }
    auto got = drain();
    EXPECT_EQ(count(got, "game line"), 10u);
    // The HTTP lines start with "[" and are capped at exactly the line budget.
    EXPECT_EQ(count(got, "["), (size_t)LOG_BUDGET_LINES_PER_SECOND);

    SDL_Delay(1001);
    for (unsigned i = 0; i < flood; i++) {
        // Here the game floods, with a null subsystem, and the engine writes an occasional
        // warning.
        log_write_game(nullptr, LOG_LEVEL_INFO, "puts");
        if (i % 1000 == 0)
            log_warn("Render", "engine line");
    }
    got = drain();
    ASSERT_FALSE(got.empty());
    // In this second the first entry is the game's "puts". The engine's report of the HTTP lines
    // dropped last second comes next, just before its first warning.
    EXPECT_EQ(got[1], (logged{LOG_LEVEL_WARN, "Engine", log_dropped_line(flood - LOG_BUDGET_LINES_PER_SECOND, "the engine")}));
    EXPECT_EQ(count(got, "engine line"), 10u);
    EXPECT_EQ(count(got, "puts"), (size_t)LOG_BUDGET_LINES_PER_SECOND);

    SDL_Delay(1001);
    // The game's report, labelled "the game", waits until the game writes again in a new second,
    // and is still logged under Engine.
    log_write_game("Game", LOG_LEVEL_INFO, "later");
    EXPECT_EQ(drain(), (std::vector<logged>{
                           {LOG_LEVEL_WARN, "Engine", log_dropped_line(flood - LOG_BUDGET_LINES_PER_SECOND, "the game")},
                           {LOG_LEVEL_INFO, "Game", "later"},
                       }));
}

TEST_F(LogTest, ErrorHelpersAppendTheReason)
{
    drain();
    // The reason is appended in parentheses after the formatted message.
    SDL_SetError("boom %d", 7);
    log_sdl_error("Render", LOG_LEVEL_ERROR, "op %d failed", 1);
    // With the SDL error cleared, the helper writes "(no error)" in place of an empty reason.
    SDL_ClearError();
    log_sdl_error("Render", LOG_LEVEL_WARN, "quiet");
    PHYSFS_setErrorCode(PHYSFS_ERR_NOT_FOUND);
    log_physfs_error("Engine", LOG_LEVEL_ERROR, "open '%s'", "x");
    // A code outside the known ones is shown as "(unknown error)".
    PHYSFS_setErrorCode((PHYSFS_ErrorCode)50);
    log_physfs_error("Engine", LOG_LEVEL_ERROR, "odd");
    EXPECT_EQ(drain(), (std::vector<logged>{
                           {LOG_LEVEL_ERROR, "Render", "op 1 failed (boom 7)"},
                           {LOG_LEVEL_WARN, "Render", "quiet (no error)"},
                           {LOG_LEVEL_ERROR, "Engine", "open 'x' (not found)"},
                           {LOG_LEVEL_ERROR, "Engine", "odd (unknown error)"},
                       }));
}

TEST_F(LogTest, EmergencyQuitBeforeMetadataUsesTheDefaultGameId)
{
    // No cvars are set first, so the metadata cvars do not exist yet, as the next assertion
    // checks.
    restart({});
    ASSERT_EQ(cvar_get_string("game_metadata.gameid"), nullptr);
    log_error("Engine", "fatal thing");
    // The emergency quit prints the log to standard output and writes it to a file named after the
    // default game id. It also sets log.filename to that name, as checked below.
    const std::string out = capture_stdout([] { cvar_log_emergency_quit(); });
    EXPECT_NE(out.find("! [Engine] fatal thing\n"), std::string::npos) << out;
    const std::string text = read_real(temp_root + "/logs/hello-SDL.log");
    EXPECT_NE(text.find("! [Engine] fatal thing\n"), std::string::npos) << text;
    EXPECT_NE(text.find("* [Engine] Logging shutting down\n"), std::string::npos) << text;
    char **filename = cvar_get_string("log.filename");
    ASSERT_NE(filename, nullptr);
    EXPECT_STREQ(*filename, "hello-SDL.log");
}

TEST_F(LogTest, ConcurrentPublishersWriteWholeLines)
{
    // Output goes to a file, so the test can check that lines from two threads are not mixed.
    restart({{"log.stdout", "false"}, {"log.filename", "concurrent.log"}});
    ASSERT_TRUE(cvar_log_ready());
    drain();
    const std::string body(200, 'q');
    auto publisher = [&](const char *subsystem) {
        for (int i = 0; i < 300; i++) {
            log_entry e = {LOG_LEVEL_INFO, 0, subsystem, body.c_str(), nullptr};
            log_publish(&e);
        }
    };
    std::thread a(publisher, "A");
    std::thread b(publisher, "B");
    a.join();
    b.join();
    // Quit before reading, so everything published is in the file.
    log_quit();

    std::ifstream in(temp_root + "/logs/concurrent.log");
    int from_a = 0, from_b = 0;
    for (std::string line; std::getline(in, line);) {
        if (line == "- [A] " + body) from_a++;
        else if (line == "- [B] " + body) from_b++;
        else EXPECT_EQ(line.find(body), std::string::npos) << "torn line: " << line;
    }
    EXPECT_EQ(from_a, 300);
    EXPECT_EQ(from_b, 300);
}

TEST_F(LogTest, IdenticalTextsPassOncePerIntervalWithTheirRepeatCount)
{
    // The table outlives log_quit: texts unique to this test.
    Uint32 repeats = 99;
    // The first "repeat-a" passes. The next two within the interval are held back, and the count
    // of held copies is reported through repeats.
    const Uint32 t0 = 5000000;
    EXPECT_EQ(log_repeat_allow("repeat-a", t0, &repeats), 1);
    EXPECT_EQ(repeats, 0u);
    EXPECT_EQ(log_repeat_allow("repeat-a", t0 + 10, &repeats), 0);
    EXPECT_EQ(repeats, 1u);
    EXPECT_EQ(log_repeat_allow("repeat-a", t0 + 20, &repeats), 0);
    EXPECT_EQ(repeats, 2u);
    // Another text is independent.
    EXPECT_EQ(log_repeat_allow("repeat-b", t0 + 30, &repeats), 1);
    EXPECT_EQ(repeats, 0u);
    // After the interval the text passes again with the count of drops.
    EXPECT_EQ(log_repeat_allow("repeat-a", t0 + LOG_REPEAT_INTERVAL_MS, &repeats), 1);
    EXPECT_EQ(repeats, 2u);
    EXPECT_EQ(log_repeat_allow("repeat-a", t0 + LOG_REPEAT_INTERVAL_MS + 1, &repeats), 0);
    EXPECT_EQ(repeats, 1u);
    // A clock that wrapped around still counts elapsed time.
    const Uint32 late = 0xFFFFFF00u;
    EXPECT_EQ(log_repeat_allow("repeat-wrap", late, &repeats), 1);
    EXPECT_EQ(log_repeat_allow("repeat-wrap", late + 0x200u, &repeats), 0);
    EXPECT_EQ(log_repeat_allow("repeat-wrap", late + LOG_REPEAT_INTERVAL_MS, &repeats), 1);
}

TEST_F(LogTest, RepeatTableForgetsTheLeastRecentlySeenText)
{
    Uint32 repeats = 0;
    // The times are well away from those of the previous test, but the texts are unique anyway,
    // because the table outlives log_quit.
    const Uint32 t0 = 9000000;
    // More distinct texts than the table holds: the oldest are forgotten
    // and pass again at once, the newest are still held back.
    for (int i = 0; i < 40; i++) {
        std::string text = "evict-" + std::to_string(i);
        EXPECT_EQ(log_repeat_allow(text.c_str(), t0 + (Uint32)i, &repeats), 1) << text;
    }
    // evict-0 was pushed out by later texts, so it passes at once. The most recent text, evict-39,
    // is still held back.
    EXPECT_EQ(log_repeat_allow("evict-0", t0 + 100, &repeats), 1);
    EXPECT_EQ(log_repeat_allow("evict-39", t0 + 101, &repeats), 0);
}

TEST_F(LogTest, DirectReportGoesToTheFileNotToThePendingList)
{
    // Standard output is on, so an empty capture shows that the direct report did not go there.
    restart({{"log.stdout", "true"}, {"log.filename", "direct.log"}});
    ASSERT_TRUE(cvar_log_ready());
    drain();
    const std::string out = capture_stdout([] { log_report_direct("Game", LOG_LEVEL_ERROR, "reported directly"); });
    EXPECT_EQ(out, "");   // standard error, not standard output
    // The direct report is not added to the entries that drain reads.
    EXPECT_TRUE(drain().empty());
    // Quit before reading, so the report is in the file.
    log_quit();
    std::ifstream in(temp_root + "/logs/direct.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("! [Game] reported directly\n"), std::string::npos) << text.str();
}

}  // namespace
