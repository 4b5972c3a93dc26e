// The log.* cvars. The log itself knows nothing of cvars: its output switches
// are plain variables that the boolean cvars are bound to, and the file name,
// level and ignored subsystems are handed to log_start once. Depends on the
// cvars, the log and the base utilities.
#include "config/log_cvars.h"

#include <unistd.h>

#include "base/util.h"
#include "config/cvar.h"
#include "log/log.h"

#define LOG_DEFAULT_GAMEID "hello-SDL"

static char *cvar_log_filename;
static char *cvar_log_level;
static char *cvar_log_filter_subsystems;

int cvar_log_ready(void)
{
    char **gameid_storage = cvar_get_string("game_metadata.gameid");
    char *gameid = gameid_storage ? cvar_string_dup(gameid_storage) : NULL;
    const Sint32 *deployment = cvar_get_bool("game_metadata.deployment");
    const int production = deployment ? __atomic_load_n(deployment, __ATOMIC_RELAXED) != 0 : 0;
    char *filename = sprintf_alloc("%s.log", gameid ? gameid : LOG_DEFAULT_GAMEID);
    SDL_free(gameid);
    if (!filename) {
        return 0;
    }
    const char *default_level = production ? "info" : "debug";

    int ok = cvar_register_string("log.filename", "filename to write log data to", &cvar_log_filename, filename);
    SDL_free(filename);
    ok = ok && cvar_register_string("log.level",
                                    "One of [spam, debug, info, warn, error, unfiltered, nothing]. "
                                    "Filter out everything less than.",
                                    &cvar_log_level, default_level);
    ok = ok && cvar_register_string("log.filter_subsystems", "Comma-separated list of subsystems to ignore logging for",
                                    &cvar_log_filter_subsystems, "");
    ok = ok && cvar_register_bool("log.stdout", "True if we should write logs to stdout", &cvar_log_stdout, !production);
    ok = ok && cvar_register_bool("log.timing", "True if we should include the timing in the log output",
                                  &cvar_log_timing, 0);
    ok = ok && cvar_register_bool("log.level_char",
                                  "True if we should include the logging level character in the log output",
                                  &cvar_log_level_char, 1);
    ok = ok && cvar_register_bool("log.subsystem", "True if we should include the subsystem name in the log output",
                                  &cvar_log_subsystem, 1);
    ok = ok && cvar_register_bool("log.stdout_color", "True if we should colorize logs sent to stdout",
                                  &cvar_log_stdout_color, isatty(1));
    if (!ok) {
        return 0;
    }
    cvar_lock("log.filename");
    cvar_lock("log.level");
    cvar_lock("log.filter_subsystems");

    // The three are locked now, so these copies are what the log keeps.
    char *name = cvar_string_dup(&cvar_log_filename);
    char *level = cvar_string_dup(&cvar_log_level);
    char *filter = cvar_string_dup(&cvar_log_filter_subsystems);
    const log_settings settings = {name, level, filter, production};
    ok = log_start(&settings);
    SDL_free(name);
    SDL_free(level);
    SDL_free(filter);
    return ok;
}

void cvar_log_emergency_quit(void)
{
    if (log_awaiting_start())
        cvar_log_ready();
    log_quit();
}
