"""`exit` and `exit!` in game code end the engine in order with their status;
failed writes answer false and every runtime writer reports them."""

import os

from harness import EngineTestCase, game_results, messages

# tick 5 runs the exit expression; the code after it must not run.
EXIT_GAME = r'''
def shutdown args
  puts "R shutdown=true"
end

def tick args
  return unless Kernel.tick_count == 5
  begin
    %s
  rescue => e
    puts "R rescued=#{e.class}"
  end
  puts "R after_exit=true"
end
'''


class ExitTest(EngineTestCase):
    def run_exit(self, expression, main_rb=None, args=("game",)):
        box = self.sandbox()
        box.game("game", "basic", files={"app/main.rb": main_rb or EXIT_GAME % expression})
        result = box.run(list(args), timeout=60)
        return box, result

    def test_exit_quits_in_order_with_its_status(self):
        # expression, exit status, whether the game's shutdown hook runs
        cases = [
            ("exit", 0, True),
            ("exit 3", 3, True),
            ("exit(6 / 2)", 3, True),
            ("exit false", 1, True),
            ("Kernel.exit 5", 5, True),
            ("exit!", 1, False),
            ("exit! 4", 4, False),
            ("exit! true", 0, False),
        ]
        for expression, status, shutdown in cases:
            with self.subTest(expression=expression):
                box, result = self.run_exit(expression)
                self.assertExitStatus(result, status)
                results = game_results(result.lines)
                self.assertNotIn("after_exit", results, result.stdout)
                self.assertNotIn("rescued", results, result.stdout)
                self.assertEqual(results.get("shutdown"), "true" if shutdown else None, result.stdout)
                self.assertFalse([l for l in result.lines if "EXCEPTION" in l], result.stdout)
                # The shutdown order ran: the console history was written and
                # the log file holds the quit request.
                self.assertTrue(os.path.isfile(os.path.join(box.engine_dir, "logs", "console_history.txt")))
                self.assertIn("* INFO: Quit requested (", self.read(box.log_path()))

    def test_exit_outside_tick_and_bad_status(self):
        cases = [
            # exit while app/main.rb loads
            ("top_level", "puts 'R loaded=true'\nexit 7\ndef tick args\n  puts 'R ticked=true'\nend\n", 7,
             {"loaded": "true"}),
            # a status that is not a number is a TypeError, which the game can rescue
            ("bad_status", EXIT_GAME % 'exit "x"\n    puts "R not_reached=true"', 0,
             {"rescued": "TypeError", "after_exit": "true"}),
        ]
        for name, main_rb, status, expected in cases:
            with self.subTest(name=name):
                if name == "bad_status":
                    main_rb = main_rb.replace('puts "R after_exit=true"',
                                              'puts "R after_exit=true"\n  args.orb.request_quit')
                _, result = self.run_exit(None, main_rb)
                self.assertExitStatus(result, status)
                results = game_results(result.lines)
                for key, value in expected.items():
                    self.assertEqual(results.get(key), value, result.stdout)
                self.assertNotIn("ticked", results)
                self.assertNotIn("not_reached", results)
                self.assertFalse([l for l in result.lines if "EXCEPTION" in l], result.stdout)

    def test_exit_in_eval_file_sets_the_status(self):
        box = self.sandbox()
        box.game("game", "basic", files={"eval.rb": "puts 'R evaluated=true'\nexit 9\n"})
        result = box.run(["game", "--eval", "eval.rb", "--no-tick"], timeout=60)
        self.assertExitStatus(result, 9)
        self.assertEqual(game_results(result.lines).get("evaluated"), "true")
        self.assertFalse([l for l in result.lines if "EXCEPTION" in l], result.stdout)


WRITES_GAME = r'''
def report(name, value)
  puts "R #{name}=#{value.inspect}"
end

def tick args
  orb = args.orb
  case Kernel.tick_count
  when 1
    # The parent of each failing path is a regular file.
    report "write_ok", [orb.write_file("saved/a.txt", "a"), orb.append_file("saved/a.txt", "b"),
                        orb.write_file_root("root_saved.txt", "r"), orb.append_file_root("root_saved.txt", "s")]
    report "write_failed", [orb.write_file("app/main.rb/a.txt", "a"), orb.append_file("app/main.rb/a.txt", "a"),
                            orb.write_file_root("font.ttf/a.txt", "a"), orb.append_file_root("font.ttf/a.txt", "a")]
    report "read_back", orb.read_file("saved/a.txt")
    report "export", orb.export!("a comment")
    report "export_named", orb.export!(nil, "logs/exceptions/named.txt")
    report "delete_engine_only", orb.delete_file("font.ttf")
    report "delete_missing", orb.delete_file("missing.txt")
    report "delete_game_file", orb.delete_file("saved/a.txt")
    report "game_file_left", orb.stat_file("saved/a.txt")
    $recording.start_recording(1)
  when 3
    report "stop_unwritable", $recording.stop_recording("app/main.rb/replay.txt")
    report "still_recording", $recording.is_recording?
  when 4
    report "stop_writable", $recording.stop_recording("replay.txt")
    report "replay_saved", !orb.read_file("replay.txt").nil?
    # Pauses the game: the last thing this game does.
    orb.unhandled_exception(RuntimeError.new("reported boom"))
    orb.request_quit
  end
end
'''


class FailedWritesTest(EngineTestCase):
    def test_failed_writes_answer_false_and_are_reported(self):
        box = self.sandbox()
        game = box.game("game", "basic", files={"app/main.rb": WRITES_GAME})
        logs = os.path.join(box.engine_dir, "logs")
        os.makedirs(logs)
        # Exception reports and exports cannot be written: "exceptions" is a
        # file; the console history cannot replace a directory.
        box.write(os.path.join(logs, "exceptions"), "not a directory\n")
        os.makedirs(os.path.join(logs, "console_history.txt"))
        # An old log that cannot be moved stays where it is.
        box.write(os.path.join(logs, "puts.txt"), "old puts\n")
        os.makedirs(os.path.join(logs, "puts.log"))
        result = box.run(["game"], timeout=60)
        self.assertExitStatus(result, 0)
        results = game_results(result.lines)
        expected = {
            "write_ok": "[true, true, true, true]",
            "write_failed": "[false, false, false, false]",
            "read_back": '"ab"',
            "export": "nil",
            "export_named": "nil",
            "delete_engine_only": "nil",
            "delete_missing": "nil",
            "game_file_left": "nil",
            "stop_unwritable": "false",
            "still_recording": "true",
            "stop_writable": '"replay.txt"',
            "replay_saved": "true",
        }
        for name, value in expected.items():
            with self.subTest(name=name):
                self.assertEqual(results.get(name), value, result.stdout)
        self.assertTrue(os.path.isfile(os.path.join(box.engine_dir, "font.ttf")))
        self.assertFalse(os.path.exists(os.path.join(game, "saved", "a.txt")))
        self.assertEqual(self.read(os.path.join(logs, "puts.txt")), "old puts\n")
        self.assertEqual(self.read(os.path.join(logs, "exceptions")), "not a directory\n")

        text = "\n".join(messages(result.lines))
        for needle in ["Exporting the game state failed:\nlogs/exceptions/current.txt and "
                       "logs/exceptions/game_state_1.txt could not be written.\na comment",
                       "Exporting the game state failed:\nlogs/exceptions/current.txt and "
                       "logs/exceptions/named.txt could not be written.\n(none)",
                       "The exception report could not be written to logs/exceptions/game_state_",
                       "~$orb.write_file~ for app/main.rb/replay.txt failed.\nThe recording has not been saved "
                       "and is still running.",
                       "logs/puts.txt could not be moved to logs/puts.log; it was left where it is.",
                       "The console history could not be saved to logs/console_history.txt."]:
            with self.subTest(message=needle):
                self.assertIn(needle, self.read(box.log_path()) + text, result.stdout)
