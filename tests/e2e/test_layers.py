"""The C++ folders form layers: no folder includes a folder that includes it
back, and base/ includes none of ours (scripts/include_graph.py)."""
import os
import subprocess
import sys
import unittest

SOURCE = os.environ.get("MOONFORGE_SOURCE", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


class LayersTest(unittest.TestCase):
    def test_the_include_graph_between_folders_has_no_cycle(self):
        script = os.path.join(SOURCE, "scripts", "include_graph.py")
        run = subprocess.run([sys.executable, script, SOURCE], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        lines = run.stdout.splitlines()
        self.assertIn("folders that include each other: 0", lines)
        self.assertIn("cycles: 0", lines)
        base = [line for line in lines if line.startswith("base ")]
        self.assertEqual(len(base), 1, run.stdout)
        self.assertTrue(base[0].endswith("-> (nothing)"), base[0])


if __name__ == "__main__":
    unittest.main()
