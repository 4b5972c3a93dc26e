// JSON to script values: RapidJSON's SAX reader drives a builder that makes
// the mruby values directly, with no intermediate tree. The reader parses
// iteratively (its stack is on the heap, so deep input cannot overflow the
// C stack), hands numbers over as their text (converted here exactly, see
// RawNumber) and stops after the first complete value. The builder keeps the open containers (and the pending
// key of an object) in one mruby Array, so everything made so far is
// reachable by the garbage collector while the arena is reset after every
// value. Depends on mruby, RapidJSON (header-only) and the file utilities.
#include "bindings/json.h"

#include <locale.h>
#include <stdint.h>
#include <stdlib.h>

#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <string>
#include <vector>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "engine/util.h"

namespace {

struct json_builder {
    mrb_state *mrb;
    locale_t c_locale;
    mrb_value stack;   // [root holder, open containers and pending keys...]
    int arena;
    int depth;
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
        if (mrb_string_p(parent)) {   // a pending key: the parent is below it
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
        // Whole values that fit 64 bits are Integers (3.0 is 3); the range
        // check comes first because the cast is undefined outside it.
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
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
        // A frozen key is stored as it is; the Hash would copy a mutable one.
        mrb_value key = mrb_str_new(mrb, s, (mrb_int)len);
        MRB_SET_FROZEN_FLAG(mrb_str_ptr(key));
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

mrb_value json_parse(mrb_state *mrb, const char *text, size_t len)
{
    if (!text || len == 0 || len > UINT32_MAX)   // RapidJSON sizes are 32-bit
        return mrb_nil_value();
    const int outer = mrb_gc_arena_save(mrb);
    json_builder b;
    b.mrb = mrb;
    b.depth = 0;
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
    const bool ok = !parsed.IsError();
    mrb_value result = ok ? mrb_ary_entry(root, 0) : mrb_nil_value();
    mrb_gc_arena_restore(mrb, outer);
    mrb_gc_protect(mrb, result);
    return result;
}

static mrb_value misc_parse_json(mrb_state *mrb, mrb_value self)
{
    mrb_value text;
    mrb_get_args(mrb, "S", &text);
    return json_parse(mrb, RSTRING_PTR(text), (size_t)RSTRING_LEN(text));
}

static mrb_value misc_parse_json_file(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    size_t len = 0;
    struct sdl_buffer {
        void *data;
        ~sdl_buffer() { SDL_free(data); }
    } buf = {loadfile(path, &len)};
    if (!buf.data)
        return mrb_nil_value();
    return json_parse(mrb, (const char *)buf.data, len);
}

void ffi_json_register(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "parse_json_file", misc_parse_json_file, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "parse_json", misc_parse_json, MRB_ARGS_REQ(1));
}
