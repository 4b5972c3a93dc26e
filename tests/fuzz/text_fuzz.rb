# Random patterns against random subjects through every native text path:
# compiling, searching, MatchData, substitution, split, scan, character sets,
# case mapping and lines. Run by scripts/fuzz_text.sh in an interpreter built
# with AddressSanitizer, where a read or write out of bounds stops the run.
# Expected errors (bad patterns, invalid UTF-8, runaway patterns) are counted.
#
# Arguments: seconds to run (default 60), seed (default the time).

seconds = (ARGV[0] || 60).to_f
seed = (ARGV[1] || Time.now.to_i).to_i
srand(seed)
puts "text fuzz: seed #{seed}, #{seconds} s"

ATOMS = %w(a b é 日 . \\w \\d \\s \\b \\A \\z ^ $ [a-c] [^é] [[:alpha:]] \\p{Alpha} (?<n>a) \\k<n> \\1 (?=a) (?!b) (?<=a) (?>a) | ( ) [ ] { } \\ * + ? {2} {1,3} {3,1} (?i) (?m) (?x) \\h #).freeze
SUBJECT_PIECES = ["a", "b", "é", "日本", " ", "\n", "\r\n", "aaaa", "\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\0", "ab", "ß", "İ", "-", "^", "\\"].freeze

def between(lo, hi)
  lo + rand(hi - lo + 1)
end

def random_pattern
  Array.new(between(1, 8)) { ATOMS[rand(ATOMS.size)] }.join
end

def random_subject
  Array.new(between(0, 12)) { SUBJECT_PIECES[rand(SUBJECT_PIECES.size)] }.join
end

def random_set
  Array.new(between(1, 4)) { ["a", "-", "z", "é", "^", "\\", "日", "b-d", "\xff"][rand(9)] }.join
end

# A block kept after its method returned keeps that method's $~ between calls.
def kept_matcher
  proc { |re, s| before = $~; s =~ re; [before && before[0], $~ && $~[0], $1] }
end
KEPT = kept_matcher

counts = Hash.new(0)
calls = [
  ->(re, s) { KEPT.call(re, s) },
  ->(re, s) { m = re.match(s); m && [m.dup.to_a, m.string, m.regexp.source, m == m.dup] },
  ->(re, s) { s =~ re; [$~, $1, $`, $'] },
  ->(re, s) { m = re.match(s, between(-3, 3)); m && [m.to_a, m.pre_match, m.post_match, m.offset(0), m.names, m.inspect, m.captures, m.named_captures] },
  ->(re, s) { s.scan(re) },
  ->(re, s) { s.scan(re) { |x| x } },
  ->(re, s) { s.gsub(re, "<\\0\\1\\k<n>\\`\\'\\\\>") },
  ->(re, s) { s.gsub(re) { |x| x.reverse } },
  ->(re, s) { s.sub(re, "a" => "b") },
  ->(re, s) { s.split(re, between(-1, 3)) },
  ->(re, s) { [s.index(re, between(-4, 4)), s.rindex(re, between(-4, 4))] },
  ->(re, s) { [s[re], s[re, 1], s.partition(re), s.rpartition(re), s.start_with?(re)] },
  ->(re, s) { t = s.dup; t.slice!(re); t },
  ->(re, s) { [re.source, re.inspect, re.to_s, Regexp.union(re, s).source, Regexp.escape(s)] },
  ->(_, s) { [s.upcase, s.downcase, s.capitalize, s.swapcase, s.casecmp?(s.upcase), s.unicode_normalize(:nfd)] },
  ->(_, s) { [s.tr(random_set, random_set), s.tr_s(random_set, random_set), s.delete(random_set), s.squeeze(random_set), s.count(random_set, random_set)] },
  ->(_, s) { [s.lines, s.lines(["", "\n", "ab", nil][rand(4)], chomp: rand(2) == 0)] },
]

started = Time.now
rounds = 0
while Time.now - started < seconds
  re = begin
    Regexp.new(random_pattern, rand(8))
  rescue RegexpError
    counts["bad pattern"] += 1
    nil
  end
  (re ? 20 : 0).times do
    subject = random_subject
    call = calls[rand(calls.size)]
    begin
      call.call(re, subject)
      counts["ok"] += 1
    rescue ArgumentError, RegexpError, IndexError, TypeError => e
      counts[e.class.to_s] += 1
    end
  end
  rounds += 1
  GC.start if rounds % 500 == 0
end
puts "text fuzz: #{rounds} patterns, #{counts.sort.map { |k, v| "#{k} #{v}" }.join(', ')}"
