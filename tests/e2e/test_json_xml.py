"""Games read JSON and XML files through $orb: from the game folder and from
a packaged game's archive, with nil for missing, malformed and hostile files."""

import os
import shutil
import subprocess

from harness import SOURCE, EngineTestCase, game_results

PACKAGE_SCRIPT = os.path.join(SOURCE, "scripts", "package.sh")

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
rescue Exception => e
  r[:error] = "#{e.class}: #{e.message}"
ensure
  r.each { |k, v| puts "R #{k}=#{v.inspect}" }
  $orb.request_quit
end
'''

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
