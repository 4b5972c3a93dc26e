// The log.* cvars: registered when the log becomes ready, bound to the log's
// output switches, and read once to start the log.
#pragma once

// Registers and locks the log.* cvars (defaults from the game's metadata:
// the file is named after the game id, production logs info and above and
// leaves standard output alone), then starts the log with their values.
int cvar_log_ready(void);
// Ends the log on a fatal error: starts it first when start-up had not, so
// the entries kept so far reach standard output and the file.
void cvar_log_emergency_quit(void);
