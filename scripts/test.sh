#!/usr/bin/env bash
# Installs what is needed, cross-builds the Windows programs, builds the
# project twice (plain with -Werror, and with AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs the suite on both (the plain one also
# runs the Windows programs under wine), then runs every fuzz target briefly
# (scripts/fuzz.sh). The sanitizer
# build is there for memory and undefined-behaviour faults: it holds the test
# programs without the Qt window and runs every test but those labelled
# "realtime" (processes that wait real seconds on emulated modules; the same
# runs go through the sanitizers in virtual time). Before the summary come
# the number of tests and the ten slowest of them. The last line is the
# combined summary in ctest's own words; the exit status is 0 only when both
# builds succeeded and every test and fuzz target passed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
jobs="$(nproc)"
[ "$jobs" -gt 4 ] && jobs=4
# Most tests wait on emulated lines and devices, not on the processor, so
# twice as many run at once as there are cores.
test_jobs=$((2 * jobs))
# ccache makes a second run on the same machine cheap; a fresh clone still
# compiles everything.
common=()
if command -v ccache >/dev/null; then
  common=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

fail() {
  echo "FAILED: $1"
  exit 1
}

build() {  # build dir, cmake options...
  local dir="$1"
  shift
  echo "== build $dir"
  cmake -S . -B "$dir" -G Ninja "${common[@]}" "$@" >"$logs/configure.log" 2>&1 || { cat "$logs/configure.log"; fail "configure of $dir failed"; }
  cmake --build "$dir" -j "$jobs" || fail "build of $dir failed"
}

# The Windows programs, cross-built with MinGW-w64 before the plain build: the
# plain build is told where they are, and its suite runs them under wine
# against the Linux emulators (tests labelled "wine", in the plain build only:
# one wine prefix per run, made by the test wine.prefix). Only the programs
# are built, no tests or emulators (those run on Linux). A failed cross-build
# fails the script; it does not hide the rest of the suite. Cost on 2 cores
# at a load average of 8: about 6.5 min from a fresh clone, 20 s with a warm
# ccache; the wine tests then add the prefix (30 to 45 s) and about a minute
# of tests that mostly wait on the emulators beside the others.
# Empty unless this run built them: a cached directory from an earlier run
# must not test old programs.
windows_bin_dir=(-DTRTQ_WINDOWS_BIN_DIR=)
build_windows() {
  local dir=build-win
  echo "== build $dir (Windows, MinGW-w64)"
  local start=$SECONDS
  if cmake -S . -B "$dir" -G Ninja "${common[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DTRTQ_WERROR=ON >"$logs/configure-win.log" 2>&1 &&
    cmake --build "$dir" -j "$jobs"; then
    windows_bin_dir=(-DTRTQ_WINDOWS_BIN_DIR="$here/$dir")
    echo "Windows build: $((SECONDS - start)) s"
  else
    cat "$logs/configure-win.log"
    echo "FAILED: build of $dir failed; the wine tests do not run"
    windows_failed=1
  fi
}
windows_failed=0
build_windows

build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRTQ_WERROR=ON -DTRTQ_SANITIZE=OFF -DTRTQ_BUILD_BENCH=ON \
  "${windows_bin_dir[@]}"
build build-san -DCMAKE_BUILD_TYPE=Debug -DTRTQ_WERROR=ON -DTRTQ_SANITIZE=ON -DTRTQ_BUILD_BENCH=OFF \
  -DTRTQ_BUILD_WINDOW=OFF

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Leaks inside third-party libraries only (none of our own code may be listed).
if [ -f scripts/lsan.supp ]; then
  export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
fi

status=0
total=0
failed=0
run_suite() {  # build dir, label, ctest options...
  echo "== tests ($2)"
  local log="$logs/$2.log"
  ctest --test-dir "$1" --output-on-failure -j "$test_jobs" "${@:3}" 2>&1 | tee "$log" || status=1
  local line
  line="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)"
  if [ -z "$line" ]; then
    status=1
    return
  fi
  local n f
  n="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")"
  f="$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")"
  total=$((total + n))
  failed=$((failed + f))
  [ "$n" -gt 0 ] || status=1
}
run_suite build "plain build"
run_suite build-san "sanitizer build" --label-exclude realtime

# A short run of every fuzz target; each target counts as one test, a crash or
# a broken property as its failure.
echo "== fuzz targets"
fuzz_line=""
bash scripts/fuzz.sh "${TRTQ_FUZZ_SECONDS:-8}" 2>&1 | tee "$logs/fuzz.log" || status=1
fuzz_line="$(grep -E '^fuzz: [0-9]+ targets run, [0-9]+ executions in all, [0-9]+ crashes$' "$logs/fuzz.log" | tail -n 1 || true)"
if [ -z "$fuzz_line" ]; then
  status=1
else
  fuzz_targets="$(sed -E 's/^fuzz: ([0-9]+) targets.*/\1/' <<<"$fuzz_line")"
  fuzz_crashes="$(sed -E 's/.* ([0-9]+) crashes$/\1/' <<<"$fuzz_line")"
  [ "$fuzz_targets" -gt 0 ] || status=1
  total=$((total + fuzz_targets))
  failed=$((failed + fuzz_crashes))
fi

# ctest's result lines: " 12/345 Test  #27: Name ......   Passed    3.21 sec".
echo "== the ten slowest tests"
for suite in "plain build" "sanitizer build"; do
  [ -f "$logs/$suite.log" ] || continue
  sed -nE "s/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9]+\.[0-9]+) sec\$/\2 \1 ($suite)/p" "$logs/$suite.log"
done | sort -rn | awk 'NR <= 10 { t = $1; $1 = ""; printf "%8.2f s %s\n", t, $0 }'
echo "tests run: $total (plain and sanitizer builds, fuzz targets)"

[ "$failed" -eq 0 ] || status=1
[ "$windows_failed" -eq 0 ] || status=1
[ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || fail "a test suite did not run to its end"
passed=$((total - failed))
percent=0
[ "$total" -eq 0 ] || percent=$((passed * 100 / total))
# Both suites counted together, so a failure in the first is not hidden
# behind a clean second run.
echo "$percent% tests passed, $failed tests failed out of $total (plain and sanitizer builds, fuzz targets)"
exit $status
