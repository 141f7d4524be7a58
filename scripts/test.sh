#!/usr/bin/env bash
# Installs what is needed, builds the project plain (with -Werror), with
# AddressSanitizer + UndefinedBehaviorSanitizer, and for 64-bit Windows
# (MinGW-w64), and runs: the suite on the plain build, the suite on the
# sanitizer build, every fuzz target briefly (scripts/fuzz.sh), and the
# Windows programs under wine against the Linux emulators (ctest label
# "wine", once). The sanitizer build is there for memory and
# undefined-behaviour faults: it holds the test programs without the Qt window
# and runs every test but those labelled "realtime" (processes that wait real
# seconds on emulated modules; the same runs go through the sanitizers in
# virtual time). The fuzz targets and the Windows build run, at low priority,
# beside the sanitizer suite: its tests mostly wait on emulated lines. A test
# of the two suites that fails gets one second attempt (see
# run_suite_retrying); the tests that passed only then are listed. Before the
# summary come the number of tests and the ten slowest of them. The last
# line is the combined summary in ctest's own words; the exit status is 0 only
# when every build succeeded and every test and fuzz target passed.
#
# Usage: scripts/test.sh [--build-only]
#   --build-only  install and build every tree (plain, sanitizer, Windows,
#                 fuzz), run nothing (scripts/flake-check.sh builds once on a
#                 quiet machine, then runs the suites under load)
set -euo pipefail
build_only=0
case "${1:-}" in
  "") ;;
  --build-only) build_only=1 ;;
  *) echo "usage: scripts/test.sh [--build-only]" >&2; exit 2 ;;
esac
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
started=$(date +%s)
since() { echo "$(($(date +%s) - started)) s"; }
bash scripts/install-deps.sh
jobs="$(nproc)"
[ "$jobs" -gt 4 ] && jobs=4
# Most tests wait on emulated lines and devices, not on the processor (the
# plain suite keeps a quarter of one core busy at four at once), so six times
# as many run at once as there are cores, unless other work keeps the cores
# busy when the tests start (see below; TRTQ_TEST_JOBS sets the number). The
# wine tests start wine programs, which do need the processor: twice as many
# as cores.
test_jobs="${TRTQ_TEST_JOBS:-$((6 * jobs))}"
# The sanitizer suite does need the processor: at six per core it kept both
# cores busy, and on a slower day emulated devices then answered after the
# program's try budgets (four failures in one run). At three per core it took
# less processor time in all (277 against 215 CPU-seconds, most of the
# difference system time), which the jobs beside it get.
san_jobs="${TRTQ_TEST_JOBS:-$((3 * jobs))}"
wine_jobs=$((2 * jobs))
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
# The Windows cross-build and its tests under wine, when the cross-compiler is
# there (scripts/install-deps.sh installs it; TRTQ_WINDOWS=0 leaves them out).
windows_tests=()
if [ "${TRTQ_WINDOWS:-1}" != 0 ]; then
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || fail "the MinGW-w64 cross-compiler is missing"
  windows_tests=("-DTRTQ_WINDOWS_BIN_DIR=$here/build-win")
fi

build() {  # build dir, cmake options...
  local dir="$1"
  shift
  echo "== build $dir (at $(since))"
  cmake -S . -B "$dir" -G Ninja "${common[@]}" "$@" >"$logs/configure-$dir.log" 2>&1 || { cat "$logs/configure-$dir.log"; fail "configure of $dir failed"; }
  cmake --build "$dir" -j "$jobs" || fail "build of $dir failed"
}

# Debug information at line-table level: enough for a stack trace with file
# and line, at a fraction of the compile and link time of full -g.
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRTQ_WERROR=ON -DTRTQ_SANITIZE=OFF -DTRTQ_BUILD_BENCH=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "${windows_tests[@]}"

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
count_suite() {  # log, label
  local line
  line="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1 || true)"
  if [ -z "$line" ]; then
    echo "FAILED: the $2 tests did not run to their end"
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
run_suite() {  # build dir, label, parallel tests, ctest options...
  echo "== tests ($2, at $(since))"
  local log="$logs/$2.log"
  ctest --test-dir "$1" --output-on-failure -j "$3" "${@:4}" 2>&1 | tee "$log" || status=1
  count_suite "$log" "$2"
}
# Now and then the kernel delivers nothing on any pseudo-terminal of the
# machine for a third of a second to several seconds (seen with a probe pty of
# its own beside the sanitizer suite: about once in three minutes, 0.3 to
# 1.6 s; the reader waits in the kernel's flush of the tty buffer work while
# no worker runs it). A test whose program waits a try budget of 100 to 200 ms
# on an emulated module then fails in its set-up although nothing is wrong.
# The two suites therefore give a failed test one second attempt. Such a test
# is not hidden: its first failure stays in the log with its output, and it is
# listed below the suite and counted in the line before the summary; a
# sanitizer's report in a first attempt still fails the run.
retried=()
sanitizer_fault=0
run_suite_retrying() {  # build dir, label, parallel tests, ctest options...
  run_suite "$1" "$2" "$3" --repeat until-pass:2 "${@:4}"
  # A sanitizer's report is a fault found, whatever a second attempt did.
  if grep -qE '^==[0-9]+==ERROR: (Address|Leak)Sanitizer|: runtime error: ' "$logs/$2.log"; then
    echo "FAILED: a sanitizer reported a fault in the $2 suite (see above)"
    sanitizer_fault=1
  fi
  local name
  while read -r name; do
    [ -n "$name" ] && retried+=("$name ($2)")
  done < <(second_attempts "$logs/$2.log")
  if [ ${#retried[@]} -gt 0 ]; then
    echo "== passed only on a second attempt so far:"
    printf '   %s\n' "${retried[@]}"
  fi
}
# Tests that failed and then passed; ctest prints a second attempt's result
# line without the "n/total" count in front.
second_attempts() {  # log
  awk '
    match($0, /Test +#[0-9]+: [^ ]+/) {
      name = substr($0, RSTART, RLENGTH)
      sub(/^Test +#[0-9]+: /, "", name)
      if ($0 ~ /\*\*\*/) failedOnce[name] = 1
      else if ($0 ~ / Passed +[0-9.]+ sec/ && (name in failedOnce)) print name
    }' "$1"
}
# A job beside the tests, in the idle scheduling class (or at the lowest
# priority where that is not allowed): the tests mostly wait on emulated
# lines and leave the cores idle, and a test that needs the processor gets it
# at once. Its output is shown when it is waited for. When other work keeps
# the cores busy, the idle class would get next to nothing: the job then runs
# as everything else does.
cores_busy=0
background() {  # name, command...
  local name="$1"
  shift
  (
    if [ "$cores_busy" -eq 0 ]; then
      chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null
    fi
    "$@"
  ) >"$logs/$name.out" 2>&1 &
  eval "${name}_pid=$!"
}
await() {  # name, lines of output to show on success
  local name="$1" pid_var="${1}_pid"
  if wait "${!pid_var}"; then
    tail -n "$2" "$logs/$name.out"
    return 0
  fi
  tail -n 60 "$logs/$name.out"
  return 1
}

build_windows() {
  build build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release -DTRTQ_WERROR=ON
}

build build-san -DCMAKE_BUILD_TYPE=Debug -DTRTQ_WERROR=ON -DTRTQ_SANITIZE=ON -DTRTQ_BUILD_BENCH=OFF \
  -DTRTQ_BUILD_WINDOW=OFF "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1"
if [ "$build_only" -eq 1 ]; then
  [ ${#windows_tests[@]} -eq 0 ] || build_windows
  FUZZ_BUILD_ONLY=1 bash scripts/fuzz.sh || fail "build of the fuzz targets failed"
  echo "== built: build, build-san, build-win, build-fuzz"
  exit 0
fi

# The Windows build, then a short run of every fuzz target, beside the
# sanitizer suite. Each fuzz target counts as one test, a crash or a broken
# property as its failure. Nothing runs beside the plain suite: at six tests
# per core, a build beside it (even in the idle class) made tests that wait
# real-time budgets against emulated lines fail now and then.
win_then_fuzz() {
  local rc=0
  if [ ${#windows_tests[@]} -gt 0 ]; then
    (build_windows) >"$logs/win_build.out" 2>&1 && touch "$logs/win_build.ok" || rc=1
  fi
  bash scripts/fuzz.sh "${TRTQ_FUZZ_SECONDS:-8}" >"$logs/fuzz.out" 2>&1 || rc=1
  return $rc
}
# The cores this run may use: all of the machine's, or those of a CPU
# affinity it was started with (taskset, a container's cpuset), which nproc
# counts too.
allowed_cpus() {
  local list part parts
  list="$(sed -nE 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
  IFS=, read -r -a parts <<<"$list"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done | tr '\n' ' '
}
# Processor ticks, busy and idle, summed over the cores this run may use
# (over every core when the list is empty or names none that /proc/stat
# lists, as where a container numbers its cores apart from the host).
cpu_ticks() {  # allowed cores
  # cpuN user nice system idle iowait irq softirq steal
  awk -v allowed="$1" '
    BEGIN { n = split(allowed, a, " "); for (i = 1; i <= n; i++) ok["cpu" a[i]] = 1 }
    $1 ~ /^cpu[0-9]+$/ {
      b = $2 + $3 + $4 + $7 + $8 + $9; d = $5 + $6
      allBusy += b; allIdle += d
      if ($1 in ok) { busy += b; idle += d; seen++ }
    }
    END { if (seen) print busy, idle; else print allBusy + 0, allIdle + 0 }' /proc/stat
}
# Share of the processor time other work took over one second on the cores
# this run may use, in percent: on a larger machine, a load on this run's
# own two cores is what counts, not the idle rest.
busy_percent() {
  local cpus a b
  cpus="$(allowed_cpus)"
  read -r -a a < <(cpu_ticks "$cpus")
  sleep 1
  read -r -a b < <(cpu_ticks "$cpus")
  local busy=$((b[0] - a[0])) idle=$((b[1] - a[1]))
  echo $((busy * 100 / (busy + idle + 1)))
}
# Tests wait real-time budgets against emulated devices: beside a CPU-bound
# load, twelve at once on two cores made devices answer after the program's
# budget. With the cores busy before the tests start, two per core run.
if [ -z "${TRTQ_TEST_JOBS:-}" ]; then
  busy="$(busy_percent)"
  if [ "$busy" -ge 40 ]; then
    cores_busy=1
    test_jobs=$((2 * jobs))
    san_jobs=$test_jobs
    echo "== other work keeps the cores $busy % busy: $test_jobs tests at once"
  fi
fi
run_suite_retrying build "plain build" "$test_jobs" --label-exclude wine
background beside win_then_fuzz
run_suite_retrying build-san "sanitizer build" "$san_jobs" --label-exclude realtime
await beside 0 || true

echo "== fuzz targets (done at $(since))"
[ -f "$logs/fuzz.out" ] || echo "FAILED: the fuzz targets did not run"
touch "$logs/fuzz.out"
cat "$logs/fuzz.out"
cp "$logs/fuzz.out" "$logs/fuzz.log"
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

# The Windows programs under wine, against the Linux emulators: once, in the
# plain build's tree (they test the .exe files, not the sanitizer build).
if [ ${#windows_tests[@]} -gt 0 ]; then
  echo "== build build-win"
  if [ ! -f "$logs/win_build.ok" ]; then
    tail -n 60 "$logs/win_build.out" 2>/dev/null || true
    fail "build of build-win failed"
  fi
  tail -n 1 "$logs/win_build.out"
  # The wine tests that start wine programs of their own run in the idle
  # class only while the cores are otherwise free (tests/wine/low_priority.sh).
  export TRTQ_CORES_BUSY="$cores_busy"
  run_suite build "Windows programs under wine" "$wine_jobs" --label-regex '^wine$'
fi

# ctest's result lines: " 12/345 Test  #27: Name ......   Passed    3.21 sec".
echo "== the ten slowest tests (all done at $(since))"
for suite in "plain build" "sanitizer build" "Windows programs under wine"; do
  [ -f "$logs/$suite.log" ] || continue
  sed -nE "s/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9]+\.[0-9]+) sec\$/\2 \1 ($suite)/p" "$logs/$suite.log"
done | sort -rn | awk 'NR <= 10 { t = $1; $1 = ""; printf "%8.2f s %s\n", t, $0 }'
echo "tests run: $total (plain and sanitizer builds, fuzz targets, Windows programs)"
echo "tests that passed only on a second attempt: ${#retried[@]}"
[ ${#retried[@]} -eq 0 ] || printf '   %s\n' "${retried[@]}"

[ "$failed" -eq 0 ] || status=1
[ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || fail "a test suite did not run to its end"
if [ "$sanitizer_fault" -eq 1 ]; then
  echo "FAILED: a sanitizer reported a fault (in a test that passed on its second attempt, if none failed)"
  status=1
fi
passed=$((total - failed))
percent=0
[ "$total" -eq 0 ] || percent=$((passed * 100 / total))
# Both suites counted together, so a failure in the first is not hidden
# behind a clean second run.
echo "$percent% tests passed, $failed tests failed out of $total (plain and sanitizer builds, fuzz targets, Windows programs)"
exit $status
