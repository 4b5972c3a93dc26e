// JSON to script values and back. RapidJSON's SAX reader drives a builder
// that makes the mruby values directly, with no intermediate tree; the
// reason and position of the last failed parse are kept for the script's
// JSON::ParserError. Script values are written with RapidJSON's writer
// (compact or indented), Floats in their shortest round-trip form. The
// reader parses
// iteratively (its stack is on the heap, so deep input cannot overflow the
// C stack), hands numbers over as their text (converted here exactly, see
// RawNumber) and stops after the first complete value. The builder keeps the open containers (and the pending
// key of an object) in one mruby Array, so everything made so far is
// reachable by the garbage collector while the arena is reset after every
// value. Depends on mruby, RapidJSON (header-only) and the file utilities.
#include "bindings/json.h"

#include <charconv>
#include <locale.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "base/util.h"

namespace {

struct json_builder {
    mrb_state *mrb;
    locale_t c_locale;
    mrb_value stack;   // [root holder, open containers and pending keys...]
    int arena;
    int depth;
    bool symbolize;    // object keys as Symbols instead of Strings
    bool keep_floats;  // 3.0 and -0.0 stay Floats (Ruby's JSON), not Integers
    // Numbers beyond the reader's range, replaced in the text by "0" (see
    // json_mark_huge_numbers): where each "0" ends, and the value it
    // stands for, in document order.
    const rapidjson::MemoryStream *in;
    const std::vector<std::pair<size_t, double>> *huge;
    size_t next_huge;

    mrb_value top() const
    {
        return mrb_ary_entry(stack, -1);
    }

    // Attaches a finished value to the innermost open container.
    bool add(mrb_value v)
    {
        mrb_value parent = top();
        if (mrb_string_p(parent) || mrb_symbol_p(parent)) {   // a pending key: the parent is below it
            mrb_value key = mrb_ary_pop(mrb, stack);
            mrb_hash_set(mrb, top(), key, v);
        } else {
            mrb_ary_push(mrb, parent, v);
        }
        mrb_gc_arena_restore(mrb, arena);
        return true;
    }

    bool open(mrb_value container)
    {
        if (++depth > JSON_MAX_DEPTH)
            return false;
        add(container);
        mrb_ary_push(mrb, stack, container);
        return true;
    }

    bool close()
    {
        depth--;
        mrb_ary_pop(mrb, stack);
        return true;
    }

    bool Null() { return add(mrb_nil_value()); }
    bool Bool(bool b) { return add(mrb_bool_value(b)); }
    bool Int(int i) { return add(mrb_int_value(mrb, i)); }
    bool Uint(unsigned u) { return add(mrb_int_value(mrb, (mrb_int)u)); }
    bool Int64(int64_t i) { return add(mrb_int_value(mrb, (mrb_int)i)); }
    bool Uint64(uint64_t u)
    {
        if (u > (uint64_t)INT64_MAX)
            return add(mrb_float_value(mrb, (mrb_float)u));
        return add(mrb_int_value(mrb, (mrb_int)u));
    }
    bool Double(double d)
    {
        // Whole values that fit 64 bits are Integers (3.0 is 3), unless
        // the caller keeps Floats as Ruby's JSON does; the range check
        // comes first because the cast is undefined outside it. -0.0 stays
        // a Float: as Integer it would lose its sign.
        if (!keep_floats && d >= -9223372036854775808.0 && d < 9223372036854775808.0 && !(d == 0 && std::signbit(d))) {
            const int64_t i = (int64_t)d;
            if ((double)i == d)
                return add(mrb_int_value(mrb, (mrb_int)i));
        }
        return add(mrb_float_value(mrb, (mrb_float)d));
    }
    // Number tokens arrive as text, so an integer token is told from one
    // with a fraction or exponent: integer tokens are exact within 64 bits
    // and Floats beyond (never a neighbouring Integer the double rounded
    // to); other tokens are read with correct rounding in the C locale.
    bool RawNumber(const char *s, rapidjson::SizeType len, bool)
    {
        if (huge && next_huge < huge->size() && (*huge)[next_huge].first == in->Tell())
            return add(mrb_float_value(mrb, (mrb_float)(*huge)[next_huge++].second));
        const bool negative = s[0] == '-';
        bool integral = true;
        for (rapidjson::SizeType i = negative; i < len; i++) {
            if (s[i] < '0' || s[i] > '9') {
                integral = false;
                break;
            }
        }
        if (integral) {
            uint64_t n = 0;
            bool overflow = false;
            for (rapidjson::SizeType i = negative; i < len && !overflow; i++) {
                const unsigned digit = (unsigned)(s[i] - '0');
                if (n > (UINT64_MAX - digit) / 10)
                    overflow = true;
                else
                    n = n * 10 + digit;
            }
            if (!overflow && !negative && n <= (uint64_t)INT64_MAX)
                return add(mrb_int_value(mrb, (mrb_int)n));
            if (!overflow && negative && n <= (uint64_t)INT64_MAX + 1)
                return add(mrb_int_value(mrb, (mrb_int)(0 - n)));
            return add(mrb_float_value(mrb, (mrb_float)strtod_l(s, nullptr, c_locale)));
        }
        return Double(strtod_l(s, nullptr, c_locale));
    }
    bool String(const char *s, rapidjson::SizeType len, bool)
    {
        return add(mrb_str_new(mrb, s, (mrb_int)len));
    }
    bool StartObject() { return open(mrb_hash_new(mrb)); }
    bool Key(const char *s, rapidjson::SizeType len, bool)
    {
        mrb_value key;
        if (symbolize) {
            key = mrb_symbol_value(mrb_intern(mrb, s, (size_t)len));
        } else {
            // A frozen key is stored as it is; the Hash would copy a mutable one.
            key = mrb_str_new(mrb, s, (mrb_int)len);
            MRB_SET_FROZEN_FLAG(mrb_str_ptr(key));
        }
        mrb_ary_push(mrb, stack, key);
        mrb_gc_arena_restore(mrb, arena);
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(mrb_ary_new(mrb)); }
    bool EndArray(rapidjson::SizeType) { return close(); }
};

// The reader refuses numbers near or beyond the double range as a whole
// document error; such numbers read as what strtod makes of them (beyond
// the range: an infinity, as Python and CRuby read them). One pass over
// the text finds number tokens outside strings; each one of magnitude
// 1e300 or more is replaced in the copy by "0" and blanks of its length.
// False when there is none.
static bool json_mark_huge_numbers(std::string &copy, locale_t c_locale,
                                   std::vector<std::pair<size_t, double>> &huge)
{
    const size_t n = copy.size();
    bool in_string = false;
    for (size_t i = 0; i < n; i++) {
        const char c = copy[i];
        if (in_string) {
            if (c == '\\')
                i++;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9'))
            continue;
        size_t end = i + 1;
        while (end < n && ((copy[end] >= '0' && copy[end] <= '9') || copy[end] == '.' || copy[end] == 'e' ||
                           copy[end] == 'E' || copy[end] == '+' || copy[end] == '-'))
            end++;
        const std::string token = copy.substr(i, end - i);
        const double value = strtod_l(token.c_str(), nullptr, c_locale);
        if (value >= 1e300 || value <= -1e300) {
            copy[i] = '0';
            for (size_t k = i + 1; k < end; k++)
                copy[k] = ' ';
            huge.emplace_back(i + 1, value);
        }
        i = end - 1;
    }
    return !huge.empty();
}

} // namespace

// Why the last parse failed, and where (1-based line and column in
// characters); reason empty after a success.
static struct {
    char reason[128];
    int line, column;
} last_error;

static void error_clear(void) { last_error.reason[0] = '\0'; }

static void error_set(const char *reason, const char *text, size_t offset)
{
    SDL_strlcpy(last_error.reason, reason, sizeof last_error.reason);
    last_error.line = 1;
    last_error.column = 1;
    for (size_t i = 0; text && i < offset; i++) {
        if (text[i] == '\n') {
            last_error.line++;
            last_error.column = 1;
        } else if (((unsigned char)text[i] & 0xC0) != 0x80) {   // continuation bytes share a column
            last_error.column++;
        }
    }
}

const char *json_last_error(int *line, int *column)
{
    if (!last_error.reason[0])
        return nullptr;
    *line = last_error.line;
    *column = last_error.column;
    return last_error.reason;
}

mrb_value json_parse(mrb_state *mrb, const char *text, size_t len, int symbolize_names, int keep_floats)
{
    error_clear();
    if (!text || len == 0) {
        error_set("The document is empty.", text, 0);
        return mrb_nil_value();
    }
    if (len > UINT32_MAX) {   // RapidJSON sizes are 32-bit
        error_set("The document is larger than 4 GiB.", text, 0);
        return mrb_nil_value();
    }
    const int outer = mrb_gc_arena_save(mrb);
    json_builder b;
    b.mrb = mrb;
    b.depth = 0;
    b.symbolize = symbolize_names != 0;
    b.keep_floats = keep_floats != 0;
    b.stack = mrb_ary_new_capa(mrb, 64);
    mrb_value root = mrb_ary_new_capa(mrb, 1);
    mrb_ary_push(mrb, b.stack, root);
    b.arena = mrb_gc_arena_save(mrb);

    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    if (!c_locale)
        return mrb_nil_value();
    b.c_locale = c_locale;
    constexpr unsigned flags =
        rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;
    b.in = nullptr;
    b.huge = nullptr;
    b.next_huge = 0;
    rapidjson::MemoryStream in(text, len);
    rapidjson::Reader reader;
    rapidjson::ParseResult parsed = reader.Parse<flags>(in, b);
    std::string copy;
    std::vector<std::pair<size_t, double>> huge;
    if (parsed.Code() == rapidjson::kParseErrorNumberTooBig) {
        copy.assign(text, len);
        if (json_mark_huge_numbers(copy, c_locale, huge)) {
            mrb_ary_clear(mrb, root);
            mrb_ary_resize(mrb, b.stack, 1);
            b.depth = 0;
            rapidjson::MemoryStream again(copy.data(), copy.size());
            b.in = &again;
            b.huge = &huge;
            parsed = reader.Parse<flags>(again, b);
            b.in = nullptr;
        }
    }
    if (parsed.IsError()) {
        // The builder stops the reader only for nesting beyond the limit.
        const char *reason = parsed.Code() == rapidjson::kParseErrorTermination
                                 ? "Arrays and objects are nested too deeply."
                                 : rapidjson::GetParseError_En(parsed.Code());
        error_set(reason, text, parsed.Offset());
    }
    mrb_value result = parsed.IsError() ? mrb_nil_value() : mrb_ary_entry(root, 0);
    mrb_gc_arena_restore(mrb, outer);
    mrb_gc_protect(mrb, result);
    return result;
}

// ---------------------------------------------------------------------------
// Writing

// Length of the valid UTF-8 sequence at s (at most n bytes), 0 when the
// bytes there are not one: overlong forms, surrogates and values beyond
// U+10FFFF are invalid.
static size_t utf8_sequence(const unsigned char *s, size_t n)
{
    const unsigned c = s[0];
    if (c < 0x80)
        return 1;
    size_t len;
    unsigned min, cp;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; min = 0x80; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; min = 0x800; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; min = 0x10000; cp = c & 0x07; }
    else return 0;
    if (n < len)
        return 0;
    for (size_t i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

static bool utf8_valid(const char *s, size_t n)
{
    const unsigned char *p = (const unsigned char *)s;
    for (size_t i = 0; i < n;) {
        const size_t len = utf8_sequence(p + i, n - i);
        if (!len)
            return false;
        i += len;
    }
    return true;
}

// A JSON string literal for bytes that are not all UTF-8: valid sequences
// stay as they are, every other byte is written as the escape of the
// character with that code (\u00XX), so the output is always valid JSON.
static std::string escaped_literal(const char *s, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned char *p = (const unsigned char *)s;
    std::string out = "\"";
    for (size_t i = 0; i < n;) {
        const size_t len = utf8_sequence(p + i, n - i);
        const unsigned c = p[i];
        if (len > 1) {
            out.append(s + i, len);
            i += len;
            continue;
        }
        if (len == 1 && c == '"') out += "\\\"";
        else if (len == 1 && c == '\\') out += "\\\\";
        else if (len == 1 && c >= 0x20) out += (char)c;
        else { out += "\\u00"; out += hex[c >> 4]; out += hex[c & 15]; }
        i++;
    }
    out += '"';
    return out;
}

struct json_writer_syms {
    mrb_state *mrb;
    mrb_sym to_json;
};
static json_writer_syms wsyms;

// JSON::GeneratorError (or JSON::NestingError) when the runtime defines
// it, else ArgumentError.
static void generate_fail(mrb_state *mrb, const char *name, const char *message)
{
    RClass *cls = E_ARGUMENT_ERROR;
    if (mrb_const_defined(mrb, mrb_obj_value(mrb->object_class), mrb_intern_lit(mrb, "JSON"))) {
        mrb_value json = mrb_const_get(mrb, mrb_obj_value(mrb->object_class), mrb_intern_lit(mrb, "JSON"));
        const mrb_sym sym = mrb_intern_cstr(mrb, name);
        if ((mrb_type(json) == MRB_TT_MODULE || mrb_type(json) == MRB_TT_CLASS) &&
            mrb_const_defined(mrb, json, sym)) {
            mrb_value c = mrb_const_get(mrb, json, sym);
            if (mrb_type(c) == MRB_TT_CLASS)
                cls = mrb_class_ptr(c);
        }
    }
    mrb_raise(mrb, cls, message);
}

template <typename W> static void write_text(W &w, const char *s, size_t n)
{
    if (utf8_valid(s, n)) {
        w.String(s, (rapidjson::SizeType)n);
    } else {
        const std::string lit = escaped_literal(s, n);
        w.RawValue(lit.data(), lit.size(), rapidjson::kStringType);
    }
}

// Shortest text that reads back as the same double; whole values keep a
// ".0" so other readers see a Float too.
template <typename W> static void write_float(mrb_state *mrb, W &w, double d)
{
    if (isnan(d))
        generate_fail(mrb, "GeneratorError", "NaN is not allowed in JSON.");
    if (isinf(d))
        generate_fail(mrb, "GeneratorError", d > 0 ? "Infinity is not allowed in JSON." :
                                                     "-Infinity is not allowed in JSON.");
    char buf[40];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf - 3, d);
    size_t n = (size_t)(r.ptr - buf);
    bool plain = true;
    for (size_t i = 0; i < n; i++)
        if (buf[i] == '.' || buf[i] == 'e')
            plain = false;
    if (plain) {
        buf[n++] = '.';
        buf[n++] = '0';
    }
    w.RawValue(buf, n, rapidjson::kNumberType);
}

template <typename W> static void write_value(mrb_state *mrb, W &w, mrb_value v, int depth)
{
    if (depth > JSON_MAX_DEPTH)
        generate_fail(mrb, "NestingError", "Arrays and Hashes are nested too deeply (or hold themselves).");
    const int ai = mrb_gc_arena_save(mrb);
    switch (mrb_type(v)) {
    case MRB_TT_FALSE:
        if (mrb_nil_p(v))
            w.Null();
        else
            w.Bool(false);
        break;
    case MRB_TT_TRUE:
        w.Bool(true);
        break;
    case MRB_TT_INTEGER:
        w.Int64((int64_t)mrb_integer(v));
        break;
    case MRB_TT_FLOAT:
        write_float(mrb, w, (double)mrb_float(v));
        break;
    case MRB_TT_STRING:
        write_text(w, RSTRING_PTR(v), (size_t)RSTRING_LEN(v));
        break;
    case MRB_TT_SYMBOL: {
        mrb_int n = 0;
        const char *name = mrb_sym_name_len(mrb, mrb_symbol(v), &n);
        write_text(w, name, (size_t)n);
        break;
    }
    case MRB_TT_ARRAY:
        w.StartArray();
        for (mrb_int i = 0; i < RARRAY_LEN(v); i++)
            write_value(mrb, w, RARRAY_PTR(v)[i], depth + 1);
        w.EndArray();
        break;
    case MRB_TT_HASH: {
        w.StartObject();
        mrb_value keys = mrb_hash_keys(mrb, v);
        for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
            mrb_value k = RARRAY_PTR(keys)[i];
            if (mrb_symbol_p(k)) {
                mrb_int n = 0;
                const char *name = mrb_sym_name_len(mrb, mrb_symbol(k), &n);
                write_text(w, name, (size_t)n);
            } else {
                mrb_value text = mrb_string_p(k) ? k : mrb_obj_as_string(mrb, k);
                write_text(w, RSTRING_PTR(text), (size_t)RSTRING_LEN(text));
            }
            write_value(mrb, w, mrb_hash_get(mrb, v, k), depth + 1);
        }
        w.EndObject();
        break;
    }
    default: {
        // An object that knows its own JSON gives it; any other is its to_s.
        if (mrb_respond_to(mrb, v, wsyms.to_json)) {
            mrb_value json = mrb_funcall_argv(mrb, v, wsyms.to_json, 0, nullptr);
            if (!mrb_string_p(json))
                generate_fail(mrb, "GeneratorError", "to_json must answer a String.");
            w.RawValue(RSTRING_PTR(json), (size_t)RSTRING_LEN(json), rapidjson::kObjectType);
        } else {
            mrb_value text = mrb_obj_as_string(mrb, v);
            write_text(w, RSTRING_PTR(text), (size_t)RSTRING_LEN(text));
        }
        break;
    }
    }
    mrb_gc_arena_restore(mrb, ai);
}

mrb_value json_generate(mrb_state *mrb, mrb_value value, int pretty)
{
    if (wsyms.mrb != mrb) {
        wsyms.to_json = mrb_intern_lit(mrb, "to_json");
        wsyms.mrb = mrb;
    }
    rapidjson::StringBuffer out;
    if (pretty) {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> w(out);
        w.SetIndent(' ', 2);
        write_value(mrb, w, value, 0);
    } else {
        rapidjson::Writer<rapidjson::StringBuffer> w(out);
        write_value(mrb, w, value, 0);
    }
    return mrb_str_new(mrb, out.GetString(), (mrb_int)out.GetSize());
}

// parse_json(text [, symbolize_names [, keep_floats]])
static mrb_value misc_parse_json(mrb_state *mrb, mrb_value self)
{
    mrb_value text;
    mrb_bool symbolize = FALSE, keep_floats = FALSE;
    mrb_get_args(mrb, "S|bb", &text, &symbolize, &keep_floats);
    return json_parse(mrb, RSTRING_PTR(text), (size_t)RSTRING_LEN(text), symbolize, keep_floats);
}

static mrb_value misc_parse_json_file(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_bool symbolize = FALSE;
    mrb_get_args(mrb, "z|b", &path, &symbolize);
    size_t len = 0;
    struct sdl_buffer {
        void *data;
        ~sdl_buffer() { SDL_free(data); }
    } buf = {loadfile(path, &len)};
    if (!buf.data) {
        error_set("The file cannot be read.", nullptr, 0);
        return mrb_nil_value();
    }
    return json_parse(mrb, (const char *)buf.data, len, symbolize);
}

// [line, column, reason] of the last failed parse, nil after a success.
static mrb_value misc_parse_json_error(mrb_state *mrb, mrb_value self)
{
    int line = 0, column = 0;
    const char *reason = json_last_error(&line, &column);
    if (!reason)
        return mrb_nil_value();
    mrb_value parts[3] = {mrb_fixnum_value(line), mrb_fixnum_value(column), mrb_str_new_cstr(mrb, reason)};
    return mrb_ary_new_from_values(mrb, 3, parts);
}

static mrb_value misc_generate_json(mrb_state *mrb, mrb_value self)
{
    mrb_value value;
    mrb_bool pretty = FALSE;
    mrb_get_args(mrb, "o|b", &value, &pretty);
    return json_generate(mrb, value, pretty);
}

void ffi_json_register(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "parse_json_file", misc_parse_json_file, MRB_ARGS_ARG(1, 1));
    mrb_define_method(mrb, misc, "parse_json", misc_parse_json, MRB_ARGS_ARG(1, 1));
    mrb_define_method(mrb, misc, "parse_json_error", misc_parse_json_error, MRB_ARGS_NONE());
    mrb_define_method(mrb, misc, "generate_json", misc_generate_json, MRB_ARGS_ARG(1, 1));
}
