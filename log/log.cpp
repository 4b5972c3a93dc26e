// Logging: writers on any thread append entries (one heap block each) to a
// pending list under a recursive SDL mutex; the simulation thread takes the
// list and a janitor job publishes it to standard output and the log file.
// Before log_start every entry is kept; log_start takes the settings that
// start-up gives it, opens the file and filters the kept entries
// retroactively. Depends on the base utilities (clock, formatting), PhysFS
// and SDL; the cvars that set it are bound by config/log_cvars.
#include "log/log.h"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <physfs.h>

#include "base/util.h"
#include "base/version.h"

// Nonzero means on. Each is read with a relaxed atomic load through log_flag when a batch is
// published, so a change takes effect from the next batch. cvar_log_stdout selects standard output
// in log_publish; the other four set each line's prefix and its colour.
Sint32 cvar_log_stdout;
Sint32 cvar_log_timing;
Sint32 cvar_log_level_char;
Sint32 cvar_log_subsystem;
Sint32 cvar_log_stdout_color;

// log_limited writes this notice right after the last message its counter allows.
#define LOG_TOO_MANY "(Too many logs entries like this, not logging it again.)"

// While log_initialised is 0, before log_init or after log_quit, every writer drops its entry.
// log_is_ready turns 1 in log_start; until then entries are kept whatever their level or
// subsystem, so that log_start can judge them with the real settings.
static std::atomic<int> log_initialised{0};
static std::atomic<int> log_is_ready{0};
// The lowest level kept once ready. Relaxed loads are enough because the release store and acquire
// loads of log_is_ready publish it.
static std::atomic<Uint32> log_filter_level{LOG_LEVEL_DEBUG};

// Guards log_head and log_tail. It is an SDL mutex, which is recursive, so log_limited can hold it
// across a write that locks it again in log_append.
static SDL_mutex *log_entry_mutex;
// The pending list, oldest entry at log_head and newest at log_tail, both NULL when empty. Entries
// are appended at the tail, and log_get_entries takes the whole list at once.
static log_entry *log_head;
static log_entry *log_tail;

// Written by log_start before the ready flag is published, then read-only.
static char **log_filtered;
// The number of names in log_filtered; 0 while no subsystem is filtered.
static int log_filtered_count;

// Serialises publishing (janitor job and synchronous publish) and guards
// the log file.
static std::mutex log_publish_mutex;
// NULL when no file is open or after a write has failed; every publish checks it before writing.
static PHYSFS_File *log_file;

// A linear, case-insensitive search; with an empty list nothing is filtered.
static int log_subsystem_filtered(const char *subsystem)
{
    for (int i = 0; i < log_filtered_count; i++) {
        if (SDL_strcasecmp(log_filtered[i], subsystem) == 0) {
            return 1;
        }
    }
    return 0;
}

// 1 when an entry written now would be dropped.
static int log_drops(const char *subsystem, Uint32 level)
{
    // Outside the span from log_init to log_quit nothing is kept.
    if (!log_initialised.load(std::memory_order_acquire)) {
        return 1;
    }
    // Between log_init and log_start every entry is kept; log_start sweeps them later.
    if (!log_is_ready.load(std::memory_order_acquire)) {
        return 0;
    }
    return level < log_filter_level.load(std::memory_order_relaxed) || log_subsystem_filtered(subsystem);
}

// The public form of log_drops. A null subsystem is judged on level alone.
int log_should_be_filtered(const char *subsystem, Uint32 level)
{
    if (!log_initialised.load(std::memory_order_acquire)) {
        return 1;
    }
    if (!log_is_ready.load(std::memory_order_acquire)) {
        return 0;
    }
    if (level < log_filter_level.load(std::memory_order_relaxed)) {
        return 1;
    }
    if (!subsystem) {
        return 0;
    }
    return log_subsystem_filtered(subsystem);
}

// One block: the header, the subsystem text, then room for msglen bytes
// of message plus its NUL.
static log_entry *log_alloc_entry(const char *subsystem, Uint32 level, size_t msglen)
{
    const size_t sublen = SDL_strlen(subsystem);
    // One allocation per entry, so one SDL_free releases it. Example: subsystem "Engine" (6 bytes)
    // with a 10-byte message takes sizeof(log_entry) + 7 + 11 bytes.
    log_entry *e = (log_entry *)SDL_malloc(sizeof(log_entry) + sublen + 1 + msglen + 1);
    if (!e) {
        return NULL;
    }
    // The subsystem text starts right after the header, since e + 1 steps over one whole
    // log_entry.
    char *sub = (char *)(e + 1);
    SDL_memcpy(sub, subsystem, sublen + 1);
    e->level = level;
    e->timestamp = SDL_GetTicks();
    e->subsystem = sub;
    // The message starts past the subsystem's NUL; the caller fills msglen bytes and the final
    // NUL.
    e->message = sub + sublen + 1;
    e->next = NULL;
    return e;
}

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one
// (overlong forms and surrogates included).
static size_t log_utf8_length(const unsigned char *s, size_t i, size_t len)
{
    const unsigned char b = s[i];
    size_t n;
    unsigned min;
    unsigned cp;
    if (b < 0x80)
        return 1;
    // Lead bytes 0xC0 and 0xC1 can only begin overlong two-byte forms, and leads of 0xF5 and above
    // would exceed U+10FFFF, so all of these fall to the else branch.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2, min = 0x80, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, min = 0x800, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, min = 0x10000, cp = b & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the message counts as invalid.
    if (i + n > len)
        return 0;
    for (size_t k = 1; k < n; k++) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 decodes to 0xD800,
    // a surrogate. Both give 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Newline and tab pass unchanged; every other C0 control and DEL is escaped.
static int log_is_control(unsigned char b)
{
    return (b < 0x20 && b != '\n' && b != '\t') || b == 0x7F;
}

// Messages carry text from anywhere (request targets, headers, whatever a
// game prints): control characters and bytes that are not UTF-8 are shown
// as \xNN, so no terminal escape or broken byte ever reaches the console,
// standard output or the file. Answers the escaped length; *dirty is set
// when anything needs escaping.
static size_t log_escaped_length(const char *message, size_t len, int *dirty)
{
    const unsigned char *s = (const unsigned char *)message;
    size_t out = 0;
    *dirty = 0;
    for (size_t i = 0; i < len;) {
        const size_t n = log_is_control(s[i]) ? 0 : log_utf8_length(s, i, len);
        if (n == 0) {
            *dirty = 1;
            // Each bad byte becomes four characters: a backslash, x and two hex digits.
            out += 4;
            // Only one byte is consumed, so the next byte is judged afresh. Example: C3 followed
            // by 41 gives \xc3 and then A.
            i++;
        } else {
            out += n;
            i += n;
        }
    }
    return out;
}

// Writes exactly the length that log_escaped_length computed, plus a NUL. Both functions must
// decide each byte the same way, or the text would run past the entry block.
static void log_escape_into(char *out, const char *message, size_t len)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned char *s = (const unsigned char *)message;
    for (size_t i = 0; i < len;) {
        const size_t n = log_is_control(s[i]) ? 0 : log_utf8_length(s, i, len);
        if (n == 0) {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = hex[s[i] >> 4];
            *out++ = hex[s[i] & 15];
            i++;
        } else {
            SDL_memcpy(out, s + i, n);
            out += n;
            i += n;
        }
    }
    *out = '\0';
}

// Needed early because log_budget_report appends its warning directly, without passing through the
// budget.
static void log_append(log_entry *e);

// Who wrote a line: the engine's own chatter and the game's lines (its
// scripts, the runtime library and its native extensions) keep separate
// budgets, so a flood of one never silences the other.
enum log_source { LOG_SOURCE_ENGINE, LOG_SOURCE_GAME, LOG_SOURCE_COUNT };

// Indexed by log_source and used in the dropped-lines warning.
static const char *const log_source_names[LOG_SOURCE_COUNT] = {"the engine", "the game"};

// One source's current second: start is when it began in SDL ticks, lines and bytes count what was
// let through, and dropped counts the lines refused.
struct log_window {
    Uint32 start;
    Uint32 lines;
    size_t bytes;
    Uint32 dropped;
};

// Both sources' windows sit under a mutex of their own, apart from the entry mutex.
static struct {
    std::mutex mutex;
    log_window windows[LOG_SOURCE_COUNT];
} log_budget;

// Every source starts a new second; *dropped gets what each dropped in the
// one it ends.
static void log_budget_reset(Uint32 dropped[LOG_SOURCE_COUNT])
{
    std::lock_guard<std::mutex> guard(log_budget.mutex);
    for (int i = 0; i < LOG_SOURCE_COUNT; i++) {
        dropped[i] = log_budget.windows[i].dropped;
        log_budget.windows[i] = log_window{};
        log_budget.windows[i].start = SDL_GetTicks();
    }
}

// The warning is built on the stack and appended straight to the list, so neither the budgets nor
// the level and subsystem filters apply to it.
static void log_budget_report(log_source source, Uint32 dropped)
{
    char text[200];
    const int n = SDL_snprintf(text, sizeof text,
                               "* WARNING: %u log lines dropped: more than %u lines or %u bytes in one second from %s.",
                               (unsigned)dropped, LOG_BUDGET_LINES_PER_SECOND, LOG_BUDGET_BYTES_PER_SECOND,
                               log_source_names[source]);
    log_entry *e = log_alloc_entry("Engine", LOG_LEVEL_WARN, (size_t)n);
    if (e) {
        SDL_memcpy((char *)e->message, text, (size_t)n + 1);
        log_append(e);
    }
}

// 1 when a message of len bytes fits this second's budget of its source.
// The source's first message of a new second first reports what the last
// one dropped.
static int log_budget_allows(size_t len, log_source source)
{
    Uint32 dropped = 0;
    int allowed;
    {
        std::lock_guard<std::mutex> guard(log_budget.mutex);
        log_window &w = log_budget.windows[source];
        const Uint32 now = SDL_GetTicks();
        // Unsigned subtraction keeps this test right when the tick counter wraps. Example: start
        // 4294967000 and now 200 give 496, so it is still the same second.
        if (now - w.start >= 1000) {
            dropped = w.dropped;
            w = log_window{};
            w.start = now;
        }
        // Both limits apply: a line is refused once the line count is reached or when its bytes
        // would push the total over. len is the length before escaping.
        allowed = w.lines < LOG_BUDGET_LINES_PER_SECOND && w.bytes + len <= LOG_BUDGET_BYTES_PER_SECOND;
        if (allowed) {
            w.lines++;
            w.bytes += len;
        } else {
            w.dropped++;
        }
    }
    // Reported only after the budget mutex is released; the report takes just the entry mutex.
    if (dropped) {
        log_budget_report(source, dropped);
    }
    return allowed;
}

// At shutdown: what each source dropped in its last second is reported now
// (no later line of that source would report it), and a new second starts.
static void log_budget_close_window(void)
{
    Uint32 dropped[LOG_SOURCE_COUNT];
    // The new second starts before the reports, which go to the list directly and are not counted
    // against it.
    log_budget_reset(dropped);
    for (int i = 0; i < LOG_SOURCE_COUNT; i++) {
        if (dropped[i]) {
            log_budget_report((log_source)i, dropped[i]);
        }
    }
}

// The only place entries join the list; the tail pointer makes each append constant time.
static void log_append(log_entry *e)
{
    SDL_LockMutex(log_entry_mutex);
    if (log_tail) {
        log_tail->next = e;
    } else {
        log_head = e;
    }
    log_tail = e;
    SDL_UnlockMutex(log_entry_mutex);
}

static void log_write_len(const char *subsystem, Uint32 level, const char *message, size_t len, log_source source)
{
    if (!subsystem) {
        subsystem = "???";
    }
    // Level and subsystem are checked before the budget, so filtered lines do not use up the
    // second's allowance.
    if (log_drops(subsystem, level)) {
        return;
    }
    if (!log_budget_allows(len, source)) {
        return;
    }
    int dirty = 0;
    // Measured first so that the entry is allocated once, at its final size.
    const size_t escaped = log_escaped_length(message, len, &dirty);
    log_entry *e = log_alloc_entry(subsystem, level, escaped);
    if (!e) {
        return;
    }
    char *msg = (char *)e->message;
    // Clean text is copied byte by byte. The message need not end in a NUL at len, which is how
    // log_multiline passes one line of a longer text.
    if (dirty) {
        log_escape_into(msg, message, len);
    } else {
        SDL_memcpy(msg, message, len);
        msg[len] = '\0';
    }
    log_append(e);
}

// Writes one message under the engine's budget; a null message is logged as "(null)".
void mnf_log_write(const char *subsystem, Uint32 level, const char *message)
{
    if (!message) {
        message = "(null)";
    }
    log_write_len(subsystem, level, message, SDL_strlen(message), LOG_SOURCE_ENGINE);
}

// The same as mnf_log_write, but counted against the game's budget.
void log_write_game(const char *subsystem, Uint32 level, const char *message)
{
    if (!message) {
        message = "(null)";
    }
    log_write_len(subsystem, level, message, SDL_strlen(message), LOG_SOURCE_GAME);
}

// Formats straight into the entry block: one allocation per message.
static void log_write_v(const char *subsystem, Uint32 level, const char *fmt, va_list ap)
{
    if (!subsystem) {
        subsystem = "???";
    }
    if (log_drops(subsystem, level)) {
        return;
    }
    va_list measure;
    // ap is copied because measuring uses it up, and it is needed again to format.
    va_copy(measure, ap);
    const int len = SDL_vsnprintf(NULL, 0, fmt, measure);
    va_end(measure);
    // A negative length means formatting failed, and nothing is written.
    if (len < 0 || !log_budget_allows((size_t)len, LOG_SOURCE_ENGINE)) {
        return;
    }
    log_entry *e = log_alloc_entry(subsystem, level, (size_t)len);
    if (!e) {
        return;
    }
    // If the second pass gives a different length, the entry is dropped rather than written
    // truncated.
    if (SDL_vsnprintf((char *)e->message, (size_t)len + 1, fmt, ap) != len) {
        SDL_free(e);
        return;
    }
    int dirty = 0;
    const size_t escaped = log_escaped_length(e->message, (size_t)len, &dirty);
    // Escaping needs a larger block: the formatted text is escaped into a fresh entry and the
    // first one freed. Only dirty messages take the second allocation.
    if (dirty) {
        log_entry *clean = log_alloc_entry(subsystem, level, escaped);
        if (clean) {
            log_escape_into((char *)clean->message, e->message, (size_t)len);
        }
        SDL_free(e);
        if (!clean) {
            return;
        }
        e = clean;
    }
    log_append(e);
}

// A cheap check the variadic writers make before formatting. It reads the threshold even before
// log_start, when it still holds the value log_init stored.
static int log_level_passes(Uint32 level)
{
    return log_initialised.load(std::memory_order_acquire) &&
           level >= log_filter_level.load(std::memory_order_relaxed);
}

// Each writer checks the level before reading its arguments, then formats through log_write_v
// under the engine's budget.
#define LOG_DEFINE_WRITER(fn, lvl)                                  \
    void fn(const char *subsystem, const char *fmt, ...)            \
    {                                                               \
        if (!log_level_passes(lvl)) {                               \
            return;                                                 \
        }                                                           \
        va_list ap;                                                 \
        va_start(ap, fmt);                                          \
        log_write_v(subsystem, lvl, fmt, ap);                       \
        va_end(ap);                                                 \
    }

LOG_DEFINE_WRITER(log_spam, LOG_LEVEL_SPAM)
LOG_DEFINE_WRITER(log_debug, LOG_LEVEL_DEBUG)
LOG_DEFINE_WRITER(log_info, LOG_LEVEL_INFO)
LOG_DEFINE_WRITER(log_warn, LOG_LEVEL_WARN)
LOG_DEFINE_WRITER(log_error, LOG_LEVEL_ERROR)
LOG_DEFINE_WRITER(log_unfiltered, LOG_LEVEL_UNFILTERED)

#undef LOG_DEFINE_WRITER

static void log_write_with_reason(const char *subsystem, Uint32 level, const char *reason, const char *fmt, va_list ap)
{
    // Formats the message, then appends the reason in parentheses, for example "Open failed (No
    // such file)". The result goes through mnf_log_write, so escaping and the budget apply.
    char *msg = vsprintf_alloc(fmt, ap);
    if (!msg) {
        return;
    }
    char *full = sprintf_alloc("%s (%s)", msg, reason);
    SDL_free(msg);
    if (full) {
        mnf_log_write(subsystem, level, full);
        SDL_free(full);
    }
}

void log_sdl_error(const char *subsystem, Uint32 level, const char *fmt, ...)
{
    if (!log_level_passes(level)) {
        return;
    }
    // Copied first: formatting below may replace SDL's error text.
    char reason[1024];
    const char *err = SDL_GetError();
    // A null or empty error becomes "no error"; a reason longer than 1023 bytes is cut.
    SDL_strlcpy(reason, (err && *err) ? err : "no error", sizeof(reason));
    va_list ap;
    va_start(ap, fmt);
    log_write_with_reason(subsystem, level, reason, fmt, ap);
    va_end(ap);
}

void log_physfs_error(const char *subsystem, Uint32 level, const char *fmt, ...)
{
    // The PhysFS error is read first, before the level check or any formatting runs.
    const char *err = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    if (!log_level_passes(level)) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    log_write_with_reason(subsystem, level, err ? err : "unknown error", fmt, ap);
    va_end(ap);
}

// Each line separated by a newline becomes its own entry. A null text logs nothing; an empty text
// logs one empty entry; a trailing newline adds no entry; "a\n\nb" gives "a", "" and "b".
void log_multiline(const char *subsystem, Uint32 level, const char *text)
{
    if (!text) {
        return;
    }
    if (!*text) {
        log_write_len(subsystem, level, "", 0, LOG_SOURCE_ENGINE);
        return;
    }
    const char *p = text;
    while (*p) {
        const char *nl = SDL_strchr(p, '\n');
        const size_t len = nl ? (size_t)(nl - p) : SDL_strlen(p);
        log_write_len(subsystem, level, p, len, LOG_SOURCE_ENGINE);
        if (!nl) {
            break;
        }
        p = nl + 1;
    }
}

void log_limited(SDL_atomic_t *counter, const char *subsystem, Uint32 level, const char *fmt, ...)
{
    // Once the counter has reached the limit, this returns without incrementing, so the counter
    // stops growing.
    if (__atomic_load_n(&counter->value, __ATOMIC_ACQUIRE) >= LOG_LIMIT_COUNT) {
        return;
    }
    // The add decides the outcome: of several threads racing, exactly one sees n equal to
    // LOG_LIMIT_COUNT, and only that one writes the notice.
    const int n = __atomic_add_fetch(&counter->value, 1, __ATOMIC_ACQ_REL);
    if (n > LOG_LIMIT_COUNT) {
        return;
    }
    const int last = n == LOG_LIMIT_COUNT;
    // The last message and the notice stay adjacent in the list.
    SDL_mutex *held = (last && log_initialised.load(std::memory_order_acquire)) ? log_entry_mutex : NULL;
    if (held) {
        SDL_LockMutex(held);
    }
    if (log_level_passes(level)) {
        va_list ap;
        va_start(ap, fmt);
        log_write_v(subsystem, level, fmt, ap);
        va_end(ap);
    }
    if (last) {
        mnf_log_write(subsystem, level, LOG_TOO_MANY);
    }
    if (held) {
        SDL_UnlockMutex(held);
    }
}

// Detaches the whole list, in order, and leaves it empty; the caller owns the entries and releases
// them with log_free_entries. Returns NULL before log_init.
log_entry *log_get_entries(void)
{
    if (!log_entry_mutex) {
        return NULL;
    }
    SDL_LockMutex(log_entry_mutex);
    log_entry *list = log_head;
    log_head = NULL;
    log_tail = NULL;
    SDL_UnlockMutex(log_entry_mutex);
    return list;
}

void log_free_entries(log_entry *entries)
{
    while (entries) {
        log_entry *next = entries->next;
        SDL_free(entries);
        entries = next;
    }
}

static char log_level_char(Uint32 level)
{
    switch (level) {
    // An unknown level also maps to '?', the same as debug.
    case LOG_LEVEL_SPAM: return '.';
    case LOG_LEVEL_DEBUG: return '?';
    case LOG_LEVEL_INFO: return '-';
    case LOG_LEVEL_WARN: return '#';
    case LOG_LEVEL_ERROR: return '!';
    case LOG_LEVEL_UNFILTERED: return '*';
    default: return '?';
    }
}

// ANSI colour code for standard output, 0 for none.
static int log_level_colour(Uint32 level)
{
    switch (level) {
    case LOG_LEVEL_SPAM: return 30;
    case LOG_LEVEL_DEBUG: return 32;
    case LOG_LEVEL_INFO: return 37;
    case LOG_LEVEL_WARN: return 33;
    case LOG_LEVEL_ERROR: return 31;
    case LOG_LEVEL_UNFILTERED: return 36;
    default: return 0;
    }
}

// Lets the cvars be read from any thread without a lock.
static int log_flag(const Sint32 *flag)
{
    return __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
}

// Called with the publish mutex held. The file is forgotten before the
// failure is logged so the report cannot recurse into the broken file.
static void log_give_up_file(void)
{
    PHYSFS_File *f = log_file;
    log_file = NULL;
    log_physfs_error("Engine", LOG_LEVEL_ERROR, "Failed to write log file! Giving up on further logging to this file.");
    PHYSFS_close(f);
}

// A slice of text with no NUL. Each line is written as up to six pieces, without joining them into
// one string.
struct log_piece {
    const char *data;
    size_t len;
};

// Writes the entries to the log file and to `console` (standard output or
// error; none when NULL). Called with the publish mutex held.
static void log_publish_locked(const log_entry *entries, FILE *console)
{
    // The flags are read once per batch, so a change takes effect from the next batch.
    const int use_level_char = log_flag(&cvar_log_level_char);
    const int use_timing = log_flag(&cvar_log_timing);
    const int use_subsystem = log_flag(&cvar_log_subsystem);
    const int use_stdout = console != NULL;
    // Colour is used only on standard output, never on standard error or in the file.
    const int use_colour = console == stdout && log_flag(&cvar_log_stdout_color);

    for (const log_entry *e = entries; e; e = e->next) {
        char levelbuf[4];
        char timebuf[16];
        // Six pieces is enough: level, time, the three subsystem pieces and the message.
        log_piece pieces[6];
        int n = 0;
        if (use_level_char) {
            levelbuf[0] = log_level_char(e->level);
            levelbuf[1] = ' ';
            pieces[n++] = {levelbuf, 2};
        }
        if (use_timing) {
            // Whole seconds since SDL started, zero-padded to at least six digits. Example: a
            // timestamp of 75250 ms gives "000075 ".
            const int len = SDL_snprintf(timebuf, sizeof(timebuf), "%.6u ", (unsigned)(e->timestamp / 1000));
            pieces[n++] = {timebuf, (size_t)len};
        }
        if (use_subsystem) {
            pieces[n++] = {"[", 1};
            pieces[n++] = {e->subsystem, SDL_strlen(e->subsystem)};
            pieces[n++] = {"] ", 2};
        }
        pieces[n++] = {e->message, SDL_strlen(e->message)};

        if (log_file) {
            int ok = 1;
            // Stops at the first short write. log_give_up_file then clears log_file, so the rest
            // of the batch skips the file.
            for (int i = 0; ok && i < n; i++) {
                ok = PHYSFS_writeBytes(log_file, pieces[i].data, pieces[i].len) == (PHYSFS_sint64)pieces[i].len;
            }
            if (ok) {
                ok = PHYSFS_writeBytes(log_file, "\n", 1) == 1;
            }
            if (!ok) {
                // The failure report goes to the pending list and is published with a later batch,
                // never to the file.
                log_give_up_file();
            }
        }

        if (use_stdout) {
            const int colour = use_colour ? log_level_colour(e->level) : 0;
            if (colour) {
                // The colour is set before each line and reset at its end, so no line leaves the
                // terminal coloured.
                fprintf(console, "\x1b[%dm", colour);
            }
            for (int i = 0; i < n; i++) {
                fwrite(pieces[i].data, 1, pieces[i].len, console);
            }
            fputs(colour ? "\x1b[m\n" : "\n", console);
            // Standard output is flushed after every entry.
            fflush(console);
        }
    }

    // The file is buffered; one flush per batch keeps it current.
    if (log_file && !PHYSFS_flush(log_file)) {
        log_give_up_file();
    }
}

// Writes to standard output only when cvar_log_stdout is set; an open file is written either way.
// A NULL list writes nothing, but the file is still flushed.
void log_publish(log_entry *entries)
{
    std::lock_guard<std::mutex> guard(log_publish_mutex);
    log_publish_locked(entries, log_flag(&cvar_log_stdout) ? stdout : NULL);
}

// Writes one message at once to standard error and to the file, without the list, the filters or
// the budgets; the entry lives only for this call.
void log_report_direct(const char *subsystem, Uint32 level, const char *text)
{
    if (!subsystem) {
        subsystem = "???";
    }
    if (!text) {
        text = "(null)";
    }
    const size_t len = SDL_strlen(text);
    log_entry *e = log_alloc_entry(subsystem, level, len);
    if (!e) {
        // When the allocation fails, the bare text still reaches standard error.
        fprintf(stderr, "%s\n", text);
        return;
    }
    SDL_memcpy((char *)e->message, text, len + 1);
    {
        std::lock_guard<std::mutex> guard(log_publish_mutex);
        log_publish_locked(e, stderr);
    }
    SDL_free(e);
}

// Keys already reported by log_once: an open-addressing set of hashes. When
// it is full, further new keys are no longer reported.
#define LOG_ONCE_SLOTS 1024

static std::mutex log_once_mutex;
static Uint64 log_once_table[LOG_ONCE_SLOTS];
static int log_once_used;

int log_once(const char *key)
{
    // A byte-wise xor-and-multiply hash of the key. A null key hashes like the empty string, and
    // two keys with the same hash count as one.
    Uint64 hash = 1469598103934665603ull;
    for (const unsigned char *p = (const unsigned char *)(key ? key : ""); *p; p++) {
        hash = (hash ^ *p) * 1099511628211ull;
    }
    hash |= 1;   // 0 marks a free slot
    std::lock_guard<std::mutex> guard(log_once_mutex);
    for (Uint64 i = 0; i < LOG_ONCE_SLOTS; i++) {
        // Linear probing, starting from the hash modulo the table size.
        Uint64 &slot = log_once_table[(hash + i) % LOG_ONCE_SLOTS];
        if (slot == hash) {
            return 0;
        }
        if (slot == 0) {
            // New keys stop being stored at three quarters full (768 of 1024 slots), and such keys
            // return 0 on every call.
            if (log_once_used >= LOG_ONCE_SLOTS * 3 / 4) {
                return 0;
            }
            slot = hash;
            log_once_used++;
            return 1;
        }
    }
    return 0;
}

// Identical messages: a small table of recently seen texts by hash. A text
// is let through the first time and then at most once per interval, with
// the number of repeats dropped in between.
#define LOG_REPEAT_SLOTS 32

// logged_at is when the text was last let through, last_seen when it was last offered, and repeats
// how many times it was refused since then.
struct log_repeat_slot {
    Uint64 hash;
    Uint32 logged_at;
    Uint32 last_seen;
    Uint32 repeats;
};

static std::mutex log_repeat_mutex;
static log_repeat_slot log_repeat_table[LOG_REPEAT_SLOTS];

// now comes from the caller, in the same milliseconds as LOG_REPEAT_INTERVAL_MS. *repeats gives
// the number of refusals, so the caller can report it.
int log_repeat_allow(const char *text, Uint32 now, Uint32 *repeats)
{
    Uint64 hash = 1469598103934665603ull;
    for (const unsigned char *p = (const unsigned char *)(text ? text : ""); *p; p++) {
        hash = (hash ^ *p) * 1099511628211ull;
    }
    hash |= 1;   // 0 marks a free slot
    std::lock_guard<std::mutex> guard(log_repeat_mutex);
    log_repeat_slot *oldest = &log_repeat_table[0];
    for (log_repeat_slot &slot : log_repeat_table) {
        if (slot.hash == hash) {
            slot.last_seen = now;
            // Example, for an interval of 1000 ms: a text logged at 5000 is refused at 5400 and
            // 5800 with repeats 1 and 2; at 6100 it is allowed and *repeats is 2.
            if (now - slot.logged_at < LOG_REPEAT_INTERVAL_MS) {
                *repeats = ++slot.repeats;
                return 0;
            }
            *repeats = slot.repeats;
            slot.repeats = 0;
            slot.logged_at = now;
            return 1;
        }
        // The slot to replace is a free slot if there is one (the last one scanned), otherwise the
        // slot seen least recently. The whole table is scanned for a match before anything is
        // replaced.
        if (slot.hash == 0 || (oldest->hash != 0 && slot.last_seen < oldest->last_seen)) {
            oldest = &slot;
        }
    }
    *oldest = {hash, now, now, 0};
    *repeats = 0;
    return 1;
}

// Takes and publishes the pending list on the calling thread, without the janitor job. Does
// nothing while logging is not initialised.
void log_flush_pending(void)
{
    if (!log_initialised.load(std::memory_order_acquire)) {
        return;
    }
    log_entry *entries = log_get_entries();
    log_publish(entries);
    log_free_entries(entries);
}

// The janitor job owns the list it is given and frees it after publishing.
void log_publish_job(void *entries)
{
    log_publish((log_entry *)entries);
    log_free_entries((log_entry *)entries);
}

// A repeated call does nothing. The budgets start a fresh second, and what they had counted is
// discarded.
int log_init(void)
{
    if (log_initialised.load()) {
        return 1;
    }
    log_entry_mutex = SDL_CreateMutex();
    if (!log_entry_mutex) {
        return 0;
    }
    log_filter_level.store(LOG_LEVEL_DEBUG);
    log_is_ready.store(0);
    Uint32 dropped[LOG_SOURCE_COUNT];
    log_budget_reset(dropped);
    // Stored last, with release, so a writer that sees 1 also sees the mutex and the threshold.
    log_initialised.store(1, std::memory_order_release);

    int year, month, day, hour, minute, second;
    current_datetime(&year, &month, &day, &hour, &minute, &second);
    // These lines go to the pending list like any other entry, so log_start's sweep judges them
    // too.
    log_unfiltered("Engine", "Log started at %d/%d/%d %d:%d:%d", year, month, day, hour, minute, second);
    log_unfiltered("Engine", "Moonforge Orbkit");
    log_unfiltered("Engine", "  Version: %s", engine_version);
    log_unfiltered("Engine", "  GIT Hash: %s", engine_git_hash);
    log_unfiltered("Engine", "  Build Date: %s %s", engine_build_date, engine_build_time);
    log_unfiltered("Engine", "Platform: %s", SDL_GetPlatform());
    log_unfiltered("Engine", "%s", "");
    return 1;
}

// Matches exact, case-sensitive names. A null or unknown text sets *known to 0 and returns 0.
static Uint32 log_parse_level(const char *text, int *known)
{
    static const struct {
        const char *name;
        Uint32 level;
    } levels[] = {
        {"spam", LOG_LEVEL_SPAM},   {"debug", LOG_LEVEL_DEBUG},
        {"info", LOG_LEVEL_INFO},   {"warn", LOG_LEVEL_WARN},
        {"error", LOG_LEVEL_ERROR}, {"unfiltered", LOG_LEVEL_UNFILTERED},
        {"nothing", LOG_LEVEL_NOTHING},
    };
    *known = 1;
    for (size_t i = 0; i < SDL_arraysize(levels); i++) {
        if (text && SDL_strcmp(text, levels[i].name) == 0) {
            return levels[i].level;
        }
    }
    *known = 0;
    return 0;
}

static void log_free_filtered(void)
{
    for (int i = 0; i < log_filtered_count; i++) {
        SDL_free(log_filtered[i]);
    }
    SDL_free(log_filtered);
    log_filtered = NULL;
    log_filtered_count = 0;
}

// Fills the filtered-subsystem list from "a, b,c": pieces trimmed of
// spaces, empty pieces and duplicates (ignoring case) skipped.
static int log_parse_filter_list(const char *text)
{
    // Replaces any earlier list; a null or empty text leaves none.
    log_free_filtered();
    if (!text || !*text) {
        return 1;
    }
    char *copy = SDL_strdup(text);
    if (!copy) {
        SDL_OutOfMemory();
        return 0;
    }
    int cap = 0;
    char *p = copy;
    while (p) {
        // The comma is cut in place in the copy, so each piece is a NUL-terminated string.
        char *comma = SDL_strchr(p, ',');
        if (comma) {
            *comma = '\0';
        }
        while (*p == ' ') {
            p++;
        }
        char *end = p + SDL_strlen(p);
        while (end > p && end[-1] == ' ') {
            end--;
        }
        *end = '\0';
        // The duplicate check searches the list being built. Example: "A, a" gives one entry, "A".
        if (*p && !log_subsystem_filtered(p)) {
            if (log_filtered_count == cap) {
                // The capacity grows 4, 8, 16 and so on.
                const int newcap = cap ? cap * 2 : 4;
                char **grown = (char **)SDL_realloc(log_filtered, (size_t)newcap * sizeof(char *));
                if (!grown) {
                    SDL_free(copy);
                    SDL_OutOfMemory();
                    return 0;
                }
                log_filtered = grown;
                cap = newcap;
            }
            char *name = SDL_strdup(p);
            if (!name) {
                SDL_free(copy);
                SDL_OutOfMemory();
                return 0;
            }
            log_filtered[log_filtered_count++] = name;
        }
        p = comma ? comma + 1 : NULL;
    }
    SDL_free(copy);
    return 1;
}

static void log_open_file(const char *name)
{
    if (!name || !*name || !PHYSFS_isInit()) {
        return;
    }
    // A name with no slash is placed under logs/, so "game.log" opens "logs/game.log"; a name with
    // a slash is used as given.
    char *path = SDL_strchr(name, '/') ? SDL_strdup(name) : sprintf_alloc("logs/%s", name);
    if (!path) {
        return;
    }
    PHYSFS_File *f = PHYSFS_openWrite(path);
    if (!f) {
        log_physfs_error("Engine", LOG_LEVEL_ERROR, "Failed to open logfile '%s'", path);
        log_error("Engine", "Continuing on without log file, hoping this log info is going elsewhere, too.");
    } else {
        // A 16 KiB buffer; log_publish_locked flushes it once per batch.
        PHYSFS_setBuffer(f, 16 * 1024);
    }
    SDL_free(path);

    // Swapped under the publish mutex so that a publish never writes to a file being closed. When
    // the open failed, the previous file is closed and no file remains.
    std::lock_guard<std::mutex> guard(log_publish_mutex);
    if (log_file) {
        PHYSFS_close(log_file);
    }
    log_file = f;
}

// settings->production selects the default level used when the level text is unknown.
int log_start(const log_settings *settings)
{
    const int production = settings->production;
    const char *default_level = production ? "info" : "debug";
    int known;
    Uint32 level = log_parse_level(settings->level, &known);
    if (!known) {
        // Written before the ready flag is set, so this error is kept and then judged by the new
        // level in the sweep below.
        log_error("Engine", "Cvar log.level value '%s' is unknown. Defaulting to '%s'.",
                  settings->level ? settings->level : "", default_level);
        level = production ? LOG_LEVEL_INFO : LOG_LEVEL_DEBUG;
    }

    // If parsing the list fails, log_start returns before opening the file or setting the ready
    // flag.
    if (!log_parse_filter_list(settings->filter_subsystems)) {
        return 0;
    }

    log_open_file(settings->filename);

    // The threshold, the ready flag and the sweep all happen under the entry mutex, so no append
    // is interleaved with the sweep.
    SDL_LockMutex(log_entry_mutex);
    log_filter_level.store(level, std::memory_order_relaxed);
    log_is_ready.store(1, std::memory_order_release);
    log_entry *prev = NULL;
    log_entry *e = log_head;
    while (e) {
        log_entry *next = e->next;
        if (e->level < level || log_subsystem_filtered(e->subsystem)) {
            if (prev) {
                prev->next = next;
            } else {
                log_head = next;
            }
            SDL_free(e);
        } else {
            prev = e;
        }
        e = next;
    }
    // prev is the last kept entry, or NULL when every entry was removed.
    log_tail = prev;
    SDL_UnlockMutex(log_entry_mutex);
    return 1;
}

void log_quit(void)
{
    if (!log_initialised.load(std::memory_order_acquire)) {
        return;
    }
    // Drop warnings are added before the final line and before the last take.
    log_budget_close_window();
    log_unfiltered("Engine", "Logging shutting down");
    log_entry *entries = log_get_entries();

    // The flags are cleared under the entry mutex. From then on writers drop everything, and
    // whatever was appended since the take is collected as late entries.
    SDL_LockMutex(log_entry_mutex);
    log_initialised.store(0, std::memory_order_release);
    log_is_ready.store(0, std::memory_order_release);
    log_entry *late = log_head;  // written between the take and the flag
    log_head = NULL;
    log_tail = NULL;
    SDL_UnlockMutex(log_entry_mutex);

    // Published in order: the taken entries first, then the late ones.
    log_publish(entries);
    log_free_entries(entries);
    log_publish(late);
    log_free_entries(late);

    {
        std::lock_guard<std::mutex> guard(log_publish_mutex);
        if (log_file) {
            PHYSFS_close(log_file);
            log_file = NULL;
        }
    }
    // The mutex is destroyed only once the list is empty; after this, log_get_entries returns
    // NULL.
    SDL_DestroyMutex(log_entry_mutex);
    log_entry_mutex = NULL;
    log_free_filtered();
    log_filter_level.store(LOG_LEVEL_DEBUG);
}

// 1 between log_init and log_start, while entries are kept without filtering.
int log_awaiting_start(void)
{
    return log_initialised.load(std::memory_order_acquire) && !log_is_ready.load(std::memory_order_acquire);
}
