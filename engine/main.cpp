// Process entry: installs the crash handler, answers the version and help
// switches at any position without initialising anything, then starts the
// engine and hands the process to the main loop.
#include <stdio.h>

#include "engine/engine.h"
#include "engine/startup_trace.h"
#include "base/version.h"
#include "engine/watchdog.h"

// Matches arg against name after stripping any number of leading dashes; a bare word matches only
// for "version", so "version", "-version" and "--version" all match, but "help" needs at least one
// dash.
static int is_switch(const char *arg, const char *name)
{
    if (*arg != '-' && SDL_strcmp(name, "version") != 0)
        return 0;   // "help" without dashes may be a game folder
    while (*arg == '-')
        arg++;
    return SDL_strcmp(arg, name) == 0;
}

static void print_help(const char *exe)
{
    printf("Moonforge Orbkit %s: runs a game written in Ruby.\n\n"
           "Usage: %s [GAME_FOLDER] [SWITCHES]\n\n"
           "GAME_FOLDER holds app/main.rb (default: mygame beside the executable).\n"
           "Switches come after the game folder:\n"
           "  --fullscreen, --windowed     start fullscreen or in a window\n"
           "  --no-tick                    start without showing the window\n"
           "  --test FILE                  run the test_ methods of FILE headless; exit status 1 on a failure\n"
           "  --eval FILE                  load FILE (absolute, or relative to the current folder, then to\n"
           "                               the game folder) before the first tick; with --no-tick, quit after\n"
           "  --production                 behave as a release build (per-user data folder, info log level)\n"
           "  --set CVAR VALUE             set an engine setting, for example --set renderer.vsync false\n"
           "  --record [--seed N]          record the session's input and save it when the game quits\n"
           "  --replay [FILE] [--speed N]  replay a recording (default last_replay.txt) at 1 to 60 times speed\n"
           "  --version                    print the engine version and exit\n"
           "  --help                       print this text and exit\n\n"
           "Example: %s mygame --eval setup.rb --no-tick\n",
           engine_version, exe, exe);
}

int main(int argc, char **argv)
{
    // Installed first, so a crash anywhere from here on, argument scanning included, goes through
    // the crash handler.
    crash_handler_install();
    // Every argument is scanned before anything is initialised, so the first version or help
    // switch wins wherever it appears, even after the game folder.
    for (int i = 1; i < argc; i++) {
        if (is_switch(argv[i], "version")) {
            printf("%s\n", engine_version);
            return 0;
        }
        if (is_switch(argv[i], "help") || SDL_strcmp(argv[i], "-h") == 0) {
            // The help text names the executable as launched, falling back to a fixed name when
            // argv[0] is null.
            print_help(argc > 0 && argv[0] ? argv[0] : "moonforge");
            return 0;
        }
    }
    // Reached only when neither switch was given; the watchdog and start-up trace are set up
    // before the engine starts.
    watchdog_install();
    startup_trace_init();
    engine_startup(argc, argv);
    // run_main_loop never returns, so main needs no return statement on this path.
    run_main_loop();
}
