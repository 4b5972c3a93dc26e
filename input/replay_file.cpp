// Replay file reader. A file is "replay_version V", "stopped_at T",
// "seed S" and "recorded_at TEXT" lines in any order, then entry lines
// "[:name, value, ..., count, id, tick]" whose values are nil, true, false,
// Integers, Floats (NaN and Infinity included), quoted text with Ruby's
// escapes or symbols. Lines are read in one pass without allocation per
// line; the table is sorted once at the end. Depends on SDL (error text).
#include "input/replay_file.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <charconv>

// The runtime's input entry points and the kinds of their values: i an
// Integer, n any number, b true or false, s text.
static const struct {
    // The entry point's symbol as written after the colon in an entry line; a row's position in
    // this table is the index a parsed entry stores in its name.
    const char *name;
    // One kind letter per value the entry point takes, so the string's length is its arity: "nnb"
    // gives mouse_wheel three values, "i" gives finger_up one.
    const char *kinds;
} replay_entry_points[] = {
    {"mouse_move", "nn"},
    {"mouse_button_pressed", "i"},
    {"mouse_button_up", "i"},
    {"mouse_wheel", "nnb"},
    {"textinput", "s"},
    {"key_down_raw", "ii"},
    {"key_up_raw", "ii"},
    {"scancode_down_raw", "ii"},
    {"scancode_up_raw", "ii"},
    {"finger_down", "inn"},
    {"finger_move", "inn"},
    {"finger_up", "i"},
    {"key_down_player_one", "i"},   {"key_held_player_one", "i"},   {"key_up_player_one", "i"},
    {"key_down_player_two", "i"},   {"key_held_player_two", "i"},   {"key_up_player_two", "i"},
    {"key_down_player_three", "i"}, {"key_held_player_three", "i"}, {"key_up_player_three", "i"},
    {"key_down_player_four", "i"},  {"key_held_player_four", "i"},  {"key_up_player_four", "i"},
    {"left_analog_x_player_1", "n"}, {"left_analog_y_player_1", "n"},
    {"right_analog_x_player_1", "n"}, {"right_analog_y_player_1", "n"},
    {"left_analog_x_player_2", "n"}, {"left_analog_y_player_2", "n"},
    {"right_analog_x_player_2", "n"}, {"right_analog_y_player_2", "n"},
    {"left_analog_x_player_3", "n"}, {"left_analog_y_player_3", "n"},
    {"right_analog_x_player_3", "n"}, {"right_analog_y_player_3", "n"},
    {"left_analog_x_player_4", "n"}, {"left_analog_y_player_4", "n"},
    {"right_analog_x_player_4", "n"}, {"right_analog_y_player_4", "n"},
};

// Forty rows, so valid indices run from 0 to 39.
#define REPLAY_ENTRY_POINT_COUNT ((int)(sizeof replay_entry_points / sizeof replay_entry_points[0]))
// Fixed row positions of the entry points this file treats specially; they hold only while the
// table keeps its order (mouse_move 0, mouse_button_pressed 1, mouse_button_up 2, mouse_wheel 3,
// and so on).
#define REPLAY_MOUSE_WHEEL 3
#define REPLAY_KEY_DOWN_RAW 5
#define REPLAY_KEY_UP_RAW 6
#define REPLAY_SCANCODE_DOWN_RAW 7
#define REPLAY_SCANCODE_UP_RAW 8

// Integers of more digits than this are refused (with a sign, one byte more).
#define REPLAY_MAX_INTEGER_DIGITS 18

// Null for any index outside the table, for example -1 or 40.
const char *replay_entry_point_name(int index)
{
    return index >= 0 && index < REPLAY_ENTRY_POINT_COUNT ? replay_entry_points[index].name : nullptr;
}

// A value as read, before the entry checks it: symbols naming an entry
// point carry its index.
struct replay_token {
    // For symbols and text, the value points into the shared texts string by offset and length
    // rather than owning its bytes.
    replay_value value;
    // -1 unless the value is a symbol whose name matches a row of replay_entry_points.
    int entry_point;
};

// NONE is success; the other three select which message replay_set_fault writes.
enum replay_entry_fault { REPLAY_FAULT_NONE, REPLAY_FAULT_CORRUPT, REPLAY_FAULT_COUNT, REPLAY_FAULT_WHEEL_COUNT };

static bool replay_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static bool replay_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Trims whitespace from both ends and also NUL bytes from the end only, so a buffer passed with
// its terminator counted in len still matches; "  [1]\0\n" becomes "[1]".
static void replay_strip(const char **s, size_t *len)
{
    const char *p = *s;
    size_t n = *len;
    while (n && replay_space(*p)) {
        p++;
        n--;
    }
    while (n && (replay_space(p[n - 1]) || p[n - 1] == '\0'))
        n--;
    *s = p;
    *len = n;
}

static bool replay_starts_with(const char *s, size_t len, const char *prefix)
{
    const size_t n = SDL_strlen(prefix);
    return len >= n && SDL_memcmp(s, prefix, n) == 0;
}

static bool replay_equals(const char *s, size_t len, const char *word)
{
    return SDL_strlen(word) == len && SDL_memcmp(s, word, len) == 0;
}

// The index just past one optional sign at i, or i itself when there is none.
static size_t replay_sign_end(const char *s, size_t len, size_t i)
{
    return i < len && (s[i] == '+' || s[i] == '-') ? i + 1 : i;
}

static size_t replay_digits_end(const char *s, size_t len, size_t i)
{
    while (i < len && replay_digit(s[i]))
        i++;
    return i;
}

// An optional sign and at least one digit, nothing else: "-12" and "+7" pass, "+", "" and "1.0" do
// not.
static bool replay_integer_word(const char *s, size_t len)
{
    const size_t start = replay_sign_end(s, len, 0);
    const size_t stop = replay_digits_end(s, len, start);
    return stop > start && stop == len;
}

// Digits, then a fraction, an exponent or both.
static bool replay_float_word(const char *s, size_t len)
{
    // Leading digits are required, so ".5" is refused; digits after a point are required too, so
    // "1." is refused.
    size_t i = replay_sign_end(s, len, 0);
    size_t stop = replay_digits_end(s, len, i);
    if (stop == i)
        return false;
    i = stop;
    const bool point = i < len && s[i] == '.';
    if (point) {
        stop = replay_digits_end(s, len, i + 1);
        if (stop == i + 1)
            return false;
        i = stop;
    }
    const bool exponent = i < len && (s[i] == 'e' || s[i] == 'E');
    if (exponent) {
        const size_t start = replay_sign_end(s, len, i + 1);
        stop = replay_digits_end(s, len, start);
        if (stop == start)
            return false;
        i = stop;
    }
    // Plain digits such as "5" are refused here, leaving them to the Integer test; "1e5", "2.5"
    // and "-3.0E-2" pass.
    return (point || exponent) && i == len;
}

static bool replay_name_byte(char c, bool first)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (!first && replay_digit(c));
}

static bool replay_symbol_word(const char *s, size_t len)
{
    // A colon, then a letter or underscore: ":a" and ":_x" pass, ":1a" and ":" do not.
    if (len < 2 || s[0] != ':' || !replay_name_byte(s[1], true))
        return false;
    size_t i = 2;
    while (i < len && replay_name_byte(s[i], false))
        i++;
    // One ?, ! or = is allowed only as the very last byte, so ":ok?" passes and ":ok?x" does not.
    if (i == len - 1 && (s[i] == '?' || s[i] == '!' || s[i] == '='))
        i++;
    return i == len;
}

static int replay_hex_digit(char c)
{
    if (replay_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Value of 1 to max hex digits, or -1.
static long replay_hex(const char *s, size_t len, size_t max)
{
    // With max at most six digits the value stays at or below 0xFFFFFF, so it cannot overflow a
    // long.
    if (len == 0 || len > max)
        return -1;
    long v = 0;
    for (size_t i = 0; i < len; i++) {
        const int d = replay_hex_digit(s[i]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// An integer word's value; false when it does not fit.
static bool replay_integer(const char *word, size_t len, Sint64 *out)
{
    // from_chars takes a leading minus but not a plus, hence the skip; requiring ptr at the word's
    // end keeps a partial read from passing, and an out-of-range value gives an error code and so
    // false.
    const char *digits = word[0] == '+' ? word + 1 : word;
    const auto r = std::from_chars(digits, word + len, *out);
    return r.ec == std::errc() && r.ptr == word + len;
}

static double replay_parse_double(const char *s, size_t len)
{
    // The plus is dropped for the same reason as for Integers; the float word check has already
    // shaped the rest.
    if (len && s[0] == '+') {
        s++;
        len--;
    }
    double v = 0;
    const auto r = std::from_chars(s, s + len, v);
    // On out-of-range from_chars leaves v unchanged at 0, so strtod is asked instead; it needs a
    // terminated string, hence the copy.
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the doubles: strtod's infinity or signed zero.
        const std::string copy(s, len);
        v = strtod(copy.c_str(), nullptr);
    }
    return v;
}

// entry_point is reset so a text or plain symbol never carries a leftover index; the length is
// narrowed to Uint32.
static void replay_text_token(replay_token *t, replay_value_kind kind, size_t offset, size_t length)
{
    t->value.kind = kind;
    t->value.text_offset = offset;
    t->value.text_length = (Uint32)length;
    t->entry_point = -1;
}

static bool replay_read_word(const char *word, size_t len, replay_token *t, std::string *texts)
{
    // Cleared first because only some branches below set them.
    t->entry_point = -1;
    t->value.text_length = 0;
    // Entry-point names are tried first so they get their index; any other well-formed symbol
    // still reads below as a symbol with entry_point -1. In both cases the name is appended to
    // texts without its colon.
    if (len > 1 && word[0] == ':') {
        for (int i = 0; i < REPLAY_ENTRY_POINT_COUNT; i++) {
            if (replay_equals(word + 1, len - 1, replay_entry_points[i].name)) {
                replay_text_token(t, REPLAY_SYMBOL, texts->size(), len - 1);
                texts->append(word + 1, len - 1);
                t->entry_point = i;
                return true;
            }
        }
    }
    if (replay_integer_word(word, len)) {
        t->value.kind = REPLAY_INTEGER;
        // Words longer than 19 bytes are refused before conversion, counting any sign, so a
        // 20-digit word fails here and a 19-byte one still fails in replay_integer when it exceeds
        // Sint64.
        return len <= REPLAY_MAX_INTEGER_DIGITS + 1 && replay_integer(word, len, &t->value.integer);
    }
    // Fixed words are matched whole; "-Infinity" needs its own row because replay_float_word
    // requires digits.
    static const struct {
        const char *word;
        replay_value_kind kind;
        double number;
    } words[] = {
        {"nil", REPLAY_NIL, 0},
        {"true", REPLAY_TRUE, 0},
        {"false", REPLAY_FALSE, 0},
        {"NaN", REPLAY_FLOAT, __builtin_nan("")},
        {"Infinity", REPLAY_FLOAT, __builtin_inf()},
        {"-Infinity", REPLAY_FLOAT, -__builtin_inf()},
    };
    for (const auto &w : words) {
        if (replay_equals(word, len, w.word)) {
            t->value.kind = w.kind;
            t->value.number = w.number;
            return true;
        }
    }
    if (replay_float_word(word, len)) {
        t->value.kind = REPLAY_FLOAT;
        t->value.number = replay_parse_double(word, len);
        return true;
    }
    if (replay_symbol_word(word, len)) {
        replay_text_token(t, REPLAY_SYMBOL, texts->size(), len - 1);
        texts->append(word + 1, len - 1);
        return true;
    }
    return false;
}

// Encodes a code point from 0 to 0x10FFFF in one to four bytes; for example 0xE9 gives 0xC3 (0xC0
// | 3) then 0xA9 (0x80 | 0x29).
static void replay_append_utf8(std::string *out, long c)
{
    if (c < 0x80) {
        out->push_back((char)c);
    } else if (c < 0x800) {
        out->push_back((char)(0xC0 | (c >> 6)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back((char)(0xE0 | (c >> 12)));
        out->push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    } else {
        out->push_back((char)(0xF0 | (c >> 18)));
        out->push_back((char)(0x80 | ((c >> 12) & 0x3F)));
        out->push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    }
}

// Text from after an opening quote to its closing quote, appended to
// *texts; answers the index after the closing quote, or 0 when it is
// missing or an escape is malformed.
static size_t replay_read_quoted(const char *body, size_t n, size_t i, std::string *texts)
{
    // An answer of 0 cannot be confused with success, because i starts past the opening quote and
    // a success returns at least one more.
    while (i < n) {
        const char c = body[i];
        if (c == '"')
            return i + 1;
        // Ordinary bytes are copied; a backslash that is the last byte of the body is copied as
        // itself.
        if (c != '\\' || i + 1 >= n) {
            texts->push_back(c);
            i++;
            continue;
        }
        const char e = body[i + 1];
        i += 2;
        // Pairs of escape letter and the byte it stands for, searched two at a time; the literal
        // is split so the escape byte and the following letter stay separate, and the stop test
        // skips the terminator that sizeof counts.
        static const char simple[] = "n\nt\tr\re\x1b" "0\0a\ab\bf\fv\vs ";
        const char *found = nullptr;
        for (size_t k = 0; k + 1 < sizeof simple; k += 2) {
            if (simple[k] == e) {
                found = &simple[k + 1];
                break;
            }
        }
        if (found) {
            texts->push_back(*found);
        } else if (e == 'x') {
            // Exactly two hex digits must follow, so a backslash-x with one digit before a non-hex
            // byte fails the read.
            const long v = i + 2 <= n ? replay_hex(body + i, 2, 2) : -1;
            if (v < 0)
                return 0;
            texts->push_back((char)v);
            i += 2;
        } else if (e == 'u') {
            // The braced form takes one or more code points of up to six hex digits, each at most
            // 0x10FFFF; i is moved past the closing brace before they are read, and empty braces
            // append nothing.
            if (i < n && body[i] == '{') {
                const char *close = (const char *)memchr(body + i, '}', n - i);
                if (!close)
                    return 0;
                const char *p = body + i + 1;
                i = (size_t)(close - body) + 1;
                // Code points separated by spaces.
                while (p < close) {
                    while (p < close && replay_space(*p))
                        p++;
                    const char *start = p;
                    while (p < close && !replay_space(*p))
                        p++;
                    if (p == start)
                        break;
                    const long v = replay_hex(start, (size_t)(p - start), 6);
                    if (v < 0 || v > 0x10FFFF)
                        return 0;
                    replay_append_utf8(texts, v);
                }
            } else {
                // The bare form needs four hex digits; when fewer remain, i passes the end and the
                // loop finds no closing quote, so the read fails.
                const size_t take = n - i < 4 ? n - i : 4;
                const long v = replay_hex(body + i, take, 6);
                if (v < 0)
                    return 0;
                replay_append_utf8(texts, v);
                i += 4;
            }
        } else {
            // Any other escaped byte stands for itself, so an escaped quote gives a quote and an
            // escaped backslash one backslash.
            texts->push_back(e);
        }
    }
    // Reached only when the body ends before a closing quote.
    return 0;
}

// The values of an entry line "[v, v, ...]"; false when it is not one.
// Lines without text split at every comma (a trailing empty piece is
// ignored); with text, quoted values keep their commas.
static bool replay_tokenize(const char *line, size_t len, std::vector<replay_token> *tokens, std::string *texts)
{
    tokens->clear();
    if (len < 2 || line[0] != '[' || line[len - 1] != ']')
        return false;
    const char *body = line + 1;
    const size_t n = len - 2;
    replay_token t;
    // Without a quote no comma can be inside a value, so a plain split suffices; an empty piece
    // such as the middle of "[1,,2]" fails in replay_read_word, and "[]" yields no tokens but
    // still succeeds.
    if (!memchr(body, '"', n)) {
        size_t end = n;
        while (end && body[end - 1] == ',')
            end--;
        size_t start = 0;
        while (start < end) {
            const char *comma = (const char *)memchr(body + start, ',', end - start);
            const size_t stop = comma ? (size_t)(comma - body) : end;
            const char *word = body + start;
            size_t word_len = stop - start;
            replay_strip(&word, &word_len);
            if (!replay_read_word(word, word_len, &t, texts))
                return false;
            tokens->push_back(t);
            start = stop + 1;
        }
        return true;
    }
    // Quoted values are read as whole strings; other values run to the next comma and are read as
    // words.
    size_t i = 0;
    for (;;) {
        while (i < n && (body[i] == ' ' || body[i] == '\t'))
            i++;
        // Reached at the start only after a comma, so a trailing comma in a line with text fails
        // here because tokens already holds a value.
        if (i >= n)
            return tokens->empty();
        if (body[i] == '"') {
            const size_t offset = texts->size();
            const size_t after = replay_read_quoted(body, n, i + 1, texts);
            if (!after)
                return false;
            replay_text_token(&t, REPLAY_TEXT, offset, texts->size() - offset);
            i = after;
        } else {
            const size_t start = i;
            while (i < n && body[i] != ',')
                i++;
            const char *word = body + start;
            size_t word_len = i - start;
            replay_strip(&word, &word_len);
            if (!replay_read_word(word, word_len, &t, texts))
                return false;
        }
        tokens->push_back(t);
        while (i < n && (body[i] == ' ' || body[i] == '\t'))
            i++;
        if (i >= n)
            return true;
        // After each value only a comma may follow, so two quoted values side by side fail.
        if (body[i] != ',')
            return false;
        i++;
    }
}

// Checks one value against one letter of an entry point's kinds; 'n' takes both Integers and
// Floats.
static bool replay_value_of_kind(char kind, const replay_value &v)
{
    switch (kind) {
    case 'i':
        return v.kind == REPLAY_INTEGER;
    case 'n':
        return v.kind == REPLAY_INTEGER || v.kind == REPLAY_FLOAT;
    case 'b':
        return v.kind == REPLAY_TRUE || v.kind == REPLAY_FALSE;
    case 's':
        return v.kind == REPLAY_TEXT;
    default:
        return false;
    }
}

// Six values (name, two values, count, id, tick) or seven (name, three
// values, count, id, tick). The written count must be the entry point's
// (the wheel always takes three).
static replay_entry_fault replay_parse_entry(const char *line, size_t len, replay_entry *out,
                                             std::vector<replay_token> *tokens, std::string *texts)
{
    // tokens and texts are the caller's, so repeated calls reuse the token buffer; texts keeps
    // growing, and may already have grown when the line is refused.
    if (!replay_tokenize(line, len, tokens, texts))
        return REPLAY_FAULT_CORRUPT;
    const std::vector<replay_token> &v = *tokens;
    const size_t n = v.size();
    if (n != 6 && n != 7)
        return n && v[0].entry_point == REPLAY_MOUSE_WHEEL ? REPLAY_FAULT_WHEEL_COUNT : REPLAY_FAULT_COUNT;
    const int name = v[0].entry_point;
    const replay_value &count = v[n - 3].value;
    const replay_value &id = v[n - 2].value;
    const replay_value &tick = v[n - 1].value;
    // The first value must be an entry-point symbol; any other symbol, or a non-Integer id or
    // tick, makes the line corrupt.
    if (name < 0 || id.kind != REPLAY_INTEGER || tick.kind != REPLAY_INTEGER)
        return REPLAY_FAULT_CORRUPT;
    const char *kinds = replay_entry_points[name].kinds;
    const size_t arity = SDL_strlen(kinds);
    // The count may be written as a Float equal to the arity, so 1.0 passes for a one-value entry
    // point.
    const bool count_fits = name == REPLAY_MOUSE_WHEEL ||
                            (count.kind == REPLAY_INTEGER && count.integer == (Sint64)arity) ||
                            (count.kind == REPLAY_FLOAT && count.number == (double)arity);
    if (!count_fits)
        return REPLAY_FAULT_CORRUPT;
    out->tick = tick.integer;
    out->id = id.integer;
    out->name = (Uint8)name;
    out->count = (Uint8)arity;
    for (size_t i = 0; i < 3; i++) {
        // n - 4 is the number of written values, 2 or 3; a missing third becomes nil, so a
        // three-value entry point such as finger_down written with six values fails the kind check
        // on its nil.
        if (i < n - 4) {
            out->values[i] = v[1 + i].value;
        } else {
            out->values[i] = replay_value{};
            out->values[i].kind = REPLAY_NIL;
        }
        // Only the first arity values are checked; extra written values are kept unchecked.
        if (i < arity && !replay_value_of_kind(kinds[i], out->values[i]))
            return REPLAY_FAULT_CORRUPT;
    }
    return REPLAY_FAULT_NONE;
}

// The fault's message about a line; `where` follows it (" (file, line N)"
// or nothing).
static void replay_set_fault(replay_entry_fault fault, const char *line, size_t len, const char *where)
{
    // Quotes at most 4096 bytes of the line into the message.
    const int n = len > 4096 ? 4096 : (int)len;
    switch (fault) {
    case REPLAY_FAULT_WHEEL_COUNT:
        SDL_SetError("Unable to parse replay entry %.*s. Expected 6 or 7 values for mouse_wheel.%s", n, line, where);
        break;
    case REPLAY_FAULT_COUNT:
        SDL_SetError("Unable able to parse replay entry %.*s. Expected 6 or 7 values.%s", n, line, where);
        break;
    default:
        SDL_SetError("Replay data seems corrupt. I don't know how to parse %.*s.%s", n, line, where);
        break;
    }
}

// Strips the line, then parses it alone; symbol and text values land in *texts, and on failure the
// SDL error holds the message with no file or line.
int replay_entry_read(const char *line, size_t len, replay_entry *out, std::string *texts)
{
    if (!line || !out || !texts)
        return SDL_InvalidParamError(!line ? "line" : !out ? "out" : "texts"), 0;
    replay_strip(&line, &len);
    std::vector<replay_token> tokens;
    const replay_entry_fault fault = replay_parse_entry(line, len, out, &tokens, texts);
    if (fault != REPLAY_FAULT_NONE) {
        replay_set_fault(fault, line, len, "");
        return 0;
    }
    return 1;
}

// The integer that ends a header line ("seed 5"); false when the last word
// is not one or does not fit.
static bool replay_header_integer(const char *line, size_t len, Sint64 *out)
{
    // Walks back from the end to the last whitespace, so "seed 5" reads 5, while "seed" alone or
    // "seed5" fails because that word is not an Integer.
    size_t start = len;
    while (start && !replay_space(line[start - 1]))
        start--;
    const char *word = line + start;
    const size_t n = len - start;
    return replay_integer_word(word, n) && replay_integer(word, n, out);
}

// The next line from *at on, stripped; false after the last.
static bool replay_next_line(const char *text, size_t len, size_t *at, const char **line, size_t *n)
{
    // *at moves one past the newline, so a last line without one is still read; the strip also
    // removes a trailing carriage return.
    const size_t i = *at;
    if (i >= len)
        return false;
    const char *nl = (const char *)memchr(text + i, '\n', len - i);
    const size_t end = nl ? (size_t)(nl - text) : len;
    *line = text + i;
    *n = end - i;
    *at = end + 1;
    replay_strip(line, n);
    return true;
}

// The version named by the first line that is not blank.
static std::string replay_version_of(const char *text, size_t len)
{
    size_t i = 0;
    const char *line;
    size_t n;
    while (replay_next_line(text, len, &i, &line, &n)) {
        if (n) {
            std::string first(line, n);
            // Only the first occurrence of the prefix is removed, so "replay_version 2.1" gives
            // "2.1"; a first line without it is returned whole, trimmed.
            const size_t at = first.find("replay_version ");
            if (at != std::string::npos)
                first.erase(at, SDL_strlen("replay_version "));
            const char *s = first.c_str();
            size_t m = first.size();
            replay_strip(&s, &m);
            return std::string(s, m);
        }
    }
    return std::string();
}

static int replay_line_fault(replay_entry_fault fault, const char *line, size_t len, const char *file_name,
                             size_t line_number)
{
    char where[512];
    // snprintf cuts the location short when the file name is too long for the buffer.
    SDL_snprintf(where, sizeof where, " (%s, line %zu)", file_name, line_number);
    replay_set_fault(fault, line, len, where);
    return 0;
}

// Version 2.0 files have no scancode entries: a W, A, S or D key entry also
// presses the key at that position, right after it.
static void replay_add_wasd_scancode(replay_file *out)
{
    // Called right after an entry is pushed, so back() is that entry; only key entries whose first
    // value is an Integer can match.
    const replay_entry &e = out->entries.back();
    if ((e.name != REPLAY_KEY_DOWN_RAW && e.name != REPLAY_KEY_UP_RAW) || e.values[0].kind != REPLAY_INTEGER)
        return;
    // Each pair is the key value matched against the entry and the scancode value the added entry
    // gets.
    static const Sint64 wasd[][2] = {{119, 26}, {97, 4}, {115, 22}, {100, 7}};
    for (const auto &k : wasd) {
        if (e.values[0].integer == k[0]) {
            // The copy keeps tick and id, so the sort below leaves it directly after its key
            // entry.
            replay_entry added = e;
            added.name = e.name == REPLAY_KEY_DOWN_RAW ? REPLAY_SCANCODE_DOWN_RAW : REPLAY_SCANCODE_UP_RAW;
            added.values[0].integer = k[1];
            out->entries.push_back(added);
            return;
        }
    }
}

int replay_file_read(const char *file_name, const char *text, size_t len, replay_file *out)
{
    if (!file_name || !text || !out)
        return SDL_InvalidParamError(!file_name ? "file_name" : !text ? "text" : "out"), 0;
    *out = replay_file{};
    out->version = replay_version_of(text, len);
    // The version is checked before any other line, so an unsupported file is refused whatever
    // follows.
    if (out->version != "2.0" && out->version != "2.1") {
        SDL_SetError("The replay file %s is not compatible with this version of Moonforge Orbkit. "
                     "Please recreate the replay (sorry).",
                     file_name);
        return 0;
    }
    const bool wasd = out->version == "2.0";
    bool has_seed = false;
    bool has_stop = false;
    std::vector<replay_token> tokens;
    // One entry per line is reserved; entries added for version 2.0 may still grow the vector.
    size_t lines = 1;
    for (size_t k = 0; k < len; k++)
        lines += text[k] == '\n';
    out->entries.reserve(lines);

    size_t line_number = 0;
    size_t i = 0;
    const char *line;
    size_t n;
    while (replay_next_line(text, len, &i, &line, &n)) {
        line_number++;
        // Entry lines share one token buffer and append their text to out->texts.
        if (n && line[0] == '[') {
            replay_entry e;
            const replay_entry_fault fault = replay_parse_entry(line, n, &e, &tokens, &out->texts);
            if (fault != REPLAY_FAULT_NONE)
                return replay_line_fault(fault, line, n, file_name, line_number);
            out->entries.push_back(e);
            if (wasd)
                replay_add_wasd_scancode(out);
        } else if (n == 0 || replay_starts_with(line, n, "replay_version")) {
            continue;
        } else if (replay_starts_with(line, n, "seed") || replay_starts_with(line, n, "stopped_at")) {
            const bool seed = replay_starts_with(line, n, "seed");
            if (!replay_header_integer(line, n, seed ? &out->seed : &out->stopped_at))
                return replay_line_fault(REPLAY_FAULT_CORRUPT, line, n, file_name, line_number);
            (seed ? has_seed : has_stop) = true;
        } else if (replay_starts_with(line, n, "recorded_at")) {
            // The rest of the line, trimmed, is kept as text; it may be empty.
            const char *rest = line + SDL_strlen("recorded_at");
            size_t m = n - SDL_strlen("recorded_at");
            replay_strip(&rest, &m);
            out->recorded_at.assign(rest, m);
        } else {
            return replay_line_fault(REPLAY_FAULT_CORRUPT, line, n, file_name, line_number);
        }
    }
    // The seed line is required, while a missing stopped_at is derived below.
    if (!has_seed) {
        SDL_SetError("Replay data seems corrupt. I don't know how to parse %s (it has no seed line).", file_name);
        return 0;
    }
    std::vector<replay_entry> &entries = out->entries;
    // Orders by tick, then id; the check skips sorting a file already in order, and the stable
    // sort keeps entries with equal tick and id in file order.
    const auto earlier = [](const replay_entry &a, const replay_entry &b) {
        return a.tick < b.tick || (a.tick == b.tick && a.id < b.id);
    };
    if (!std::is_sorted(entries.begin(), entries.end(), earlier))
        std::stable_sort(entries.begin(), entries.end(), earlier);
    if (!has_stop)
        out->stopped_at = entries.empty() ? 0 : entries.back().tick + 1;
    return 1;
}
