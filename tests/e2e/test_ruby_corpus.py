"""Ordinary game code, expression by expression, through the real executable
and in CRuby 3.1: numbers, text, collections, errors and objects must give
the same answers, except the differences listed (and documented in
docs/ruby_in_moonforge.md) with the reason.

Each group is one engine run and one CRuby run (tests/e2e/ruby_oracle.py)."""

import random
import re
import unittest

from harness import EngineTestCase
from ruby_oracle import compare, engine_answers

# Definitions the expressions use, loaded at the top level on both sides.
PRELUDE = r'''
class Point
  include Comparable
  attr_reader :x, :y

  def initialize(x, y)
    @x = x
    @y = y
  end

  def +(other)
    Point.new(x + other.x, y + other.y)
  end

  def <=>(other)
    [x, y] <=> [other.x, other.y]
  end

  def to_s
    "(#{x}, #{y})"
  end

  private

  def secret
    :hidden
  end
end

class Animal
  def initialize(name)
    @name = name
  end

  def speak
    "#{@name} makes a sound"
  end
end

class Dog < Animal
  def speak
    super + " (woof)"
  end
end

# Answers get_* calls, and says so through respond_to_missing?.
class Finder
  def method_missing(name, *args)
    return name.to_s.sub("get_", "").to_sym if name.to_s.start_with?("get_")
    super
  end

  def respond_to_missing?(name, include_private = false)
    name.to_s.start_with?("get_") || super
  end
end

class Counter
  attr_reader :count

  def initialize
    @count = 0
  end

  def inc(by = 1)
    @count += by
    self
  end
end

class GameError < StandardError
  def initialize(msg = "the game broke")
    super
  end
end

# Every way of making a method private or protected, and the calls each allows.
class Vault
  attr_reader :gold

  def initialize(gold)
    @gold = gold
  end

  def richer_than?(other)
    gold > other.worth
  end

  def peek_self
    self.combination
  end

  def reset
    self.gold = 0
    self.gold += 5
    gold
  end

  def ask(other)
    other.combination
  end

  protected

  def worth
    gold * 2
  end

  private

  attr_writer :gold

  def combination
    1234
  end

  public

  def open?
    true
  end

  private def hinge = :creak
  def lock = :locked
  def key = :key
  private :lock, :key
end

# Private operators answer on self (self[i], self + n), not on others.
class Tally
  attr_reader :counts

  def initialize(counts)
    @counts = counts
  end

  def total = self[0] + self[1]
  def grow(n) = (self + n).counts
  def over?(n) = self > n
  def peek(other) = other[0]

  def bump
    self[0] += 1
    self[1] = self[1] * 2
    counts
  end

  private

  def [](i) = @counts[i]
  def []=(i, v)
    @counts[i] = v
  end
  def +(n) = Tally.new(@counts.map { |c| c + n })
  def >(n) = @counts.sum > n
end

class BigVault < Vault
  public :hinge

  def brag(other)
    other.worth
  end
end

module Dice
  module_function

  def roll(sides) = sides
end

module Coins
  def self.flip = :heads
  def toss = :tails
  module_function :toss
end

class Factory
  def self.build = new
  private_class_method :new
end

class Whisper
  def method_missing(name, *args)
    name == :quiet ? [:missing, name] : super
  end

  private def quiet = :quiet
end

# Passes every missing call on: the error is the one the call itself raises.
class Passer
  def method_missing(name, *args)
    super
  end

  def respond_to_missing?(name, include_private = false)
    super
  end

  private def hidden = :hidden
end

def top_helper = :top

Pt = Struct.new(:x, :y)
KwPt = Struct.new(:x, :y, keyword_init: true)
Vec = Struct.new(:x, :y) do
  def length
    Math.hypot(x, y)
  end
end

def kw(a:, b: 2)
  [a, b]
end

def opt(a, b = a * 2, *rest, c: 3, **more, &blk)
  [a, b, rest, c, more, blk ? blk.call : nil]
end

def twice
  [yield(1), yield(2)]
end

def given?
  block_given?
end

def find_first(list)
  list.each { |x| return x if x > 2 }
  nil
end

def fib(n)
  n < 2 ? n : fib(n - 1) + fib(n - 2)
end

def name_of_method
  __method__
end
'''

NUMBERS = [
    "1 + 2", "10 - 3 * 2", "2 ** 10", "2 ** -1", "2 ** 0.5", "4 ** 0.5", "-7 % 3", "7 % -3",
    "-7.divmod(2)", "7.divmod(-2)", "7.fdiv(2)", "7.div(2)", "-7.div(2)", "7.0 / 2", "10.0 / 4",
    "3.7.floor", "-3.7.floor", "3.2.ceil", "-3.2.ceil", "3.5.round", "2.5.round", "-2.5.round",
    "3.14159.round(2)", "3.14159.floor(2)", "3.14159.ceil(2)", "1234.round(-2)", "1250.round(-2)",
    "1234.floor(-2)", "1234.ceil(-2)", "-1234.round(-2)", "-1234.floor(-2)", "1234.5678.round(-2)",
    "1234.5678.floor(-1)", "15.round(-1)", "25.round(-1)", "1234.round(1)", "1234.round(-5)",
    "2.5.round(half: :even)", "2.5.send(:round, half: :even)", "2.5.round(half: nil)", "2.5.round(0)",
    "5.clamp(1.5, 3)", "5.clamp(..3.5)", "[3, 1.5, 2].min", "[2**62, 2**62 + 1.0].max", "[1, 2, 3].max(2) { |a, b| a <=> b }", "2.5.round(half: :up)", "2.5.round(half: :down)", "3.5.round(half: :even)",
    "25.round(-1, half: :even)", "35.round(-1, half: :down)", "2.675.round(2, half: :even)",
    "3.7.to_i", "-3.7.to_i", "3.7.truncate", "-10.abs", "-3.5.abs", "5.clamp(1, 3)", "5.clamp(1..3)",
    "0.clamp(1..3)", "2.clamp(1..)", "9.clamp(..4)", "1.5.clamp(0, 1)", "0.5.clamp(0..1)",
    "10.gcd(4)", "10.lcm(4)", "10.gcdlcm(4)", "-12.gcd(18)", "0.gcd(5)", "Integer.sqrt(24)",
    "Integer.sqrt(25)", "Integer.sqrt(0)", "Integer.sqrt(10**12 + 1)", "255.digits", "255.digits(16)",
    "0.digits", "1024.digits(10).sum", "255.bit_length", "0.bit_length", "-1.bit_length", "256.bit_length",
    "-256.bit_length", "5.pred", "5.succ", "5[0]", "5[1]", "5[2]", "-1[40]", "6[1..2]", "2.pow(10)",
    "2.pow(10, 1000)", "3.pow(5, 7)", "12.pow(34, 56)", "2.pow(62, 1_000_000_007)", "1e3.to_i",
    "1_000_000.to_s", "255.to_s(2)", "255.to_s(16)", "'ff'.to_i(16)", "Integer('42')", "Integer('0x1A')",
    "Float('3.5')", "'12abc'.to_i", "'3.7xyz'.to_f", "''.to_i", "0.zero?", "5.positive?", "-5.negative?",
    "4.even?", "3.odd?", "(0.0 / 0.0).nan?", "(1.0 / 0).infinite?", "(-1.0 / 0).infinite?", "1.0.finite?",
    "10.between?(1, 10)", "3.7 % 1 > 0.69", "-7.5 % 2", "2 ** 62", "10.times.to_a", "1.upto(4).to_a",
    "4.downto(1).to_a", "1.step(10, 3).to_a", "1.0.step(2.0, 0.5).to_a", "10.0.step(9.0, -0.5).to_a",
    "Math.sqrt(16)", "Math.hypot(3, 4)", "Math.atan2(1, 1)", "Math::PI", "Math.sin(0)", "Math.cos(0)",
    "Math.log2(8)", "Math.log10(1000)", "Math.log(8, 2)", "Math.cbrt(27)", "rand(1..6).between?(1, 6)",
    "Array.new(50) { rand(1..6) }.all? { |x| (1..6).cover?(x) && x.is_a?(Integer) }",
    "Array.new(50) { rand(1...3) }.uniq.sort", "rand(10).between?(0, 9)", "rand.between?(0, 1)",
    "rand(1.0..2.0).between?(1.0, 2.0)", "rand(2.5).class", "srand(5); a = rand(100); srand(5); a == rand(100)",
    "[1, 2, 3].shuffle.sort", "[1, 2, 3].sample.class", "1.0.to_s", "100.0.to_s", "1e20.to_i",
    "3.0 * 2", "3 * 2.0", "10 - 2.5", "-0.0", "0.0 == -0.0", "1 == 1.0", "1.eql?(1.0)", "3 <=> 5",
    "5 <=> 3.0", "1 <=> 'a'", "[1, 2.5, 3].max", "1.0.to_i.class", "12.5.floor.class", "7.to_f",
    "format('%05d', 42)", "format('%.2f', 3.14159)", "format('%x', 255)", "format('%08.3f', 3.14159)",
    "format('%+d', 5)", "format('%e', 12345.678)", "format('%-5s|', 'ab')", "format('%3d%%', 50)",
    "'%d items' % 5", "'%s and %s' % ['a', 'b']", "format('%b', 10)", "format('%o', 8)",
    "format('%10.4f', Math::PI)", "format('%c', 65)", "format('%<a>s-%<b>s', a: 1, b: 2)",
    "format('%{a}!', a: 'x')", "format('%.3d', 7)", "Float::INFINITY > 10**18", "-Float::INFINITY",
    "'%.2f' % 2.675", "'%.2f' % 2.345", "'%.1f' % 0.25", "'%.2f' % 0.005", "'%+08.3f' % -1.0005", "'%.20f' % 0.1", "Float::NAN == Float::NAN", "[Float::NAN] == [Float::NAN]", "{ a: Float::NAN } == { a: Float::NAN }", "[0.0 / 0] == [0.0 / 0]", "1.size", "3.14.to_s", "42.to_s.rjust(6, '0')",
    "1.5e-7", "123456789.123456789", "0.1 * 3", "0.1 + 0.2", "(0.1 * 10).to_i", "100 * 1.1",
    "2.0 / 3 * 3", "'%.1f' % 2.35", "1.005.round(2)", "1.0 + Float::EPSILON == 1.0", "7 / 2", "6 / 3",
    "-7 / 2", "1 / 0", "2 ** 100", "9223372036854775807 + 1", "Rational(1, 3)", "Rational(1, 3) + Rational(1, 6)",
    "Rational(3, 6)", "Rational(1, 3).to_f.round(4)", "2.to_r", "Rational(5, 2).floor", "Rational(5, 2).ceil",
    "Rational(7, 2).to_i", "Rational(1, 2) * 4", "Rational(1, 2) < Rational(2, 3)", "3r", "1/3r",
    "Complex(1, 2)", "Complex(1, 2) * Complex(3, 4)", "Complex(3, 4).abs", "Complex(1, 2) + 1",
    "Complex(3, 4).real", "Complex(3, 4).imaginary", "Rational(-5, 2).round", "Rational(5, 2).round(half: :even)",
    "Rational(1, 2) ** -2", "Rational(-1, 2).abs", "{ Rational(1, 2) => 1 }[Rational(2, 4)]", "Rational(1, 2) + 0.5",
    "1.0 / Rational(1, 2)", "3.to_r + 1", "Rational(3, 4).to_s", "Rational(6, 4).inspect",
    # Formatting near a tie: Ruby rounds some of them half to even.
    "'%.11f' % 776.5266060309549", "'%.2f' % 750.065", "'%.1f' % 282.85", "'%.3f' % 77211.2905",
    "'%.12f' % 15.9796024954075", "'%.3e' % 197.05", "'%.8g' % 3072.09785", "'%.5g' % 599.205",
    "'%.5g' % 541.405", "'%.2g' % 705.0", "'%.0f' % 0.5", "'%.0f' % 2.5", "'%.0e' % 25.0", "'%#.3g' % 1.0",
    "'%.15f' % 0.1", "'%.2f' % 1e-10", "'%10.3f|' % -1.0005", "'%+.1e' % 0.25", "'%g' % 1e-5", "'%g' % 123456789.0",
]

TEXT = [
    "'hello'.upcase", "'Hello'.downcase", "'hello'.capitalize", "'Hello'.swapcase", "'hello world'.split",
    "'a,b,c'.split(',')", "'a,b,,c'.split(',')", "'abc'.chars", "'hello'.reverse", "'hello'.include?('ell')",
    "'hello'.start_with?('he')", "'hello'.end_with?('lo')", "'hello'.index('l')", "'hello'.rindex('l')",
    "'hello'[1..3]", "'hello'[-3..]", "'hello'[10]", "'  hi  '.strip", "'  hi  '.lstrip", "'  hi  '.rstrip",
    "'hi'.center(6, '*')", "'hi'.ljust(5, '.')", "'hi'.rjust(5)", "'ab' * 3", "'a' + 'b'", "'abc' <=> 'abd'",
    "'a'.ord", "97.chr", "'hello'.sub('l', 'L')", "'hello'.gsub('l', 'L')", "'hello'.tr('el', 'ip')",
    "'hello'.delete('l')", "'hello'.squeeze", "'hello'.count('l')",
    "'snake_case_name'.split('_').map(&:capitalize).join", "'hello %s' % 'bob'", "\"x=#{1 + 2}\"",
    "'abc'.each_char.to_a", "'abc'.bytes", "'3 apples'.to_i", "'abc'.succ", "'az'.next", "'hello'.slice(1, 2)",
    "'hello world'.partition(' ')", "'a-b-c'.rpartition('-')",
    "'hello'.each_char.with_index.map { |c, i| i.even? ? c.upcase : c }.join", "'hello'.freeze.frozen?",
    "\"line1\\nline2\".lines", "\"line1\\nline2\".each_line.count", "'hello'.dup.insert(2, 'XX')",
    "'hello'.dup.prepend('>> ')", "'title'.ljust(10) + '|'", "'%-10s|' % 'name'", "'Zoë'.length",
    "'Zoë'.bytesize", "'abc'.unpack('C*')", "[65, 66].pack('C*')", "'hello'.hash == 'hello'.hash",
    "'hello'.to_sym", ":abc.to_s", "'hello'.start_with?('x', 'h')", "'abc'.between?('abb', 'abd')",
    "'%.3s' % 'abcdef'", "'ab'.casecmp('AB')", "'ab'.casecmp?('AB')", "'hello'.empty?", "''.empty?",
    "'a b c'.split(' ', 2)", "'hello'.chars.tally", "'hello world'.split.map(&:length)",
    "'hello'.each_char.select { |c| 'aeiou'.include?(c) }", "'x'.ord.to_s(2)", "'%05.1f' % 3.14159",
    "'abc'.upto('abe').to_a", "'hello'.chomp('lo')", "\"line\\n\".chomp", "'hello'.chop",
    "s = +'ab'; s << 'c'; s", "'Hello'.dup.concat(' world')", "'HELLO'.dup.downcase!", "'HELLO'.dup.upcase!",
    "'hello world'.delete_prefix('hello ')", "'file.rb'.delete_suffix('.rb')", "'abc'.ljust(2)",
    "'a'.upto('e').to_a.join", "'hello'.dup.sub!('z', 'y')", "'hi'.to_s", "'hi'.inspect", "\"tab\\there\".inspect",
    "'q\"uote'.inspect", "'hello'.each_char.first(2)", "'12'.rjust(5, '0')", "'3.14'.to_f + 1", "'1e3'.to_f",
    "'0x1A'.hex", "'777'.oct", "'a%sb' % nil", "'hello'.scan('l')", "'a-b_c'.tr('-_', '  ')",
    "'Hello World'.split.map(&:downcase).join('_')", "'abc'.each_byte.to_a", "'hello'[1]", "'hello'[1, 3]",
    "'hello'[-1]", "'hello'.sum", "'hello'.sum(8)", "'héllo'.sum(0)", "'ab'.sum(3)", "''.sum", "'hello world'.count('lo')", "'aaa'.squeeze('a')", "'abc'.include?('')",
    "'CamelCase'.chars.map { |c| c == c.upcase ? '_' + c.downcase : c }.join",
    "'hello'.match?(/ll/)", "'a1b2c3'.scan(/[0-9]/)", "'2024-01-05'.split('-').map(&:to_i)",
    "'hello'.ljust(8, '12')", "'hello'.center(11, '<>')", "'ünïcödé'.upcase",
]

COLLECTIONS = [
    "[3, 1, 2].sort", "[3, 1, 2].sort.reverse", "[3, 1, 2].sort { |a, b| b <=> a }",
    "%w[pear fig apple].sort_by(&:length)", "%w[pear fig apple].min_by(&:length)",
    "%w[pear fig apple].max_by(&:length)", "[1, 2, 3].sum", "[1.5, 2.5].sum", "[].sum", "[1, 2, 3].sum(10)",
    "([0.1] * 10).sum", "[0.1, 0.2, 0.3].sum", "[1, 0.1, 0.2].sum", "[3, 1e100, -1e100].sum", "['a', 'b'].sum('')",
    "[[1], [2]].sum([])", "[1, Float::INFINITY].sum", "[Float::INFINITY, -Float::INFINITY].sum.nan?",
    "[Float::NAN, 1.0, Float::INFINITY].sum.nan?", "[1, 2.5, 3].sum", "[0.5, 1, 2].sum(1)", "[1, 2].sum(0.5)",
    "a = [1, 2, 3, 4]; a.sum { |x| a.pop; x }", "[1e100, 1.0, -1e100].sum", "[3, 5].sum { |x| x * 0.5 }",
    "[1, 2].sum { |x| [x] } rescue :type_error", "[1, 2, 3].sum { |x| x * 2 }", "[1, 2, 3].sum(0.0)", "(1..10).sum",
    "(1..10).sum { |x| x * x }", "(1...10).sum", "(1..0).sum", "(1..10).sum(0.5)", "{ a: 1, b: 2 }.sum { |k, v| v }",
    "[1, 2.5].sum(Rational(1, 2))", "[].sum('')", "[0.5, 1.5].sum(Rational(1, 2))",
    # The same object is equal to itself, also a NaN; another NaN is not.
    "[Float::NAN].include?(Float::NAN)", "[Float::NAN].index(Float::NAN)", "{ Float::NAN => 1 }[Float::NAN]",
    "{ Float::NAN => 1 }.key?(Float::NAN)", "[Float::NAN].count(Float::NAN)", "[Float::NAN, Float::NAN].uniq.size",
    "[Float::NAN] - [Float::NAN]", "[Float::NAN] | [Float::NAN]", "[Float::NAN].eql?([Float::NAN])",
    "{ 1 => Float::NAN }.key(Float::NAN)", "[Float::NAN].find_index(Float::NAN)", "[Float::NAN].tally",
    "[0.0 / 0].include?(0.0 / 0)", "x = 0.0 / 0; [x].include?(x)", "x = 0.0 / 0; { x => 1 }[x]",
    "Float::NAN <=> Float::NAN", "[Float::NAN] <=> [Float::NAN]", "(1..2).include?(Float::NAN)",
    "(1.0..2.0).cover?(Float::NAN)", "(1..2) === Float::NAN", "Float::NAN < 1", "Float::NAN >= 1",
    "1.0.send(:<, Float::NAN)", "Float::NAN.send(:<=>, 1)",
    "[1, 2, 3, 4].each_slice(2).to_a", "[1, 2, 3, 4].each_cons(2).to_a", "[1, 2, 3].each_with_index.map { |x, i| x * i }",
    "[1, 2, 3].map.with_index(1) { |x, i| [i, x] }", "[1, 2, 3].each_with_object([]) { |x, acc| acc << x * 2 }",
    "[1, 2, 3].inject(:+)", "[1, 2, 3].reduce(1) { |a, b| a * b }", "[1, 2, 3, 4].partition(&:even?)",
    "[1, 2, 3, 4].group_by(&:odd?)", "%w[a b a c a].tally", "[1, 2, 2, 3].uniq", "[[1, 2], [3, 4]].to_h",
    "[1, [2, [3, [4]]]].flatten", "[1, [2, [3, [4]]]].flatten(1)", "[1, nil, 2, nil].compact",
    "[1, 2, 3].zip([4, 5, 6])", "[1, 2, 3].zip([4, 5, 6]).map { |a, b| a * b }", "[[1, 2], [3, 4]].transpose",
    "[1, 2, 3].rotate", "[1, 2, 3].rotate(-1)", "[1, 2, 3, 4, 5].take_while { |x| x < 3 }",
    "[1, 2, 3, 4, 5].drop_while { |x| x < 3 }", "[1, 2, 3, 4].find { |x| x > 2 }", "[1, 2, 3].find_index(2)",
    "[1, 2, 3].index { |x| x > 1 }", "[5, 3, 9].max(2)", "[5, 3, 9].min(2)", "[5, 3, 9].max(0)", "[5, 3].max(5)",
    "[5, 3, 9].minmax", "%w[pear fig apple kiwis].min_by(2, &:length)", "%w[pea fig apples kiwi].max_by(2, &:length)",
    "[[2, 'b'], [1, 'z'], [1, 'a']].min_by { |n, s| [n, s] }", "[[2, 'b'], [1, 'z'], [1, 'a']].max_by { |n, s| [n, s] }",
    "%w[bb a ccc dd].min_by { |s| [s.size, s] }", "%w[bb a ccc dd].max_by { |s| [-s.size, s] }",
    "%w[bb a ccc dd].sort_by { |s| [-s.size, s] }", "[[2, 1], [1, 2]].max", "[[2, 1], [1, 2]].min",
    "[[2, 1], [1, 2]].sort", "[3, 1, 2].max { |a, b| b <=> a }", "[3, 1, 2].max(2) { |a, b| b <=> a }",
    "[1, 2, 4, 9, 10, 11, 12, 15].slice_when { |a, b| b != a + 1 }.to_a",
    "[1, 2, 4, 9, 10, 11].chunk_while { |a, b| b == a + 1 }.to_a", "[].slice_when { |a, b| a != b }.to_a",
    "[1, 1, 2, 3, 3].chunk_while { |a, b| a == b }.map(&:size)", "[1, 1, 2, 3, 3].chunk { |x| x.odd? }.to_a",
    "[1, 2, 3, 4].each_slice(3).map(&:sum)", "[1, 2, 3].cycle.first(7)", "[3, 1].push(4)", "[1, 2, 3].pop",
    "[1, 2, 3].shift", "[1, 2].unshift(0)", "[1, 2, 3].insert(1, :x)", "[1, 2, 3].delete_at(1)",
    "a = [1, 2, 3, 2]; a.delete(2); a", "[1, 2, 3].reject(&:odd?)", "[1, 2, 3].select(&:odd?)",
    "[1, 2, 3].filter_map { |x| x * 2 if x.odd? }", "[1, 2, 3].flat_map { |x| [x, x] }", "[1, 2, 3].count(&:odd?)",
    "[1, 2, 3].first(2)", "[1, 2, 3].last(2)", "[1, 2, 3].include?(2)", "[1, 2, 3] & [2, 3, 4]", "[1, 2] | [2, 3]",
    "[1, 2, 3] - [2]", "[1, 2] + [3]", "[1, 2] * 2", "[1, 2] * ', '", "[1, 2, 3].join('-')",
    "Array.new(3) { |i| i * i }", "Array.new(2, 0)", "Array(nil)", "Array([1])", "Array(1..3)", "[3, 1, 2].max",
    "[].max", "[].first", "[[1, [2]]].dig(0, 1, 0)", "[1, 2, 3].values_at(0, 2)", "[1, 2, 3].none? { |x| x > 3 }",
    "[1, 2, 3].all?(Integer)", "[1, nil].any?", "[nil, false].any?", "[1, 2, 3].one? { |x| x > 2 }",
    "[1, 2, 3].sum.fdiv(3)", "[1, 2, 3].bsearch { |x| x >= 2 }", "[1, 2, 3].reverse_each.to_a",
    "[1, 2, 3].each_with_index.to_a", "[1, 2, 3, 4, 5][1..-2]", "[1, 2, 3, 4, 5][1, 2]", "[1, 2, 3][5]",
    "[1, 2, 3].fetch(5, :none)", "[1, 2, 3].combination(2).to_a", "[1, 2, 3].permutation(2).count",
    "[1, 2].product([3, 4])", "[1, 2, 3].each_cons(2).map { |a, b| b - a }",
    "[1, 2, 3].lazy.map { |x| x * 2 }.select(&:even?).first(2)", "(1..Float::INFINITY).lazy.map { |x| x * 2 }.first(3)",
    "[1, 2, 3].inspect", "[1, [2, 3]].to_s", "[1, 2] <=> [1, 3]", "[1, 2] == [1, 2]", "[1, 2].eql?([1.0, 2.0])",
    "[1, 2, 2, 3].difference([2])", "[1, 2].union([3])", "[1, 2].intersection([2])", "[1, 2].intersect?([2])",
    "[1, 2, 3].to_h { |x| [x, x * x] }", "%w[a b c].each_with_index.to_h", "[1, 2, 3].sum / 2",
    "[4, 5].each.with_index.to_a", "[1, 2, 3].each_slice(2).map(&:first)", "[1, 2, 3].minmax_by { |x| -x }",
    "[1, 2, 3].sort_by { |x| -x }.first", "[0, 1, 2].map { |i| [i] * i }", "[[3, :c], [1, :a]].sort.map(&:last)",
    "[1, 2, 3].take(2)", "[1, 2, 3].drop(1)", "[1, 2, 3, 4].each_slice(2).map { |a, b| a * b }",
    "{ a: 1, b: 2 }.map { |k, v| [k, v * 2] }.to_h", "{ a: 1 }.to_h { |k, v| [v, k] }",
    "{ a: 1, b: 2 }.to_h { |k, v| [k.to_s, v + 1] }", "{ a: 1, b: 2 }.transform_values { |v| v * 10 }",
    "{ a: 1 }.transform_keys(&:to_s)", "{ a: 1, b: 2 }.select { |k, v| v > 1 }", "{ a: 1, b: 2 }.reject { |k, v| v > 1 }",
    "{ a: 1, b: 2 }.filter_map { |k, v| k if v > 1 }", "{ a: 1, b: 2 }.min_by { |k, v| v }",
    "{ a: 1, b: 2 }.max_by { |k, v| v }", "{ a: 1, b: 2 }.sort_by { |k, v| -v }", "{ a: 1, b: 2 }.count { |k, v| v.odd? }",
    "{ a: 1 }.merge({ b: 2 })", "{ a: 1, b: 2 }.merge({ b: 3 }) { |key, old, new| old + new }",
    "{ a: { b: { c: 1 } } }.dig(:a, :b, :c)", "{ a: 1 }.fetch(:b, 0)", "{ a: 1 }.fetch(:b) { |k| k.to_s }",
    "{ a: 1, b: 2 }.key(2)", "{ a: 1, b: 2 }.invert", "{ a: 1, b: 2 }.keys", "{ a: 1, b: 2 }.values",
    "{ a: 1, b: 2 }.values_at(:a, :c)", "{ a: 1, b: 2 }.to_a", "{ a: 1, b: 2 }.any? { |k, v| v > 1 }",
    "{ a: 1 }.each_with_object({}) { |(k, v), h| h[v] = k }", "{ a: 1, b: 2 }.group_by { |k, v| v.odd? }",
    "{ a: 1, b: 2 }.partition { |k, v| v.odd? }", "{ a: 1, b: 2 }.find { |k, v| v == 2 }",
    "{ a: 1, b: 2 }.sort_by { |k, v| v }.reverse.to_h", "{ b: 1, a: 2 }.sort.to_h", "{ a: 1, b: 2 }.min_by(1) { |k, v| v }",
    "{ a: 1 }.key?(:a)", "{ a: 1 }.value?(1)", "{ a: nil }.compact", "{ a: 1, b: 2 }.slice(:a)",
    "{ a: 1, b: 2 }.except(:a)", "h = Hash.new(0); 'hello'.each_char { |c| h[c] += 1 }; h",
    "h = Hash.new { |hash, k| hash[k] = [] }; h[:x] << 1; h", "{ a: 1 }.inspect", "{ 'a' => 1, 2 => :b }.to_s",
    "{ a: 1, b: 2 }.each_with_index.map { |(k, v), i| [k, i] }", "{ a: 2, b: 1 }.min_by { |_, v| [v, 0] }",
    "Hash[[[1, 2]]]", "{ a: 1, b: 2 }.reduce(0) { |s, (k, v)| s + v }", "{ a: 1, b: 2 }.size", "{}.empty?",
    "{ a: 1, b: 2 }.delete(:a)", "{ a: 1, b: 2 }.max_by(2) { |_, v| v }", "{ a: 1 }.to_a.to_h", "Hash.new(5)[:x]",
    "{ a: 1, b: 2 } == { b: 2, a: 1 }", "{ a: 1 }.store(:b, 2)", "{ a: [1, 2] }.transform_values(&:sum)",
    "{ a: 1, b: nil }.reject { |_, v| v.nil? }", "{ x: 1, y: 2 }.values.minmax", "{ a: 1 }.each_pair.to_a",
    "{ a: 1, b: 2 }.map { |k, v| \"#{k}=#{v}\" }.join('&')", "{ a: 1, b: 2 }.sum([]) { |k, v| [v] }",
    "{ a: 1, b: 2 }.each_slice(1).to_a", "{ a: 1, b: 2 }.filter_map { |k, v| v * 2 }", "{ a: 1 }.to_a.flatten",
    "(1..10).to_a", "(1...10).size", "(1..10).step(3).to_a", "(1.0..2.0).step(0.5).to_a", "((1..10) % 3).to_a",
    "(1..10).step(3).map { |x| x * 2 }", "(0..20).step(5).to_a", "(1..10).cover?(3..4)", "(1..10).cover?(3..11)",
    "(1..10).cover?(1...11)", "(1...10).cover?(1..10)", "(1..10).cover?(5)", "(1..).cover?(2..3)",
    "(1..10).include?(5.5)", "(1..10) === 5", "('a'..'e').to_a", "('a'..'e').include?('c')",
    "(1..10).each_slice(3).to_a", "(1..).first(3)", "(..5).include?(3)", "(1..10).select(&:even?)", "(1..10).min",
    "(1..10).max", "(1...10).max", "(1..10).minmax", "(1..4).reduce(:*)", "(1..10).find { |i| i % 7 == 0 }",
    "(1..3).map { |i| i * 2 }", "(1..3).each_cons(2).to_a", "(1..10).count(&:even?)", "(0...3).to_a.reverse",
    "(0.0..1.0).step(0.25).to_a", "(1..2).size", "(1.0..2.0).include?(1.5)", "(1..10).first", "(1..10).last(3)",
    "(1..3).zip(4..6)", "(1..10).partition(&:odd?)", "(1..10).group_by { |i| i % 3 }", "(1..5).each_slice(2).map(&:sum)",
    "(1..6).chunk_while { |a, b| b == a + 1 }.to_a", "(1..5).tally", "(1..5).min(2)", "(1..5).max(2)",
    "(1..5).min_by(2) { |x| -x }", "Range.new(1, 5, true).to_a", "(1..5).inspect", "(1...5).to_s", "(5..1).to_a",
    "(1..10).bsearch { |x| x >= 4 }", "(1..0).min", "('a'..'zz').count", "(1..10).filter_map { |i| i * 2 if i.even? }",
    "(1..10).step(2).class", "(1..3).each_entry.to_a", "(1..3).sum { |x| x / 2.0 }",
]

OBJECTS = [
    "Point.new(1, 2).to_s", "(Point.new(1, 2) + Point.new(3, 4)).to_s", "Point.new(1, 2) == Point.new(1, 2)",
    "Point.new(1, 2) < Point.new(2, 0)", "[Point.new(2, 1), Point.new(1, 5)].min.to_s",
    "[Point.new(2, 1), Point.new(1, 5)].sort.map(&:to_s)", "Point.new(5, 5).clamp(Point.new(0, 0), Point.new(3, 3)).to_s",
    "Point.instance_methods(false).sort", "Point.new(1, 2).instance_variables.sort", "Point.new(1, 2).respond_to?(:x)",
    "Point.new(1, 2).respond_to?(:secret)", "Point.ancestors.include?(Comparable)", "Point.name", "Point.new(1, 2).class",
    "Point.new(1, 2).instance_variable_get(:@x)", "Point.method_defined?(:x)", "Point.new(1, 2).frozen?",
    "Point.new(1, 2).dup.x", "Point.new(1, 2).freeze.frozen?", "Point.new(1, 2).public_send(:x)",
    "Point.new(1, 2).send(:secret)", "Point.new(1, 2).public_send(:+, Point.new(1, 1)).to_s", "5.public_send(:+, 3)",
    "[1, 2].public_send(:map) { |x| x * 2 }", "Point.private_method_defined?(:secret)",
    "o = Object.new; def o.hi; :hi; end; o.hi", "Class.new { def a; 1; end }.new.a", "Dog.new('Rex').speak",
    "Dog.superclass", "Dog.new('Rex').kind_of?(Animal)", "Dog.instance_method(:speak).owner", "Dog.new('Rex').method(:speak).arity",
    "Finder.new.respond_to?(:get_gold)", "Finder.new.respond_to?(:other)", "Finder.new.get_gold",
    "Counter.new.inc.inc(5).count", "Counter.new.tap { |c| 3.times { c.inc } }.count", "->(a, b) { a + b }.call(1, 2)",
    "->(a, b) { a + b }.arity", "proc { |a, b: (a * 2)| [a, b] }.call(3)", "->(x, y: x + 1) { [x, y] }.(1)", "proc { |a, b: a.succ| [a, b] }.call(1, b: 0)", "proc { |a, b| [a, b] }.call(1)", "proc { |a, b| [a, b] }.call([1, 2])",
    "lambda { |x| x * 2 }.(4)", "[1, 2, 3].map(&->(x) { x + 1 })", ":upcase.to_proc.call('a')", "kw(a: 1)",
    "kw(a: 1, b: 3)", "opt(1)", "opt(1, 2, 3, c: 4, d: 5) { :blk }", "twice { |x| x * 10 }", "given?", "given? {}",
    "find_first([1, 5, 7])", "fib(15)", "name_of_method", "1.frozen?", ":a.frozen?", "nil.to_a", "nil.to_s",
    "nil.to_h", "nil.inspect", "nil & true", "true ^ true", "1.instance_of?(Integer)", "Integer === 3", "(1..3) === 2",
    "Integer.ancestors.include?(Comparable)", "3.then { |x| x + 1 }", "5.itself", "[1, 2].frozen?",
    "o = Object.new; o.instance_variable_set(:@a, 1); o.instance_variables", "Pt.new(1, 2).x", "Pt.new(1, 2).to_a",
    "Pt.new(1, 2) == Pt.new(1, 2)", "Pt.new(1).y", "Pt.new(1, 2).to_h", "Pt.members", "Pt.new(1, 2).inspect",
    "p = Pt.new(1, 2); p.x = 5; p.x", "Pt.new(1, 2)[0]", "Pt.new(1, 2)[:y]", "Pt.new(1, 2).eql?(Pt.new(1, 2))",
    "Pt.new(3, 4).each.to_a", "Pt.new(3, 4).each_pair.to_a", "KwPt.new(x: 1, y: 2).x", "KwPt.new(x: 1).to_h", "KwPt.new(x: 1, y: 2).inspect",
    "KwPt.new(x: 1, y: 2) == KwPt.new(y: 2, x: 1)", "KwPt.members", "Vec.new(3, 4).length",
    "Struct.new(:a, :b).new(1, 2).to_a", "catch(:done) { 10.times { |i| throw :done, i if i == 3 }; :never }",
    "catch { |tag| throw tag, 7 }", "catch(:x) { 42 }", "catch(:a) { catch(:b) { throw :a, 1 }; 2 }",
    "catch(:a) { throw :a }", "catch('str') { throw 'str', 3 } rescue :uncaught",
    "Time.at(0).utc.strftime('%Y-%m-%d %H:%M:%S')", "Time.at(0).utc.to_a",
    "Time.at(1700000000).utc.strftime('%a %b %e %j %p %I %y %%')", "Time.gm(2024, 2, 29).strftime('%A %B %d')",
    "Time.gm(2024, 1, 5, 7, 8, 9).strftime('%-m/%-d %l:%M %P %Z')", "Time.gm(2024, 1, 5, 13).strftime('%I:%M %p')",
    "Time.gm(2024, 1, 5).strftime('%F %T')", "Time.gm(2024, 1, 5).strftime('%D %R')",
    "Time.gm(2024, 12, 31).strftime('%U %W %u %w')", "Time.gm(2024, 1, 5, 1, 2, 3).strftime('%10A|%-H|%_H|%^a|%^B')",
    "Time.gm(2024, 1, 5).strftime('%c')", "Time.gm(2024, 1, 5).strftime('%x %X')", "Time.gm(2024, 1, 5).strftime('%z %:z')",
    "Time.gm(2024, 1, 5, 1, 2, 3).strftime('%H%M%S%L')", "Time.gm(2024, 1, 5).strftime('%s')",
    "Time.gm(2024, 1, 5).strftime('%e|%3N|%C|%h|%n|%t|%G|%V')", "Time.gm(2024, 1, 5).strftime('plain')",
    "Time.gm(2024, 1, 5).strftime('%Q')", "Time.gm(2024, 1, 5).strftime('%-10A|%05Y|%#b|%6N|%r')",
    "Time.gm(2021, 1, 3).strftime('%G-W%V-%u')", "Time.gm(2026, 12, 28).strftime('%G %V %U %W %g')", "Time.gm(2024, 3, 1).yday", "Time.gm(2024, 1, 1).to_i",
    "(Time.gm(2024, 1, 1) + 86400).day",
    # Visibility: what each call may reach.
    "Vault.new(3).richer_than?(Vault.new(1))", "Vault.new(3).peek_self", "Vault.new(3).reset", "Vault.new(3).open?",
    "Vault.new(3).send(:combination)", "Vault.new(3).__send__(:lock)", "BigVault.new(1).hinge",
    "BigVault.new(1).brag(Vault.new(4))", "Vault.new(1).respond_to?(:combination)",
    "Vault.new(1).respond_to?(:combination, true)", "Vault.new(1).respond_to?(:worth)", "Vault.new(1).respond_to?(:gold=)",
    "Vault.instance_methods(false).sort", "Vault.public_instance_methods(false).sort",
    "Vault.private_instance_methods(false).sort", "Vault.protected_instance_methods(false).sort",
    "BigVault.public_instance_methods(false).sort", "Vault.new(1).public_methods.include?(:hinge)",
    "Vault.new(1).private_methods.include?(:hinge)", "Vault.new(1).protected_methods",
    "Vault.new(1).methods.include?(:worth)", "Vault.new(1).methods.include?(:lock)",
    "[Vault.private_method_defined?(:lock), Vault.public_method_defined?(:lock), Vault.method_defined?(:lock)]",
    "[Vault.method_defined?(:worth), Vault.protected_method_defined?(:worth), Vault.public_method_defined?(:open?)]",
    "[BigVault.public_method_defined?(:hinge), BigVault.private_method_defined?(:hinge, false)]",
    "Dice.roll(6)", "Dice.respond_to?(:roll)", "Dice.private_instance_methods", "Coins.toss", "Coins.flip",
    "Object.new.extend(Coins).respond_to?(:toss)", "Factory.build.class", "Factory.respond_to?(:new)",
    "Whisper.new.quiet", "Whisper.new.send(:quiet)", "Object.private_method_defined?(:top_helper)", "top_helper",
    "Vault.new(1).method(:combination).call", "Class.new { private; attr_accessor :a }.private_instance_methods(false).sort",
    "Class.new { def a = 1; private :a }.new.respond_to?(:a)",
    "Class.new { def initialize = nil }.private_instance_methods(false)",
    "Class.new { private; def self.s = :singleton }.s",
    "Class.new { class << self; private; def s = 1; end }.respond_to?(:s)",
    "Module.new { module_function; def m = 1 }.m",
    "Class.new { x = private; y = private(:to_s); z = public(:to_s, :inspect); break [x, y, z] }",
    "Class.new { break [private(def a = 1), protected(attr_reader :b, :c)] }",
    "Class.new { def a = 1; alias_method :b, :a; private :a }.new.b",
    "Class.new { def a = 1; private :a; alias_method :b, :a }.private_method_defined?(:b)",
    "obj = Object.new; def obj.tricky = :ok; class << obj; private :tricky; end; obj.send(:tricky)",
    # defined? answers what an expression is without running it.
    "x = 1; defined?(x)", "defined?(@nothing)", "@here = 1; defined?(@here)", "defined?(String)", "defined?(NoSuchThing)",
    "defined?(Math::PI)", "defined?($stdout)", "defined?($never_set_anywhere)", "defined?(puts)", "defined?(no_such_method)",
    "defined?(top_helper)", "defined?(Vault.new(1).open?)", "defined?(Vault.new(1).combination)",
    "defined?(no_such_thing.length)", "defined?(self)", "defined?(nil)", "defined?(true)", "defined?(a = 1)",
    "defined?(1 + 2)", "defined?(String.new)", "defined? @nothing", "defined?(yield)",
]

# Raised errors, compared with their messages.
ERRORS = [
    "Point.new(1, 2).x(3)", "Point.new(1, 2).send(:y, 1)", "Point.new(1, 2).public_send(:x, 1, 2)",
    "Integer('abc')", "Float('x')", "nil + 1", "1 + nil", "1 + 'a'", "'a' + 1", "[1, 2].fetch(10)", "{ a: 1 }.fetch(:b)",
    "raise 'boom'", "raise ArgumentError", "raise ArgumentError, 'bad'", "raise TypeError.new('t')",
    "begin; raise 'x'; rescue => e; [e.class, e.message]; end", "begin; Integer('z'); rescue ArgumentError => e; e.message; end",
    "begin; raise IndexError; rescue KeyError; :key; rescue IndexError; :index; end",
    "begin; raise KeyError; rescue IndexError => e; e.class; end", "StopIteration.ancestors.include?(IndexError)",
    "ZeroDivisionError.superclass", "FloatDomainError.superclass", "1 % 0", "1.div(0)", "1.0 / 0",
    "(0.0 / 0).to_i", "Float::INFINITY.to_i", "throw :nope", "[1, 2].first(-1)", "[].sample.nil?",
    "raise 'x' rescue 'saved'", "begin; [1].fetch(9); rescue IndexError => e; e.message; end",
    "begin; { a: 1 }.fetch(:zz); rescue KeyError => e; [e.key, e.receiver]; end",
    "begin; raise ArgumentError; rescue => e; e.message; end", "begin; Integer(nil); rescue TypeError => e; e.message; end",
    "tries = 0; begin; tries += 1; raise 'x' if tries < 3; tries; rescue; retry; end", "begin; 1; ensure; 2; end",
    "x = []; begin; x << 1; raise 'e'; rescue; x << 2; else; x << 3; ensure; x << 4; end; x",
    "begin; raise 'x'; rescue => e; e.backtrace.class; end", "StandardError.new('m').backtrace",
    "begin; raise GameError; rescue GameError => e; e.message; end", "GameError.new('custom').message",
    "RuntimeError.new.message", "ArgumentError.new.message", "loop { raise StopIteration }", "loop { break 5 }",
    "[1, 2].each { |x| break x * 10 }", "e = [1, 2].each; e.next; e.next; e.next", "'abc'.freeze.upcase!",
    "Struct.new(:a).new(1, 2)", "KwPt.new(1, 2)", "KwPt.new(z: 1)", "kw", "kw(a: 1, c: 3)", "begin; Finder.new.other; rescue NoMethodError => e; [e.class, e.name]; end",
    "begin; Point.new(1, 2).public_send(:secret); rescue NoMethodError => e; [e.class, e.name]; end",
    "begin; Point.new(1, 2).public_send(:nope); rescue NoMethodError => e; [e.class, e.name]; end",
    "begin; Object.new.foo; rescue NoMethodError => e; e.name; end", "5.public_send(:secret_nothing)",
    "5.clamp(3, 1)", "5.clamp(1...3)", "Integer.sqrt(-1)", "-1.digits", "10.digits(1)", "3.pow(2, 0)",
    "2.5.round(half: :sideways)", "[1, 2].sum('')", "['a'].sum", "(1..10).step(0).to_a", "((1..10) % -1).to_a", "(10..1).step(-3).to_a", "Integer('x', exception: false)", "Float('1e', exception: false)",
    "Math.sqrt(-1)", "rand(1..0)", "nil.upcase", "e = GameError.new('full'); e.full_message(highlight: false).include?('full (GameError)')",
    "begin; raise GameError; rescue => e; e.full_message(highlight: false).include?('the game broke (GameError)'); end",
    "begin; raise 'a'; rescue; $!.message; end", "raise 'boom' rescue $!.message", "begin; raise 'a'; rescue; raise; end",
    "Pt.new(1, 2, 3)", "Time.gm(2024, 1, 5).strftime(5)", "Float::NAN.clamp(0, 1)", "[1, Float::NAN].max",
    "[Float::NAN, 1].max", "[1, 'a'].max", "Float::NAN <=> 1", "1 <=> Float::NAN", "[3.0, Float::NAN].sort", "['a', [1]].min", "%w[a bb].max_by { |s| s.size > 1 ? nil : 1 }",
    "[[1, 'a'], [1, 2]].min_by { |x| x }", "5.clamp('a', 'b')", "Random.new(1).rand(1..0)", "rand(3...3)", "rand('a'..'c')",
    "begin; throw :nope, 5; rescue UncaughtThrowError => e; [e.tag, e.value]; end",
    "x = []; [catch(:done) { begin; throw :done, 5; ensure; x << :ensured; end }, x]",
    "[1, 'a'].sum('')", "[0, 0].sum('')", "[1, 2].sum(nil)", "[0.5, 1].sum(nil)", "['a', 1].sum('')",
    "[Object.new, 1].sort", "[1, nil].sort", "[3, 'a'].sort", "[3, 2].sort { nil }", "Float::NAN.between?(1, 2)",
    "1.between?(nil, 2)", "Object.new.foo", "true.foo", "Point.foo", "Kernel.nope", "[1].foo", "Pt.new(1, 2).foo",
    # Kernel's functions are private: no receiver, or self.
    "1.puts", "1.format('%d', 2)", "[1].raise('x')", "Object.new.rand", "self.format('%d', 7)",
    "Passer.new.instance_eval { bare_name }", "Passer.new.other", "Passer.new.hidden", "Passer.new.instance_eval { other(1) }",
    # A jump with nowhere to go does not compile.
    "def g; next; end", "def g; break; end", "def g; redo; end", "def g; retry; end", "next", "break", "redo",
    "class JumpInClass; break; end", "def g; begin; next; rescue; end; end", "def g\n  x = 1\n  next\nend",
    "def g; [1].each { retry }; end", "-> { def g; next; end }",
    "def g; next while false; end; g", "def g; [1, 2].map { |x| next x * 2 }; end; g",
    "def g; i = 0; while i < 3; i += 1; begin; next if i == 2; rescue; end; end; i; end; g",
    "def g; begin; raise 'x'; rescue; @tries = (@tries || 0) + 1; retry if @tries < 3; @tries; end; end; g",

    "catch(:outer) { [1, 2].each { |i| [3, 4].each { |j| throw :outer, [i, j] if j == 4 } } }",
    "Tally.new([1, 2]).total", "Tally.new([1, 2]).grow(1)", "Tally.new([1, 2]).over?(2)", "Tally.new([1, 2]).bump",
]

# Calls that visibility refuses and names nothing answers, compared by the
# class of the error (the messages have a test of their own).
REFUSED = [
    "Vault.new(1).combination", "Vault.new(1).worth", "Vault.new(1).lock", "Vault.new(1).hinge", "Vault.new(1).gold = 3",
    "Vault.new(1).ask(Vault.new(2))", "Vault.new(1).public_send(:worth)", "Vault.new(1).initialize(2)", "Factory.new",
    "Object.new.extend(Coins).toss", "Dice.new", "1.top_helper", "Class.new { private :no_such_method }",
    "no_such_name", "no_such_name()", "begin; no_such_name; rescue NameError => e; [e.class, e.name]; end",
    "self.no_such_name", "Whisper.new.instance_eval { loud }",
    "respond_to?(:puts)", "Object.new.respond_to?(:raise)", "Object.new.respond_to?(:raise, true)",
    "Kernel.respond_to?(:puts)", "Object.private_method_defined?(:puts)", "Kernel.private_method_defined?(:format)",
    "Object.new.public_methods.include?(:puts)", "Object.new.private_methods.include?(:sprintf)",
    "5.send(:format, '%d', 3)", "Kernel.format('%05.1f', 2.5)", "Kernel.rand(1..1)", "Kernel.lambda { 1 }.call",
    "Kernel.loop { break 3 }", "Kernel.catch(:a) { throw :a, 2 }", "Kernel.Integer('12')", "Kernel.sprintf('%d', 4)",
    "Kernel.block_given?", "Kernel.proc { 2 }.call",
    "Tally.new([1, 2])[0]", "Tally.new([1, 2]) + 1", "Tally.new([1, 2]).peek(Tally.new([3]))",
]

# Where the engine answers differently, with the reason. The first group
# is how Moonforge means it (docs/ruby_in_moonforge.md); the others are
# still open: some error messages are interpreter changes.
DIFFERENCES = {
    # Integer `/` gives a Float in Moonforge.
    "7 / 2": "Integer / Integer is a Float (use idiv)",
    "6 / 3": "Integer / Integer is a Float (use idiv)",
    "-7 / 2": "Integer / Integer is a Float (use idiv)",
    "1 / 0": "Integer / Integer is a Float: Infinity, not ZeroDivisionError",
    "[1, 2, 3].sum / 2": "Integer / Integer is a Float (use idiv)",
    "2 ** -1": "a negative power of an Integer is a Float, not a Rational",
    # Integers are 64-bit.
    "2 ** 100": "Integers are 64-bit: overflow raises RangeError",
    "9223372036854775807 + 1": "Integers are 64-bit: overflow raises RangeError",
    "1e20.to_i": "Integers are 64-bit: overflow raises RangeError",
    # CRuby's step over a Range is an ArithmeticSequence; here an Enumerator.
    "(1..10).step(2).class": "Range#step answers an Enumerator",
    # Complex keeps its parts as Floats.
    "Complex(1, 2)": "Complex parts are Floats", "Complex(1, 2) * Complex(3, 4)": "Complex parts are Floats",
    "Complex(1, 2) + 1": "Complex parts are Floats", "Complex(3, 4).real": "Complex parts are Floats",
    "Complex(3, 4).imaginary": "Complex parts are Floats",
}


class RubyCorpusTest(EngineTestCase):
    def test_numbers(self):
        compare(self, NUMBERS, prelude=PRELUDE, differences=DIFFERENCES)

    def test_text(self):
        compare(self, TEXT, prelude=PRELUDE, differences=DIFFERENCES)

    def test_collections(self):
        compare(self, COLLECTIONS, prelude=PRELUDE, differences=DIFFERENCES)

    def test_objects(self):
        compare(self, OBJECTS, prelude=PRELUDE, differences=DIFFERENCES)

    def test_errors_and_their_messages(self):
        compare(self, ERRORS, prelude=PRELUDE, messages=True, differences=DIFFERENCES)

    def test_refused_calls(self):
        compare(self, REFUSED, prelude=PRELUDE, differences=DIFFERENCES)

    def test_refused_call_messages(self):
        # The receiver is named as in the other NoMethodError messages.
        cases = {
            "Vault.new(1).combination": "!! NoMethodError: private method 'combination' called for an instance of Vault",
            "Vault.new(1).worth": "!! NoMethodError: protected method 'worth' called for an instance of Vault",
            "Factory.new": "!! NoMethodError: private method 'new' called for class Factory",
            "1.top_helper": "!! NoMethodError: private method 'top_helper' called for an instance of Integer",
            "1.puts": "!! NoMethodError: private method 'puts' called for an instance of Integer",
            "Passer.new.instance_eval { bare_name }":
                "!! NameError: undefined local variable or method 'bare_name' for an instance of Passer",
            "Vault.new(1).public_send(:combination)":
                "!! NoMethodError: private method 'combination' called for an instance of Vault",
            "Vault.new(1).public_send(:worth)":
                "!! NoMethodError: protected method 'worth' called for an instance of Vault",
            "no_such_name": "!! NameError: undefined local variable or method 'no_such_name' for main:Object",
            "no_such_name()": "!! NoMethodError: undefined method 'no_such_name' for main",
            "Class.new { private :no_such_method; }.name":
                "!! NameError: undefined method 'no_such_method' for class '#<Class:?>'",
        }
        answers = engine_answers(self, list(cases), prelude=PRELUDE, messages=True)
        answers = [re.sub(r"#<Class:0x[0-9a-f]+>", "#<Class:?>", a or "") for a in answers]
        self.assertEqual(dict(zip(cases, answers)), {e: '"%s"' % a for e, a in cases.items()})

    def test_format_rounds_as_ruby(self):
        # Short decimals at every precision, in fixed, exponent and general
        # notation: many sit on or near a tie, where Ruby's rounding has
        # its own rules. Each expression formats fifty of them.
        rng = random.Random(27)
        values = []
        for _ in range(600):
            digits = rng.randint(1, 16)
            value = rng.randint(1, 10 ** digits) / 10 ** rng.randint(0, digits + 3)
            values.append((-value if rng.random() < 0.3 else value, rng.randint(0, 13)))
        expressions = ["[%s].map { |v, p| format('%%.*f %%.*e %%.*g', p, v, p, v, p, v) }"
                       % ", ".join("[%r, %d]" % pair for pair in values[i:i + 50]) for i in range(0, len(values), 50)]
        compare(self, expressions)

    def test_integer_overflow_raises_range_error(self):
        # Where CRuby grows a big Integer, the engine stops with RangeError
        # instead of answering a wrapped-around number.
        cases = {
            "2 ** 64": "!! RangeError: integer overflow in power",
            "9223372036854775807 + 1": "!! RangeError: integer overflow",
            "[2**62, 2**62].sum": "!! RangeError: integer overflow in addition",
            "1e20.to_i": "!! RangeError: float 1.0e+20 out of range of integer",
            "-1e20.floor": "!! RangeError: float -1.0e+20 out of range of integer",
            "9.3e18.ceil": "!! RangeError: float 9.3e+18 out of range of integer",
            "9.3e18.round": "!! RangeError: float 9.3e+18 out of range of integer",
            "-9.3e18.truncate": "!! RangeError: float -9.3e+18 out of range of integer",
            "Integer(1e19)": "!! RangeError: number (1.0e+19) too big for integer",
            "-9223372036854775808.0.to_i": "=> -9223372036854775808",
            "9.2e18.to_i": "=> 9200000000000000000",
            "Float::INFINITY.to_i.class": "!! FloatDomainError: Infinity",
            "2 ** -1": "=> 0.5",
        }
        answers = engine_answers(self, list(cases), messages=True)
        self.assertEqual(dict(zip(cases, answers)), {e: '"%s"' % a for e, a in cases.items()})

    def test_corpus_is_large_and_has_no_repeats(self):
        everything = NUMBERS + TEXT + COLLECTIONS + OBJECTS + ERRORS + REFUSED
        self.assertGreaterEqual(len(everything), 500)
        self.assertEqual(len(everything), len(set(everything)),
                         [e for e in set(everything) if everything.count(e) > 1])
        self.assertEqual([e for e in DIFFERENCES if e not in everything], [],
                         "differences listed for expressions the corpus no longer has")


if __name__ == "__main__":
    unittest.main()
