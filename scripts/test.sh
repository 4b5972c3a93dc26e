#!/usr/bin/env bash
# Runs every test phase and prints one closing summary line:
#   unit + end-to-end tests of the normal build, the unit tests and a few
#   end-to-end runs under AddressSanitizer and UndefinedBehaviorSanitizer,
#   and the threaded unit tests under ThreadSanitizer. `--only
#   asan|tsan|main` runs one phase (asan: both of its parts).
set -uo pipefail
cd "$(dirname "$0")/.."

only=""
if [ "${1:-}" = "--only" ]; then only=$2; shift 2; fi
build=${1:-build}
jobs=$(nproc)
mruby_dir=$(cat "$build/.mruby-prefix" 2>/dev/null || true)

# Tests never need a display or a sound card.
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
unset DISPLAY

passed=() failed=()
phase() {
  local name=$1; shift
  echo "==> $name"
  if "$@"; then passed+=("$name"); else failed+=("$name"); fi
}

sanitized_build() {
  local dir=$1 sanitizers=$2 regex=$3
  cmake -S . -B "$dir" -G Ninja -DMOONFORGE_SANITIZE="$sanitizers" -DMOONFORGE_MRUBY_DIR="$mruby_dir" >/dev/null &&
    cmake --build "$dir" -j "$jobs" --target $(cd tests/unit && ls test_*.cpp | sed 's/\.cpp$//') &&
    ctest --test-dir "$dir" -R "$regex" --output-on-failure -j "$jobs"
}

# End-to-end runs of the sanitized executable: long and broken replay files
# through the native reader, the interpreter's deep recursion and the text
# gem's patterns compared with desktop Ruby, and the log under a flood of
# lines. All but the flood are checked for leaks too, with whole allocation
# stacks so that the known leaks of scripts/lsan_suppressions.txt can be
# named; the flood makes millions of allocations, too many to unwind each
# (the log's leaks are the unit tests' to find), and a small quarantine
# keeps it within the test's memory bound.
sanitized_e2e() {
  local dir=$1
  cmake --build "$dir" -j "$jobs" --target moonforge || return 1
  local run=(env MOONFORGE_BIN="$PWD/$dir/moonforge" MOONFORGE_SOURCE="$PWD" MOONFORGE_MRUBY_DIR="$mruby_dir")
  (cd tests/e2e &&
    "${run[@]}" ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 \
      LSAN_OPTIONS=suppressions="$PWD/../../scripts/lsan_suppressions.txt" \
      python3 -m unittest test_replay.BigReplayTest test_replay.ReplayFileTest test_interpreter test_text \
        test_ruby_corpus &&
    "${run[@]}" ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=32 \
      python3 -m unittest test_logging.LogFileTest.test_a_flood_of_puts_keeps_memory_and_the_file_bounded)
}

[ -z "$only" ] || [ "$only" = main ] &&
  phase "unit+e2e" ctest --test-dir "$build" --output-on-failure -j "$jobs"
[ -z "$only" ] || [ "$only" = asan ] &&
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  phase "asan+ubsan" sanitized_build build-asan address,undefined '^unit\.'
[ -z "$only" ] || [ "$only" = asan ] &&
  UBSAN_OPTIONS=print_stacktrace=1 phase "asan+ubsan e2e" sanitized_e2e build-asan
[ -z "$only" ] || [ "$only" = tsan ] &&
  TSAN_OPTIONS=halt_on_error=1 \
  phase "tsan" sanitized_build build-tsan thread '^unit\.test_(stream|janitor|cvar|log|fontatlas|texture_cache|audio)$'

if [ ${#failed[@]} -eq 0 ]; then
  echo "moonforge tests: PASSED (${passed[*]})"
else
  echo "moonforge tests: FAILED (${failed[*]}; passed: ${passed[*]:-none})"
  exit 1
fi
