// Code inspection and literal evaluation through the interpreter: the
// carried node numbering against the installed parser, ORB::Codegen.eval_hash
// accepting literal data (negative numbers included) and refusing every
// other construct without running it, and ORB::Codegen.dump with its
// deprecated FFI::Compiler#dump_codegen.
#include <gtest/gtest.h>

#include "mruby_run.h"

#include "ffi_fixture.h"
#include "log_capture.h"
#include "temp_vfs.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "bindings/ffi.h"
#include "bindings/node_types.h"
#include "config/cvar.h"
#include "config/log_cvars.h"
#include "log/log.h"

namespace fs = std::filesystem;

namespace {

// A source text paired with the exact string that run or eval_hash must return for it: the
// inspected result, or the exception text when the call raises.
struct ruby_case {
    std::string code;
    std::string expected;
};

// Start of the message eval_hash gives for a refused construct. Each refusal case appends the node
// name and its number in parentheses, such as "NODE_FCALL (28)", so the whole message is compared
// and not only this prefix.
const char *const disallowed_prefix = "RuntimeError: * EXCEPTION: ~ORB::Codegen.eval_hash~ failed.\n"
                                      "Encountered disallowed node of type: ";

// A fresh interpreter with the bindings; the log is ready at spam level
// without file or stdout so logged messages can be inspected. The test's
// folder is where the sentinels of refused code would leave files.
class CodegenTest : public FfiTest {
protected:
    void SetUp() override
    {
        // cvar_quit comes first so that settings left by an earlier test do not carry over. The
        // three log settings must be in place before log_init reads them.
        cvar_quit();
        cvar_set("log.level", "spam");
        cvar_set("log.stdout", "false");
        cvar_set("log.filename", "");
        ASSERT_TRUE(log_init());
        ASSERT_TRUE(cvar_log_ready());
        // Empties whatever log_init itself logged, so a later drain_log returns only what the test
        // caused.
        drain_log();
        // The bindings are set up only after the log is ready, so anything they log during setup
        // reaches the in-memory capture.
        FfiTest::SetUp();
    }

    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: the interpreter is closed before the log
        // and the cvars it might still write to.
        FfiTest::TearDown();
        log_quit();
        cvar_quit();
    }

    // ORB::Codegen.eval_hash of text given as bytes (no Ruby quoting).
    std::string eval_hash(const std::string &text)
    {
        // Handing the text over through a global means it never has to be quoted as a Ruby
        // literal. Because the length is given explicitly, embedded NULs and bytes such as \xff
        // reach eval_hash unchanged.
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$text"), mrb_str_new(mrb, text.data(), (mrb_int)text.size()));
        return run("ORB::Codegen.eval_hash($text)");
    }
};

// The node type at a path of car ('a') and cdr ('d') steps from the last
// top-level statement of code, with the parser's own dump of the tree.
struct parsed_node {
    int type;
    std::string dump;
};

// The parser runs with dump_result on, so it prints its own tree while parsing, and that output is
// kept in dump. The returned type stays -1 when the code does not parse, and the failure is
// recorded. Each 'a' in path takes a car and any other character takes a cdr. For example, with
// "[*a]" and path "da", the walk takes the array node's cdr and then its car, which lands on the
// splat.
parsed_node parse_node(mrb_state *mrb, const std::string &code, const std::string &path)
{
    mrbc_context *cxt = mrbc_context_new(mrb);
    // With capture_errors set, syntax errors are kept in the parser state and judged through nerr,
    // instead of going to the output.
    cxt->capture_errors = TRUE;
    cxt->dump_result = TRUE;
    // Capturing has to start before mrb_parse_nstring because the dump is printed during parsing.
    // The captured text is collected before any check, so a failed parse never leaves stdout
    // captured.
    testing::internal::CaptureStdout();
    mrb_parser_state *p = mrb_parse_nstring(mrb, code.data(), code.size(), cxt);
    parsed_node out = {-1, testing::internal::GetCapturedStdout()};
    if (p && p->nerr == 0 && p->tree) {
        EXPECT_EQ(node_type_of(p->tree), NODE_SCOPE) << code;
        // The root's cdr holds the scope's local variable list followed by the body, so two cdr
        // steps reach the body. The body is expected to be the NODE_BEGIN whose cdr lists the
        // top-level statements.
        const mrb_ast_node *body = p->tree->cdr->cdr;
        EXPECT_EQ(node_type_of(body), NODE_BEGIN) << code;
        const mrb_ast_node *statements = body->cdr;
        // Walks to the last cons cell. In "a = 1; a", this makes the checked node the lone `a`, an
        // LVAR, and not the assignment before it.
        while (statements->cdr) {
            statements = statements->cdr;
        }
        const mrb_ast_node *n = statements->car;
        // No step is checked for null, so a path must stay inside the tree that its code produces.
        for (char step : path) {
            n = step == 'a' ? n->car : n->cdr;
        }
        out.type = node_type_of(n);
    } else {
        ADD_FAILURE() << "does not parse: " << code;
    }
    // The parser state is freed only when parsing returned one; the context is freed in every
    // case.
    if (p) {
        mrb_parser_free(p);
    }
    mrbc_context_free(mrb, cxt);
    return out;
}

// Node numbering

TEST_F(CodegenTest, NodeNumberingMatchesTheInstalledParser)
{
    // The code to parse, the car/cdr path from its last statement to the node under test, and the
    // name our table must give that node.
    struct numbering_case {
        const char *code;
        const char *path;
        const char *name;
    };
    // Every type the parser produces. The ones it never produces (METHOD,
    // WHEN, ITER, NOT, CDECL, CVASGN, CVDECL, ZARRAY, DVAR, MATCH,
    // DREGX_ONCE, TO_ARY, SVALUE, DEFINED, POSTEXE) sit between checked
    // neighbours, so their places are pinned too.
    const std::vector<numbering_case> cases = {
        {"f {}", "dddadd", "NODE_BLOCK"},
        {"if a then end", "", "NODE_IF"},
        {"case 1 when 1 then 2 end", "", "NODE_CASE"},
        {"while a do end", "", "NODE_WHILE"},
        {"until a do end", "", "NODE_UNTIL"},
        {"for i in a do end", "", "NODE_FOR"},
        {"break", "", "NODE_BREAK"},
        {"next", "", "NODE_NEXT"},
        {"redo", "", "NODE_REDO"},
        {"retry", "", "NODE_RETRY"},
        {"(1)", "", "NODE_BEGIN"},
        {"a rescue 1", "", "NODE_RESCUE"},
        {"begin; 1; ensure; 2; end", "", "NODE_ENSURE"},
        {"a && b", "", "NODE_AND"},
        {"a || b", "", "NODE_OR"},
        {"a, b = 1", "", "NODE_MASGN"},
        {"a = 1", "", "NODE_ASGN"},
        {"a ||= 1", "", "NODE_OP_ASGN"},
        {"a.b", "", "NODE_CALL"},
        {"a&.b", "", "NODE_SCALL"},
        {"f(1)", "", "NODE_FCALL"},
        {"super(1)", "", "NODE_SUPER"},
        {"super", "", "NODE_ZSUPER"},
        {"[1]", "", "NODE_ARRAY"},
        {"{a: 1}", "", "NODE_HASH"},
        {"f(a: 1)", "dddada", "NODE_KW_HASH"},
        {"return 1", "", "NODE_RETURN"},
        {"yield", "", "NODE_YIELD"},
        {"a = 1; a", "", "NODE_LVAR"},
        {"$a", "", "NODE_GVAR"},
        {"@a", "", "NODE_IVAR"},
        {"A", "", "NODE_CONST"},
        {"@@a", "", "NODE_CVAR"},
        {"proc { _1 }", "dddadddddada", "NODE_NVAR"},
        {"$1", "", "NODE_NTH_REF"},
        {"$&", "", "NODE_BACK_REF"},
        {"1", "", "NODE_INT"},
        {"1.5", "", "NODE_FLOAT"},
        {"-1", "", "NODE_NEGATE"},
        {"-> {}", "", "NODE_LAMBDA"},
        {":a", "", "NODE_SYM"},
        {"'a'", "", "NODE_STR"},
        {"\"#{a}\"", "", "NODE_DSTR"},
        {"`a`", "", "NODE_XSTR"},
        {"`#{a}`", "", "NODE_DXSTR"},
        {"/a/", "", "NODE_REGX"},
        {"/#{a}/", "", "NODE_DREGX"},
        {"def f(a, k: 1, **r, &b); end", "dddaaa", "NODE_ARG"},
        {"def f(a, k: 1, **r, &b); end", "dddadddd", "NODE_ARGS_TAIL"},
        {"def f(a, k: 1, **r, &b); end", "dddadddddaa", "NODE_KW_ARG"},
        {"def f(a, k: 1, **r, &b); end", "dddadddddda", "NODE_KW_REST_ARGS"},
        {"[*a]", "da", "NODE_SPLAT"},
        {"f(&b)", "dddadd", "NODE_BLOCK_ARG"},
        {"def f; end", "", "NODE_DEF"},
        {"def self.f; end", "", "NODE_SDEF"},
        {"alias a b", "", "NODE_ALIAS"},
        {"undef a", "", "NODE_UNDEF"},
        {"class A; end", "", "NODE_CLASS"},
        {"module A; end", "", "NODE_MODULE"},
        {"class << self; end", "", "NODE_SCLASS"},
        {"A::B", "", "NODE_COLON2"},
        {"::A", "", "NODE_COLON3"},
        {"1..2", "", "NODE_DOT2"},
        {"1...2", "", "NODE_DOT3"},
        {"self", "", "NODE_SELF"},
        {"nil", "", "NODE_NIL"},
        {"true", "", "NODE_TRUE"},
        {"false", "", "NODE_FALSE"},
        {":\"#{a}\"", "", "NODE_DSYM"},
        {"<<A\nx\nA\n", "", "NODE_HEREDOC"},
        {"%w[a b]", "dda", "NODE_LITERAL_DELIM"},
        {"%w[a b]", "", "NODE_WORDS"},
        {"%i[a b]", "", "NODE_SYMBOLS"},
    };
    // Each case is checked twice: against our own name table, and against the name the parser's
    // dump prints for the same node.
    for (const auto &c : cases) {
        const parsed_node n = parse_node(mrb, c.code, c.path);
        const char *ours = node_type_name(n.type);
        // node_type_name returns nullptr for types it does not name, as the checks after the loop
        // show. "(none)" keeps the failure message readable in that case.
        EXPECT_STREQ(ours ? ours : "(none)", c.name) << c.code << " gave type " << n.type;
        // The parser's dump names the node with its own table.
        EXPECT_NE(n.dump.find(std::string(" ") + c.name), std::string::npos) << c.code << "\n" << n.dump;
    }
    // The two ends of the numbering are pinned here. NODE_LAST has no name, just like -1, while
    // NODE_METHOD, which the parser never produces, still does.
    EXPECT_EQ(NODE_SCOPE, 1);
    EXPECT_EQ(NODE_LAST, 89);
    EXPECT_EQ(node_type_name(NODE_LAST), nullptr);
    EXPECT_EQ(node_type_name(-1), nullptr);
    EXPECT_STREQ(node_type_name(NODE_METHOD), "NODE_METHOD");
}

// eval_hash

TEST_F(CodegenTest, EvalHashAnswersLiteralDataAsWritten)
{
    // The expected texts are the inspected values. The cases show that eval_hash takes literal
    // syntax in any spelling (hex, binary, underscores, adjacent strings, comments, parentheses)
    // and returns the value of the last statement. Empty input yields nil.
    const std::vector<ruby_case> cases = {
        {"{a: 1, b: [2, 3.5], \"c\" => {d: nil, e: true, f: false}}",
         R"({:a=>1, :b=>[2, 3.5], "c"=>{:d=>nil, :e=>true, :f=>false}})"},
        {"[[[]], {}, [{}]]", "[[[]], {}, [{}]]"},
        {"{:entity_id=>1, :x=>10, :name=>\"bob\", :tags=>[:a, :\"b c\"]}",
         R"({:entity_id=>1, :x=>10, :name=>"bob", :tags=>[:a, :"b c"]})"},
        {"{1 => 2, 1.5 => :x, nil => true, [1, 2] => \"k\"}", R"({1=>2, 1.5=>:x, nil=>true, [1, 2]=>"k"})"},
        {"{\n  a: 1,\n  b: 2,\n}\n# trailing comment\n", "{:a=>1, :b=>2}"},
        {"\"plain\"", R"("plain")"},
        {"'single #{x}'", R"("single \#{x}")"},
        {"\"escaped \\#{system('x')} \\\"q\\\" \\n\\xff\"", R"("escaped \#{system('x')} \"q\" \n\xFF")"},
        {"\"a\" \"b\"", R"("ab")"},
        {":sym", ":sym"},
        {"0x10", "16"},
        {"0b101", "5"},
        {"1_000", "1000"},
        {"1e20", "1.0e+20"},
        {"", "nil"},
        {"# nothing but a comment", "nil"},
        {"()", "nil"},
        {"(1)", "1"},
        {"1; 2", "2"},
        // Negative numbers, as Hash#to_s writes them.
        {"-1", "-1"},
        {"- 1", "-1"},
        {"-2.5", "-2.5"},
        {"-0.0", "-0.0"},
        {"-1.5e-07", "-1.5e-07"},
        {"-0x10", "-16"},
        {"{a: -1, b: [-2, -3.25], c: {-4 => -5}}", "{:a=>-1, :b=>[-2, -3.25], :c=>{-4=>-5}}"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775807", "9223372036854775807"},
    };
    // All cases run in the same interpreter, one after another.
    for (const auto &c : cases) {
        EXPECT_EQ(eval_hash(c.code), c.expected) << c.code;
    }
}

TEST_F(CodegenTest, SavedTextRoundTripsThroughToS)
{
    // Feeds Hash#to_s output back into eval_hash. For the ordinary hash the result must equal the
    // original; for the big-integer hash only the text is compared.
    EXPECT_EQ(run(R"(
        h = {entity_id: 3, x: -10, y: -0.5, tiny: -1.0e-300, huge: 1.0e+300,
             s: "q\"uote \#{x} \\ \n \t \e \0 \xff", sym: :"odd sym", q: :a?, list: [-1, [-2, {k: -3}]],
             "str key" => nil, 7 => false}
        # Integers beyond 62 bits are compared through their text: the
        # interpreter's == answers false for two equal ones.
        big = {big: -4611686018427387905, list: [9223372036854775807]}
        [ORB::Codegen.eval_hash(h.to_s) == h, ORB::Codegen.eval_hash(big.to_s).to_s == big.to_s]
    )"),
              "[true, true]");
}

// Every refused input must report its first disallowed node while leaving all the sentinels
// untouched.
TEST_F(CodegenTest, EvalHashRefusesEveryOtherConstructAndRunsNothing)
{
    // If refused code ran anyway, it would set $ran, leave a file in the
    // test's folder, or define the constant or method named sentinel.
    const std::string touch = "touch " + dir + "/ran";
    // system is redefined to record its arguments in $ran and run them through backticks, and
    // Kernel.exit only records itself. A refused call that still executed would therefore leave a
    // mark instead of ending the test.
    ASSERT_EQ(run(R"(
        $ran = nil
        def system(*args); $ran = args; `#{args.join(" ")}`; end
        module Kernel; def self.exit(*args); $ran = [:exit, args]; end; end
        nil
    )"),
              "nil");
    // A call that would create the file "ran" in the test's folder if it were ever executed.
    const std::string sys = "system(\"" + touch + "\")";
    // The reported node is the first disallowed one met, not necessarily the dangerous one. For
    // example, "[Kernel, sys]" reports CONST, and "-> { sys }" reports LAMBDA. Some inputs are
    // refused even when they hold only literals: "[1..2]", "-(1)" and "--1". A plain "-1" is
    // accepted.
    const std::vector<ruby_case> cases = {
        {sys, "NODE_FCALL (28)"},
        {"{a: 1, b: " + sys + "}", "NODE_FCALL (28)"},
        {"system \"" + touch + "\"", "NODE_FCALL (28)"},
        {"bare_identifier", "NODE_FCALL (28)"},
        {"Kernel.exit", "NODE_CALL (26)"},
        {"[1, Kernel.exit(1)]", "NODE_CALL (26)"},
        {"1 + " + sys, "NODE_CALL (26)"},
        {"{a: 1}.each { " + sys + " }", "NODE_CALL (26)"},
        {sys + "&.to_s", "NODE_SCALL (27)"},
        {"\"#{" + sys + "}\"", "NODE_DSTR (53)"},
        {"{a: \"x#{$ran = 1}\"}", "NODE_DSTR (53)"},
        {":\"#{" + sys + "}\"", "NODE_DSYM (84)"},
        {"<<S\n#{" + sys + "}\nS\n", "NODE_HEREDOC (85)"},
        {"1.." + sys, "NODE_DOT2 (76)"},
        {"[1..2]", "NODE_DOT2 (76)"},
        {"[1..." + sys + "]", "NODE_DOT3 (77)"},
        {"[Kernel, " + sys + "]", "NODE_CONST (41)"},
        {"{a: Infinity}", "NODE_CONST (41)"},
        {"{a: Float::INFINITY}", "NODE_COLON2 (74)"},
        {"[::Object, " + sys + "]", "NODE_COLON3 (75)"},
        {"[$ran, " + sys + "]", "NODE_GVAR (39)"},
        {"$ran = 1", "NODE_ASGN (21)"},
        {"x = " + sys, "NODE_ASGN (21)"},
        {"Sentinel = 1", "NODE_ASGN (21)"},
        {"[@ivar, " + sys + "]", "NODE_IVAR (40)"},
        {"`" + touch + "`", "NODE_XSTR (54)"},
        {"{a: `touch #{\"" + dir + "/ran\"}`}", "NODE_DXSTR (55)"},
        {"-" + sys, "NODE_NEGATE (49)"},
        {"--1", "NODE_NEGATE (49)"},
        {"-(1)", "NODE_NEGATE (49)"},
        {"-2 ** " + sys, "NODE_NEGATE (49)"},
        {"-> { " + sys + " }", "NODE_LAMBDA (50)"},
        {"[*" + sys + "]", "NODE_SPLAT (63)"},
        {"{**{}}", "NODE_KW_REST_ARGS (62)"},
        {"[a: 1]", "NODE_KW_HASH (34)"},
        {"if true then " + sys + " end", "NODE_IF (3)"},
        {"true && " + sys, "NODE_AND (17)"},
        {sys + " rescue 1", "NODE_RESCUE (15)"},
        {"self", "NODE_SELF (78)"},
        {"/a/", "NODE_REGX (56)"},
        {"%w[a b]", "NODE_WORDS (87)"},
        {"def sentinel; end", "NODE_DEF (67)"},
        {"class Sentinel; end", "NODE_CLASS (71)"},
        {"module Sentinel; end", "NODE_MODULE (72)"},
    };
    // After each refusal, three checks run: $ran is still nil, no Sentinel constant or sentinel
    // method exists, and no file was created.
    for (const auto &c : cases) {
        EXPECT_EQ(eval_hash(c.code), disallowed_prefix + c.expected) << c.code;
        EXPECT_EQ(run("[$ran, Object.const_defined?(:Sentinel), Object.new.respond_to?(:sentinel, true)]"),
                  "[nil, false, false]")
            << c.code;
        EXPECT_FALSE(fs::exists(dir + "/ran")) << c.code;
    }
    // The sentinels do work when the same code is run directly.
    EXPECT_EQ(run(sys + "; $ran.size"), "1");
    EXPECT_TRUE(fs::exists(dir + "/ran"));
}

TEST_F(CodegenTest, EvalHashReportsParseErrorsAndBadArguments)
{
    // A parse error yields "Invalid hash." followed by the parser's own messages, which carry the
    // line and column and end with a newline.
    EXPECT_EQ(eval_hash("[1,, 2]"),
              "RuntimeError: * EXCEPTION: Invalid hash.\nline 1:4: syntax error, unexpected ',', expecting ']'\n");
    // For these inputs only the prefix and the trailing newline are compared, since the reported
    // positions differ from case to case.
    for (const char *text : {"[1, 2", "{a: 1", "{a: 1}}", "\"open", "{a: 1, b: }\n{"}) {
        const std::string out = eval_hash(text);
        EXPECT_EQ(out.rfind("RuntimeError: * EXCEPTION: Invalid hash.\nline ", 0), 0u) << text << ": " << out;
        EXPECT_EQ(out.back(), '\n') << text;
    }
    // A non-string argument and a wrong argument count raise the interpreter's usual TypeError and
    // ArgumentError.
    EXPECT_EQ(run("ORB::Codegen.eval_hash(1)").rfind("TypeError: ", 0), 0u);
    EXPECT_EQ(run("ORB::Codegen.eval_hash").rfind("ArgumentError: ", 0), 0u);
    EXPECT_EQ(run("ORB::Codegen.eval_hash('1', '2')").rfind("ArgumentError: ", 0), 0u);
    // A literal beyond 64 bits raises instead of crashing or wrapping.
    EXPECT_EQ(eval_hash("{a: 99999999999999999999}").rfind("RangeError: ", 0), 0u)
        << eval_hash("{a: 99999999999999999999}");
    // After all the errors above, a plain call still works in the same interpreter.
    EXPECT_EQ(eval_hash("{a: 1}"), "{:a=>1}");
}

TEST_F(CodegenTest, DeepNestingRaisesInsteadOfCrashing)
{
    // nested(3) gives "[[[]]]": depth opening brackets followed by as many closing ones.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(eval_hash(nested(100)), nested(100));
    // Beyond what the code generator's registers hold, then beyond the
    // parser's stack.
    EXPECT_EQ(eval_hash(nested(5000)),
              "RuntimeError: * EXCEPTION: ~ORB::Codegen.eval_hash~ failed.\nThe literal could not be compiled.");
    EXPECT_EQ(eval_hash(nested(20000)).rfind("RuntimeError: * EXCEPTION: Invalid hash.\nline 1:", 0), 0u);
    EXPECT_EQ(eval_hash("[1]"), "[1]");
}

TEST_F(CodegenTest, ExistingCodegenClassIsKept)
{
    // A separate interpreter in which ORB::Codegen already exists, with its own method, before
    // ffi_init runs.
    mrb_state *other = mrb_open();
    ASSERT_NE(other, nullptr);
    mrb_load_string(other, "module ORB; class Codegen; def self.own; :kept; end; end; end");
    ASSERT_EQ(other->exc, nullptr);
    // ffi_init must add eval_hash to the existing class while keeping its method and its Object
    // superclass.
    ASSERT_TRUE(ffi_init(dir.c_str(), dir.c_str(), other, nullptr)) << SDL_GetError();
    mrb_value v = mrb_load_string(other, "[ORB::Codegen.own, ORB::Codegen.eval_hash('[1]'), ORB::Codegen.superclass]");
    ASSERT_EQ(other->exc, nullptr);
    mrb_value s = mrb_inspect(other, v);
    EXPECT_EQ(std::string(RSTRING_PTR(s), RSTRING_LEN(s)), "[:kept, [1], Object]");
    // The second interpreter is closed before the fixture's interpreter is used again.
    mrb_close(other);
    // In the fixture's own interpreter, ORB is a module and both classes derive directly from
    // Object.
    EXPECT_EQ(run("[ORB.class, ORB::Codegen.superclass, FFI::Compiler.superclass]"), "[Module, Object, Object]");
}

// dump

TEST_F(CodegenTest, DumpPrintsTheTreeThenTheBytecodeWithoutRunning)
{
    testing::internal::CaptureStdout();
    const std::string result = run(R"(ORB::Codegen.dump("$ran = [1, :b]\nputs $ran"))");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, "nil");
    // $ran is still nil afterwards, which shows dump only parsed and compiled the code.
    EXPECT_EQ(run("$ran"), "nil");

    // The tree: one line per node, line number first, indented by depth.
    const std::vector<std::string> tree = {
        "00001 NODE_SCOPE:\n",      "00001   NODE_BEGIN:\n",    "00001     NODE_ASGN:\n",
        "00001         NODE_GVAR $ran\n", "00001           NODE_INT 1 base 10\n", "00002     NODE_FCALL:\n",
    };
    size_t at = 0;
    // Each expected line is searched for after the end of the previous match. This checks the
    // order of the lines while letting other lines sit between them.
    for (const auto &line : tree) {
        const size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "in\n" << out;
        // When a line is missing, the search restarts from the same place, so one missing line
        // does not fail every line after it.
        at = found == std::string::npos ? at : found + line.size();
    }
    // Then the bytecode listing.
    const size_t irep = out.find("irep 0x");
    ASSERT_NE(irep, std::string::npos) << out;
    EXPECT_GT(irep, out.find("NODE_FCALL"));
    // The opcodes are searched only from the start of the listing onward, so names printed in the
    // tree part cannot satisfy these checks.
    for (const char *op : {"LOADI_1", "LOADSYM", "ARRAY", "SETGV", "GETGV", "SSEND", ":puts", "RETURN", "STOP"}) {
        EXPECT_NE(out.find(op, irep), std::string::npos) << op << " in\n" << out;
    }
}

TEST_F(CodegenTest, DumpOfBrokenCodePrintsTheErrors)
{
    testing::internal::CaptureStdout();
    const std::string result = run(R"(ORB::Codegen.dump("def f(\n$ran = 1"))");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, "nil");
    EXPECT_EQ(run("$ran"), "nil");
    EXPECT_EQ(out.rfind("line 2:", 0), 0u) << out;
    // When parsing fails, no bytecode is printed.
    EXPECT_EQ(out.find("irep"), std::string::npos) << out;
    EXPECT_EQ(run("ORB::Codegen.dump(1)").rfind("TypeError: ", 0), 0u);
    EXPECT_EQ(run("ORB::Codegen.dump").rfind("ArgumentError: ", 0), 0u);
}

TEST_F(CodegenTest, CompilerDumpCodegenWarnsThenDumps)
{
    // The log is drained first so that the comparison below sees only the deprecation warning.
    drain_log();
    testing::internal::CaptureStdout();
    const std::string result = run(R"(FFI::Compiler.new.dump_codegen("[1]"))");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, "nil");
    // Exactly one entry is expected: at WARN level, under the "Engine" tag, naming the replacement
    // method.
    const std::vector<logged> expected = {
        {LOG_LEVEL_WARN, "Engine",
         "* WARNING: ~FFI::Compiler#dump_codegen~ is deprecated. Use ~ORB::Codegen.dump~ instead."},
    };
    EXPECT_EQ(drain_log(), expected);
    // After warning, the deprecated method still prints both the tree and the bytecode.
    EXPECT_NE(out.find("NODE_ARRAY:"), std::string::npos) << out;
    EXPECT_NE(out.find("irep 0x"), std::string::npos) << out;
}

} // namespace
