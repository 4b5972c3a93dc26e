"""The interpreter as a game sees it: number text that reads back, Floats
with every bit, Integer comparison beyond the immediate range, $! while an
exception is handled, keyword arguments reaching method_missing and UTF-8
strings, each through the real executable (and, where CRuby is the oracle,
against Debian's ruby)."""

from harness import EngineTestCase, game_results
import ruby_oracle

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


# Float arithmetic, text and rounding that score, timer and money code relies
# on: the engine must give CRuby's answer for each.
FLOAT_EXPRESSIONS = [
    "(0.1 * 10).to_i", "0.1 * 10", "0.1 * 3", "0.1 + 0.2", "0.1 + 0.2 == 0.3", "100 * 1.1",
    "2.0 / 3 * 3", "1.1 * 1.1", "3.0 * 1.1", "1.15 * 100", "(1.15 * 100).to_i", "(19.99 * 100).to_i",
    "(4.35 * 100).round", "0.07 * 100", "10.0 / 3", "1 - 0.9", "0.3 - 0.1", "1e23", "9007199254740993.0",
    '"%.1f" % 2.35', '"%.2f" % 1.005', '"%.3f" % 1.0005', 'format("%.10f", 0.1)',
    '"%.17g" % 0.1', "1.005.round(2)", "2.675.round(2)", "2.35.round(1)", "-2.35.round(1)",
    "0.125.round(2)", "1.0e-10.round(12)", "12345.6789.round(2)", "0.5.round", "1.5.round", "-0.5.round",
    "1.0 + Float::EPSILON == 1.0", "1.0 + Float::EPSILON / 2 == 1.0", "Float::EPSILON", "Float::MIN",
    "Float::MAX", "Float::DIG", "Float::MANT_DIG", "Float::MAX * 2", "5e-324", "5e-324 / 2", "5e-324 > 0",
    "2.2250738585072014e-308 / 4", "-0.0", "0.0 == -0.0", "(-0.0).to_s", "1e300 * 1e10", "-1e300 * 1e10",
    "(0.0 / 0.0).nan?", "1e-7", "1e16", "123456789.123456789", "0.1.to_s", "1.0 / 3", "2.0 ** 0.5",
    "Math.sqrt(2)", "Math::PI", "Math::PI * 2", "(0.1 * 3).to_s.to_f == 0.1 * 3", "0.1 * 3 > 0.3",
    "[0.1, 0.2, 0.3].inject(:+)", "(1..10).inject(0.0) { |s, _| s + 0.1 }",
    "0.1.floor(1)", "0.15.ceil(1)", "3.7 % 1", "-3.7 % 1", "7.5.divmod(2)",
    "2.5.truncate", "{0.0 => :zero}[-0.0]", "{1e300 => :big}[0.5e300 * 2]", "[1e300, -0.0].max",
    "0.1 * 3 <=> 0.3", "1.0.eql?(1.0)", "1e300.hash == (0.5e300 * 2).hash",
]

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
            "ratio": "3.5", "pi_ish": "3.1415929203539825",
            "max": "1.7976931348623157e+308",
            # Floats keep every bit of the double: 0.1 * 3 is not 0.3.
            "tenth_times_three": "0.30000000000000004",
        }
        expected = {"to_s_" + k: '"%s"' % v for k, v in texts.items()}
        expected.update({"agree_" + k: "true" for k in texts})
        expected.update({
            "unreadable": "[]",
            "powers_of_ten": "[]",
            "state_round_trip": "true",
            "state_text": "true",
            "sprintf": '["2.68", "  -3.142", "1.235e+05", "1e-05", "010.0"]',
            "big_equal": "[true, true, false, true]",
            "big_order": "[true, true, true, true, true]",
            "big_vs_float": "true",
        })
        self.assertResults(results, expected, result.stdout)

    def test_floats_match_cruby(self):
        ruby_oracle.compare(self, FLOAT_EXPRESSIONS)

    def test_floats_keep_every_bit_in_saved_state_and_json(self):
        result, results = self.run_game(r'''
VALUES = [0.1 * 3, 100 * 1.1, 5e-324, -0.0, 1.7976931348623157e308, 2.0 / 3, 1e-300, 2.0 ** 80 + 2.0 ** 28]
def tick args
  return unless Kernel.tick_count == 0
  args.state.values = VALUES
  args.orb.serialize_state("values.txt", args.state)
  loaded = args.orb.deserialize_state("values.txt")
  puts "R state=#{(loaded.values == VALUES && loaded.values.map(&:to_s) == VALUES.map(&:to_s)).inspect}"
  # the JSON reader makes whole values Integers (-0.0 is 0): the others
  floats = VALUES.reject { |v| v == 0 }
  text = "[#{floats.map(&:to_s).join(",")}]"
  back = args.orb.parse_json(text)
  puts "R json=#{(back == floats && back.map(&:to_s) == floats.map(&:to_s)).inspect}"
  puts "R text=#{text.inspect}"
  args.orb.request_quit
end
''')
        self.assertResults(results, {
            "state": "true", "json": "true",
            "text": '"[0.30000000000000004,110.00000000000001,5.0e-324,-0.0,1.7976931348623157e+308,'
                    '0.6666666666666666,1.0e-300,1.2089258196146294e+24]"'.replace("-0.0,", ""),
        }, result.stdout)

    def test_dollar_bang_while_an_exception_is_handled(self):
        prelude = """
def in_ensure
  seen = nil
  begin
    begin
      raise "in ensure"
    ensure
      seen = $!.message
    end
  rescue
  end
  [seen, $!]
end
def nested
  begin
    raise "outer"
  rescue
    begin
      raise "inner"
    rescue
    end
    $!.message
  end
end
def reraise
  begin
    raise ArgumentError, "first"
  rescue
    raise
  end
rescue => e
  [e.class, e.message, $!.equal?(e)]
end
def return_from_ensure
  begin
    raise "passing"
  ensure
    return $!.message
  end
end
def after_return
  begin
    raise "gone"
  rescue
    return 1
  end
end
"""
        ruby_oracle.compare(self, [
            '(raise "boom" rescue $!.message)', "(Integer('x') rescue $!.class)", "$!", "$@",
            'begin; raise "x"; rescue; [$!.message, $@.class]; end', "in_ensure", "nested", "reraise",
            '[after_return, $!]', '[return_from_ensure, $!]', '[1, 2].map { |i| raise "e#{i}" rescue $!.message }',
            "begin; raise; rescue => e; [e.class, e.message]; end",
            'begin; begin; raise TypeError, "t"; rescue ArgumentError; end; rescue; $!.class; end',
            'begin; raise "x"; rescue; end; $!',
        ], prelude=prelude, messages=True)

    def test_next_and_redo_inside_rescue_act_on_the_loop(self):
        prelude = """
def next_in_while
  r = []; i = 0
  while i < 4
    i += 1
    begin
      raise "skip #{i}" if i.even?
      r << i
    rescue => e
      r << e.message
      next
    ensure
      r << :ensure
    end
    r << :after
  end
  r << $!
end
def next_in_nested_begin
  i = 0; n = 0
  until i >= 3
    i += 1
    begin
      begin
        raise "odd" if i.odd?
      rescue
        n += 10
        next
      end
    end
    n += 1
  end
  n
end
def next_in_block
  [1, 2, 3].map { |v| begin; raise "q" if v == 2; v; rescue; next :skipped; end }
end
def redo_in_begin
  i = 0; again = true; n = 0
  while i < 2
    i += 1
    begin
      n += 1
      if again
        again = false
        redo
      end
    rescue
    end
  end
  n
end
"""
        ruby_oracle.compare(self, [
            "next_in_while", "next_in_nested_begin", "next_in_block", "redo_in_begin",
        ], prelude=prelude)

    def test_a_jump_with_nowhere_to_go_stops_the_file_from_loading(self):
        # `next` in a method body (meant as `return`) is refused when the
        # file loads, naming file and line, before any of it runs.
        box = self.sandbox()
        box.game("game", "basic", files={"app/main.rb": r'''
def tick args
  return unless Kernel.tick_count == 0
  begin
    require "app/enemies.rb"
    puts "R load=loaded"
  rescue Exception => e
    puts "R load=#{e.message.inspect}"
  end
  puts "R ran=#{defined?($enemies_ran).inspect}"
  args.orb.request_quit
end
''', "app/enemies.rb": '''$enemies_ran = true
def speed_of(enemy)
  next 0 if enemy.nil?
  enemy.speed
end
'''})
        result = box.run(["game"], timeout=60)
        self.assertExitStatus(result, 0)
        answers = game_results(result.lines)
        load = answers.get("load", "")
        for part in ("app/enemies.rb", "line 3:", "Invalid next"):
            self.assertIn(part, load, result.stdout)
        self.assertEqual(answers.get("ran"), "nil", result.stdout)

    def test_deep_recursion_runs_and_runaway_recursion_raises(self):
        result, results = self.run_game(r'''
def plain(n) = n == 0 ? 0 : 1 + plain(n - 1)
def via_map(n) = n == 0 ? 0 : [n].map { |x| via_map(x - 1) }[0] + 1
def via_each(n); r = 0; [n].each { |x| r = x == 0 ? 0 : via_each(x - 1) + 1 }; r; end
def via_times(n); r = 0; 1.times { r = n == 0 ? 0 : via_times(n - 1) + 1 }; r; end
# C code calls the default proc: every level nests native frames.
def via_c(n) = Hash.new { |h, k| k == 0 ? 0 : via_c(k - 1) + 1 }[n]
def fill(grid, x, y)
  return 0 if x < 0 || y < 0 || x >= 60 || y >= 60 || grid[y][x]
  grid[y][x] = true
  1 + [[1, 0], [-1, 0], [0, 1], [0, -1]].inject(0) { |sum, (dx, dy)| sum + fill(grid, x + dx, y + dy) }
end
def depth(node) = node.is_a?(Array) ? 1 + node.map { |c| depth(c) }.max.to_i : 0
def deep_or_error
  yield
rescue SystemStackError => e
  e.class
end
def tick args
  return unless Kernel.tick_count == 0
  puts "R plain=#{plain(5000)}"
  puts "R blocks=#{[via_map(2000), via_each(2000), via_times(2000)].inspect}"
  puts "R fill=#{fill(Array.new(60) { Array.new(60, false) }, 0, 0)}"
  json = args.orb.parse_json("[" * 500 + "]" * 500)
  puts "R json=#{depth(json)}"
  puts "R through_c=#{via_c(1000)}"
  runaway = [deep_or_error { plain(10_000_000) }, deep_or_error { via_map(10_000_000) },
             deep_or_error { via_c(10_000_000) }]
  puts "R runaway=#{runaway.inspect}"
  puts "R after=#{plain(5000)}"
  args.orb.request_quit
end
''')
        self.assertResults(results, {
            "plain": "5000", "blocks": "[2000, 2000, 2000]", "fill": "3600", "json": "500",
            "through_c": "1000", "runaway": "[SystemStackError, SystemStackError, SystemStackError]",
            "after": "5000",
        }, result.stdout)

    def test_literals_of_ten_thousand_elements_compile(self):
        rows = ",\n".join("[" + ", ".join(str((i * j) % 7) for j in range(60)) + "]" for i in range(200))
        pairs = ", ".join("k%d: %d" % (i, i) for i in range(10000))
        result, results = self.run_game("""
TILES = [%s]
def table(flag)
  if flag
    {%s}
  end
end
def tick args
  return unless Kernel.tick_count == 0
  puts "R tiles=#{[TILES.size, TILES.flatten.size, TILES[199][59]].inspect}"
  puts "R table=#{[table(true).size, table(true)[:k9999]].inspect}"
  args.orb.request_quit
end
""" % (rows, pairs))
        self.assertResults(results, {"tiles": "[200, 12000, 2]", "table": "[10000, 9999]"}, result.stdout)

    def test_parser_items_and_messages(self):
        result, results = self.run_game(r'''# frozen_string_literal: true
class Player; end
def kw(x:, y: x * 2) = [x, y]
def message_of
  yield
  nil
rescue NoMethodError => e
  e.message
end
def tick args
  return unless Kernel.tick_count == 0
  name = "abc"
  puts "R frozen=#{[name.frozen?, "x#{1}".frozen?, (name << "d" rescue $!.class)].inspect}"
  puts "R words=#{[%w[a b].map(&:frozen?), %W[a#{1} b].map(&:frozen?), %w[a].frozen?].inspect}"
  puts "R kw=#{kw(x: 3).inspect}"
  puts "R messages=#{[message_of { nil.foo }, message_of { Player.new.foo }, message_of { Player.foo },
                      message_of { 5.foo }].inspect}"
  args.orb.request_quit
end
''')
        self.assertResults(results, {
            "frozen": "[true, false, FrozenError]", "kw": "[3, 6]", "words": "[[true, true], [false, true], false]",
            "messages": '["undefined method \'foo\' for nil", "undefined method \'foo\' for an instance of Player", '
                        '"undefined method \'foo\' for class Player", "undefined method \'foo\' for an instance of Integer"]',
        }, result.stdout)

    def test_pattern_matching_fails_with_a_plain_message(self):
        result, results = self.run_game(r'''
def syntax_message(code)
  eval(code)
  nil
rescue SyntaxError => e
  e.message
end
def tick args
  return unless Kernel.tick_count == 0
  puts "R case_in=#{syntax_message("case 1\nin Integer\nend").include?("pattern matching (case/in) is not supported; use case/when")}"
  puts "R defined=#{syntax_message("defined?(@a, @b)").include?("defined? takes one expression")}"
  args.orb.request_quit
end
''')
        self.assertResults(results, {"case_in": "true", "defined": "true"}, result.stdout)

    def test_nil_failures_point_at_the_game_line(self):
        result, results = self.run_game(r'''
def tick args
  return unless Kernel.tick_count == 0
  begin
    args.state.missing_thing[0]
  rescue NoMethodError => e
    puts "R first=#{e.backtrace.first.inspect}"
    puts "R message=#{e.message.inspect}"
  end
  args.orb.request_quit
end
''')
        self.assertRegex(results.get("first", ""), r'^"app/main\.rb:5', result.stdout)
        self.assertEqual(results.get("message"), '"undefined method \'[]\' for nil"', result.stdout)

    def test_attribute_calls_match_cruby(self):
        # Readers and writers are read and written without a call frame.
        ruby_oracle.compare(self, [
            "p = AttrPoint.new; [p.x, p.y, p.z]",
            "p = AttrPoint.new; [(p.x = 5), p.x, p.send(:x), p.public_send(:y=, 7), p.y]",
            "p = AttrPoint.new; p.hidden",
            "p = AttrPoint.new; p.peek",
            "p = AttrPoint.new.freeze; p.x = 1",
            "p = AttrPoint.new.freeze; p.x",
            "p = AttrPoint.new; p.x = 3; p.instance_variables.sort",
            "q = AttrLoud.new; q.x = 4; [q.x, q.log]",
            "o = Object.new; class << o; attr_accessor :w; end; o.w = :s; [o.w, o.instance_variable_get(:@w)]",
            "[AttrPoint.new.respond_to?(:hidden), AttrPoint.public_method_defined?(:x=)]",
        ], prelude="""
class AttrPoint
  attr_accessor :x, :y
  attr_reader :z
  def initialize; @x = 1; @y = 2; @hidden = 3; end
  def peek; hidden; end
  private
  attr_reader :hidden
end
class AttrLoud < AttrPoint
  attr_reader :log
  def x=(v); (@log ||= []) << v; super(v * 2); end
  def x; @x + 1; end
end
""", messages=False)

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
