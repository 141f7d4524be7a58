#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang and libFuzzer (AddressSanitizer
# and UndefinedBehaviorSanitizer on), from only the sources the parsers need,
# into build-fuzz/, and runs each target for SECONDS (default 10) on a copy of
# its seed corpus in fuzz/corpus/<target>. Crashes and property violations are
# left in build-fuzz/findings/<target>/.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
# Environment: FUZZ_BUILD_DIR (build-fuzz), FUZZ_RUNS (a fixed number of runs
# per target instead of SECONDS), FUZZ_CXX (clang++-14), FUZZ_BUILD_ONLY=1
# (build the targets, run none).
# The last line: targets run, executions in all, crashes. Exit status 0 only
# when every target built and ran without a finding.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
seconds="${1:-10}"
shift || true
build="${FUZZ_BUILD_DIR:-$here/build-fuzz}"
cxx="${FUZZ_CXX:-clang++-14}"
all_targets=(update_records_fuzz extended_file_fuzz catalog_fuzz image_versions_fuzz
  loader_reply_fuzz udp_identify_fuzz tftp_put_fuzz)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

summary() {  # targets, executions, crashes
  echo "fuzz: $1 targets run, $2 executions in all, $3 crashes"
}

command -v "$cxx" >/dev/null || { echo "fuzz: $cxx not found (scripts/install-deps.sh installs it)"; summary 0 0 0; exit 1; }
jobs="$(nproc)"
[ "$jobs" -gt 4 ] && jobs=4
mkdir -p "$build"
if ! cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" >"$build/configure.log" 2>&1; then
  cat "$build/configure.log"
  summary 0 0 0
  exit 1
fi
if ! cmake --build "$build" -j "$jobs" --target "${targets[@]}"; then
  echo "fuzz: build failed"
  summary 0 0 0
  exit 1
fi
if [ "${FUZZ_BUILD_ONLY:-0}" = 1 ]; then
  echo "fuzz: built ${#targets[@]} targets, none run"
  exit 0
fi

# A small quarantine: the inputs free little memory, and cycling through the
# default 256 MB costs every run page faults (twice the executions without).
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=1:abort_on_error=1:quarantine_size_mb=16"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# One target: runs it and leaves its executions and exit status in
# $build/<target>.result, its report lines in $build/<target>.report.
fuzz_one() {
  local t="$1"
  local work="$build/work/$t" findings="$build/findings/$t"
  rm -rf "$work"
  mkdir -p "$work" "$findings"
  [ -d "fuzz/corpus/$t" ] && cp -r "fuzz/corpus/$t/." "$work/"
  local limit=(-max_total_time="$seconds")
  [ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
  local log="$build/$t.log"
  local start
  start=$(date +%s)
  # Room for a long update file; the other inputs are short.
  local maxlen=1024
  case "$t" in update_records_fuzz) maxlen=4096 ;; extended_file_fuzz | catalog_fuzz) maxlen=2048 ;; esac
  "$build/$t" "${limit[@]}" -max_len="$maxlen" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" >"$log" 2>&1
  local rc=$?
  local elapsed=$(($(date +%s) - start))
  local n
  n="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)"
  if [ -z "$n" ]; then
    # A crash ends the run before the final statistics: take the last status line.
    n="$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#')"
  fi
  n="${n:-0}"
  if [ "$rc" -ne 0 ]; then
    {
      echo "== $t: FAILED after $n executions in ${elapsed}s (exit $rc); the log:"
      grep -E 'property violated|ERROR: |SUMMARY: |runtime error|Test unit written' "$log" | head -n 20
    } >"$build/$t.report"
  else
    echo "== $t: $n executions in ${elapsed}s, no finding" >"$build/$t.report"
  fi
  echo "$n $rc" >"$build/$t.result"
}

# As many targets at once as there are cores: each runs on one.
running=0
for t in "${targets[@]}"; do
  rm -f "$build/$t.result" "$build/$t.report"
  fuzz_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
run=0
execs=0
crashes=0
status=0
for t in "${targets[@]}"; do
  cat "$build/$t.report" 2>/dev/null || echo "== $t: FAILED (no result)"
  read -r n rc 2>/dev/null <"$build/$t.result" || { n=0; rc=1; }
  run=$((run + 1))
  execs=$((execs + n))
  if [ "$rc" -ne 0 ]; then
    crashes=$((crashes + 1))
    status=1
  fi
done
summary "$run" "$execs" "$crashes"
exit $status
