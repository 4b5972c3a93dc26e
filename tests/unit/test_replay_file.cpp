// The replay file reader: values of every kind and escapes as the writer
// produces them, lines of other writers, refused entries with their
// messages, header errors naming the file and line, entries ordered by tick
// and id whatever the file's order, and the scancode entries implied by
// version 2.0 files.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include <SDL.h>

#include "input/replay_file.h"

namespace {

// Renders one value as a short token so that a whole entry can be compared as one string. Integers
// print in decimal and floats get an "f:" prefix, so 640 and 640.0 stay apart as "640" and
// "f:640". Text is quoted and symbols take a leading colon, and an unlisted kind gives "?".
std::string value_text(const std::string &texts, const replay_value &v)
{
    switch (v.kind) {
    case REPLAY_NIL:
        return "nil";
    case REPLAY_TRUE:
        return "true";
    case REPLAY_FALSE:
        return "false";
    case REPLAY_INTEGER:
        return std::to_string(v.integer);
    case REPLAY_FLOAT: {
        char buf[40];
        // %.17g prints enough digits to round-trip a double, so -0.1 shows as -0.10000000000000001
        // and any parse that loses precision shows up as a different string.
        SDL_snprintf(buf, sizeof buf, "%.17g", v.number);
        return std::string("f:") + buf;
    }
    case REPLAY_TEXT:
        // Text and symbol values carry an offset and length into the texts buffer the reader
        // filled, so the same buffer must be passed as was filled along with the entry.
        return "\"" + texts.substr(v.text_offset, v.text_length) + "\"";
    case REPLAY_SYMBOL:
        return ":" + texts.substr(v.text_offset, v.text_length);
    }
    return "?";
}

// "name v1 v2 v3 / count id tick"
std::string entry_text(const std::string &texts, const replay_entry &e)
{
    // The name is an entry point value turned back into text by replay_entry_point_name, not the
    // symbol as written, so a line's spelling of it is not echoed back.
    std::string out = replay_entry_point_name(e.name);
    for (const replay_value &v : e.values)
        out += " " + value_text(texts, v);
    // The last three numbers of a line map in order to count, id and tick. For example
    // "[:mouse_move, 640, 360, 2, 17, 42]" ends in "/ 2 17 42".
    return out + " / " + std::to_string(e.count) + " " + std::to_string(e.id) + " " + std::to_string(e.tick);
}

// Parses one entry line on its own, outside any file, and gives either the rendered entry or
// "error: " plus the SDL error. One EXPECT_EQ can then check successes and refusals alike.
std::string read_line(const std::string &line)
{
    replay_entry e;
    std::string texts;
    // Cleared first so that a message left by an earlier failing case cannot pass for this line's
    // message.
    SDL_ClearError();
    if (!replay_entry_read(line.data(), line.size(), &e, &texts))
        return std::string("error: ") + SDL_GetError();
    return entry_text(texts, e);
}

// Parses a whole file under the name "run.txt", which header and line errors quote. The result is
// either a single error string or one rendered entry per parsed entry, in the order the reader
// stored them.
std::vector<std::string> read_file(const std::string &text, replay_file *file)
{
    std::vector<std::string> out;
    // The reader takes a pointer and a size rather than NUL-terminated text, so the string's own
    // length bounds it.
    if (!replay_file_read("run.txt", text.data(), text.size(), file)) {
        out.push_back(std::string("error: ") + SDL_GetError());
        return out;
    }
    for (const replay_entry &e : file->entries)
        out.push_back(entry_text(file->texts, e));
    return out;
}

const std::string head = "replay_version 2.1\nstopped_at 50\nseed 7\nrecorded_at 2026-01-02 03:04:05\n";

}  // namespace

TEST(ReplayFile, EntryValuesOfEveryKind)
{
    const struct {
        const char *line;
        const char *entry;
    } cases[] = {
        {"[:mouse_move, 640, 360, 2, 17, 42]", "mouse_move 640 360 nil / 2 17 42"},
        {"[:mouse_move, 640.0, -0.1, 2, 1, 2]", "mouse_move f:640 f:-0.10000000000000001 nil / 2 1 2"},
        {"[:mouse_move, 1e-5, 2.5E+3, 2, 1, 2]", "mouse_move f:1.0000000000000001e-05 f:2500 nil / 2 1 2"},
        {"[:mouse_move, 1e400, -1e400, 2, 1, 2]", "mouse_move f:inf f:-inf nil / 2 1 2"},
        {"[:mouse_move, NaN, -Infinity, 2, 1, 2]", "mouse_move f:nan f:-inf nil / 2 1 2"},
        {"[:mouse_move, +5, -0, 2, 1, 2]", "mouse_move 5 0 nil / 2 1 2"},
        {"[:key_down_raw, 119, 1024, 2, 5, 6]", "key_down_raw 119 1024 nil / 2 5 6"},
        {"[:mouse_wheel, 0, -3, true, 3, 8, 9]", "mouse_wheel 0 -3 true / 3 8 9"},
        // The wheel always passes three values, whatever count was written.
        {"[:mouse_wheel, 0, 1, false, 2, 5, 9]", "mouse_wheel 0 1 false / 3 5 9"},
        {"[:finger_down, 2, 0.5, 7, 3, 7, 8]", "finger_down 2 f:0.5 7 / 3 7 8"},
        {"[:left_analog_x_player_4, -32768, nil, 1, 9, 10]", "left_analog_x_player_4 -32768 nil nil / 1 9 10"},
        {"[:key_held_player_three, 3, :other, 1, 9, 10]", "key_held_player_three 3 :other nil / 1 9 10"},
        // A count written as a Float equal to the entry point's.
        {"[:mouse_button_up, 1, nil, 1.0, 4, 9]", "mouse_button_up 1 nil nil / 1 4 9"},
        {"[ :mouse_button_up ,1,nil , 1, 4, 9 ]", "mouse_button_up 1 nil nil / 1 4 9"},
        {"[:mouse_button_up, 1, nil, 1, 4, 9,]", "mouse_button_up 1 nil nil / 1 4 9"},
        {"  [:mouse_button_up, 1, nil, 1, 4, 9]\r", "mouse_button_up 1 nil nil / 1 4 9"},
        // Text keeps commas, quotes and escapes as the writer and Ruby's
        // inspect write them.
        {R"([:textinput, "a,,b", nil, 1, 3, 5])", "textinput \"a,,b\" nil nil / 1 3 5"},
        {R"([:textinput, "say \"hi\", ok", nil, 1, 2, 3])", "textinput \"say \"hi\", ok\" nil nil / 1 2 3"},
        {R"([:textinput, "\\ \n\t\e\x41\xc3\xa9", nil, 1, 3, 5])", "textinput \"\\ \n\t\x1b" "A\xc3\xa9\" nil nil / 1 3 5"},
        {R"([:textinput, "\u00e9\u{41 1F600}\q", nil, 1, 3, 5])", "textinput \"\xc3\xa9" "A\xf0\x9f\x98\x80q\" nil nil / 1 3 5"},
        {R"([:textinput,"",nil,1,3,5])", "textinput \"\" nil nil / 1 3 5"},
    };
    // Streaming the source line into each failure names the case that broke, since every case
    // shares this one assertion.
    for (const auto &c : cases)
        EXPECT_EQ(read_line(c.line), c.entry) << c.line;
}

TEST(ReplayFile, EntriesThatWouldMisbehaveAreRefused)
{
    // Each of these lines fails with the same "seems corrupt" message quoting the line itself,
    // whether the fault is a value's kind, its count, its text escapes, the number range or the
    // bracket syntax.
    const char *corrupt[] = {
        "[:key_down_raw, 119.0, 0, 2, 1, 4]",          // a Float key code names no key
        "[:mouse_button_pressed, 1.0, nil, 1, 1, 4]",
        "[:key_down_player_one, \"a\", nil, 1, 1, 4]",
        "[:mouse_move, 1, 2, 3, 1, 4]",                // three values for a two-value call
        "[:finger_down, 1, 2, 2, 1, 4]",               // and two for a three-value one
        "[:textinput, \"open, nil, 1, 1, 4]",
        "[:textinput, \"a\\xZZ\", nil, 1, 1, 4]",
        "[:textinput, \"\\u{110000}\", nil, 1, 1, 4]",
        "[:textinput, \"a\" \"b\", nil, 1, 1, 4]",
        "[:textinput, \"a\", nil, 1, 1, 4,]",          // a trailing comma after text
        "[:textinput, abc, nil, 1, 1, 4]",
        "[:mouse_move, 1, 2, 2, 1.5, 4]",
        "[:mouse_move, 1, 2, 2, 1, 4.0]",
        "[:mouse_move, 1,, 2, 1, 4]",
        "[:mouse_move, 1, 2, 2, 1, 9999999999999999999]",   // beyond the integers
        "[:mouse_move, 1, 2, 2, 1, 12345678901234567890123]",
        "[:system, \"ls\", nil, 1, 1, 4]",             // only input entry points
        "[\"mouse_move\", 1, 2, 2, 1, 4]",
        "[:mouse_move, 1, 2, 2, 1, 4",
        "[",
    };
    // The expected message is built from the line, so it checks that the line is quoted exactly,
    // with nothing trimmed or escaped.
    for (const char *line : corrupt)
        EXPECT_EQ(read_line(line), std::string("error: Replay data seems corrupt. I don't know how to parse ") + line + ".")
            << line;
    // A wrong number of values gets a different message from a malformed line. For mouse_wheel it
    // also names the entry point, because that entry point takes six or seven values.
    EXPECT_EQ(read_line("[:mouse_wheel, 1, 2, 3, 4]"),
              "error: Unable to parse replay entry [:mouse_wheel, 1, 2, 3, 4]. Expected 6 or 7 values for mouse_wheel.");
    EXPECT_EQ(read_line("[:key_down_raw, 119, 0, 2, 1, 4, 5, 6]"),
              "error: Unable able to parse replay entry [:key_down_raw, 119, 0, 2, 1, 4, 5, 6]. Expected 6 or 7 "
              "values.");
    // An empty list is treated as a count error, not as a corrupt line.
    EXPECT_EQ(read_line("[]"), "error: Unable able to parse replay entry []. Expected 6 or 7 values.");
}

TEST(ReplayFile, HeaderAndLineErrorsNameTheFileAndLine)
{
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"replay_version 1.0\nstopped_at 5\nseed 1\n",
         "The replay file run.txt is not compatible with this version of Moonforge Orbkit. Please recreate the "
         "replay (sorry)."},
        {"", "The replay file run.txt is not compatible with this version of Moonforge Orbkit. Please recreate the "
             "replay (sorry)."},
        {head + "[:key_down_raw, 119, 0, 2, 1, 4]\n\nhello there\n",
         "Replay data seems corrupt. I don't know how to parse hello there. (run.txt, line 7)"},
        {"replay_version 2.1\r\nstopped_at 50\r\nseed " + std::string(40, '9') + "\r\n",
         "Replay data seems corrupt. I don't know how to parse seed " + std::string(40, '9') + ". (run.txt, line 3)"},
        {"replay_version 2.1\nseed\n", "Replay data seems corrupt. I don't know how to parse seed. (run.txt, line 2)"},
        {head + "[:key_down_raw, 119, 0, 2, 1, 4, 5, 6]\n",
         "Unable able to parse replay entry [:key_down_raw, 119, 0, 2, 1, 4, 5, 6]. Expected 6 or 7 values. "
         "(run.txt, line 5)"},
        {"replay_version 2.1\nstopped_at 5\n[:key_down_raw, 119, 0, 2, 1, 4]\n",
         "Replay data seems corrupt. I don't know how to parse run.txt (it has no seed line)."},
    };
    // A fresh replay_file per case keeps one case's partly read state out of the next.
    for (const auto &c : cases) {
        replay_file file;
        EXPECT_EQ(read_file(c.text, &file), std::vector<std::string>{"error: " + c.error}) << c.text;
    }
}

TEST(ReplayFile, EntriesComeByTickThenIdAndTheHeaderIsKept)
{
    replay_file file;
    // The text starts with a blank line, pads and CRLF-ends the version line, and omits
    // stopped_at. The entries are out of order: by (tick, id) they come as textinput (2, 2), both
    // mouse_moves (2, 9), key_down (9, 3) and key_up (9, 4).
    const std::string text = "\n  replay_version 2.1 \r\nseed -3\nrecorded_at  a day \n"
                             "[:key_up_raw, 97, 0, 2, 4, 9]\n"
                             "[:key_down_raw, 97, 0, 2, 3, 9]\n"
                             "[:textinput, \"x\", nil, 1, 2, 2]\n"
                             "[:mouse_move, 1, 2, 2, 9, 2]\n"
                             "[:mouse_move, 3, 4, 2, 9, 2]\n";
    // The two mouse_move entries share tick 2 and id 9, and they come out in file order (1 2
    // before 3 4), so entries that tie keep the order they were read in.
    EXPECT_EQ(read_file(text, &file), (std::vector<std::string>{
                                          "textinput \"x\" nil nil / 1 2 2",
                                          "mouse_move 1 2 nil / 2 9 2",
                                          "mouse_move 3 4 nil / 2 9 2",
                                          "key_down_raw 97 0 nil / 2 3 9",
                                          "key_up_raw 97 0 nil / 2 4 9",
                                      }));
    EXPECT_EQ(file.version, "2.1");
    EXPECT_EQ(file.seed, -3);
    // recorded_at keeps its inner spacing, with only the surrounding blanks removed: "  a day "
    // gives "a day".
    EXPECT_EQ(file.recorded_at, "a day");
    // Without a stopped_at line the replay ends after the last entry's tick.
    EXPECT_EQ(file.stopped_at, 10);
    // With neither entries nor stopped_at, stopped_at comes out as 0. The same replay_file is
    // reused here, so the read also resets the value of 10 left by the call above.
    ASSERT_EQ(read_file("replay_version 2.1\nseed 1\n", &file), std::vector<std::string>{});
    EXPECT_EQ(file.stopped_at, 0);
}

TEST(ReplayFile, Version20KeysAlsoPressTheWasdPositions)
{
    // The body has no version line, so the same entries can be read once as 2.0 and once as 2.1.
    const std::string body = "stopped_at 9\nseed 4\nrecorded_at now\n"
                             "[:key_up_raw, 100, 64, 2, 3, 3]\n"
                             "[:key_down_raw, 119, 0, 2, 1, 3]\n"
                             "[:key_down_raw, 120, 0, 2, 2, 3]\n";
    replay_file file;
    // In a 2.0 file some key entries are each followed by an implied scancode entry with the same
    // second value, count, id and tick. Here 119 adds scancode 26 and 100 adds 7, while 120 adds
    // nothing.
    EXPECT_EQ(read_file("replay_version 2.0\n" + body, &file), (std::vector<std::string>{
                                                                  "key_down_raw 119 0 nil / 2 1 3",
                                                                  "scancode_down_raw 26 0 nil / 2 1 3",
                                                                  "key_down_raw 120 0 nil / 2 2 3",
                                                                  "key_up_raw 100 64 nil / 2 3 3",
                                                                  "scancode_up_raw 7 64 nil / 2 3 3",
                                                              }));
    // The same body read as 2.1 yields only its three written entries, with no implied ones.
    EXPECT_EQ(read_file("replay_version 2.1\n" + body, &file).size(), 3u);
}
