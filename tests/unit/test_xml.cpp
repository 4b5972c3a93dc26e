// XML to script values, compared node by node with a tree that Python's
// expat binding builds by the same rules (text runs joined across comments,
// split at tags and processing instructions, stripped or not), on a set of
// documents: attributes, entity and character references, CDATA, comments
// inside text, processing instructions, non-ASCII names, declared
// encodings. Malformed and hostile documents (entity declarations,
// external entities and DTDs, expansion bombs, very deep nesting) answer
// nil or a bounded tree without reading files or exhausting memory; the
// handler-level driver reports its errors.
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
#include "bindings/xml.h"

namespace {

// One document a line (hex, then a space and 0 or 1 for strip); prints the
// token text of the tree or REJECT.
const char *const reference_py = R"PY(
import sys
import xml.parsers.expat as expat

class Refused(Exception):
    pass

def build(data, strip):
    root = {"type": "element", "name": None, "children": []}
    stack = [root]
    text = []
    def flush():
        if not text: return
        s = "".join(text); text.clear()
        if strip:
            s = s.strip(" \t\n\r\v\f")
            if not s: return
        stack[-1]["children"].append({"type": "content", "data": s})
    def start(name, attrs):
        flush()
        node = {"type": "element", "name": name, "children": []}
        if attrs:
            node["attributes"] = dict(zip(attrs[0::2], attrs[1::2]))
        stack[-1]["children"].append(node)
        stack.append(node)
    def end(name):
        flush(); stack.pop()
    def pi(target, d):
        flush(); stack[-1]["children"].append({"type": "pi", "name": target, "data": d})
    def entity(*args):
        raise Refused()
    p = expat.ParserCreate()
    p.ordered_attributes = True
    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = lambda s: text.append(s)
    p.ProcessingInstructionHandler = pi
    p.EntityDeclHandler = entity
    p.Parse(data, True)
    return root

def hexs(s):
    return s.encode("utf-8").hex()

def toks(v, out, key=False):
    if v is None: out.append("n")
    elif isinstance(v, str):
        out.append(("k" if key else "s") + hexs(v))
    elif isinstance(v, list):
        out.append("[")
        for x in v: toks(x, out)
        out.append("]")
    else:
        out.append("{")
        for k, x in v.items():
            out.append("y" + k)
            if k == "type": out.append("y" + x)
            elif k == "attributes":
                out.append("{")
                for an, av in x.items():
                    out.append("k" + hexs(an)); out.append("s" + hexs(av))
                out.append("}")
            else: toks(x, out)
        out.append("}")

for line in open(sys.argv[1]):
    h, strip = line.rstrip("\n").split(" ")
    try:
        out = []
        toks(build(bytes.fromhex(h), strip == "1"), out)
        print(" ".join(out))
    except (expat.ExpatError, Refused):
        print("REJECT")
)PY";

// Writes depth opening <e> tags and then the same number of closing tags. Depth 60 is used among
// the compared documents and depth 10000 in the nesting test.
std::string deep(int depth)
{
    std::string s;
    for (int i = 0; i < depth; i++)
        s += "<e>";
    for (int i = 0; i < depth; i++)
        s += "</e>";
    return s;
}

// Each document is parsed both with and without strip and must match the Python reference and not
// be nil. The ISO-8859-1 case holds raw 0xE9 bytes that only the declared encoding makes readable,
// and the DOCTYPE case declares elements and attributes but no entity, so it is accepted.
const std::vector<std::string> documents = {
    "<a x=\"1\">hi</a>",
    "<r>\n  <a/>\n  <b>\n  </b>\n</r>",
    "<r a=\"&lt;&amp;&#x41;&#66;&quot;&apos;&gt;\">&lt;x&gt; &amp; &#233; &#x4e2d; &#128512;</r>",
    "<r>before<![CDATA[<not a tag> & ]]>after</r>",
    "<r>one<!-- c -->two<!-- d --> three </r>",
    "<?xml version=\"1.0\"?><?top data here?>\n<r><?inner x?>t<?empty?></r>\n<?after z?>",
    "<\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5 \xd0\xba\xd0\xbb\xd1\x8e\xd1\x87=\"\xd0\xb7\">"
    "<\xe5\x90\x8d\xe5\x89\x8d>\xe3\x83\x86\xe3\x82\xad</\xe5\x90\x8d\xe5\x89\x8d></\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5>",
    "<ns:r xmlns:ns=\"urn:x\"><ns:a ns:b=\"1\"/></ns:r>",
    "<r a=\" x\n\ty \"/>",
    "<r>a\r\nb\rc</r>",
    "<r>  <a>1</a> text <b/>  </r>",
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r k=\"\xe9\">\xe9t\xe9</r>",
    "<r z=\"1\" a=\"2\" m=\"3\"/>",
    "<!DOCTYPE r [<!ELEMENT r ANY><!ATTLIST r a CDATA #IMPLIED>]><r>x</r>",
    "\xef\xbb\xbf<r>bom</r>",
    "<map w=\"2\" h=\"2\"><layer name=\"ground\"><data encoding=\"csv\">\n1,2,\n3,4\n</data></layer></map>",
    "<r><![CDATA[]]></r>",
    "<r>x<!-- only comment -->y<a/>z</r>",
    deep(60),
};

// Each must give nil here and REJECT from the reference. The entity declaration is refused by the
// reference's EntityDeclHandler, and the NUL case needs the length constructor to keep all 8
// bytes.
const std::vector<std::string> malformed = {
    "", " ", "text", "<", "<a>", "<a>x", "<a></b>", "<a/><b/>", "<a x=1/>", "<a x='1' x='2'/>",
    "<a>&unknown;</a>", "<a>&#0;</a>", std::string("<a>\0</a>", 8), "<a><!-- --</a>", "<?xml version='1.0'?>",
    "<a>]]></a>", "<1a/>", "<a>&#xD800;</a>", "<a b=\"<\"/>", "</a>", "<a></a>trailing",
    "<!DOCTYPE r [<!ENTITY e \"v\">]><r>&e;</r>", "<r>\xff\xfe</r>",
};

class XmlTest : public FfiTest {
protected:
    // The Ruby snippet reads the document from $data, so set_data must run first.
    std::string parse(const std::string &text, bool strip)
    {
        set_data(text);
        // Restoring the arena after every call keeps objects from hundreds of parses from piling
        // up in it. The value is turned into text before the restore, while it is still
        // referenced.
        const int ai = mrb_gc_arena_save(mrb);
        mrb_value v = mrb_load_string(mrb, strip ? "FFI::Misc.new.parse_xml($data, true)"
                                                 : "FFI::Misc.new.parse_xml($data, false)");
        // An exception fails the test and is cleared, so the next parse starts clean.
        EXPECT_EQ(mrb->exc, nullptr);
        mrb->exc = nullptr;
        std::string out = value_text(mrb, v);
        mrb_gc_arena_restore(mrb, ai);
        return out;
    }
};

TEST_F(XmlTest, TreesMatchPythonExpat)
{
    // Well-formed documents come first, twice each (strip off, then on), followed by the malformed
    // ones with strip on; the check at the end relies on that order.
    std::vector<std::pair<std::string, bool>> table;
    for (const auto &d : documents)
        for (bool strip : {false, true})
            table.push_back({d, strip});
    for (const auto &d : malformed)
        table.push_back({d, true});
    // Documents are written as hex, one per line, because raw newlines or NULs would break the
    // line format that the script reads.
    const std::string input = dir + "/cases.hex", script = dir + "/reference.py";
    {
        // The inner scope closes both files, so they are flushed before Python reads them.
        std::ofstream in(input), py(script);
        for (const auto &c : table)
            in << value_text_hex(c.first.data(), c.first.size()) << " " << (c.second ? 1 : 0) << "\n";
        py << reference_py;
    }
    const auto expected = value_text_python(script, input);
    ASSERT_EQ(expected.size(), table.size());
    for (size_t i = 0; i < table.size(); i++) {
        const std::string got = parse(table[i].first, table[i].second);
        // The reference answers REJECT where parse_xml gives nil, whose token text is "n".
        const std::string want = expected[i] == "REJECT" ? "n" : expected[i];
        EXPECT_EQ(got, want) << "strip " << table[i].second << ": " << table[i].first.substr(0, 120);
        // Indexes from documents.size() * 2 on are the malformed entries.
        if (i >= documents.size() * 2)
            EXPECT_EQ(got, "n") << "malformed: " << table[i].first;
        else
            EXPECT_NE(got, "n") << table[i].first;
    }
}

TEST_F(XmlTest, ShapeOfTheTree)
{
    // The document sits under a root element whose name is nil, and attributes come after
    // children.
    EXPECT_EQ(run(R"(FFI::Misc.new.parse_xml('<a x="1">hi</a>', true))"),
              R"({:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>"a", )"
              R"(:children=>[{:type=>:content, :data=>"hi"}], :attributes=>{"x"=>"1"}}]})");
    // Whitespace between elements: dropped with strip, kept exactly without.
    EXPECT_EQ(run("FFI::Misc.new.parse_xml(\"<r>\\n  <a/> </r>\", true)[:children][0][:children].size"), "1");
    // Without strip the whitespace runs stay as content nodes; the element between them has no
    // :data, hence nil.
    EXPECT_EQ(run("FFI::Misc.new.parse_xml(\"<r>\\n  <a/> </r>\", false)[:children][0][:children]"
                  ".map { |c| c[:data] }"),
              R"(["\n  ", nil, " "])");
    // The strip flag is optional and any truthy value counts.
    EXPECT_EQ(run("m = FFI::Misc.new; [m.parse_xml('<r> x </r>'), m.parse_xml('<r> x </r>', 0)]"
                  ".map { |t| t[:children][0][:children][0][:data] }"),
              R"([" x ", "x"])");
    EXPECT_EQ(run("m = FFI::Misc.new; [m.parse_xml(''), m.parse_xml('<a>'), m.parse_xml('<a></b>')]"),
              "[nil, nil, nil]");
    // A non-string argument raises, and run's output then starts with the exception class name.
    EXPECT_EQ(run("FFI::Misc.new.parse_xml(42)").rfind("TypeError", 0), 0u);
}

TEST_F(XmlTest, ExternalEntitiesAndDtdsAreNeverRead)
{
    std::ofstream(dir + "/secret.txt") << "SECRET";
    std::ofstream(dir + "/secret.dtd") << "<!ENTITY x \"SECRET\">";
    const std::string f = "file://" + dir;
    // Every form of reaching an outside file is tried: an external entity, an external DTD, a
    // parameter entity, a PUBLIC identifier and an unparsed NDATA entity.
    const std::vector<std::string> docs = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + f + "/secret.txt\">]><r>&x;</r>",
        "<!DOCTYPE r SYSTEM \"" + f + "/secret.dtd\"><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + f + "/secret.dtd\"> %p;]><r>&x;</r>",
        "<!DOCTYPE r PUBLIC \"-//x//y\" \"" + f + "/secret.dtd\"><r a=\"&x;\">t</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + f + "/secret.txt\" NDATA png>]><r/>",
    };
    for (const auto &d : docs) {
        const std::string got = parse(d, true);
        // value_text writes strings as hex, so the file's text is searched for in hex form.
        EXPECT_EQ(got.find(value_text_hex("SECRET", 6)), std::string::npos) << d << "\n" << got;
    }
    // A declared entity is refused outright; an undeclared reference in a
    // document with an external DTD is skipped (the DTD is not read).
    EXPECT_EQ(parse(docs[0], true), "n");
    EXPECT_EQ(parse(docs[2], true), "n");
    // The undeclared &x; is dropped, and the text on either side is joined into one content node,
    // "ab".
    EXPECT_EQ(run("FFI::Misc.new.parse_xml('<!DOCTYPE r SYSTEM \"" + f + "/secret.dtd\"><r>a&x;b</r>', true)"
                  "[:children][0][:children]"),
              R"([{:type=>:content, :data=>"ab"}])");
}

TEST_F(XmlTest, HostileDocumentsAreBounded)
{
    // Exponential expansion, a long quadratic one and a 200,000-entity chain.
    std::string laughs = "<!DOCTYPE l [<!ENTITY l0 \"lol\">";
    // Ten levels, each holding ten references to the level below, would expand to 10^9 copies of
    // "lol". The quadratic document would expand 100000 references to a 100000-character entity
    // into 10^10 characters.
    for (int i = 1; i < 10; i++)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string s;
            for (int k = 0; k < 10; k++)
                s += "&l" + std::to_string(i - 1) + ";";
            return s;
        }() + "\">";
    laughs += "]><l>&l9;</l>";
    std::string quadratic = "<!DOCTYPE q [<!ENTITY a \"" + std::string(100000, 'a') + "\">]><q>";
    for (int i = 0; i < 100000; i++)
        quadratic += "&a;";
    quadratic += "</q>";
    std::string chain = "<!DOCTYPE c [<!ENTITY e0 \"x\">";
    for (int i = 1; i < 200000; i++)
        chain += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
    chain += "]><c>&e199999;</c>";
    // Each document declares entities, so each must come back nil.
    for (const auto *doc : {&laughs, &quadratic, &chain})
        EXPECT_EQ(parse(*doc, true), "n") << doc->substr(0, 60);

    // Deep nesting builds a tree of that depth, walked back without recursion.
    set_data(deep(10000));
    // The Ruby loop walks down the first child of each level and counts the steps, without
    // recursion.
    EXPECT_EQ(run("n = FFI::Misc.new.parse_xml($data, true); d = 0; "
                  "while (c = n[:children][0]); d += 1; n = c; end; d"),
              "10000");
    // Huge text and attribute values pass through whole.
    set_data("<r a=\"" + std::string(1 << 20, 'v') + "\">" + std::string(3 << 20, 't') + "</r>");
    EXPECT_EQ(run("r = FFI::Misc.new.parse_xml($data, false)[:children][0]; "
                  "[r[:attributes]['a'].size, r[:children][0][:data].size]"),
              "[1048576, 3145728]");
}

TEST_F(XmlTest, DriverReportsThroughItsHandler)
{
    // cancel_at is the index of the event whose handler returns 0; -1 never cancels.
    struct record {
        std::vector<std::string> events;
        int cancel_at = -1;
    };
    auto push = [](void *ud, std::string e) -> int {
        auto *r = (record *)ud;
        r->events.push_back(std::move(e));
        return (int)r->events.size() - 1 != r->cancel_at ? 1 : 0;
    };
    // The handlers are captureless lambdas so they convert to plain function pointers, and they
    // reach push through this static pointer instead.
    static decltype(push) *p;
    p = &push;
    xml_handler h = {};
    h.start = [](void *ud) { return (*p)(ud, "start"); };
    h.element_start = [](void *ud, const char *n) { return (*p)(ud, std::string("<") + n); };
    h.character_data = [](void *ud, const char *t, size_t n) { return (*p)(ud, "'" + std::string(t, n)); };
    h.element_end = [](void *ud, const char *n) { return (*p)(ud, std::string("/") + n); };
    h.attribute = [](void *ud, const char *n, const char *v) { return (*p)(ud, std::string("@") + n + "=" + v); };
    h.processing_instruction = [](void *ud, const char *t, const char *d) {
        return (*p)(ud, std::string("?") + t + " " + d);
    };
    h.finish = [](void *ud, int ok, const char *err) { (*p)(ud, ok ? "ok" : std::string("fail ") + err); };

    record r;
    h.userdata = &r;
    const std::string doc = "<a k=\"v\">x<!--c-->y<?p d?><b/></a>";
    EXPECT_EQ(xml_parse(doc.data(), doc.size(), &h), 1);
    EXPECT_EQ(h.outcome, 1);
    // Attributes follow their element's start, the text around the comment arrives as one run
    // "xy", and the driver's return value and outcome both report success.
    const std::vector<std::string> want = {"start", "<a", "@k=v", "'xy", "?p d", "<b", "/b", "/a", "ok"};
    EXPECT_EQ(r.events, want);

    record cancelled;
    // Index 2 is the "@k=v" event, so its handler returns 0. The driver then returns 0, sets
    // outcome -1 and error "Cancelled", and finish is still called.
    cancelled.cancel_at = 2;
    h.userdata = &cancelled;
    EXPECT_EQ(xml_parse(doc.data(), doc.size(), &h), 0);
    EXPECT_EQ(h.outcome, -1);
    EXPECT_STREQ(h.error, "Cancelled");
    EXPECT_EQ(cancelled.events.back(), "fail Cancelled");

    record incomplete;
    h.userdata = &incomplete;
    EXPECT_EQ(xml_parse("<a>", 3, &h), 0);
    EXPECT_STREQ(h.error, "XML document is incomplete or malformed");

    record missing;
    h.userdata = &missing;
    // A file that can't be loaded reports its error without calling any handler, not even start or
    // finish.
    EXPECT_EQ(xml_parse_file("no/such/file.xml", &h), 0);
    EXPECT_EQ(h.outcome, -1);
    EXPECT_STREQ(h.error, "Couldn't load file");
    EXPECT_TRUE(missing.events.empty());
}

TEST_F(XmlTest, Files)
{
    // The file is written to dir but named through the test's name, "Files", so the test relies on
    // dir being reachable under that name.
    const std::string rel = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ofstream(dir + "/map.xml") << "<map><tile id=\"3\"/>\n</map>";
    EXPECT_EQ(run("FFI::Misc.new.parse_xml_file('" + rel + "/map.xml', true)[:children][0][:children]"),
              R"([{:type=>:element, :name=>"tile", :children=>[], :attributes=>{"id"=>"3"}}])");
    EXPECT_EQ(run("FFI::Misc.new.parse_xml_file('" + rel + "/nothing.xml', true)"), "nil");
    std::ofstream(dir + "/cut.xml") << "<map><tile";
    // A truncated file gives nil, just as a missing one does.
    EXPECT_EQ(run("FFI::Misc.new.parse_xml_file('" + rel + "/cut.xml', true)"), "nil");
}

}   // namespace
