// Replay files: the text a recording writes (header lines, then one entry
// line per input call) read into one flat table sorted by tick, so that a
// replay of hundreds of thousands of calls starts at once and keeps no
// script object per call.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include <SDL.h>

enum replay_value_kind : Uint8 {
    REPLAY_NIL,
    REPLAY_TRUE,
    REPLAY_FALSE,
    REPLAY_INTEGER,
    REPLAY_FLOAT,
    REPLAY_TEXT,     // bytes in the file's text pool
    REPLAY_SYMBOL,   // its name's bytes in the text pool
};

struct replay_value {
    replay_value_kind kind;
    Uint32 text_length;
    union {
        Sint64 integer;
        double number;
        size_t text_offset;
    };
};

struct replay_entry {
    Sint64 tick;
    Sint64 id;
    Uint8 name;    // entry point, for replay_entry_point_name
    Uint8 count;   // values the entry point takes (1 to 3)
    replay_value values[3];
};

struct replay_file {
    std::string version;
    std::string recorded_at;
    Sint64 seed;
    Sint64 stopped_at;
    std::vector<replay_entry> entries;   // by tick, then id; file order among equals
    std::string texts;
};

// Reads a whole replay file. 0 with the reason in SDL's error text (naming
// file_name and the line) for an unknown version, a missing seed line or a
// line that is neither a header nor a valid entry. Only the input entry
// points are accepted, each with values of its kinds. Version 2.0 files get
// the scancode entry that a W, A, S or D key entry implies.
int replay_file_read(const char *file_name, const char *text, size_t len, replay_file *out);

// Reads one entry line, its texts appended to *texts; 0 with the reason in
// SDL's error text.
int replay_entry_read(const char *line, size_t len, replay_entry *out, std::string *texts);

// The name of entry point `index` ("mouse_move", "key_down_raw", ...), or
// null beyond the last.
const char *replay_entry_point_name(int index);
