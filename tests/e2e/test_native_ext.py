"""Native extensions: C extensions built by the test with gcc against the
public header the build writes next to the executable, loaded from a game
folder and from a packaged game started in another directory."""

import glob
import os
import platform
import re
import shutil
import subprocess

from harness import BIN, SOURCE, EngineTestCase, game_results, messages

FIXTURE = os.path.join(SOURCE, "tests", "fixtures", "native_ext")
PACKAGE_SCRIPT = os.path.join(SOURCE, "scripts", "package.sh")
PLATFORM = {"x86_64": "linux-amd64", "aarch64": "linux-arm64"}.get(platform.machine(), "linux-unknown")

MAIN_RB = r'''
def tick args
  return unless Kernel.tick_count == 0
  r = {}
  m = FFI::Misc.new
  r[:paths] = [m.get_dlopen_path, m.get_dlopen_path("alpha")]
  r[:loaded] = [m.orb_dlopen("alpha"), m.orb_dlopen("beta"), m.orb_dlopen("missing")]
  r[:add] = FFI::Alpha.add(2, 3)
  r[:boom] = begin; Alpha.boom; :no_raise; rescue => e; [e.class, e.message]; end
  r[:block] = begin; Alpha.each_twice { |i| raise "in block #{i}" if i == 2 }; rescue => e; [e.class, e.message]; end
  r[:unwound] = Alpha.each_twice { |i| i }
  r[:big] = [Alpha.big.to_s, Alpha.big.class]
  r[:checks] = Alpha.checks
  r[:beta] = Beta.name
rescue Exception => e
  r[:error] = "#{e.class}: #{e.message}"
ensure
  r.each { |k, v| puts "R #{k}=#{v.inspect}" }
  $orb.request_quit
end
'''

EXPECTED = {
    "paths": '["native/%s", "native/%s/alpha.so"]' % (PLATFORM, PLATFORM),
    "loaded": "[nil, nil, nil]",
    "add": "5",
    "boom": '[RuntimeError, "boom from C"]',
    "block": '[RuntimeError, "in block 2"]',
    # The raise left each_twice without reaching its own bookkeeping: its C
    # frame was unwound, not returned from.
    "unwound": "1",
    "big": '["9223372036854775807", Integer]',
    "checks": "[" + ", ".join(["true"] * 12) + "]",
    "beta": '"beta"',
}


def build_extension(test, name, out_dir):
    """Compiles tests/fixtures/native_ext/<name>.c into out_dir/<name>.so."""
    gcc = shutil.which("gcc")
    test.assertTrue(gcc, "gcc is needed to build the test extensions (build-essential)")
    mruby = os.environ.get("MOONFORGE_MRUBY_DIR")
    test.assertTrue(mruby, "MOONFORGE_MRUBY_DIR is not set (ctest sets it)")
    header_dir = os.path.dirname(BIN)
    test.assertTrue(os.path.isfile(os.path.join(header_dir, "moonforge_ext.h")),
                    "the build did not write moonforge_ext.h next to the executable")
    flags = subprocess.run(["pkg-config", "--cflags", "sdl2", "physfs"], capture_output=True, text=True,
                           check=True).stdout.split()
    os.makedirs(out_dir, exist_ok=True)
    out = os.path.join(out_dir, name + ".so")
    done = subprocess.run([gcc, "-shared", "-fPIC", "-fexceptions", "-Wall", "-Werror", "-DMRB_USE_CXX_EXCEPTION",
                           "-I" + header_dir, "-I" + os.path.join(mruby, "include")] + flags +
                          [os.path.join(FIXTURE, name + ".c"), "-o", out],
                          capture_output=True, text=True, timeout=300)
    test.assertEqual(done.returncode, 0, done.stderr)
    return out


class NativeExtensionTest(EngineTestCase):
    def make_game(self, box, parent=None):
        game = box.game("game", parent=parent, files={"app/main.rb": MAIN_RB})
        native = os.path.join(game, "native", PLATFORM)
        for name in ("alpha", "beta"):
            build_extension(self, name, native)
        return game

    def check_results(self, result):
        report = "exit %r\nstdout:\n%s\nstderr:\n%s" % (result.returncode, result.stdout, result.stderr)
        self.assertExitStatus(result, 0)
        got = game_results(result.lines)
        for key, value in EXPECTED.items():
            self.assertEqual(got.get(key), value, key + "\n" + report)
        msgs = messages(result.lines, "Engine")
        self.assertIn("* INFO - dlopenfile native/%s/missing" % PLATFORM, msgs)
        self.assertIn("* INFO - dlopenfile dlopenfile was NULL!", msgs)
        self.assertIn("* INFO - lib was NULL!", msgs)
        return [m[len("* INFO - load_shared_object "):] for m in msgs
                if m.startswith("* INFO - load_shared_object ")]

    def test_extension_in_the_game_folder_loads_in_place(self):
        box = self.sandbox()
        game = self.make_game(box)
        loaded = self.check_results(box.run(["game"], timeout=60))
        self.assertEqual(loaded, [os.path.join(game, "native", PLATFORM, n + ".so") for n in ("alpha", "beta")])
        self.assertFalse(os.path.exists(os.path.join(box.engine_dir, "moonforge-sharedobjs")))

    def test_packaged_extensions_get_private_copies_that_are_removed(self):
        box = self.sandbox()
        src = box.path("src")
        os.makedirs(src)
        game = self.make_game(box, parent=src)
        os.makedirs(box.path("pkg"))
        package = box.path("pkg", "mygame")
        done = subprocess.run(["bash", PACKAGE_SCRIPT, box.exe, game, package], cwd=box.root,
                              env=dict(os.environ, DEV="1"),  # a development build logs to stdout
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        shutil.rmtree(src)
        elsewhere = box.path("x")
        os.makedirs(elsewhere)
        result = box.run([], cwd=elsewhere, exe="../pkg/mygame", timeout=60)
        loaded = self.check_results(result)
        # Both loads fall in the same second; each copy has its own name, so
        # the loader could not hand back alpha for beta (Beta.name answered).
        self.assertEqual(len(loaded), 2, result.stdout)
        copies = os.path.join(box.path("pkg"), "moonforge-sharedobjs")
        for path in loaded:
            self.assertEqual(os.path.dirname(path), copies, result.stdout)
            self.assertRegex(os.path.basename(path), r"^obj-\d+-\d+-\d+-\d+\.so$")
        self.assertNotEqual(loaded[0], loaded[1])
        self.assertFalse(os.path.exists(copies), "the temporary copies were left behind")
        self.assertEqual(os.listdir(elsewhere), [])

    def test_header_describes_the_table(self):
        with open(os.path.join(os.path.dirname(BIN), "moonforge_ext.h")) as f:
            header = f.read()
        members = re.findall(r"^    \S.* (\w+); /\* (\d+) \*/$", header, re.M)
        self.assertEqual(len(members), 506)
        self.assertEqual([int(n) for _, n in members], list(range(1, 507)))
        names = [m for m, _ in members]
        self.assertEqual(names[:3], ["mrb_raise", "mrb_raisef", "mrb_module_get"])
        self.assertEqual(names[13], "mnf_free_foreign_object")
        self.assertEqual(names[351:356], ["mrb_obj_value", "mrb_nil_value", "mrb_int_value", "mrb_float_value",
                                          "mrb_symbol_value"])
        self.assertEqual(names[-1], "SDL_GetTicks")
        self.assertIn("mnf_register_c_extensions_with_api", header)
