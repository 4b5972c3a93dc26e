"""Text as game code handles it, through the real executable: tables of
expressions evaluated in the engine and in CRuby 3.1 must agree (Regexp,
MatchData, the match globals, every String method that takes a pattern, and
the String methods that work on characters of UTF-8 text: case mapping,
tr/delete/squeeze/count, lines); a runaway pattern stops with an error that
names it while the game keeps ticking, and invalid UTF-8 is refused."""

from harness import EngineTestCase, game_results
from ruby_oracle import compare

PRELUDE = r'''
CONFIG = "# level 3\nname = Cave  \nsize=40x30\n\nspawn = 4, 7\n"
CSV = "12, ogre,  4.5,\"x\""
CHAT = "/give Bob 3 sword"
'''

REGEXP = [
    # literals, options, construction
    '/ab+c/.source', '/ab+c/i.options', '/a/mix.options', '/a/x.source', '%r{a/b}.source',
    '%r{a/b}', '/a\\/b/', '/a\\/b/.source', 'Regexp.new("a/b")', 'Regexp.new("a.c", true)',
    'Regexp.new("a", Regexp::IGNORECASE | Regexp::MULTILINE)', 'Regexp.new("a", "i")', 'Regexp.new(/x/i)',
    'x = "b+"; /a#{x}c/', 'x = "b+"; /a#{x}c/i =~ "ABBC"', 'n = 3; /\\d{#{n}}/.match("12345")[0]',
    '/a/.to_s', '/a/i.to_s', '/a/mix.to_s', '/(?<w>\\w)/m.inspect', 'Regexp.new("a\\nb").source',
    '/a/ == /a/', '/a/ == /a/i', '/a/.eql?(/a/)', '/a/.hash == /a/.hash', '/a/ == "a"', '/a/i.casefold?',
    '/(?<x>a)(?<y>b)?/.names', '/(a)(b)/.names', '/(?<x>a)|(?<x>b)/.names', '/(?<b>.)(?<a>.)/.named_captures',
    'Regexp.escape("a.b*c?d+e[f]g{h}i(j)k|l^m$n\\\\o-p q#r")', 'Regexp.escape("tab\\there\\nnl")',
    'Regexp.escape("é.ü")', 'Regexp.quote("1+1")', 'Regexp.escape(:"a.b")',
    'Regexp.union', 'Regexp.union("a")', 'Regexp.union("a.b", "c|d")', 'Regexp.union(/a/i, "b")',
    'Regexp.union(["x", "y"])', 'Regexp.union(/a/)', 'Regexp.union("a", "b") =~ "cab"',
    'Regexp.new("(")', 'Regexp.new("[a")', 'Regexp.new("a{2,1}")', 'Regexp.new("*a")', 'Regexp.new(nil)',
    # matching
    '/b/ =~ "abc"', '/z/ =~ "abc"', '/é/ =~ "aéb"', '/b/ =~ "日本b"', '/b/ =~ nil', '/b/.match(nil)',
    '/(\\d+)-(\\d+)/.match("tel 12-345")', '/b/.match("abcb", 2).begin(0)', '/b/.match("abcb", -1).begin(0)',
    '/b/.match("abc", 9)', '/b/.match("abc") { |m| m[0] * 2 }', '/z/.match("abc") { |m| 1 }',
    '/b/.match?("abc")', '/b/.match?("abc", 2)', '/b/.match?(nil)', '/B/i.match?("abc")', '/a.c/m.match?("a\\nc")',
    '/a.c/.match?("a\\nc")', '/^b/.match?("a\\nb")', '/\\Ab/.match?("a\\nb")', '/a$/.match?("a\\nb")',
    '/a\\z/.match?("a\\n")', '/a\\Z/.match?("a\\n")', '/ a b # c\n/x.match?("ab")',
    '/\\w+/.match("héllo wörld")[0]', '/\\d/.match?("٣")', '/\\s/.match?("\\u00a0")', '/[[:alpha:]]+/.match("héllo")[0]',
    '/\\p{Alpha}+/.match("naïve!")[0]', '/É/i.match?("é")', '/\\h+/.match("xx1fAz")[0]', '/[a-f&&[^c]]+/.match("abcdef")[0]',
    '/(?i)ab/.match?("AB")', '/a(?=b)/.match("acab").begin(0)', '/(?<!a)b/.match("abcb").begin(0)',
    '/(a)(?:b)(c)/.match("abc").captures', '/a++b/.match?("aaab")', '/(?>a+)b/.match?("aab")',
    '/(\\w)\\1/.match("hello")[0]', '/(?<c>\\w)\\k<c>/.match("hello")[0]', '/\\bcat\\b/.match?("a cat!")',
    '/.+/.match("日本語")[0].size', '/./.match("日本")[0]', '/[日本]+/.match("x日本x")[0]',
    '/b/ === "abc"', '/b/ === :abc', '/b/ === 5', '/b/ === nil', '/x/ =~ :xyz',
    '$~ = nil; /(b)(c)/ =~ "abcd"; [$~[0], $1, $2, $3, $&, $`, $\', $+]',
    '/z/ =~ "a"; [$~, $1]', '"ab" =~ /(a)/; "zz" =~ /z/; $1',
    '/(a)|(b)/ =~ "b"; [$1, $2, $+]', 'Regexp.last_match', '/(a)/ =~ "a"; Regexp.last_match(1)',
    '/(?<k>a)/ =~ "a"; Regexp.last_match(:k)', '/(a)/ =~ "a"; Regexp.last_match[0]',
    '"abc".match(/b/); $~.pre_match', '"abc".match?(/b/); $~',
    # MatchData
    'm = /(\\w+)=(\\w*)/.match("  key=val;"); [m[0], m[1], m[2], m[-1], m[3], m[-9]]',
    'm = /(\\w+)=(\\w*)/.match("  key=val;"); [m[0..1], m[1, 2], m[-2..], m.size, m.length]',
    'm = /(\\w+)=(\\w*)/.match("  key=val;"); [m.pre_match, m.post_match, m.to_s, m.string, m.regexp]',
    'm = /(\\w+)=(\\w*)/.match("  key=val;"); [m.begin(0), m.end(0), m.begin(2), m.offset(1), m.to_a]',
    'm = /(\\w+)=(\\w*)/.match("  key=val;"); m.values_at(0, 2, -1)', 'm = /(a)(b)(c)/.match("abc"); m.values_at(0, 1..2)',
    'm = /(é+)(ü)/.match("aééüb"); [m.begin(0), m.end(0), m.offset(2), m.pre_match, m.post_match]',
    'm = /(?<key>\\w+):(?<val>\\d+)?/.match("hp: x"); m', 'm = /(?<key>\\w+):(?<val>\\d+)?/.match("hp:12"); m',
    'm = /(?<key>\\w+):(?<val>\\d+)?/.match("hp:12"); [m[:key], m["val"], m.names, m.named_captures, m.captures]',
    'm = /(?<key>\\w+):(?<val>\\d+)?/.match("hp:"); [m[:val], m.named_captures, m.begin(:val), m.end("key")]',
    'm = /(?<key>\\w+)/.match("hp"); m[:nope]', 'm = /(a)/.match("a"); m.begin(5)', 'm = /(a)(b)?/.match("a"); [m.begin(2), m.offset(2)]',
    'm = /(?<x>a)(b)/.match("ab"); [m.size, m.captures]', 'm = /(?<x>a)|(?<x>b)/.match("b"); [m[:x], m.named_captures]',
    '/(a)(b)?/.match("a")', '/(a)(b)?/.match("a").inspect', '/a/.match("a") == /a/.match("a")', 'MatchData.new',
    'm = /b/.match("abc"); m.string.frozen?', 's = "abc"; m = s.match(/b/); s << "d"; [m.post_match, m.string]',
    # String methods with a pattern
    '"abc" =~ /c/', '"abc" =~ "c"', '"ab" =~ nil', '"日本語" =~ /語/', '"abc" !~ /z/', '"abc" !~ /b/',
    '"abc".match(/b/)[0]', '"a.c".match("a.c")[0]', '"abc".match("a.c")[0]', '"abc".match(/c/, 1).begin(0)', '"abc".match?("b")',
    '"abc".match?(/b/, 2)', '"abc".match(5)',
    '"a1b22c333".scan(/\\d+/)', '"a1b22".scan(/([a-z])(\\d+)/)', '"a1b22".scan(/(?<l>[a-z])\\d/)', '"aaa".scan(/a*/)',
    '"héllo".scan(/./)', '"a.b.c".scan(".")', '"abc".scan(//)', '"abc".scan(/x/)', 'r = []; "a1b2".scan(/[a-z](\\d)/) { |d| r << d }; r',
    'r = []; "a1b2".scan(/\\d/) { r << $~.begin(0) }; r', '"a1b2".scan(/\\d/) { }', '"x".scan(/x/); $~[0]',
    '"one  two\\tthree".gsub(/\\s+/, " ")', '"hello".gsub(/l/, "L")', '"hello".gsub("l", "L")', '"a.b".gsub(".", "-")',
    '"hello".gsub(/(l)/, "<\\\\1>")', '"hello".gsub(/(?<x>l)/, "[\\\\k<x>]")', '"hello".gsub(/l/, "\\\\0\\\\0")',
    '"hello".gsub(/l/, "\\\\&!")', '"hello".gsub(/l/, "\\\\\\\\")', '"hello".gsub(/ll/, "(\\\\`|\\\\\')")', '"ab".gsub(/(a)|(b)/, "\\\\+")',
    '"hello".gsub(/l/, "\\\\9")', '"hello".gsub(/l/, "\\\\q")', '"cat hat".gsub(/[ch]at/, "cat" => "dog", "hat" => "cap")',
    '"cat bat".gsub(/[cb]at/, "cat" => 1)', '"hello world".gsub(/o/) { |m| m.upcase }', '"a1b2".gsub(/\\d/) { ($&.to_i * 2).to_s }',
    '"a1b2".gsub(/([a-z])(\\d)/) { "#{$2}#{$1}" }', '"abc".gsub(//, "-")', '"abc".gsub(/b*/, "-")', '"héllo".gsub(/l/, "ł")',
    '"日本語".gsub(/本/, "-")', '"aaa".gsub(/a/) { nil }', '"abc".gsub(/x/, "y")', '"abc".gsub(/b/, 5)',
    '"hello".sub(/l/, "L")', '"hello".sub(/(?<first>h)/, "\\\\k<first>H")', '"hello".sub(/x/, "y")', '"hello".sub(/l/) { |s| s * 3 }',
    '"hello".sub(/e/, "e" => "3")', '"hello".sub("l", "\\\\0\\\\0")',
    's = +"hello"; [s.gsub!(/l/, "L"), s]', 's = +"hello"; [s.gsub!(/z/, "L"), s]', 's = +"hello"; [s.sub!(/l/, "L"), s]',
    's = +"hello"; [s.sub!(/z/, "L"), s]', 's = +"ab"; s.gsub!(/a/) { "x" }; s', '"abc".freeze.gsub!(/b/, "x")',
    '"1,2, 3,,4".split(/,\\s*/)', '"a1b2c3".split(/\\d/)', '"a1b2c3".split(/(\\d)/)', '"abc".split(//)', '"héllo".split(//)',
    '" a  b ".split(/\\s+/)', '"a,b,c,d".split(/,/, 2)', '"a,b,,,".split(/,/)', '"a,b,,,".split(/,/, -1)', '",a".split(/,/)',
    '"".split(/,/)', '"abc".split(/x/)', '"a b c".split(/ /, 1)', '"aXbXc".split(/x/i)', '"a-b_c".split(/[-_]/)',
    '"a1b".split(/(?<d>\\d)/)', '"abc".split(/(b)|(z)/)', '"a  b".split(/( )/, 2)', '"日本 語".split(/\\s/)',
    '"hello".index(/l/)', '"hello".index(/l/, 3)', '"hello".index(/l/, -2)', '"hello".index(/z/)', '"héllo".index(/l/)',
    '"hello".index(/l/, 9)', '"hello".rindex(/l/)', '"hello".rindex(/l/, 2)', '"héllo".rindex(/l/)', '"hello".rindex(/z/)',
    '"hello".rindex(/l/, -3)', '"hello".index("l")', '"hello".rindex("l")',
    '"hello"[/l+/]', '"hello"[/(h)(e)/, 2]', '"hello"[/(?<v>[aeiou])/, "v"]', '"hello"[/(?<v>[aeiou])/, :v]', '"hello"[/z/]',
    '"héllo"[/é./]', '"hello".slice(/e../)', '"hello"[1]', '"hello"[1, 2]', '"hello"[1..]', '"hello"["ll"]',
    's = +"hello"; [s.slice!(/l+/), s]', 's = +"hello"; [s.slice!(/(e)(l)/, 2), s]', 's = +"hello"; [s.slice!(/z/), s]',
    's = +"hello"; [s.slice!(1, 2), s]', 's = +"hello"; [s.slice!("ell"), s]',
    '"hello".start_with?(/h.l/)', '"hello".start_with?(/el/)', '"hello".start_with?("x", /h/)', '"hello".start_with?("he")',
    '"hello".start_with?(/h(e)/) && $1',
    '"a=b=c".partition(/=/)', '"abc".partition(/x/)', '"a=b=c".rpartition(/=/)', '"abc".rpartition(/x/)', '"a12b".partition(/\\d+/)',
    '"a=b".partition("=")', '"a=b=c".rpartition("=")', '"héllo".partition(/l+/)',
    ':hello =~ /ll/', ':hello.match(/l+/)[0]', ':hello.match?(/z/)',
    # case/when and the parsers games write
    'case "go north" when /^go (\\w+)/ then $1 else :no end', 'case :fire when /ire/ then 1 end',
    'case "x" when /y/ then 1 when String then 2 end',
    'CONFIG.lines.map { |l| l =~ /^(\\w+)\\s*=\\s*(.*?)\\s*$/ ? [$1, $2] : nil }.compact',
    'CONFIG.each_line.grep(/=/).size', 'CONFIG.scan(/^(\\w+)\\s*=/).flatten', 'CONFIG.lines.reject { |l| l =~ /^\\s*(#|$)/ }.size',
    'CSV.split(/,\\s*/)', 'CSV.scan(/"([^"]*)"|([^,\\s][^,]*)/)', 'CSV =~ /\\d+\\.\\d+/ && $&.to_f',
    'CHAT.match(/\\A\\/(\\w+)\\s+(\\w+)\\s+(\\d+)\\s+(\\w+)\\z/).captures', 'CHAT[/\\A\\/(\\w+)/, 1].to_sym',
    '"the quick brown fox jumps".scan(/\\S.{0,9}(?=\\s|\\z)/)', '"x" * 3 =~ /x{3}/', '%w[a1 b2 c].grep(/\\d/)',
    '%w[apple banana cherry].select { |w| w =~ /an/ }', '"key: value".sub(/:\\s*/, "=")',
    '"CamelCaseName".gsub(/([A-Z])/) { "_" + $1.downcase }.sub(/\\A_/, "")', '"snake_case_name".gsub(/_(\\w)/) { $1.upcase }',
    '"  trim me  ".gsub(/\\A\\s+|\\s+\\z/, "")', '"%d hp" =~ /%(\\w)/ && $1', '"v1.2.3".scan(/\\d+/).map(&:to_i)',
    '"rgb(10, 20, 30)".match(/rgb\\((\\d+),\\s*(\\d+),\\s*(\\d+)\\)/).captures.map(&:to_i)', '"#ff8800".scan(/\\h\\h/).map(&:hex)',
    # errors raised by bad arguments
    '"abc".scan(5)', '"abc".gsub(/b/).to_a', '"abc".sub(/b/)', '/(?<x>a)/.match("a")[:y]', '"abc".split(/b/, "x")',
]

# $~ belongs to the method that matched: helpers that match leave their
# caller's $~ alone, blocks share their defining method's, and the library's
# own pattern methods set their caller's.
FRAMES_PRELUDE = r'''
def inner_match; "xyz" =~ /y/; $~[0]; end
def after_helper; "abc" =~ /(b)/; inner_match; [$~[0], $1]; end
def in_each; [1, 2].each { |i| "k#{i}" =~ /k(\d)/ }; $1; end
def in_proc; "q" =~ /q/; pr = proc { "w" =~ /w/ }; pr.call; $~[0]; end
def lambda_reads; "abc" =~ /a/; l = lambda { $~[0] }; l.call; end
def yields_after_match; "inner" =~ /inner/; yield; end
def block_sees_own_method; "outer" =~ /outer/; r = nil; yields_after_match { r = $~[0] }; r; end
def block_sets_own_method; "outer" =~ /outer/; yields_after_match { "blk" =~ /blk/ }; $~[0]; end
def nested_blocks; [1].each { [2].each { "deep" =~ /e+/ } }; $&; end
def map_captures; 3.times.map { |i| "v#{i}" =~ /v(\d)/; $1 }; end
def no_match_yet; $~; end
def sub_sets; "hello".sub(/l+/, "L"); [$~[0], $`, $']; end
def gsub_block_sees; "a-b".gsub(/-/) { $~[0] * 2 }; end
def scan_block_sees; "ab".scan(/(b)/) { }; $~ && $~[0]; end
def index_sets; "abc".index(/c/); $~[0]; end
def split_clears; "zz" =~ /z/; "a,b".split(/,/); $~; end
def case_sets; case "n1" when /n(\d)/ then $1 end; end
def aref_sets; "aXb"[/X/]; $~[0]; end
def start_with_sets; "abc".start_with?(/ab/); $~[0]; end
def rpartition_sets; "a b c".rpartition(/ /); $~.pre_match; end
def symbol_sets; :sym =~ /y/; $~[0]; end
def last_match_reads; "abc".match(/b/); Regexp.last_match(0); end
def eqq_sets; /x/ === "x"; $~[0]; end
def match_p_leaves; "q" =~ /q/; "ab".match?(/a/); $~[0]; end
def failed_match_clears; "q" =~ /q/; "x" =~ /y/; $~; end
def assign_nil; "q" =~ /q/; $~ = nil; $1; end
def assign_match; $~ = /(m)/.match("m"); $1; end
class Foo; define_method(:dm) { "dm" =~ /d/; $~[0] }; end
def define_method_owns; "top" =~ /t/; Foo.new.dm; $~[0]; end
class Kept
  def make; "z9" =~ /z(\d)/; @h = proc { |s| s =~ /x(\d)/; $1 }; @g = proc { $1 }; self; end
  def run; [@g.call, @h.call("x5"), @h.call("none"), @g.call, @h.call("x7"), @g.call]; end
end
def make_reader; proc { |text| before = $~; text =~ /\d+/; [before && before[0], $~[0]] }; end
def readers_of_two_calls; a = make_reader; b = make_reader; a.call("a1"); [a.call("b22"), b.call("c3")]; end
def kept_lambda; ->(s) { s =~ /(\d)/; $1 }; end
def kept_with_blocks; proc { |s| t = s.gsub(/\d/) { $~[0] * 2 }; s.scan(/[a-z]/) { }; [t, $~[0]] }; end
# A method's next match never changes a MatchData that code holds.
def held_matches
  r = []
  "k2 = v2" =~ /(\w+) = (\w+)/; m = $~; "k3 = v3" =~ /(\w+) = (\w+)/; r << [m[1], $1]
  x = "abc".match(/b/); "xyz" =~ /y/; r << [x[0], $~[0]]
  "q9" =~ /(\d)/; r << "ab".gsub(/b/) { "z5" =~ /(\d)/; $1 } << $1 << $~[0]
  "q9" =~ /(\d)/; "ab".scan(/[ab]/) { "z5" =~ /(\d)/ }; r << $~[0]
  $~ = /(m)(n)/.match("mn"); held = $~; "o" =~ /(o)/; r << [held[2], $1]
  "a1b2c3" =~ /(\d)/; "a1b2c3" =~ /(\w)(\d)(\w)(\d)/; r << $4; "zz" =~ /z/; r << $1
  "xx yy" =~ /(\w+) (\w+)/; t = $~; 300.times { |i| "a#{i} b" =~ /(\w+) (\w+)/ }; GC.start; r << [t[2], $1]
end
'''

FRAMES = [
    'after_helper', 'in_each', 'in_proc', 'lambda_reads', 'block_sees_own_method', 'block_sets_own_method',
    'nested_blocks', 'map_captures', 'no_match_yet', 'sub_sets', 'gsub_block_sees', 'scan_block_sees', 'index_sets',
    'split_clears', 'case_sets', 'aref_sets', 'start_with_sets', 'rpartition_sets', 'symbol_sets', 'last_match_reads',
    'eqq_sets', 'match_p_leaves', 'failed_match_clears', 'assign_nil', 'assign_match', 'define_method_owns',
    '"e" =~ /e/; inner_match; $~[0]', '"a,b,c".split(/,/, 2); $~[0]', '$~ = 5', '$~ = "x"',
    # a block kept after its method returned shares that method's last $~
    'Kept.new.make.run', 'readers_of_two_calls', 'l = kept_lambda; l.call("4"); [l.call("x"), l.call("5")]',
    'k = kept_with_blocks; [k.call("a1b2"), k.call("zz")]', 'Foo.new.dm; Foo.new.instance_eval { dm }',
    'held_matches', 'm = "ab".match(/(?<x>b)/); [m.dup[:x], m.dup == m, m.dup.string.frozen?]',
]

# Named groups of a literal on the left of =~ become local variables; a
# pattern with interpolation, on the right, or held in a variable does not.
NAMED_PRELUDE = r'''
def key_value(line)
  if /(?<key>\w+)\s*=\s*(?<val>\d+)/ =~ line then [key, val] else [:none, key, val] end
end
def optional_group; r = /(?<a>x)(?<b>y)?/ =~ "zx"; [r, a, b]; end
def repeated_name; r = /(?<q>.)(?<q>.)/ =~ "mn"; [r, q]; end
def not_locals; /(?<Up>x)(?<_ok>y)/ =~ "xy"; local_variables.sort; end
def classes_and_escapes; /[(?<no>x)]\(?<no2>y\)(?<yes>w)/ =~ "x(y)w"; [local_variables.sort, yes]; end
def in_comment; /(?<ex>a) # (?<cm>b)
/x =~ "a"; [ex, local_variables.include?(:cm)]; end
def interpolated; y = "k"; /(?<interp>#{y})/ =~ "k"; local_variables.include?(:interp); end
def on_the_right; "k" =~ /(?<right>k)/; local_variables.include?(:right); end
def in_variable; re = /(?<held>d)/; re =~ "d"; local_variables.include?(:held); end
def in_block; [1, 2].map { |i| /(?<digit>\d)/ =~ "n#{i}"; digit }; end
def overwrites; key = "old"; /(?<key>z)/ =~ "none"; key; end
def unicode_position; /(?<e>é)/ =~ "aé"; [$~.begin(0), e]; end
def nil_subject; r = /(?<w>\w)/ =~ nil; [r, w]; end
def match_value_used; (/(?<d>\d+)/ =~ "ab12") ? d.to_i * 2 : 0; end
'''

NAMED = [
    'key_value("hp = 12")', 'key_value("nothing")', 'optional_group', 'repeated_name', 'not_locals',
    'classes_and_escapes', 'in_comment', 'interpolated', 'on_the_right', 'in_variable', 'in_block', 'overwrites',
    'unicode_position', 'nil_subject', 'match_value_used',
]

# String methods on characters of UTF-8 text, with their invalid-input cases.
TEXT = [
    # case mapping
    '"é".upcase', '"HÉLLO".downcase', '"héllo wörld".capitalize', '"ÀéÎõ".swapcase', '"straße".upcase', '"ß".capitalize',
    '"ǆemal".capitalize', '"ΑΒΓ".downcase', '"привет".upcase', '"İ".downcase.bytesize', '"hello".upcase', '"Hello World".swapcase',
    '"MiXeD".downcase', '"abc".capitalize', '"".upcase', '"é".upcase(:ascii)',
    '"ŉ".upcase', '"ﬁx".capitalize', '"ﬃ".swapcase', '"ᾳ".upcase', '"ᾳ".capitalize', '"ᾈ".upcase', '"ǰ".upcase',
    '"ΐ".upcase', '"ẞ".downcase', '"İstanbul".downcase', '"İ".swapcase', '"ΣΑΣ ΟΔΟΣ".downcase', '"ǆemal".upcase',
    '"straße".capitalize', '"ß".swapcase', 's = +"é"; [s.upcase!, s]', 's = +"E"; [s.upcase!, s]',
    's = +"Ab"; [s.swapcase!, s]', 's = +"ab"; [s.capitalize!, s]', 's = +"ab"; [s.downcase!, s]', '"ab".freeze.upcase!',
    '"Straße".casecmp?("STRASSE")', '"é".casecmp?("É")', '"a".casecmp?("b")', '"a".casecmp?(1)', '"abc".casecmp?(:ABC)',
    '"\\u0065\\u0301".unicode_normalize == "é"', '"é".unicode_normalize(:nfd).bytesize', '"ﬁ".unicode_normalize(:nfkc)',
    '"é".unicode_normalize(:nfx)',
    # character sets
    '"héllo".tr("é", "e")', '"ab".tr("a", "é")', '"hello".tr("a-y", "b-z")', '"hello".tr("^l", "*")', '"hello".tr("el", "ip")',
    '"hello".tr("lo", "x")', '"hello".tr("l", "")', '"he-llo".tr("a\\\\-z", "+")', '"日本語".tr("本", "ほ")', '"abc".tr("a-c", "AB")',
    '"hello".tr("z-a", "x")', '"àéî".tr("à-î", "a-z")', '"a^b".tr("^", "x")', '"hello".tr_s("l", "r")', '"aaabbb".tr_s("ab", "x")',
    '"ééé".tr_s("é", "e")', '"hello".tr_s("el", "-")', 's = +"hello"; [s.tr!("l", "L"), s]', 's = +"hello"; [s.tr!("z", "L"), s]',
    's = +"hello"; [s.tr_s!("l", "L"), s]', '"héllo".count("é")', '"héllo".count("a-zé")', '"hello".count("lo", "o")',
    '"hello".count("^l")', '"hello".count("")', '"hello world".count("a-z", "^l")', '"héllo".delete("é")', '"hello".delete("l", "lo")',
    '"hello".delete("^l")', '"a-b".delete("-")', '"a-b".delete("a-")', 's = +"hello"; [s.delete!("l"), s]', 's = +"hello"; [s.delete!("z"), s]',
    '"aaééb".squeeze', '"aaééb".squeeze("é")', '"aabbcc".squeeze("a-b")', '"  a  b ".squeeze(" ")', 's = +"aab"; [s.squeeze!, s]',
    's = +"ab"; [s.squeeze!, s]', '"abc".count', '"abc".delete',
    '"a\\xffb".tr("a", "b")', '"a\\xffb".count("a")', '"a\\xffb".delete("a")', '"a\\xffb".squeeze', '"\\xff".upcase',
    # inspect escapes
    '"\\xff".inspect', '"a\\xe2\\x82".inspect', '"\\x01\\x7f\\e\\0".inspect', '"é\\u200b".inspect',
    # + and -
    's = "lit".freeze; (+s).frozen?', 's = +"x"; (+s).equal?(s)', '(-"x").frozen?', 's = "y".dup; (-s).frozen?', 's = "y".dup; -s; s.frozen?',
    # lines
    '"a\\nb\\n".lines', '"a\\nb".each_line.to_a', '"a\\r\\nb\\n".lines(chomp: true)', '"a--b--c".lines("--")', '"a--b--".each_line("--", chomp: true).to_a',
    '"a\\n\\n\\nb\\n".each_line("").to_a', '"a\\n\\n\\nb\\n".lines("", chomp: true)', '"abc".lines(nil)', '"".lines', '"é\\nü".lines',
    'r = []; "x\\ny".each_line { |l| r << l.upcase }; r', '"a\\nb".each_line { }',
    # format counts characters
    '"%-6s|" % "日本"', '"%6s|" % "é"', '"%.2s" % "héllo"', '"%-4.1s|" % "日本"', '"%c" % 10004', '"%c" % 233', '"%3c|" % "é"',
    '"%-3c|" % 10004', 'format("%5s|%-5s|", "ü", "ß")', '"%s and %p" % ["é", "é"]', 'format("%08.3f|%-6s|%x", 3.14159, "ñ", 255)',
    # title-case letters: digraphs and Greek capitals with a subscript iota
    '"ǅ".swapcase', '"ǆ".capitalize', '"ǅ".capitalize', '"Ǆ".capitalize', '"ǅ".upcase', '"ǅ".downcase', '"ᾈ".swapcase',
    '"ᾀ".capitalize', '"ǅa".swapcase', '"ǈ".swapcase', '"ǋ".swapcase', '"ǲ".swapcase', '"ᾼ".swapcase', '"ᾏ".swapcase',
    '"ῌ".swapcase', '"ῼ".swapcase', '"aǅ".capitalize', '"ǅǅ".swapcase', '"ᾈ".downcase', '"ᾈ".capitalize',
    '"ǆǆ".capitalize', '"ǲ".capitalize', '"ǆemal".swapcase', '"ᾳ".swapcase', '"ǰ".capitalize', '"ŉ".swapcase',
]

# dump writes non-ASCII characters as \u escapes and undump reads them back.
DUMP = [
    '"é".dump', '"\\u{1F600}".dump', '"\\xff".dump', '"\\x01\\x7f".dump', '"é".b.dump', '"é".b.dump.encoding',
    '"a\\u0300".dump', '"\\u0085é\\u{10FFFF}".dump', '"\\u200b".dump', '"é\\xff".dump', '"a\\"\\\\".dump',
    '"#a #$ #@ #{1}".dump', '"\\t\\n\\r\\e\\0".dump', '"日本".dump', '"é".dump.undump',
    '"\\u{1F600}é\\n\\"\\\\".dump.undump', '"\\"\\\\u00e9\\"".undump', '"\\"\\\\xE9\\"".undump.encoding',
    '"\\"\\\\u{1F600 1F601}\\"".undump', '"\\"\\\\xC3\\\\xA9\\"".undump', '"\\"\\\\xC3\\\\xA9\\"".undump == "é"',
    '"\\"\\\\t\\\\v\\\\f\\\\a\\\\b\\\\r\\\\s\\\\0\\\\M-a\\"".undump', '"\\"\\\\101\\"".undump',
    '"\\"\\\\\\\\\\"".undump', '"x".undump', '"\\"\\\\u00\\"".undump', '"\\"\\\\xE9\\\\u00e9\\"".undump',
    '"\\"ab\\" ".undump', '"\\"é\\"".undump', '"\\"a\\"b\\"".undump', '"\\"\\\\xC3\\\\xA9\\"".b.undump.encoding',
    '"\\xff".b.dump.undump', '"\\xff".b.dump.undump.encoding', '"abc".dump.undump.frozen?',
    '"\\"\\\\\\#{x}\\"".undump', '"\\"\\\\u{110000}\\"".undump',
]

# Binary strings (ASCII-8BIT), made by b, force_encoding, Integer#chr and
# pack: they count, index and iterate by bytes, change the case of ASCII
# letters only, and join with UTF-8 text by Ruby's encoding rules (an ASCII
# side takes the other's encoding; non-ASCII on both sides is an error).
BINARY = [
    '"\\xFF\\x00".b', '"é".b', '"é".b.encoding', '"é".encoding', 'Encoding::BINARY', 'Encoding::ASCII_8BIT.to_s',
    'Encoding::ASCII_8BIT.name', 'Encoding::BINARY.inspect', 'Encoding::BINARY.names',
    '"é".force_encoding("BINARY").encoding', '"é".force_encoding("ASCII-8BIT").size',
    's = "é".dup.force_encoding(Encoding::BINARY); [s.size, s.bytesize]', '"é".b.force_encoding("UTF-8")',
    '"é".b.force_encoding(Encoding::UTF_8).size', '"é".b.force_encoding("UTF-8") == "é"',
    '"abc".freeze.force_encoding("BINARY")', '"é".dup.force_encoding("nope")', '"\\xff".b.valid_encoding?',
    '"\\xff".valid_encoding?', '"é".b.size', '"é".b.length', '"é".b.chars', '"é".b.each_char.to_a', '"é".b.reverse',
    '"é".b[0]', '"é".b[1, 1]', '"héllo".b[1..2]', '"aé".b.index("\\xA9".b)', '"aéé".b.rindex("\\xC3".b)',
    '"aéé".b.index("\\xC3".b, 2)', '"aé".b.index("a")', '"é".b.upcase', '"abé".b.upcase', '"ABÉ".b.downcase',
    '"abé".b.capitalize', '"aBé".b.swapcase', '"AB".b.casecmp?("ab")', '"é".b.casecmp?("é")', '"é".b.inspect',
    '"\\x01\\x7f\\e\\xff".b.inspect', '"a\\nb".b.inspect', '"é".b.ord', '"é".b.codepoints', '"é".b.bytes',
    '"é".b.chop', '"é".b.chr', '("a".b + "é").encoding', '("é".b + "a").encoding', '("a".b + "é")', '"é".b + "é"',
    '"é" + "é".b', '("" + "\\xff".b).encoding', 's = "".b; s << "é"; [s, s.encoding]',
    's = "a".b; s << "é"; [s, s.encoding]', 's = "é".dup; s << "a".b; s.encoding', 's = "\\xff".b; s << "é"',
    's = "\\xff".b; s << 255; s', 's = "é".dup; s << 233; s', 'x = "x"; "#{x}#{"\\xff".b}".encoding',
    '"é#{"\\xff".b}"', '["a", "\\xff".b].join.encoding', '["é", "\\xff".b].join', '"é".b == "é"', '"a".b == "a"',
    '"é".b.eql?("é")', '"a".b.eql?("a")', '{"a" => 1}["a".b]', '"é".b.dup.encoding', '"é".b.clone.encoding',
    '(+"é".b).encoding', '(-"é".dup.b).encoding', '("é".b * 2).encoding', '"é".b * 2', '"é".b.split("")',
    '"a,é".b.split(",")', '"é".b.tr("\\xC3".b, "x")', '"é".b.tr("a-z", "A-Z").encoding', '"é".b.count("\\xC3".b)',
    '"é".b.delete("\\xA9".b)', '"éé".b.squeeze', '"é".b.count("é")', '"é".b.tr("é", "e")', '"é".tr("\\xC3".b, "e")',
    '"é".b.scrub', '"é".b.scrub.encoding', '"é".b.unicode_normalize', '255.chr', '255.chr.encoding',
    '233.chr(Encoding::UTF_8)', '233.chr("UTF-8")', '[1, 2, 255].pack("C*")', '[255].pack("C").encoding',
    '[233].pack("U").encoding', '[233].pack("U")', '["é"].pack("a*")', '"é".unpack("a*")',
    '"é".unpack("a*")[0].encoding', '"é".unpack("C*")', '"é".b.unpack("U*")', '"é".b.ascii_only?', '"a".b.ascii_only?',
    '"é".ascii_only?', '"a".ascii_only?', '"é".b.center(6)', '"é".b.ljust(4, "x")', '"é".b.ljust(4, "x").encoding',
    '"é".b.lines', '"é".b.end_with?("\\xA9".b)', '"é".b.include?("\\xA9".b)', '"é".b.start_with?("\\xC3".b)',
    '"é".b.hash == "é".b.hash', '"abc".b.hash == "abc".hash', '"é".b.getbyte(1)', '"é".b.byteslice(1)',
    '"é".b.byteslice(1).encoding', '"é".byteslice(1).encoding', '"é".b.strip.encoding', '"é".b.chomp.encoding',
    '"é".b.succ', '"%s|" % "é".b', '"é".b.each_byte.to_a', '"é".b.slice!(0) rescue $!', 's = "é".b; s.slice!(0); s',
    's = "ab".b; s[0] = "é"; s rescue $!', 's = "é".b; s[0] = "x"; s', '"é".b.insert(1, "x")',
    '"é".b.prepend("x").encoding',
    # encode between UTF-8 and bytes, String.new, grapheme clusters
    '"a\\xffb".grapheme_clusters', '"e\\u0301x".grapheme_clusters', '"🇯🇵👨\u200d👩\u200d👧".grapheme_clusters',
    '"\\r\\n".grapheme_clusters', '"é".b.grapheme_clusters', '"é".each_grapheme_cluster.to_a', '"".grapheme_clusters',
    'r = []; "ab".each_grapheme_cluster { |g| r << g }; r', '"é".encode("ASCII-8BIT")', '"é".encode("US-ASCII")',
    '"é".b.encode("UTF-8")', '"a\\xff".encode("ASCII-8BIT")', '"a\\xff".encode("UTF-8")',
    '"é".encode("ASCII-8BIT", undef: :replace)', '"é".b.encode("UTF-8", undef: :replace)',
    '"é".encode("US-ASCII", undef: :replace, replace: "*")', '"a\\xff".encode("ASCII-8BIT", invalid: :replace)',
    '"a\\xff".encode("UTF-8", invalid: :replace)', '"a\\xffb".encode("UTF-8", invalid: :replace, replace: "?")',
    '"a\\xffé".encode("US-ASCII", invalid: :replace, undef: :replace)', '"é".encode.encoding', '"é".b.encode.encoding',
    '"a".b.encode("UTF-8").encoding', '"abc".encode("ASCII-8BIT").encoding', '"é".encode("nope")',
    '"é".encode("UTF-8", "ASCII-8BIT")', '"é".encode("UTF-8")',
    '"é".encode(Encoding::UTF_8, invalid: :replace, undef: :replace, replace: "?")',
    'Encoding::UndefinedConversionError.superclass', 'String.new("é").encoding', 'String.new.encoding',
    'String.new("é", encoding: "BINARY")', 'String.new(capacity: 10).encoding', 'String.new("a", capacity: 3)',
    'String.new("é".b).encoding', 's = String.new; s << "é"; [s, s.encoding]', 's = String.new; s << 200; s',
]


class TextOracleTest(EngineTestCase):
    def test_patterns_match_cruby(self):
        compare(self, REGEXP, prelude=PRELUDE)

    def test_match_globals_belong_to_the_method_that_matched(self):
        compare(self, FRAMES, prelude=FRAMES_PRELUDE, messages=True)

    def test_named_groups_of_a_literal_become_locals(self):
        compare(self, NAMED, prelude=NAMED_PRELUDE)

    def test_utf8_string_methods_match_cruby(self):
        compare(self, TEXT)

    def test_dump_and_undump_match_cruby(self):
        compare(self, DUMP, messages=True)

    def test_binary_strings_match_cruby(self):
        compare(self, BINARY, messages=True)

    def test_error_messages_match_cruby(self):
        compare(self, [
            'Regexp.new("(")', 'Regexp.new("a)")', 'Regexp.new("[b-a]")', '"abc" =~ "b"', 'Regexp.new(nil)',
            '"ab\\xff" =~ /a/', '"ab\\xff".gsub(/a/, "")', '"\\xff".scan(/./)', '/(?<x>a)/.match("a")[:y]',
            '"hello".tr("z-a", "x")', '"a\\xffb".count("a")', '"a\\xffb".tr("a", "b")', '"\\xc3".split(/x/)',
            '"é".unicode_normalize(:nfx)', '"abc".count',
            '"%c" % "héllo"', '"%c" % 0x110000', '"%c" % ""',
        ], messages=True)


# Tick 1 meets a pattern that would backtrack for ever. The game that rescues
# the error goes on ticking; the one that does not gets the usual exception
# report, which names the pattern.
RUNAWAY_GAME = r'''
def tick args
  if Kernel.tick_count == 1
    begin
      ("a" * 40 + "b") =~ /(a+)+$/
      puts "R rescued=none"
    rescue RegexpError => e
      puts "R rescued=#{e.class}: #{e.message}"
    end
  end
  if Kernel.tick_count == 3
    puts "R alive=#{Kernel.tick_count}"
    puts "R still_matches=#{("a" * 40) =~ /(a+)+$/}"
    args.orb.request_quit
  end
end
'''

UNRESCUED_GAME = r'''
def tick args
  ("a" * 40 + "b") =~ /(x|a+)+$/ if Kernel.tick_count == 1
end
'''


class RegexpRunawayTest(EngineTestCase):
    def test_runaway_pattern_stops_and_the_game_goes_on(self):
        box = self.sandbox()
        box.game("game", "basic", files={"app/main.rb": RUNAWAY_GAME})
        result = box.run(["game"], timeout=60)
        self.assertExitStatus(result, 0)
        answers = game_results(result.lines)
        self.assertEqual(answers.get("rescued"),
                         "Regexp::TimeoutError: regexp match stopped: too much backtracking in /(a+)+$/")
        self.assertEqual(answers.get("alive"), "3")
        self.assertEqual(answers.get("still_matches"), "0")

    def test_unrescued_runaway_is_reported_with_the_pattern(self):
        box = self.sandbox()
        box.game("game", "basic", files={"app/main.rb": UNRESCUED_GAME})
        engine = box.start(["game"])
        engine.wait_for_stdout("too much backtracking in /(x|a+)+$/")
        self.assertEqual(engine.stop(), 0, engine.stderr)


# A bad literal is a syntax error of the file that holds it, found when the
# file loads (its line is never run); with interpolation the pattern exists
# only when the line runs, so the error comes then, as in Ruby.
BAD_LITERAL_GAME = r'''
def tick args
  return unless Kernel.tick_count == 0
  begin
    require "app/levels.rb"
    puts "R load=loaded"
  rescue Exception => e
    puts "R load=#{e.message.inspect}"
  end
  args.orb.unpause!
  args.orb.console.hide
  begin
    eval("ok = 1\nnever_called = /a{2,1}/")
    puts "R eval=compiled"
  rescue SyntaxError => e
    puts "R eval=#{e.message.inspect}"
  end
  open = "("
  begin
    /x#{open}/
  rescue RegexpError => e
    puts "R runtime=#{e.message}"
  end
  puts "R alive=#{"level 3" =~ /\d/}"
  args.orb.request_quit
end
'''

LEVELS = '''def parse_level(text)
  text.lines.map do |line|
    line =~ /^(\w+)=(/ ? [$1, $2] : nil
  end
end
'''


class RegexpLiteralTest(EngineTestCase):
    def test_bad_literal_is_a_syntax_error_naming_file_and_line(self):
        box = self.sandbox()
        box.game("game", "basic", files={"app/main.rb": BAD_LITERAL_GAME, "app/levels.rb": LEVELS})
        result = box.run(["game"], timeout=60)
        self.assertExitStatus(result, 0)
        answers = game_results(result.lines)
        load = answers.get("load", "")
        self.assertIn("app/levels.rb", load)
        self.assertIn("line 3:", load)
        self.assertIn("end pattern with unmatched parenthesis: /^(\\\\w+)=(/", load)
        self.assertIn("line 2", answers.get("eval", ""))
        self.assertIn("upper is smaller than lower in repeat range: /a{2,1}/", answers.get("eval", ""))
        self.assertEqual(answers.get("runtime"), "end pattern with unmatched parenthesis: /x(/")
        self.assertEqual(answers.get("alive"), "6")
