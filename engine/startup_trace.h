// Start-up timing: when MOONFORGE_TRACE_STARTUP is set in the environment,
// each start-up phase and the first presented frames are written to stderr
// at once (not through the log, which is published a step later) as
//   startup-trace <phase> <CLOCK_MONOTONIC nanoseconds>
// so a benchmark can line them up with the moment it started the process.
#pragma once

struct render_context;

// Reads the environment once; every other call is a no-op when it is unset.
void startup_trace_init(void);
// Marks the end of a start-up phase; phase is a short word without spaces.
void startup_trace_mark(const char *phase);
// Called at the end of each simulation step: marks the first completed step.
void startup_trace_step(int global_tick);
// Called after each frame of the main loop: marks the first presented frame
// and the first frame that shows a completed simulation step (the game's
// tick 0 output), then stops looking.
void startup_trace_frame(const render_context *rc);
