# The behaviour no comparison with desktop Ruby can show: bounded work on a
# runaway pattern, the UTF-8 checks, errors naming the pattern, and that the
# frozen copies and caches do not leak changes between callers.

assert('a runaway pattern stops with Regexp::TimeoutError naming it') do
  subject = "a" * 40 + "b"
  error = assert_raise(Regexp::TimeoutError) { /(a+)+$/ =~ subject }
  assert_include error.message, "/(a+)+$/"
  assert_kind_of RegexpError, error
  # The same pattern on a subject it matches quickly still works.
  assert_equal 0, /(a+)+$/ =~ "aaaa"
end

assert('invalid UTF-8 subjects raise ArgumentError everywhere') do
  bad = "ab\xffcd"
  [-> { bad =~ /c/ }, -> { bad.match?(/c/) }, -> { bad.scan(/./) }, -> { bad.gsub(/c/, "x") },
   -> { bad.split(/c/) }, -> { bad.index(/c/) }, -> { "\xe2\x82".match(/./) }].each do |call|
    error = assert_raise(ArgumentError) { call.call }
    assert_equal "invalid byte sequence in UTF-8", error.message
  end
  # Truncated, overlong and surrogate sequences are all invalid.
  ["\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"].each do |seq|
    assert_raise(ArgumentError) { /x/ =~ seq }
  end
  assert_equal 1, /é/ =~ "aé"
end

assert('invalid patterns raise RegexpError naming the pattern') do
  ["(", "a)", "[z-a]", "*", "(?<n>a)\\k<m>", "[[:foo:]]"].each do |source|
    error = assert_raise(RegexpError) { Regexp.new(source) }
    assert_include error.message, "/#{source}/"
  end
  assert_raise(RegexpError) { Regexp.new("\xff") }
  assert_raise(TypeError) { Regexp.new(nil) }
end

assert('matches keep their own copy of the subject') do
  s = "key=value"
  m = s.match(/(\w+)=(\w+)/)
  s.replace("changed")
  assert_equal ["key", "value"], m.captures
  assert_equal "key=value", m.string
  assert_true m.string.frozen?
end

assert('a literal compiles once; Regexp.new makes a fresh object') do
  a = (1..2).map { /x+/ }
  assert_same a[0], a[1]
  assert_false Regexp.new("x+").equal?(Regexp.new("x+"))
  assert_equal Regexp.new("x+"), /x+/
end

assert('$~ and $1 follow the last match') do
  "abc" =~ /(b)/
  assert_equal "b", $1
  assert_equal "a", $`
  assert_equal "c", $'
  assert_equal "b", $&
  "xyz" =~ /q/
  assert_nil $~
  assert_nil $1
end
