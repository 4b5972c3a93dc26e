// Logging: levelled, per-subsystem entries appended by any thread to one
// pending list; the simulation thread hands them to the scripts and a
// janitor job formats and writes them to standard output and the log file.
// Entries written before the log is ready are kept and filtered when it
// becomes ready.
#pragma once

#include <SDL.h>

enum log_level : Uint32 {
    LOG_LEVEL_SPAM = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_UNFILTERED = 0x7FFFFFFE,
    LOG_LEVEL_NOTHING = 0x7FFFFFFF,
};

#define LOG_LIMIT_COUNT 30
// However much is written, at most this many lines and bytes of messages a
// second are kept from the engine, and as many again from the game; the rest
// are counted and reported in one line when the next second's first line
// arrives, so memory and the file stay bounded.
#define LOG_BUDGET_LINES_PER_SECOND 5000u
#define LOG_BUDGET_BYTES_PER_SECOND (4u << 20)

struct log_entry {
    Uint32 level;
    Uint32 timestamp;   // SDL_GetTicks() when written
    const char *subsystem;
    const char *message;
    log_entry *next;
};

// The output switches, read on every publication. Start-up binds them to the
// log.* cvars of the same names, so they may change while the game runs.
extern Sint32 cvar_log_stdout;
extern Sint32 cvar_log_timing;
extern Sint32 cvar_log_level_char;
extern Sint32 cvar_log_subsystem;
extern Sint32 cvar_log_stdout_color;

// What the log needs once, when it becomes ready.
struct log_settings {
    const char *filename;            // none or empty: no file; without a '/', inside logs/
    const char *level;               // spam, debug, info, warn, error, unfiltered or nothing
    const char *filter_subsystems;   // comma-separated subsystems to leave out
    int production;                  // the default level is info, else debug
};

int log_init(void);
// Opens the file, sets the level and the filter, and filters the entries
// kept since log_init by them.
int log_start(const log_settings *settings);
void mnf_log_write(const char *subsystem, Uint32 level, const char *message);
// As mnf_log_write, for lines the game writes (its scripts and native
// extensions): they count against the game's own budget.
void log_write_game(const char *subsystem, Uint32 level, const char *message);
void log_spam(const char *subsystem, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(2);
void log_debug(const char *subsystem, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(2);
void log_info(const char *subsystem, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(2);
void log_warn(const char *subsystem, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(2);
void log_error(const char *subsystem, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(2);
void log_unfiltered(const char *subsystem, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(2);
void log_sdl_error(const char *subsystem, Uint32 level, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(3);
void log_physfs_error(const char *subsystem, Uint32 level, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(3);
void log_multiline(const char *subsystem, Uint32 level, const char *text);
// Rate-limited: at most LOG_LIMIT_COUNT messages per counter, then one notice.
void log_limited(SDL_atomic_t *counter, const char *subsystem, Uint32 level, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(4);
int log_should_be_filtered(const char *subsystem, Uint32 level);

log_entry *log_get_entries(void);
void log_publish(log_entry *entries);
void log_free_entries(log_entry *entries);
// Writes one entry at once to standard error and the log file, bypassing
// the pending list (and so the scripts' console): for failures of the log
// delivery itself, which must not feed back into it.
void log_report_direct(const char *subsystem, Uint32 level, const char *text);
// 1 the first time a key is seen in this process, 0 afterwards: for
// messages that should appear once per key (a path, say).
int log_once(const char *key);
// Identical messages are let through once per LOG_REPEAT_INTERVAL_MS:
// answers 1 when `text` should be written now (*repeats is then the number
// of identical ones dropped since it was last written), 0 for a repeat to
// drop (*repeats is then its number, 1 for the first one dropped).
#define LOG_REPEAT_INTERVAL_MS 10000u
int log_repeat_allow(const char *text, Uint32 now, Uint32 *repeats);
// Publishes every pending entry now, on the calling thread (for an exit
// that cannot wait for the next simulation step).
void log_flush_pending(void);
// Janitor job body: publishes and frees an entry list.
void log_publish_job(void *entries);

void log_quit(void);
// 1 between log_init and log_start.
int log_awaiting_start(void);
