"""Games read JSON and XML files through $orb: from the game folder and from
a packaged game's archive, with nil for missing, malformed and hostile files."""

import json
import math
import os
import re
import shutil
import struct
import subprocess

from harness import SOURCE, EngineTestCase, game_results

PACKAGE_SCRIPT = os.path.join(SOURCE, "scripts", "package.sh")

# The end of every fixture's tick: what went wrong, then the answers, then quit.
REPORT_AND_QUIT = r'''rescue Exception => e
  r[:error] = "#{e.class}: #{e.message}"
ensure
  r.each { |k, v| puts "R #{k}=#{v.inspect}" }
  $orb.request_quit
end
'''

MAIN_RB = r'''
def tick args
  return unless Kernel.tick_count == 0
  r = {}
  level = $orb.parse_json_file("data/level.json")
  r[:level] = [level["name"], level["size"], level["tiles"], level["spawn"], level["big"].to_s, level["ok"]]
  map = $orb.parse_xml_file("data/map.xml")
  layer = map[:children][0][:children][0]
  r[:map] = [map[:children][0][:name], map[:children][0][:attributes], layer[:name], layer[:children]]
  raw = $orb.parse_xml_file("data/map.xml", false)
  r[:raw] = raw[:children][0][:children].map { |c| c[:type] }
  r[:missing] = [$orb.parse_json_file("data/none.json"), $orb.parse_xml_file("data/none.xml")]
  r[:broken] = [$orb.parse_json_file("data/broken.json"), $orb.parse_xml_file("data/broken.xml")]
  r[:bomb] = $orb.parse_xml_file("data/bomb.xml")
  r[:trailing] = $orb.parse_json('{"a": [1, 2.5]} and more')
''' + REPORT_AND_QUIT

BOMB = ('<?xml version="1.0"?><!DOCTYPE l [<!ENTITY a "aaaaaaaaaa">'
        + "".join('<!ENTITY %s "%s">' % (chr(98 + i), ("&%s;" % chr(97 + i)) * 10) for i in range(9))
        + ']><l>&j;</l>')

FILES = {
    "app/main.rb": MAIN_RB,
    "data/level.json": '{"name": "caves \\u00e9", "size": [64, 48], "tiles": [[1, 0], [0, 2]],\n'
                       ' "spawn": {"x": 3.5, "y": 2.0}, "big": 9007199254740993, "ok": true}\n',
    "data/map.xml": '<?xml version="1.0"?>\n<map w="2" h="2">\n  <layer id="1">\n    a &amp; <!-- note --> b\n'
                    '  </layer>\n</map>\n',
    "data/broken.json": '{"name": "caves", "size": [64, ',
    "data/broken.xml": "<map><layer></map>",
    "data/bomb.xml": BOMB,
}

EXPECTED = {
    "level": '["caves é", [64, 48], [[1, 0], [0, 2]], {"x"=>3.5, "y"=>2}, "9007199254740993", true]',
    "map": '["map", {"w"=>"2", "h"=>"2"}, "layer", [{:type=>:content, :data=>"a &  b"}]]',
    "raw": "[:content, :element, :content]",
    "missing": "[nil, nil]",
    "broken": "[nil, nil]",
    "bomb": "nil",
    "trailing": '{"a"=>[1, 2.5]}',
}


class JsonXmlTest(EngineTestCase):
    def check(self, result):
        report = "exit %r\nstdout:\n%s\nstderr:\n%s" % (result.returncode, result.stdout, result.stderr)
        self.assertExitStatus(result, 0)
        got = game_results(result.lines)
        self.assertNotIn("error", got, report)
        for key, value in EXPECTED.items():
            self.assertEqual(got.get(key), value, key + "\n" + report)

    def test_game_folder(self):
        box = self.sandbox()
        box.game("game", files=FILES)
        self.check(box.run(["game"], timeout=60))

    def test_packaged_game(self):
        box = self.sandbox()
        game = box.game("mygame", files=FILES, parent=box.path("src"))
        os.makedirs(box.path("pkg"))
        done = subprocess.run(["bash", PACKAGE_SCRIPT, box.exe, game, box.path("pkg", "mygame")], cwd=box.root,
                              env=dict(os.environ, DEV="1"),  # a development build logs to stdout
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        shutil.rmtree(box.path("src"))
        elsewhere = box.path("x")
        os.makedirs(elsewhere)
        self.check(box.run([], cwd=elsewhere, exe="../pkg/mygame", timeout=60))


# Documents that exercise what JSON can hold: every kind of value, nesting,
# escapes and characters beyond ASCII, whole and fractional numbers at the
# edges of the 64-bit range.
ROUND_TRIP_DOCUMENTS = [
    {"name": "level 1", "size": [32, 18], "tiles": [[0, 1, 2], [3, 4, 5]], "spawn": {"x": 1.5, "y": -2.25},
     "flags": [True, False, None], "empty": {"list": [], "map": {}}},
    [0, -1, 9007199254740993, -9223372036854775808, 9223372036854775807, 3.0, -0.0, 0.1, 1 / 3,
     1e20, 1e-7, 1.7976931348623157e308, 123456.789, -2.5e-300],
    ["", "quote \" backslash \\ slash /", "\b\f\n\r\t", "\u0000 nul", "caf\u00e9 \u65e5\u672c \U0001f600",
     "\u2028\u2029", "\u001f"],
    {"nested": [[[[[[[[[[{"deep": [[[]]]}]]]]]]]]]]},
    "just a string",
    12,
    None,
    {"a": {"b": {"c": [1, {"d": [2, {"e": "f"}]}]}}, "unicode key \u00e9": 1, "": 0},
]

# Floats whose text must be the shortest that reads back as the double the
# game holds (checked against the double's own bytes).
SHORTEST_FLOATS = [0.1, 0.2, 0.3, 1 / 3, 2 / 3, 1e20, 1e21, 1e-7, 123456.789, 5e-324, 2.5e-308,
                   1.7976931348623157e308, 4.35, 0.1 + 0.2, 100.0, 1e15, 1e16]

JSON_RUBY = r'''
def tick args
  return unless Kernel.tick_count == 0
  $orb.read_file("docs.txt").split("\n").each_with_index do |line, i|
    value = JSON.parse(line)
    $orb.write_file("ours/#{i}.json", JSON.generate(value))
    $orb.write_file("ours/#{i}.pretty.json", JSON.pretty_generate(value))
    $orb.write_file("ours/#{i}.to_json.json", value.to_json)
  end
  floats = JSON.parse($orb.read_file("floats.json"))
  $orb.write_file("ours/floats.json", JSON.generate(floats))
  $orb.write_file("ours/floats.bin", floats.pack("E*"))
  r = {}
  r[:symbolized] = JSON.parse('{"a": {"b": [1]}, "c": 2}', symbolize_names: true)
  r[:strings] = JSON.parse('{"a": 1}')
  r[:null] = JSON.parse("null")
  r[:errors] = ["{\n  \"a\": [1,\n  2 3]\n}", "", "[1, 2", "{\"a\" 1}", "[\"caf\u00e9\", x]", "[" * 1001 + "]" * 1001].map do |text|
    begin
      JSON.parse(text)
      "parsed"
    rescue JSON::ParserError => e
      [e.class.name, e.line, e.column, e.reason]
    end
  end
  r[:orb_nil] = [$orb.parse_json("[1,"), $orb.parse_json_error, $orb.parse_json("[1]"), $orb.parse_json_error]
  r[:orb_whole] = $orb.parse_json("[3.0]")
  r[:refused] = [0.0 / 0, 1.0 / 0, -1.0 / 0].map do |f|
    begin
      JSON.generate([f])
    rescue JSON::GeneratorError => e
      e.message
    end
  end
  loop_array = []
  loop_array << loop_array
  r[:loop] = begin; JSON.generate(loop_array); rescue JSON::NestingError => e; e.class.name; end
  r[:symbols] = JSON.generate({ sym: :val, 1 => 2, nil => [true] })
  r[:bytes] = JSON.generate(["ok\xff\xfe\"", "\xe9t\xc3\xa9"])
  r[:write] = $orb.write_json("saved/level.json", { "name" => "L", "tiles" => [1, 2] })
  r[:written] = $orb.read_file("saved/level.json")
''' + REPORT_AND_QUIT


def _close(ours, theirs):
    """Equal values of equal types; Floats exactly, the sign of zero too (a parsed Float is the double
    nearest its text)."""
    if isinstance(theirs, float):
        return isinstance(ours, float) and ours == theirs and math.copysign(1, ours) == math.copysign(1, theirs)
    if isinstance(theirs, list):
        return isinstance(ours, list) and len(ours) == len(theirs) and all(map(_close, ours, theirs))
    if isinstance(theirs, dict):
        return isinstance(ours, dict) and ours.keys() == theirs.keys() and all(_close(ours[k], theirs[k])
                                                                                for k in theirs)
    return type(ours) is type(theirs) and ours == theirs


class JsonInRubysConventionsTest(EngineTestCase):
    """JSON.parse / JSON.generate / to_json against Python's json, errors with line and column."""

    def test_round_trip_and_errors(self):
        box = self.sandbox()
        game = box.game(files={"app/main.rb": JSON_RUBY,
                               "docs.txt": "".join(json.dumps(d) + "\n" for d in ROUND_TRIP_DOCUMENTS),
                               "floats.json": json.dumps(SHORTEST_FLOATS)})
        result = box.run(["game"], timeout=60)
        self.assertExitStatus(result, 0)
        r = game_results(result.lines)
        self.assertNotIn("error", r, result.stdout)

        def ours(name):
            with open(os.path.join(game, "ours", name), encoding="utf-8") as f:
                return f.read()

        for i, doc in enumerate(ROUND_TRIP_DOCUMENTS):
            compact, pretty = ours("%d.json" % i), ours("%d.pretty.json" % i)
            with self.subTest(doc=i):
                # Python reads back what it wrote: the same values of the same
                # types (3.0 stays a float, big integers stay integers).
                self.assertTrue(_close(json.loads(compact), doc), compact)
                self.assertTrue(_close(json.loads(pretty), doc), pretty)
                self.assertEqual(ours("%d.to_json.json" % i), compact)
                if not any(isinstance(v, float) for v in _leaves(doc)):
                    # Without Floats the text is Python's own, byte for byte
                    # but for the case of hex digits in escapes (upper, as Ruby's).
                    lower = lambda t: re.sub(r"\\u[0-9A-F]{4}", lambda m: m.group(0).lower(), t)
                    self.assertEqual(lower(compact), json.dumps(doc, separators=(",", ":"), ensure_ascii=False))
                    self.assertEqual(lower(pretty), json.dumps(doc, indent=2, ensure_ascii=False))

        # Each Float's text is the shortest that reads back as the double
        # the game holds.
        with open(os.path.join(game, "ours", "floats.bin"), "rb") as f:
            held = struct.unpack("<%dd" % len(SHORTEST_FLOATS), f.read())
        texts = ours("floats.json")[1:-1].split(",")
        for text, value in zip(texts, held):
            with self.subTest(text=text):
                self.assertEqual(float(text), value)
                digits = lambda t: len(t.lower().split("e")[0].replace("-", "").replace(".", "").strip("0"))
                self.assertLessEqual(digits(text), digits(repr(value)))

        self.assertEqual(r["symbolized"], "{:a=>{:b=>[1]}, :c=>2}")
        self.assertEqual(r["strings"], '{"a"=>1}')
        self.assertEqual(r["null"], "nil")
        self.assertEqual(r["errors"],
                         '[["JSON::ParserError", 3, 5, "Missing a comma or \']\' after an array element."], '
                         '["JSON::ParserError", 1, 1, "The document is empty."], '
                         '["JSON::ParserError", 1, 6, "Missing a comma or \']\' after an array element."], '
                         '["JSON::ParserError", 1, 6, "Missing a colon after a name of object member."], '
                         '["JSON::ParserError", 1, 10, "Invalid value."], '
                         '["JSON::ParserError", 1, 1001, "Arrays and objects are nested too deeply."]]')
        self.assertEqual(r["orb_nil"], '[nil, "line 1, column 4: Invalid value.", [1], nil]')
        self.assertEqual(r["orb_whole"], "[3]")
        self.assertEqual(r["refused"], '["NaN is not allowed in JSON.", "Infinity is not allowed in JSON.", '
                                       '"-Infinity is not allowed in JSON."]')
        self.assertEqual(r["loop"], '"JSON::NestingError"')
        self.assertEqual(json.loads(eval(r["symbols"])), {"sym": "val", "1": 2, "": [True]})
        # Bytes that are not UTF-8 are escaped as the characters of their codes.
        self.assertEqual(json.loads(eval(r["bytes"])), ["ok\u00ff\u00fe\"", "\u00e9t\u00e9"])
        self.assertEqual(r["write"], "true")
        self.assertEqual(json.loads(eval(r["written"])), {"name": "L", "tiles": [1, 2]})


def _leaves(value):
    if isinstance(value, dict):
        for v in value.values():
            yield from _leaves(v)
    elif isinstance(value, list):
        for v in value:
            yield from _leaves(v)
    else:
        yield value
