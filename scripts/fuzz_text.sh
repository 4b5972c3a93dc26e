#!/usr/bin/env bash
# Fuzzes the text gem (Regexp, MatchData, String methods on UTF-8) under
# AddressSanitizer: builds the interpreter from the cached mruby source with
# our patches and build config plus -fsanitize=address into a scratch
# directory, then runs tests/fuzz/text_fuzz.rb in it.
# Usage: scripts/fuzz_text.sh [seconds=180] [seed] [scratch directory]
# Needs the cached source (any `make` fetches it) and the build tools.
set -euo pipefail

REPO=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)
SECONDS_TO_RUN=${1:-180}
SEED=${2:-$(date +%s)}
WORK=${3:-${TMPDIR:-/tmp}/moonforge-fuzz-text}
CACHE=${MOONFORGE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/moonforge}

trees=("$CACHE"/src/mruby-*/Rakefile)
[ -f "${trees[0]}" ] || { echo "fuzz_text: no mruby source in $CACHE/src (run make once)" >&2; exit 1; }
SRC=$(dirname "${trees[0]}")

# The scratch tree is rebuilt from scratch when our patches change.
stamp=$(cat "$REPO"/scripts/mruby/*.patch | sha256sum | cut -c1-16)
if [ ! -f "$WORK/.patched-$stamp" ]; then
  rm -rf "$WORK"
  mkdir -p "$WORK"
  cp -a "$SRC" "$WORK/mruby"
  for p in "$REPO"/scripts/mruby/*.patch; do
    patch -d "$WORK/mruby" -p1 --forward --batch --quiet <"$p"
  done
  touch "$WORK/.patched-$stamp"
fi

# Our build config, with every compiler and the linker instrumented.
cat >"$WORK/asan_config.rb" <<RUBY
load "$REPO/scripts/mruby/build_config.rb"
MRuby.each_target do |target|
  target.compilers.each { |c| c.flags << '-fsanitize=address' << '-fno-omit-frame-pointer' << '-O1' }
  target.linker.flags << '-fsanitize=address'
end
RUBY

echo "fuzz_text: building an AddressSanitizer interpreter in $WORK (log: $WORK/build.log)" >&2
(cd "$WORK/mruby" && env -u CC -u CXX -u CFLAGS -u LDFLAGS MRUBY_CONFIG="$WORK/asan_config.rb" \
  MRUBY_BUILD_DIR="$WORK/build" rake -j"${FUZZ_JOBS:-$(nproc)}" all >"$WORK/build.log" 2>&1) \
  || { tail -n 30 "$WORK/build.log" >&2; exit 1; }

ASAN_OPTIONS=abort_on_error=1 "$WORK/build/host/bin/mruby" "$REPO/tests/fuzz/text_fuzz.rb" \
  "$SECONDS_TO_RUN" "$SEED"
