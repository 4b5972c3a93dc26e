"""Every ```ruby block of every docs/*.md file is a whole game: it runs as
app/main.rb for a few dozen ticks under the dummy drivers and must not raise.
So the guide and the topic pages cannot drift from the engine."""

import concurrent.futures
import glob
import os
import re
import unittest

from harness import SOURCE, EngineTestCase

DOCS = sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))
BLOCK_RE = re.compile(r"^```ruby[ \t]*\n(.*?)^```[ \t]*$", re.S | re.M)
TICKS = 40

# Loaded by --eval: the run ends by itself once tick TICKS has passed; an
# exception in the game ends it earlier with status 1.
PROBE = """
$orb.schedule_callback(%d) { puts "docs probe: %d ticks ran" }
""" % (TICKS, TICKS)


def ruby_blocks(path):
    """(line number, code) of each ```ruby block of a Markdown file."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return [(text.count("\n", 0, m.start()) + 2, m.group(1)) for m in BLOCK_RE.finditer(text)]


class DocsExamplesTest(EngineTestCase):
    def test_docs_exist_and_link_from_the_guide(self):
        names = [os.path.basename(p) for p in DOCS]
        self.assertIn("guide.md", names, "docs/guide.md is missing")
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            self.assertIn("docs/guide.md", f.read(), "README.md does not link the guide")
        with open(os.path.join(SOURCE, "docs", "guide.md"), encoding="utf-8") as f:
            guide = f.read()
        for name in names:
            if name != "guide.md":
                self.assertIn("(%s)" % name, guide, "docs/guide.md does not link %s" % name)

    def test_every_ruby_block_runs_as_a_game(self):
        blocks = [(path, line, code) for path in DOCS for line, code in ruby_blocks(path)]
        self.assertTrue(blocks, "no ```ruby blocks found in docs/*.md")

        def run(block):
            path, line, code = block
            if not re.search(r"(?m)^\s*def tick\b", code):
                return None
            box = self.sandbox()
            box.game(files={"app/main.rb": code, "docs_probe.rb": PROBE})
            return box.run(["game", "--eval", "docs_probe.rb", "--no-tick"], timeout=60)

        # The blocks are independent games: run them side by side.
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
            results = list(pool.map(run, blocks))
        for (path, line, code), result in zip(blocks, results):
            where = "%s:%d" % (os.path.relpath(path, SOURCE), line)
            with self.subTest(where):
                self.assertRegex(code, r"(?m)^\s*def tick\b",
                                 "%s: a ```ruby block must be a whole app/main.rb that defines tick "
                                 "(use ```text for fragments)" % where)
                output = "%s\nstdout:\n%s\nstderr:\n%s" % (where, result.stdout, result.stderr)
                self.assertNotIn("* EXCEPTION", result.stdout, output)
                self.assertNotIn("was skipped", result.stdout, output)
                self.assertExitStatus(result, 0)
                self.assertIn("docs probe: %d ticks ran" % TICKS, result.stdout, output)

if __name__ == "__main__":
    unittest.main()
