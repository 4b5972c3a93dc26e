"""The interpreter as a game sees it: number text that reads back, Integer
comparison beyond the immediate range, keyword arguments reaching
method_missing and UTF-8 strings, each through the real executable."""

from harness import EngineTestCase, game_results

# Prints "R name=value.inspect" lines at tick 0, then quits.
NUMBERS_GAME = r'''
FLOATS = {
  third: 1.0 / 3, tenth: 0.1, tenth_times_three: 0.1 * 3, e100: 1e100, e26: 1e26,
  e14: 1e14, e15: 1e15, tiny: 0.00001, small: 0.0001, neg_zero: -0.0, hundred: 100.0,
  big_int_float: 2.0**53, max: 1.7976931348623157e308, ratio: 7 / 2, pi_ish: 355 / 113,
}

def report(name, value)
  puts "R #{name}=#{value.inspect}"
end

def tick args
  return unless Kernel.tick_count == 0
  FLOATS.each do |name, value|
    report "to_s_#{name}", value.to_s
    report "agree_#{name}", [value.inspect, "#{value}", format("%s", value)].uniq == [value.to_s]
  end

  # Every Float reads back from its text: literals, to_f, Float() and eval.
  values = (-320..308).map { |e| 10.0**e } + (1..2000).map { |i| i * 1.37 / 7.3 } +
           FLOATS.values + (1..200).map { |i| 1.0 / i }
  bad = values.reject { |v| v.to_s.to_f == v && Float(v.inspect) == v && eval(v.to_s) == v }
  report "unreadable", bad.first(3).map(&:to_s)
  report "powers_of_ten", (15..300).reject { |e| "1e#{e}".to_f.to_s == "1.0e+#{e}" }

  # Saved state carries the same text and reads back equal.
  args.state.numbers = FLOATS.values
  args.orb.serialize_state("numbers.txt", args.state)
  loaded = args.orb.deserialize_state("numbers.txt")
  report "state_round_trip", loaded && loaded.numbers == FLOATS.values
  report "state_text", args.orb.read_file("numbers.txt").include?("0.3333333333333333")

  report "sprintf", [format("%.2f", 2.675), format("%8.3f", -3.14159), format("%.3e", 123456.0),
                     format("%g", 0.00001), format("%05.1f", 9.96)]

  # Integers beyond the immediate range compare by value.
  big = 2**62
  report "big_equal", [big == 2**62, big == 4611686018427387904, big != 2**62, [big] == [2**62]]
  report "big_order", [big < big + 1, big + 1 > big, -big - 1 < -big, big <= 2**62, big >= 2**62]
  report "big_vs_float", big == 2.0**62
  args.orb.request_quit
end
'''

KEYWORDS_GAME = r'''
class Ghost
  def method_missing(name, *args, **kw, &block)
    [name, args, kw, block ? block.call : nil]
  end

  def respond_to_missing?(*)
    true
  end
end

class Plain
  def method_missing(name, *args)
    [name, args]
  end
end

def report(name, value)
  puts "R #{name}=#{value.inspect}"
end

def tick args
  return unless Kernel.tick_count == 0
  g = Ghost.new
  report "only_keywords", g.x(a: 1)
  report "positional_and_keywords", g.x(1, a: 2)
  report "splat_and_keywords", g.x(*[1, 2], a: 3)
  report "keywords_and_block", g.x(a: 1) { :blk }
  report "double_splat", g.x(**{ b: 2 })
  report "plain_keywords", Plain.new.x(a: 1)
  report "send_keywords", [g.send(:x, a: 1), g.__send__(:x, 1, b: 2) { :blk }]

  # An OpenEntity treats z(a: 1) as a call with an argument, not as the
  # reader z (the value was set without defining a reader method).
  args.state.as_hash[:kw_probe] = 5
  report "open_entity_with_keywords", args.state.kw_probe(a: 1)
  report "open_entity_reader", args.state.kw_probe
  args.orb.request_quit
end
'''

STRINGS_GAME = r'''
def report(name, value)
  puts "R #{name}=#{value.inspect}"
end

def tick args
  return unless Kernel.tick_count == 0
  word = "héllo wörld"
  report "size", ["é".size, word.length, "日本".size]
  report "bytesize", ["é".bytesize, "日本".bytesize]
  report "index", [word[1], word[-1], word[1, 4], word.index("w")]
  report "reverse", "aé日".reverse
  report "chars", "aé日".chars
  report "inspect_text", "é".inspect == "\"é\""
  report "upcase_ascii", "abé".upcase.start_with?("AB")
  # A backspace removes the whole last character.
  line = "naïve café"
  report "backspace", line[0, line.length - 1]
  report "ljust", "é".ljust(3, ".")
  # Binary data stays reachable byte by byte.
  report "bytes", ["é".bytes, "é".byteslice(0, 1).bytesize, "é".unpack("C*"), [233].pack("U").bytesize]
  prompt = ORB::Console::Prompt.new
  prompt.current_input_str = "héllo"
  prompt.move_left
  report "prompt_cursor", prompt.text_before_cursor
  args.orb.request_quit
end
'''


class InterpreterTest(EngineTestCase):
    def run_game(self, main_rb):
        box = self.sandbox()
        box.game("game", "basic", files={"app/main.rb": main_rb})
        result = box.run(["game"], timeout=60)
        self.assertExitStatus(result, 0)
        return result, game_results(result.lines)

    def assertResults(self, results, expected, output):
        for name, value in expected.items():
            with self.subTest(name=name):
                self.assertEqual(results.get(name), value, output)

    def test_floats_print_shortest_text_that_reads_back(self):
        result, results = self.run_game(NUMBERS_GAME)
        texts = {
            "third": "0.3333333333333333", "tenth": "0.1", "e100": "1.0e+100", "e26": "1.0e+26",
            "e14": "100000000000000.0", "e15": "1.0e+15", "tiny": "1.0e-05", "small": "0.0001",
            "neg_zero": "-0.0", "hundred": "100.0", "big_int_float": "9.007199254740992e+15",
            "ratio": "3.5", "pi_ish": "3.141592920353983",
            # The largest Float is 3 units below the largest double (two bits
            # dropped) and prints as its own value.
            "max": "1.7976931348623151e+308",
            # Floats keep 50 of the double's 52 fraction bits: 0.1 * 3 is the
            # Float that 0.3 reads as, so it prints "0.3".
            "tenth_times_three": "0.3",
        }
        expected = {"to_s_" + k: '"%s"' % v for k, v in texts.items()}
        expected.update({"agree_" + k: "true" for k in texts})
        expected.update({
            "unreadable": "[]",
            "powers_of_ten": "[]",
            "state_round_trip": "true",
            "state_text": "true",
            "sprintf": '["2.67", "  -3.142", "1.235e+05", "1e-05", "010.0"]',
            "big_equal": "[true, true, false, true]",
            "big_order": "[true, true, true, true, true]",
            "big_vs_float": "true",
        })
        self.assertResults(results, expected, result.stdout)

    def test_keyword_arguments_reach_method_missing(self):
        result, results = self.run_game(KEYWORDS_GAME)
        self.assertResults(results, {
            "only_keywords": "[:x, [], {:a=>1}, nil]",
            "positional_and_keywords": "[:x, [1], {:a=>2}, nil]",
            "splat_and_keywords": "[:x, [1, 2], {:a=>3}, nil]",
            "keywords_and_block": "[:x, [], {:a=>1}, :blk]",
            "double_splat": "[:x, [], {:b=>2}, nil]",
            "plain_keywords": "[:x, [{:a=>1}]]",
            "send_keywords": "[[:x, [], {:a=>1}, nil], [:x, [1], {:b=>2}, :blk]]",
            "open_entity_reader": "5",
            "open_entity_with_keywords": "nil",
        }, result.stdout)

    def test_strings_are_utf8_text(self):
        result, results = self.run_game(STRINGS_GAME)
        self.assertResults(results, {
            "size": "[1, 11, 2]",
            "bytesize": "[2, 6]",
            "index": '["é", "d", "éllo", 6]',
            "reverse": '"日éa"',
            "chars": '["a", "é", "日"]',
            "inspect_text": "true",
            "upcase_ascii": "true",
            "backspace": '"naïve caf"',
            "ljust": '"é.."',
            "bytes": "[[195, 169], 1, [195, 169], 2]",
            "prompt_cursor": '"héll"',
        }, result.stdout)
