"""Command-line parsing and where the game directory comes from."""

import os
import re
import shutil
import time

from harness import EngineTestCase

ARGV_WARNING = re.compile(r"WARNING: ARGV is too long\. The following argument will not be sent over: (.*)\.$")


class CommandLineTest(EngineTestCase):
    def test_second_positional_argument_is_ignored(self):
        box = self.sandbox()
        game = box.game()
        result = box.run_until_ready(["game", "no-such-other-game"])
        self.assertExitStatus(result, 0)
        self.assertGameDir(result.lines, "game", game)
        self.assertIn("- [Engine] Game ID: basicgame", result.lines)

    def test_default_game_directory_is_mygame(self):
        box = self.sandbox()
        box.game("mygame")
        result = box.run_until_ready([])
        self.assertExitStatus(result, 0)
        game_dir = [l for l in result.lines if l.startswith("- [Engine] Game Dir: ")]
        self.assertEqual(len(game_dir), 1, result.stdout)
        self.assertTrue(game_dir[0].endswith("/mygame"), game_dir[0])
        self.assertTrue(game_dir[0][len("- [Engine] Game Dir: "):].startswith(box.engine_dir), game_dir[0])
        self.assertIn("- [Engine] Game ID: basicgame", result.lines)

    def test_relative_game_directory_is_found_next_to_the_executable(self):
        # In development the engine changes into its own folder before it
        # mounts the game directory.
        box = self.sandbox()
        box.game()
        run_dir = box.path("run")
        os.makedirs(run_dir)
        result = box.run_until_ready(["game"], cwd=run_dir, exe="../engine/moonforge")
        self.assertExitStatus(result, 0)
        self.assertIn("- [Engine] Game ID: basicgame", result.lines)
        self.assertTrue(os.path.isfile(box.log_path()))
        self.assertEqual(os.listdir(run_dir), [])

    def test_set_argument_counts(self):
        cases = [
            # A value that begins with "-" is still taken as the value.
            (["game", "--set", "log.subsystem", "-0"], "- Game ID: basicgame"),
            (["game", "--set", "log.subsystem", "--windowed"],
             "# [Engine] * WARNING: Cvar 'log.subsystem' cannot be set to '--windowed' (it is not true or false); "
             "it keeps its default."),
            # Too few arguments after set: nothing is set and the parse ends.
            (["game", "--set", "log.subsystem"], "- [Engine] Game ID: basicgame"),
            (["game", "--set"], "- [Engine] Game ID: basicgame"),
            # (--no-tick is left out: with it the failing --eval quits with
            # status 1, racing the test's own stop.)
            (["game", "--set", "log.level_char", "false", "--eval", "--windowed"],
             "[Engine] Game ID: basicgame"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                box = self.sandbox()
                box.game()
                result = box.run_until_ready(args)
                self.assertExitStatus(result, 0)
                self.assertIn(expected, result.lines)

    def test_overlong_command_line_warns_per_skipped_argument(self):
        # "./moonforge" and "game" with their separators count 17; an argument
        # of 1005 characters brings the count to exactly 1022, which still fits.
        for length, skipped_long in ((1005, False), (1006, True)):
            with self.subTest(length=length):
                box = self.sandbox()
                box.game()
                long_arg = "a" * length
                result = box.run_until_ready(["game", long_arg, "bb", "c"])
                self.assertExitStatus(result, 0)
                warned = [m.group(1) for m in map(ARGV_WARNING.search, result.stderr.splitlines()) if m]
                self.assertEqual(warned, ([long_arg] if skipped_long else []) + ["bb", "c"])


class EvalPathTest(EngineTestCase):
    """--eval FILE: an absolute path, a path from the current folder, then one from the game folder."""

    def test_eval_file_is_found_where_the_user_stands(self):
        box = self.sandbox()
        game = box.game()
        run_dir = box.path("run")
        os.makedirs(os.path.join(run_dir, "scripts"))
        box.write(os.path.join(game, "setup.rb"), "puts 'eval ran: game folder'\n")
        box.write(os.path.join(run_dir, "scripts", "setup.rb"), "puts 'eval ran: current folder'\n")
        box.write(box.path("elsewhere", "abs.rb"), "puts 'eval ran: absolute'\n")
        cases = [
            ("absolute", box.path("elsewhere", "abs.rb"), run_dir, "eval ran: absolute"),
            ("relative to the current folder", "scripts/setup.rb", run_dir, "eval ran: current folder"),
            ("relative to the game folder", "setup.rb", run_dir, "eval ran: game folder"),
            # The current folder wins over the game folder.
            ("in both", "setup.rb", os.path.join(run_dir, "scripts"), "eval ran: current folder"),
        ]
        for what, path, cwd, needle in cases:
            with self.subTest(what):
                exe = os.path.relpath(box.exe, cwd)
                result = box.run([os.path.relpath(game, cwd), "--eval", path, "--no-tick"], cwd=cwd, exe=exe,
                                 timeout=60)
                self.assertExitStatus(result, 0)
                self.assertIn(needle, result.stdout)
                self.assertNotIn("File does not exist", result.stdout)

        result = box.run(["game", "--eval", "nowhere.rb", "--no-tick"], timeout=60)
        self.assertExitStatus(result, 1)
        self.assertIn("File does not exist: nowhere.rb", result.stdout)


class HelpAndNoGameTest(EngineTestCase):
    def test_help_lists_every_switch_and_starts_nothing(self):
        box = self.sandbox()
        for switch in ("--help", "-help", "-h"):
            with self.subTest(switch):
                result = box.run([switch])
                self.assertExitStatus(result, 0)
                self.assertIn("Usage: ./moonforge [GAME_FOLDER] [SWITCHES]", result.stdout)
                for name in ("--fullscreen", "--windowed", "--no-tick", "--test FILE", "--eval FILE",
                             "--production", "--set CVAR VALUE", "--record", "--replay", "--version", "--help"):
                    self.assertIn(name, result.stdout)
                self.assertNotIn("[Engine]", result.stdout)   # nothing was started
        # After a game folder too; a game folder named help is still a game.
        self.assertIn("Usage:", box.run(["game", "--help"]).stdout)

    def test_without_a_game_the_window_says_how_to_start_one(self):
        if not shutil.which("import"):
            self.fail("ImageMagick's import is not installed (scripts/deps.sh installs imagemagick)")
        display = self.start_x()
        box = self.sandbox()
        engine = box.start(args=(), env=box.env(DISPLAY=display, SDL_VIDEODRIVER="x11",
                                                 SDL_RENDER_DRIVER="software"))
        engine.wait_for_stdout("app/main.rb not found")
        found = self.xdotool(display, "search", "--sync", "--onlyvisible", "--pid", str(engine.pid))
        self.assertTrue(found.stdout.split(), "no window: %r" % (found.stdout + found.stderr))
        geometry = self.xdotool(display, "getwindowgeometry", found.stdout.split()[0]).stdout
        m = re.search(r"Position: (\d+),(\d+)", geometry)
        self.assertTrue(m and "1280x720" in geometry, geometry)
        origin = (int(m.group(1)), int(m.group(2)))
        time.sleep(0.5)
        rows = self.window_rows(display, origin, box.root)
        # Light text in the middle rows of the dark not-ready background.
        self.assertTrue(all(sum(p[:3]) < 100 for p in rows[50]), "the background is not the dark default")
        text_rows = [y for y in range(200, 420) if any(sum(p[:3]) > 600 for p in rows[y][200:1080])]
        self.assertGreater(len(text_rows), 40, "no text in the middle of the window")
        engine.stop()


class QuietStartTest(EngineTestCase):
    def test_driver_probing_prints_nothing_of_its_own(self):
        # No sound card, no display, no runtime directory: the drivers SDL
        # tries print their own complaints unless the engine quiets them.
        box = self.sandbox()
        box.game()
        env = box.env(SDL_AUDIODRIVER=None, SDL_VIDEODRIVER=None, XDG_RUNTIME_DIR=None)
        result = box.run_until_ready(env=env)
        self.assertExitStatus(result, 0)
        self.assertNotIn("ALSA lib", result.stderr + result.stdout)
        self.assertNotIn("XDG_RUNTIME_DIR", result.stderr + result.stdout)
        self.assertEqual(result.stderr, "")
        # At most one line of our own about the sound.
        self.assertLessEqual(sum("sound" in line.lower() for line in result.lines if "WARNING" in line), 1)
