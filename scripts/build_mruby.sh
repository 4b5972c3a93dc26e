#!/usr/bin/env bash
# Builds Moonforge's mruby: Debian's mruby source with our patch and build
# config, in a cache outside the clone, keyed by everything that shapes the
# result. A fresh build runs mruby's own tests and our checks before it is
# marked complete. Prints one line on stdout, the prefix (include/, lib/,
# bin/); all progress goes to stderr. A finished build is reused at once.
# Needs apt-get source (a deb-src entry), dpkg-dev, ruby, rake, gcc, g++,
# patch, flock and sha256sum; scripts/deps.sh installs them.
set -euo pipefail

# stdout carries the prefix and nothing else, whatever the tools below print.
exec 3>&1 1>&2

log() { printf 'build_mruby: %s\n' "$*" >&2; }
die() { printf 'build_mruby: error: %s\n' "$*" >&2; exit 1; }

SCRIPT=$(readlink -f "${BASH_SOURCE[0]}")
REPO=$(cd "$(dirname "$SCRIPT")/.." && pwd)
CONF_DIR=$REPO/scripts/mruby
CONFIG=$CONF_DIR/build_config.rb
ALLOWLIST=$CONF_DIR/expected_test_failures.txt
[ -n "${MOONFORGE_CACHE:-}${XDG_CACHE_HOME:-}${HOME:-}" ] || die "no cache directory: set MOONFORGE_CACHE or HOME"
CACHE=${MOONFORGE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/moonforge}
# The prefix is printed for callers in other directories, and we cd around.
case $CACHE in /*) ;; *) CACHE=$(pwd)/$CACHE ;; esac
# mruby's rake files and the generated mruby-config do not quote paths.
case $CACHE in *[[:space:]]*) die "cache path must not contain white space: $CACHE" ;; esac

# Debian version of the cached source ("3.1.0-3"), empty when no complete
# source is cached. A fetch only ever appears whole: it is renamed into place.
source_version() {
  local dsc tree
  for dsc in "$CACHE"/src/mruby_*.dsc; do
    for tree in "$CACHE"/src/mruby-*/Rakefile; do
      [ -f "$dsc" ] && [ -f "$tree" ] || continue
      dsc=${dsc##*/mruby_}
      printf '%s\n' "${dsc%.dsc}"
      return 0
    done
  done
}

# sha256 over the source version, our four files and every file (and
# directory name) under runtime/gems, with paths, so renames count too.
compute_key() {
  {
    printf 'mruby source %s\n' "$1"
    cd "$REPO"
    sha256sum "${SCRIPT#"$REPO"/}" scripts/mruby/build_config.rb scripts/mruby/profile_training.rb \
      scripts/mruby/*.patch scripts/mruby/expected_test_failures.txt
    if [ -d runtime/gems ]; then
      find runtime/gems -mindepth 1 -type d -printf 'dir %p\n' | LC_ALL=C sort
      find runtime/gems \( -type f -o -type l \) -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum
    fi
  } | sha256sum | cut -c1-64
}

# Fast path, taken on every make: a complete prefix for the current key.
version=$(source_version)
if [ -n "$version" ]; then
  key=$(compute_key "$version")
  prefix=$CACHE/mruby-${key:0:16}
  if [ -f "$prefix/.complete" ]; then
    printf '%s\n' "$prefix" >&3
    exit 0
  fi
fi

for tool in flock ruby rake gcc g++ patch timeout; do
  command -v "$tool" >/dev/null || die "$tool not found (scripts/deps.sh installs the build tools)"
done

mkdir -p "$CACHE"
exec 9>"$CACHE/lock"
if ! flock -n 9; then
  log "waiting for another mruby build in $CACHE"
  flock 9
fi

fetch_source() {
  command -v apt-get >/dev/null || die "apt-get not found: the mruby source comes from Debian's mruby source package"
  command -v dpkg-source >/dev/null || die "dpkg-source not found: install dpkg-dev (scripts/deps.sh)"
  local tmp=$CACHE/src.new
  rm -rf "$tmp"
  mkdir -p "$tmp"
  log "fetching Debian's mruby source into $CACHE/src"
  if ! (cd "$tmp" && apt-get source -q mruby); then
    die "apt-get source mruby failed: the machine needs a deb-src entry for bookworm main and a fresh 'apt-get update' (scripts/deps.sh sets up both)"
  fi
  local trees=("$tmp"/mruby-*/Rakefile) dscs=("$tmp"/mruby_*.dsc)
  [ ${#trees[@]} -eq 1 ] && [ -f "${trees[0]}" ] || die "apt-get source left no single mruby source tree in $tmp"
  [ ${#dscs[@]} -eq 1 ] && [ -f "${dscs[0]}" ] || die "apt-get source left no single .dsc file in $tmp"
  rm -rf "$CACHE/src"
  mv "$tmp" "$CACHE/src"
}

[ -n "$(source_version)" ] || fetch_source
version=$(source_version)
src_trees=("$CACHE"/src/mruby-*/Rakefile)
SRC=$(dirname "${src_trees[0]}")

key=$(compute_key "$version")
prefix=$CACHE/mruby-${key:0:16}
# Another invocation may have finished this build while we waited for the lock.
if [ -f "$prefix/.complete" ]; then
  printf '%s\n' "$prefix" >&3
  exit 0
fi

start=$SECONDS
log "first build of the interpreter for this configuration: about 4 minutes on an idle 2-core machine, in 4 steps (later builds reuse $prefix)"
work=$CACHE/work-${key:0:16}
build=$work/build
rm -rf "$work" "$prefix"
mkdir -p "$work"

# The cached source stays pristine: every key patches its own copy.
log "preparing mruby $version for ${key:0:16} in $work"
cp -a "$SRC" "$work/mruby"
for patch_file in "$CONF_DIR"/*.patch; do
  patch -d "$work/mruby" -p1 --forward --batch --quiet <"$patch_file" \
    || die "$patch_file does not apply to mruby $version"
done

# The build config decides compilers and flags; variables from the caller's
# environment (a make or CI run) would change the result without changing the key.
run_rake() {
  (cd "$work/mruby" && env -u CC -u CXX -u LD -u AR -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS \
    -u DEB_TARGET_ARCH -u INSTALL_DIR -u CONFIG -u EMULATOR \
    MRUBY_CONFIG="$CONFIG" MRUBY_BUILD_DIR="$build" rake "$@")
}

jobs=$(nproc 2>/dev/null || echo 2)
# Profile-guided: an instrumented build runs the training workload, then
# everything is compiled again with the counts it left beside the objects.
log "step 1/4: building an instrumented interpreter (rake -j$jobs, log: $work/profile-build.log)"
if ! MOONFORGE_MRUBY_PROFILE=generate run_rake -j"$jobs" all >"$work/profile-build.log" 2>&1; then
  tail -n 40 "$work/profile-build.log" >&2
  die "instrumented mruby build failed (full log: $work/profile-build.log)"
fi
log "step 2/4: running the profile workload that trains the optimiser ($((SECONDS - start)) s so far)"
if ! (cd "$work" && timeout 600 "$build/host/bin/mruby" "$CONF_DIR/profile_training.rb") >"$work/profile-run.log" 2>&1; then
  tail -n 20 "$work/profile-run.log" >&2
  die "the profile workload failed (log: $work/profile-run.log)"
fi
find "$build" -name '*.o' -delete
log "step 3/4: building the optimised interpreter ($((SECONDS - start)) s so far; log: $work/build.log)"
if ! MOONFORGE_MRUBY_PROFILE=use run_rake -j"$jobs" all test:build >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  die "mruby build failed (full log: $work/build.log)"
fi
log "built in $((SECONDS - start)) s"

# mruby's own tests. Failures are judged by the allowlist, not by the exit
# status; a run that stops before its report (a crash, a hang) fails.
log "step 4/4: running mruby's own tests ($((SECONDS - start)) s so far; logs: $work/mrbtest.log, $work/bintest.log)"
(cd "$work" && timeout 900 "$build/host/bin/mrbtest") >"$work/mrbtest.log" 2>&1 || true
run_rake test:run:bin >"$work/bintest.log" 2>&1 || true
ruby - "$ALLOWLIST" "$work/mruby" "$work/mrbtest.log" "$work/bintest.log" <<'RUBY' || die "mruby's tests failed (logs in $work)"
allow_path, src, *logs = ARGV
ok = true

# SCOPE FILE TEST NAME; the file must hold the test, so a stale line shows.
allowed = {}
File.readlines(allow_path).each_with_index do |line, i|
  line = line.strip
  next if line.empty? || line.start_with?('#')
  scope, file, name = line.split(/\s+/, 3)
  where = "#{File.basename(allow_path)}:#{i + 1}"
  abort "#{where}: expected SCOPE FILE TEST NAME" unless name
  prefix = scope == 'core' ? 'test/t/' : "mrbgems/#{scope}/"
  abort "#{where}: #{file} is not a test file of #{scope}" unless file.start_with?(prefix)
  path = File.join(src, file)
  text = File.exist?(path) ? File.read(path) : ''
  # assert('NAME') or, without parentheses, assert 'NAME'
  unless ["assert('#{name}'", "assert(\"#{name}\"", "assert '#{name}'"].any? { |call| text.include?(call) }
    abort "#{where}: #{file} has no test named #{name.inspect}"
  end
  allowed[[scope, name]] = file
end

# Report lines of a failed test, at column 0 (Skip: and Warn: lines look alike):
#   Fail: NAME [ISO] (core)   or   SomeError: NAME [ISO] => message (mrbgems: GEM)
result_re = /\A(Fail|[A-Z]\w*(?:::\w+)*): (.*) \((core|mrbgems: ([\w.-]+))\)\z/
logs.each do |log|
  lines = File.read(log).lines.map(&:chomp)
  total = lines.grep(/\A  Total: \d+\z/).last
  counts = %w(OK KO Crash).to_h { |k| [k, lines.grep(/\A *#{k}: (\d+)\z/).last.to_s[/\d+/].to_i] }
  unless total
    warn "#{log}: the test run stopped before its report:"
    warn lines.last(20).map { |l| "  #{l}" }
    ok = false
    next
  end
  failed = lines.filter_map do |l|
    m = result_re.match(l) or next
    next if %w(Skip Warn).include?(m[1])
    name = m[2].sub(/ => .*\z/m, '').sub(/ \[[^\]]*\]\z/, '')
    [m[4] || 'core', name, l]
  end
  # An assert inside a failing test (a helper's own assert) fails with it
  # and is counted too; its line is indented under the test's.
  nested = lines.count do |l|
    m = /\A +(\S.*)\z/.match(l) and (n = result_re.match(m[1])) and !%w(Skip Warn).include?(n[1])
  end
  if failed.size + nested != counts['KO'] + counts['Crash']
    warn "#{log}: #{counts['KO'] + counts['Crash']} tests failed but #{failed.size} could be named; see the log"
    ok = false
  end
  # Known failures are tests of behaviour the engine changes on purpose
  # (Integer division gives Floats, no Time gem): counted, not alarming.
  known = 0
  failed.each do |scope, name, l|
    if allowed[[scope, name]]
      known += 1
    else
      warn "  UNEXPECTED FAILURE: #{l}"
      ok = false
    end
  end
  note = known > 0 ? ", #{known} known differences (expected; see scripts/mruby/expected_test_failures.txt)" : ""
  warn "  #{File.basename(log)}: #{counts['OK']} ok#{note}#{failed.size > known ? ", #{failed.size - known} FAILED" : ""}"
end
exit ok
RUBY

# The prefix: headers (mruby's, the generated presym headers and the gems'
# exported ones merged), the library, the tools and a relocatable mruby-config.
flags_mak=$build/host/lib/libmruby.flags.mak
[ -f "$flags_mak" ] || die "the build made no $flags_mak"
mak_value() { sed -n "s/^$1 = //p" "$flags_mak"; }
cflags=$(mak_value MRUBY_CFLAGS)
mkdir -p "$prefix/include" "$prefix/lib" "$prefix/bin"
while IFS= read -r inc; do
  cp -a "$inc/." "$prefix/include/"
done < <(grep -oE -- '-I"[^"]+"' <<<"$cflags" | sed -E 's/^-I"(.*)"$/\1/')
cp "$build/host/lib/libmruby.a" "$prefix/lib/"
cp "$build/host/bin/mrbc" "$build/host/bin/mruby" "$prefix/bin/"

# Consumers need the defines (MRB_USE_CXX_EXCEPTION selects how mruby.h's
# MRB_TRY and struct mrb_jmpbuf work) and
# -fexceptions for C code that mruby unwinds through; mruby's own -std, -O and
# -W flags would only fight the consumer's.
defines=$(grep -oE -- '(^| )(-D[^ ]+|-fexceptions)' <<<"$cflags" | tr -d ' ' | tr '\n' ' ' | sed 's/ $//') \
  || die "no defines in $flags_mak"
# The profile flags shaped mruby's own build; consumers have no counts.
ldflags=$(mak_value MRUBY_LDFLAGS | sed -E 's/(^| )(-L|-fprofile-|-Wno-missing-profile)[^ ]*//g; s/^ +//')
cat >"$prefix/bin/mruby-config" <<EOF
#!/bin/sh
# Flags for programs that embed this mruby; paths follow this file's location.
prefix=\$(cd "\$(dirname "\$0")/.." && pwd)
[ \$# -gt 0 ] || set -- --help
while [ \$# -gt 0 ]; do
  case \$1 in
    --cc) echo "$(mak_value MRUBY_CC)" ;;
    --cflags) echo "-I\$prefix/include $defines" ;;
    --ld) echo "$(mak_value MRUBY_LD)" ;;
    --ldflags) echo "${ldflags:+$ldflags }-L\$prefix/lib" ;;
    --ldflags-before-libs) echo "$(mak_value MRUBY_LDFLAGS_BEFORE_LIBS)" ;;
    --libs) echo "$(mak_value MRUBY_LIBS)" ;;
    --libmruby-path) echo "\$prefix/lib/libmruby.a" ;;
    *) echo "Usage: mruby-config [--cc|--cflags|--ld|--ldflags|--ldflags-before-libs|--libs|--libmruby-path]"
       [ "\$1" = --help ] && exit 0 || exit 1 ;;
  esac
  shift
done
EOF
chmod 755 "$prefix/bin/mruby-config"

# What the engine relies on, checked against the installed prefix.
log "checking the prefix"
mkdir -p "$work/check"
cat >"$work/check/semantics.rb" <<'RUBY'
def kw_check(a:) = a
bad = []
check = lambda do |what, got, want|
  same = got.class == want.class &&
    (got == want || (want.is_a?(Float) && want.nan? && got.nan?))
  bad << "#{what}: got #{got.inspect}, want #{want.inspect}" unless same
end
raises = lambda do |what, cls, &blk|
  begin
    got = blk.call
    bad << "#{what}: got #{got.inspect}, want #{cls}"
  rescue => e
    bad << "#{what}: raised #{e.class}, want #{cls}" unless e.is_a?(cls)
  end
end
seven = 7
two = 2
zero = 0
nan = 0.0 / 0.0
check.('7/2', 7/2, 3.5)
check.('-7/2', -7/2, -3.5)
check.('6/3', 6/3, 2.0)
check.('0/0', 0/0, nan)
check.('1/0', 1/0, 1.0 / 0.0)
check.('-1/0', -1/0, -1.0 / 0.0)
check.('seven/two', seven/two, 3.5)
check.('zero/zero', zero/zero, nan)
check.('seven/zero', seven/zero, 1.0 / 0.0)
check.('7.send(:/, 2)', 7.send(:/, 2), 3.5)
x = 7; x /= 2
check.('x /= 2', x, 3.5)
check.('7.div(2)', 7.div(2), 3)
check.('-7.div(2)', -7.div(2), -4)
check.('7 % 2', 7 % 2, 1)
check.('-7 % 2', -7 % 2, 1)
check.('7.divmod(2)', 7.divmod(2), [3, 1])
check.('"ab".center(7)', "ab".center(7), "  ab   ")
check.('"ab".ljust(5, "xy")', "ab".ljust(5, "xy"), "abxyx")
check.('"ab".rjust(5, "xy")', "ab".rjust(5, "xy"), "xyxab")
check.('[1, 2].product([3, 4])', [1, 2].product([3, 4]), [[1, 3], [1, 4], [2, 3], [2, 4]])
# send and __send__ hand their arguments to method_missing unchanged.
ghost = Class.new { def method_missing(name, *args); [name, args]; end }.new
check.('send(:zz=, 5) via method_missing', ghost.send(:zz=, 5), [:zz=, [5]])
check.('__send__(:f, 1, 2) via method_missing', ghost.__send__(:f, 1, 2), [:f, [1, 2]])
check.('send(:g) via method_missing', ghost.send(:g), [:g, []])
# Floats print as the shortest text that reads back as the same Float, in
# Ruby's notation, and text reads as the nearest Float.
[[0.1, "0.1"], [1.5, "1.5"], [100.0, "100.0"], [-0.0, "-0.0"], [0.0, "0.0"],
 [1e14, "100000000000000.0"], [1e15, "1.0e+15"], [2.0**53, "9.007199254740992e+15"], [1e100, "1.0e+100"], [1e26, "1.0e+26"],
 [1e306, "1.0e+306"], [0.0001, "0.0001"], [0.00001, "1.0e-05"], [-2.5e-300, "-2.5e-300"],
 [1.0 / 3, "0.3333333333333333"], [123456789.125, "123456789.125"], [5e-324 * 0, "0.0"],
 [1.7976931348623157e308, "1.7976931348623157e+308"], [0.1 * 3, "0.30000000000000004"],
 [5e-324, "5.0e-324"], [100 * 1.1, "110.00000000000001"],
 [1.0 / 0, "Infinity"], [-1.0 / 0, "-Infinity"]].each do |value, text|
  check.("#{text} to_s", value.to_s, text)
  check.("#{text} inspect", value.inspect, text)
  check.("#{text} interpolated", "#{value}", text)
end
check.('(0.0/0).to_s', (0.0 / 0).to_s, "NaN")
bad_round_trips = []
values = (-320..308).map { |e| "1e#{e}".to_f }
values += (1..3000).map { |i| (i * 7.31) / 3.7 - i / 1.3 }
values += (1..300).map { |i| 1.0 / i }
values.each do |v|
  text = v.to_s
  bad_round_trips << [v, text] unless text.to_f == v && Float(text) == v && eval(text) == v
end
check.('Float#to_s reads back', bad_round_trips.first(5), [])
powers = (-300..300).reject { |e| (-4..14).include?(e) }.reject { |e| "1e#{e}".to_f.to_s == format("1.0e%+03d", e) }
check.('powers of ten print as 1.0e+NN', powers, [])
# Every double is a Float with all its bits, inline or on the heap: the
# smallest and largest of every exponent, NaN payloads, random patterns.
# Integers are signed 64-bit: the sign bit of a pattern is sign_bit.
sign_bit = -(2**62) * 2
patterns = (0...2048).flat_map { |e| [e << 52, (e << 52) | 0xfffffffffffff, (e << 52) | 1] }
patterns += patterns.map { |b| b | sign_bit } + [0x7ff4000000000abc, 0x3000000000000000]
seed = 2026
random32 = -> { seed = (seed * 1103515245 + 12345) & 0xffffffff }
20000.times do
  hi = random32.()
  patterns << (((hi & 0x7fffffff) << 32) | random32.() | (hi >= 2**31 ? sign_bit : 0))
end
lost = patterns.reject do |bits|
  f = [bits].pack("q").unpack("D")[0]
  [f, [f][0], { k: f }[:k]].all? { |g| [g].pack("D").unpack("q")[0] == bits }
end
check.('Float bit patterns that change', lost.first(3).map { |b| format("%016x", b) }, [])
check.('(0.1 * 10).to_i', (0.1 * 10).to_i, 1)
check.('1.0 + Float::EPSILON == 1.0', 1.0 + Float::EPSILON == 1.0, false)
check.('Float::EPSILON, MIN, MAX, DIG', [Float::EPSILON, Float::MIN, Float::MAX, Float::DIG],
      [2.0**-52, 2.0**-1022, (2.0 - 2.0**-52) * 2.0**1023, 15])
check.('1.005.round(2)', 1.005.round(2), 1.01)
check.('"%.1f" % 2.35', "%.1f" % 2.35, "2.4")
check.('(raise "x" rescue $!.message)', (raise "x" rescue $!.message), "x")
check.('"0.30000000000000004".to_f', "0.30000000000000004".to_f, 0.30000000000000004)
check.('0.30000000000000004 == 0.3', 0.30000000000000004 == 0.3, false)
check.('1e-310 > 0', 1e-310 > 0, true)
check.('2.5e-5 literal', 2.5e-5, "0.000025".to_f)
check.('format("%.2f", 1.005)', format("%.2f", 1.005), "1.00")
check.('format("%10.4f", 3.14159265)', format("%10.4f", 3.14159265), "    3.1416")
check.('format("%.3e", 12345.678)', format("%.3e", 12345.678), "1.235e+04")
check.('format("%g", 0.00001)', format("%g", 0.00001), "1e-05")
check.('format("%+.1f", 2.25)', format("%+.1f", 2.25), "+2.2")
check.('format("%.0f", 1e20)', format("%.0f", 1e20), "100000000000000000000")
# Fewer decimals than the shortest text: that text rounds half to even.
check.('format("%.2f") of 2.675, 2.345, 0.005', [format("%.2f", 2.675), format("%.2f", 2.345), format("%.2f", 0.005)],
       ["2.68", "2.34", "0.01"])
check.('zero padding after a sign', [format("%08.3f", -1.25), format("%+08.2f", 3.5)], ["-001.250", "+0003.50"])
# Integers beyond the immediate range compare by value.
big = 2**62
check.('2**62 == 2**62', big == 2**62, true)
check.('2**62 == 4611686018427387904', big == 4611686018427387904, true)
check.('2**62 != 2**62', big != 2**62, false)
check.('2**62 < 2**62 + 1', big < big + 1, true)
check.('2**62 + 1 > 2**62', big + 1 > big, true)
check.('2**62 <= 2**62', big <= 2**62, true)
check.('-(2**62) - 1 < -(2**62)', -big - 1 < -big, true)
check.('2**62 == 2.0**62', big == 2.0**62, true)
check.('[2**62] == [2**62]', [big] == [2**62], true)
check.('(2**62).hash == (2**62).hash', big.hash == (2**62).hash, true)
# Keyword arguments reach method_missing, also without positional ones.
kw_ghost = Class.new { def method_missing(name, *args, **kw); [name, args, kw]; end }.new
check.('x(a: 1) via method_missing', kw_ghost.x(a: 1), [:x, [], {a: 1}])
check.('x(1, a: 1) via method_missing', kw_ghost.x(1, a: 1), [:x, [1], {a: 1}])
check.('x(*[1, 2], a: 3) via method_missing', kw_ghost.x(*[1, 2], a: 3), [:x, [1, 2], {a: 3}])
check.('x(**{}) via method_missing', kw_ghost.x(**{}), [:x, [], {}])
check.('x(a: 1) { } via method_missing', kw_ghost.x(a: 1) { 2 }, [:x, [], {a: 1}])
check.('x(a: 1) via method_missing(name, *args)', ghost.x(a: 1), [:x, [{a: 1}]])
check.('send(:x, a: 1) via method_missing', kw_ghost.send(:x, a: 1), [:x, [], {a: 1}])
check.('send(:x, 1, a: 2) via method_missing', kw_ghost.send(:x, 1, a: 2), [:x, [1], {a: 2}])
check.('__send__(:x, *[1, 2], a: 3) via method_missing', kw_ghost.__send__(:x, *[1, 2], a: 3), [:x, [1, 2], {a: 3}])
check.('send(:x, a: 1) { } via method_missing', kw_ghost.send(:x, a: 1) { 2 }, [:x, [], {a: 1}])
check.('send(:g, a: 1) via method_missing(name, *args)', ghost.send(:g, a: 1), [:g, [{a: 1}]])
raises.('send(:nope, a: 1) without method_missing', NoMethodError) { Object.new.send(:nope, a: 1) }
# Strings are UTF-8 text; bytes stay reachable for binary data.
check.('"é".size', "é".size, 1)
check.('"é".bytesize', "é".bytesize, 2)
check.('"aé".reverse', "aé".reverse, "éa")
check.('"héllo"[1]', "héllo"[1], "é")
check.('"aéb"[0...-1]', "aéb"[0...-1], "aé")
check.('"aé".chars', "aé".chars, ["a", "é"])
check.('"é".inspect', "é".inspect, "\"é\"")
check.('"aé".index("é")', "aé".index("é"), 1)
check.('"é".byteslice(0, 1).bytesize', "é".byteslice(0, 1).bytesize, 1)
check.('"é".unpack("C*")', "é".unpack("C*"), [195, 169])
check.('"\xff".inspect', "\xff".inspect, "\"\\xFF\"")
raises.('7.div(0)', ZeroDivisionError) { 7.div(0) }
raises.('1/nil', TypeError) { 1/nil }
# private and protected hold for calls with an explicit receiver; the
# method cache must not let a refused call through after an allowed one.
vis = Class.new do
  def call_private = secret
  def call_self = self.secret
  def poke(other) = other.guarded
  private def secret = :s
  protected def guarded = :g
end
v = vis.new
check.('private via self call', [v.call_private, v.call_self, v.call_private], [:s, :s, :s])
raises.('private with receiver', NoMethodError) { v.secret }
raises.('protected from outside', NoMethodError) { v.guarded }
check.('protected from an instance', v.poke(vis.new), :g)
check.('send reaches private', v.send(:secret), :s)
check.('private leaves def self. public', Class.new { private; def self.made = :m }.made, :m)
check.('respond_to? private', [v.respond_to?(:secret), v.respond_to?(:secret, true)], [false, true])
raises.('bare unknown name', NameError) { never_defined_name }
check.('bare unknown name is no NoMethodError', (begin; never_defined_name; rescue NameError => e; e.class; end), NameError)
defined_local = 1
check.('defined?', [defined?(defined_local), defined?(@nope), defined?(String), defined?(Nope), defined?(puts), defined?(never_defined_name), defined?(v.secret), defined?(v.call_self)],
       ["local-variable", nil, "constant", nil, "method", nil, nil, "method"])
# Errors worded as desktop Ruby words them.
message = ->(&blk) { begin; blk.call; nil; rescue => e; e.message; end }
check.('coercion message', [message.() { 1 + nil }, message.() { 2.0 * "a" }],
       ["nil can't be coerced into Integer", "String can't be coerced into Float"])
check.('conversion message', message.() { "a" + 1 }, "no implicit conversion of Integer into String")
check.('frozen message', message.() { "abc".freeze.upcase! }, "can't modify frozen String: \"abc\"")
check.('keyword messages', [message.() { kw_check }, message.() { kw_check(a: 1, z: 2) }],
       ["missing keyword: :a", "unknown keyword: :z"])
if bad.empty?
  puts "ok"
else
  puts bad
  exit 1
end
RUBY
sem=$("$prefix/bin/mruby" "$work/check/semantics.rb" 2>&1) || true
[ "$sem" = ok ] || die "the built mruby gives wrong results:
$sem"

# mrbc folds constants at compile time; its bytecode must divide the same way.
printf 'print 7/2\n' >"$work/check/div.rb"
"$prefix/bin/mrbc" -g -o "$work/check/div.mrb" "$work/check/div.rb" || die "bin/mrbc failed"
out=$("$prefix/bin/mruby" -b "$work/check/div.mrb" 2>&1) || true
[ "$out" = 3.5 ] || die "bytecode from bin/mrbc prints '$out' for 7/2, want 3.5"

# The library links into C++, and Ruby exceptions reach the embedder as values
# instead of aborting: through mrb_protect_error, through mrb->exc after a
# load or a call outside any Ruby frame, and across C++ frames with destructors.
cat >"$work/check/cxx.cpp" <<'CPP'
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/error.h>
#include <mruby/string.h>
#include <cstdio>
#include <cstring>

static int destructed = 0;
struct Guard { ~Guard() { destructed++; } };

static mrb_value raise_from_cxx(mrb_state *mrb, mrb_value self)
{
  Guard guard;
  mrb_raise(mrb, E_RUNTIME_ERROR, "raised in C++");
  return mrb_nil_value();
}

static mrb_value load_raising(mrb_state *mrb, void *ud)
{
  return mrb_load_string(mrb, "raise ArgumentError, 'in load'");
}

static mrb_value raise_directly(mrb_state *mrb, void *ud)
{
  mrb_raise(mrb, E_ARGUMENT_ERROR, "in protect");
  return mrb_nil_value();
}

static int fail(const char *what)
{
  std::fprintf(stderr, "cxx check: %s\n", what);
  return 1;
}

static int is_error(mrb_state *mrb, mrb_value exc, struct RClass *cls, const char *msg)
{
  if (!mrb_obj_is_kind_of(mrb, exc, cls)) return 0;
  mrb_value m = mrb_funcall(mrb, exc, "message", 0);
  return !mrb->exc && mrb_string_p(m) && std::strcmp(mrb_str_to_cstr(mrb, m), msg) == 0;
}

/* Takes the pending exception (calls misbehave while one is pending). */
static int take_exc(mrb_state *mrb, struct RClass *cls, const char *msg)
{
  if (!mrb->exc) return 0;
  mrb_value exc = mrb_obj_value(mrb->exc);
  mrb->exc = NULL;
  mrb_gc_protect(mrb, exc);
  return is_error(mrb, exc, cls, msg);
}

int main()
{
  mrb_state *mrb = mrb_open();
  if (!mrb) return fail("mrb_open failed");

  mrb_load_string(mrb, "raise 'top level'");
  if (!take_exc(mrb, E_RUNTIME_ERROR, "top level")) return fail("raise in mrb_load_string left no RuntimeError in mrb->exc");

  mrb_bool error = FALSE;
  mrb_value r = mrb_protect_error(mrb, raise_directly, NULL, &error);
  if (!error || !is_error(mrb, r, E_ARGUMENT_ERROR, "in protect")) return fail("mrb_protect_error did not catch mrb_raise");

  /* A load inside mrb_protect_error: either protect catches it or the load leaves it in mrb->exc. */
  r = mrb_protect_error(mrb, load_raising, NULL, &error);
  if (error ? !is_error(mrb, r, E_ARGUMENT_ERROR, "in load") : !take_exc(mrb, E_ARGUMENT_ERROR, "in load"))
    return fail("a raise inside mrb_load_string under mrb_protect_error was lost");

  mrb_define_method(mrb, mrb->kernel_module, "raise_from_cxx", raise_from_cxx, MRB_ARGS_NONE());
  mrb_value m = mrb_load_string(mrb, "begin; raise_from_cxx; rescue => e; e.message; end");
  if (mrb->exc || !mrb_string_p(m) || std::strcmp(mrb_str_to_cstr(mrb, m), "raised in C++") != 0)
    return fail("Ruby rescue did not catch a raise from a C++ method");
  if (destructed != 1) return fail("the C++ frame's destructor did not run");

  mrb_funcall(mrb, mrb_top_self(mrb), "raise_from_cxx", 0);
  if (!take_exc(mrb, E_RUNTIME_ERROR, "raised in C++") || destructed != 2)
    return fail("mrb_funcall outside Ruby left no exception in mrb->exc");

  mrb_value q = mrb_load_string(mrb, "a = 7; a / 2");
  if (!mrb_float_p(q) || mrb_float(q) != 3.5) return fail("7/2 through the library is not 3.5");

  mrb_close(mrb);
  std::puts("ok");
  return 0;
}
CPP
read -ra cfl <<<"$("$prefix/bin/mruby-config" --cflags)"
read -ra ldf <<<"$("$prefix/bin/mruby-config" --ldflags)"
read -ra lib <<<"$("$prefix/bin/mruby-config" --libs)"
g++ -std=c++20 -O1 -DMRB_USE_CXX_EXCEPTION "${cfl[@]}" -o "$work/check/cxx" "$work/check/cxx.cpp" "${ldf[@]}" "${lib[@]}" \
  || die "a C++ program does not compile or link against the prefix"
out=$("$work/check/cxx" 2>&1) || true
[ "$out" = ok ] || die "C++ exception check failed: $out"

elapsed=$((SECONDS - start))
{
  printf 'key %s\nmruby %s\nbuilt %s in %d s\n' "$key" "$version" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$elapsed"
} >"$prefix/.complete.tmp"
mv "$prefix/.complete.tmp" "$prefix/.complete"
rm -rf "$work"
log "mruby ready in $elapsed s: $prefix"
printf '%s\n' "$prefix" >&3
