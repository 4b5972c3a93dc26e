// JSON to script values, checked against Python's json module on a table of
// documents that a conforming parser must accept, must reject, or may
// handle either way: accepted ones match value by value, rejected ones
// answer nil unless only trailing text follows a complete value (then the
// first value), and nothing crashes. Also the 64-bit integer limits,
// strings with NUL and invalid UTF-8, the nesting bound and files.
#include <gtest/gtest.h>

#include "ffi_fixture.h"
#include "value_text.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <mruby.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "bindings/ffi.h"
#include "bindings/json.h"

namespace {

// Reads hex-encoded documents, one a line, and prints for each the token
// text of the first value (json.JSONDecoder.raw_decode after leading
// whitespace) followed by " TRAIL" when non-whitespace text follows it, or
// REJECT. Bytes that are not UTF-8 pass through as surrogate escapes, the
// way the engine keeps any byte; NaN and Infinity are not JSON and reject.
const char *const reference_py = R"PY(
import json, math, sys

def reject_constant(name):
    raise ValueError(name)

dec = json.JSONDecoder(parse_constant=reject_constant)

def hexs(s):
    return s.encode("utf-8", "surrogateescape" if not any(0xd800 <= ord(c) <= 0xdbff or 0xdc80 > ord(c) >= 0xdc00 for c in s) else "surrogatepass").hex()

def toks(v, out):
    if v is None: out.append("n")
    elif v is True: out.append("t")
    elif v is False: out.append("f")
    elif isinstance(v, int):
        if -2**63 <= v < 2**63: out.append("i%d" % v)
        else: out.append("d%.17g" % float(v) if abs(v) < 2**1024 else ("dinf" if v > 0 else "d-inf"))
    elif isinstance(v, float):
        # whole Floats read as Integers, except -0.0, which keeps its sign
        if math.isfinite(v) and v == int(v) and -2**63 <= v < 2**63 and math.copysign(1, v) > 0: out.append("i%d" % int(v))
        else: out.append("d%.17g" % v)
    elif isinstance(v, str): out.append("s" + hexs(v))
    elif isinstance(v, list):
        out.append("[")
        for x in v: toks(x, out)
        out.append("]")
    else:
        out.append("{")
        for k, x in v.items():
            out.append("k" + hexs(k)); toks(x, out)
        out.append("}")

for line in open(sys.argv[1]):
    text = bytes.fromhex(line.strip()).decode("utf-8", "surrogateescape")
    body = text.lstrip(" \t\n\r")
    try:
        value, end = dec.raw_decode(body)
        out = []
        toks(value, out)
        trail = body[end:].strip(" \t\n\r") != ""
        print(" ".join(out) + (" TRAIL" if trail else ""))
    except (ValueError, RecursionError, UnicodeError):
        print("REJECT")
)PY";

// The text is a std::string because cases contain NUL bytes and bytes that are not UTF-8, which a
// C string could not hold.
struct json_case {
    char kind;   // y must accept, n must reject, i either
    std::string text;
};

// Writes depth opens and then depth closes. For example, nested(2, "[", "]") gives "[[]]". With
// "{\"a\":" and "}" the innermost object has no value; the table fills that gap with "1}".
std::string nested(int depth, const char *open, const char *close)
{
    std::string s;
    for (int i = 0; i < depth; i++)
        s += open;
    for (int i = 0; i < depth; i++)
        s += close;
    return s;
}

// Order matters: the reference script's output line i is compared with case i.
std::vector<json_case> cases()
{
    using namespace std::string_literals;
    return {
        // Structures
        {'y', "[]"}, {'y', "{}"}, {'y', " [ ] "}, {'y', "[[], [[]], {}]"}, {'y', "[null, 1, \"a\", true, false]"},
        {'y', R"({"a":1,"b":1.5,"c":[true,null]})"}, {'y', R"({"a":1,"a":2,"b":3,"a":4})"},
        {'y', R"({"":0})"}, {'y', R"({"a":{"b":{"c":[{"d":[]}]}}})"}, {'y', "\t\n\r [1]\n"},
        {'y', "null"}, {'y', "true"}, {'y', "false"}, {'y', "42"}, {'y', "\"x\""}, {'y', "-0"},
        {'y', nested(500, "[", "]")}, {'y', R"({"x":[{"y":{"z":[1,[2,[3]]]}}]})"},
        // Numbers
        {'y', "[0]"}, {'y', "[-1]"}, {'y', "[123456789]"}, {'y', "[1.5]"}, {'y', "[-0.0]"}, {'y', "[3.0]"},
        {'y', "[1e2]"}, {'y', "[1E2]"}, {'y', "[1e+2]"}, {'y', "[1e-2]"}, {'y', "[1.25e-10]"}, {'y', "[0.1]"},
        {'y', "[123e65]"}, {'y', "[-123.456e-78]"}, {'y', "[1E22]"}, {'y', "[1e19]"}, {'y', "[0e0]"},
        {'y', "[9223372036854775807]"}, {'y', "[-9223372036854775808]"}, {'y', "[9223372036854775808]"},
        {'y', "[-9223372036854775809]"}, {'y', "[18446744073709551615]"}, {'y', "[18446744073709551616]"},
        {'y', "[9007199254740993]"}, {'y', "[123456789012345678901234567890]"}, {'y', "[2.2250738585072014e-308]"},
        {'y', "[1.7976931348623157e308]"}, {'y', "[4.9e-324]"}, {'y', "[0.30000000000000004]"},
        {'y', "[100000000000000000000.0]"}, {'y', "[-1e-400]"},
        // Beyond the double range: infinities, the rest of the document intact
        {'y', "[1e400]"}, {'y', "[-1e400]"}, {'y', "[1" + std::string(400, '0') + "]"}, {'y', "[1e309]"},
        {'y', "[1.7976931348623159e308]"}, {'y', "[1e300, 1e308, -1e308]"}, {'y', "[1e3000000000000]"},
        {'y', R"({"a":-1e999,"b":[1e309,2,{"c":1e999}],"s":"1e999 \"1e999\"","d":1.5})"},
        // Strings
        {'y', R"([""])"}, {'y', R"(["\u0000"])"}, {'y', R"(["a\u0000b"])"}, {'y', R"(["\"\\\/\b\f\n\r\t"])"},
        {'y', R"(["\u00e9\u4e2d\ud83d\ude00"])"}, {'y', R"(["\uD834\uDD1E"])"}, {'y', "[\"\xc3\xa9\xe4\xb8\xad\"]"},
        {'y', "[\"\xf0\x9f\x98\x80\"]"}, {'y', "[\"\xff\xfe\x80\"]"}, {'y', "[\"\xed\xa0\x80\"]"},
        {'y', "[\"\x7f\"]"}, {'y', R"(["\u0060\u012a\u12AB"])"}, {'y', R"({"\u0000k":"v"})"},
        {'y', std::string("[\"") + std::string(70000, 'x') + "\"]"},
        // Rejected documents
        {'n', ""}, {'n', " "}, {'n', "["}, {'n', "]"}, {'n', "[1,"}, {'n', "[1,]"}, {'n', "[,1]"}, {'n', "[1 2]"},
        {'n', "{"}, {'n', "{\"a\"}"}, {'n', "{\"a\":}"}, {'n', "{\"a\" 1}"}, {'n', "{\"a\":1,}"}, {'n', "{a:1}"},
        {'n', "{'a':1}"}, {'n', "{1:1}"}, {'n', "{\"a\":1 \"b\":2}"}, {'n', "[\"a\",]"}, {'n', "[tru]"},
        {'n', "[nul]"}, {'n', "[True]"}, {'n', "[NaN]"}, {'n', "[Infinity]"}, {'n', "[-Infinity]"}, {'n', "[+1]"},
        {'n', "[01]"}, {'n', "[-01]"}, {'n', "[1.]"}, {'n', "[.1]"}, {'n', "[1e]"}, {'n', "[1e+]"}, {'n', "[-]"},
        {'n', "[0x10]"}, {'n', "[1.e1]"}, {'n', "[- 1]"}, {'n', "['a']"}, {'n', "[\"a]"}, {'n', "[\"\\x41\"]"},
        {'n', R"(["\uqqqq"])"}, {'n', R"(["\u12"])"}, {'n', R"(["\a"])"}, {'n', "[\"\\\"]"}, {'n', "[\"a\tb\"]"},
        {'n', "[\"a\nb\"]"}, {'n', "[\"a\x01\"]"}, {'n', "[\"a"s + '\0' + "b\"]"}, {'n', "\"abc"},
        {'n', "[1]x"}, {'n', "{}}"}, {'n', "[1]]"}, {'n', "1 2"}, {'n', "nullx"}, {'n', "[] garbage"},
        {'n', "\xef\xbb\xbf[]"}, {'n', "[\x00]"s}, {'n', "/* c */ []"}, {'n', "[1] // c"}, {'n', "\x01[]"},
        {'n', "[" + std::string(100, '{') }, {'n', nested(100000, "[", "]")}, {'n', std::string(100000, '[')},
        {'n', nested(JSON_MAX_DEPTH + 1, "[", "]")}, {'n', "{\"a\":" + nested(20000, "{\"a\":", "}") + "1}"},
        // Implementation-defined
        {'i', R"(["\uDADA"])"},
        {'i', R"(["\uDFAA"])"}, {'i', R"(["\uD800\uD800"])"}, {'i', R"(["\uD800x"])"}, {'i', "[\"\xc0\xaf\"]"},
        {'i', "[\"\xf4\xbf\xbf\xbf\"]"}, {'i', "\xff\xfe[]"}, {'i', "[0." + std::string(1000, '1') + "e-5]"},
        {'i', nested(JSON_MAX_DEPTH, "[", "]")},
    };
}

class JsonTest : public FfiTest {
protected:
    std::string parse(const std::string &text)
    {
        // set_data supplies the text that the script reads as $data.
        set_data(text);
        // The arena is restored after each parse, so values made by hundreds of cases do not pile
        // up in it.
        const int ai = mrb_gc_arena_save(mrb);
        mrb_value v = mrb_load_string(mrb, "FFI::Misc.new.parse_json($data)");
        EXPECT_EQ(mrb->exc, nullptr);
        // An exception fails the check but is cleared, so the remaining cases still run.
        mrb->exc = nullptr;
        // v is turned into text before the arena is restored, while it is still protected from
        // collection.
        std::string out = value_text(mrb, v);
        mrb_gc_arena_restore(mrb, ai);
        return out;
    }
};

TEST_F(JsonTest, MatchesPythonOnTheCaseTable)
{
    const auto table = cases();
    const std::string input = dir + "/cases.hex", script = dir + "/reference.py";
    {
        // Each case is written hex-encoded on its own line because texts contain newlines, NUL and
        // invalid bytes. The block closes the streams so both files are complete before Python
        // reads them.
        std::ofstream in(input), py(script);
        for (const auto &c : table)
            in << value_text_hex(c.text.data(), c.text.size()) << "\n";
        py << reference_py;
    }
    const auto expected = value_text_python(script, input);
    ASSERT_EQ(expected.size(), table.size());
    for (size_t i = 0; i < table.size(); i++) {
        const auto &c = table[i];
        const std::string got = parse(c.text);
        const std::string &py = expected[i];
        const std::string shown = c.text.size() > 80 ? c.text.substr(0, 80) + "..." : c.text;
        // Strips the reference's trailing-text marker. For example, "[ i1 ] TRAIL" becomes "[ i1
        // ]" with trail set.
        const bool trail = py.size() > 6 && py.compare(py.size() - 6, 6, " TRAIL") == 0;
        const std::string py_value = trail ? py.substr(0, py.size() - 6) : py;
        // A must-accept case needs the reference to read the whole document, and the values must
        // then match.
        if (c.kind == 'y') {
            EXPECT_FALSE(trail || py == "REJECT") << "reference rejects a must-accept case: " << shown;
            EXPECT_TRUE(value_text_equal(got, py_value)) << shown << "\n got " << got << "\nwant " << py_value;
        } else if (c.kind == 'n') {
            // Trailing text after a complete value is the one leniency.
            if (trail)
                EXPECT_TRUE(value_text_equal(got, py_value)) << shown << "\n got " << got << "\nwant " << py_value;
            else
                EXPECT_EQ(got, "n") << shown;
        } else if (got != "n" && py != "REJECT" && !trail) {
            // For either-way cases, values are compared only when both sides accept and nothing
            // trails the value.
            EXPECT_TRUE(value_text_equal(got, py_value)) << shown << "\n got " << got << "\nwant " << py_value;
        }
    }
}

TEST_F(JsonTest, IntegersAreExactToSixtyFourBits)
{
    // The text -0 has no fraction or exponent, so it reads as Integer 0. The text -0.0 stays a
    // Float with its sign.
    EXPECT_EQ(run("m = FFI::Misc.new; %w[9223372036854775807 -9223372036854775808 9007199254740993 -0].map { |t| "
                  "v = m.parse_json(\"[#{t}]\")[0]; [v.class, v.to_s] }"),
              R"([[Integer, "9223372036854775807"], [Integer, "-9223372036854775808"], )"
              R"([Integer, "9007199254740993"], [Integer, "0"]])");
    // The difference is exactly 1 only if the value is an exact Integer. A Float near 2^63 could
    // not show it.
    EXPECT_EQ(run("FFI::Misc.new.parse_json('[9223372036854775807]')[0] - 9223372036854775806"), "1");
    // Beyond 64 bits: the nearest Float, never a wrapped Integer.
    EXPECT_EQ(run("m = FFI::Misc.new; %w[9223372036854775808 -9223372036854775809 18446744073709551616 1e19 "
                  "123456789012345678901234567890].map { |t| m.parse_json(t).class }.uniq"),
              "[Float]");
    // Whole-valued Float texts such as 3.0 and 1e2 come back as Integers, while 3.5 and 0.01 stay
    // Floats.
    EXPECT_EQ(run("m = FFI::Misc.new; [m.parse_json('3.0'), m.parse_json('3.5'), m.parse_json('1e2'), "
                  "m.parse_json('-2.0E0'), m.parse_json('1e-2')]"),
              "[3, 3.5, 100, -2, 0.01]");
    // A negative zero keeps its sign: it stays a Float, as its text says.
    EXPECT_EQ(run("m = FFI::Misc.new; [m.parse_json('-0.0'), m.parse_json('[-0e5]')[0], m.parse_json('0.0')]"),
              "[-0.0, -0.0, 0]");
}

TEST_F(JsonTest, StringsKeepEveryByte)
{
    std::string all;
    for (int b = 0; b < 256; b++) {
        if (b == '"' || b == '\\' || b < 0x20)
            all += "\\u00" + value_text_hex((const char *)&b, 1);
        else
            all += (char)b;
    }
    // The length is given explicitly: the 256-byte-or-longer text plus 4 for the bracket and quote
    // on each side.
    mrb_gv_set(mrb, mrb_intern_lit(mrb, "$text"), mrb_str_new(mrb, ("[\"" + all + "\"]").data(), (mrb_int)all.size() + 4));
    // getbyte(b) == b checks that every byte value comes back once, in order.
    EXPECT_EQ(run("s = FFI::Misc.new.parse_json($text)[0]; [s.bytesize, (0..255).all? { |b| s.getbyte(b) == b }]"),
              "[256, true]");
    EXPECT_EQ(run(R"(h = FFI::Misc.new.parse_json('{"k\u0000":"\u0000\u0000"}'); [h.keys[0].bytesize, h.values[0].bytesize])"),
              "[2, 2]");
}

TEST_F(JsonTest, DeepNestingAnswersNilAndBoundedNestingParses)
{
    // Three over-deep shapes must all give nil: balanced arrays, arrays never closed, and an
    // object chain whose innermost value is missing.
    EXPECT_EQ(parse(nested(100000, "[", "]")), "n");
    EXPECT_EQ(parse(std::string(100000, '[')), "n");
    EXPECT_EQ(parse(nested(100000, "{\"a\":", "}")), "n");
    // The deepest accepted document, walked back down without recursion.
    mrb_gv_set(mrb, mrb_intern_lit(mrb, "$data"),
               mrb_str_new_cstr(mrb, nested(JSON_MAX_DEPTH, "[", "]").c_str()));
    // A loop, capped at 5000 steps, counts how deep the arrays go. The count must equal
    // JSON_MAX_DEPTH exactly.
    EXPECT_EQ(run("v = FFI::Misc.new.parse_json($data); d = 0; while v.is_a?(Array) && d < 5000; d += 1; "
                  "v = v[0]; end; d"),
              std::to_string(JSON_MAX_DEPTH));
}

TEST_F(JsonTest, FilesAndBadArguments)
{
    // The trailing space after the object must not stop the file from parsing.
    std::ofstream(dir + "/level.json") << R"({"tiles":[[1,2],[3,4]],"name":"one"} )";
    // Script paths start with the current test's name, and the first call shows that this reaches
    // the files written under dir.
    const std::string rel = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    EXPECT_EQ(run("FFI::Misc.new.parse_json_file('" + rel + "/level.json')"),
              R"({"tiles"=>[[1, 2], [3, 4]], "name"=>"one"})");
    // A missing file and a truncated document both give nil, while a nil argument raises
    // TypeError.
    EXPECT_EQ(run("FFI::Misc.new.parse_json_file('" + rel + "/missing.json')"), "nil");
    std::ofstream(dir + "/broken.json") << R"({"tiles":[)";
    EXPECT_EQ(run("FFI::Misc.new.parse_json_file('" + rel + "/broken.json')"), "nil");
    EXPECT_EQ(run("FFI::Misc.new.parse_json(nil)").rfind("TypeError", 0), 0u);
    // The parse leaves the interpreter usable and its garbage collectable.
    EXPECT_EQ(run("m = FFI::Misc.new; 200.times { m.parse_json('[' + ('{\"a\":[1,\"x\"]},' * 500) + '0]') }; "
                  "GC.start; m.parse_json('[1]')"),
              "[1]");
}

}   // namespace
