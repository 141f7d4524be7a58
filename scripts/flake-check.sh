#!/usr/bin/env bash
# Builds the plain and sanitizer trees once on a quiet machine, then runs the
# whole CI entry point (.ci/run: both suites, fuzz, the Windows programs under
# wine; the builds are then up to date and cost nothing) three times in a row
# while a CPU-bound load (stress-ng, one worker per core) runs beside it, and
# prints each run's result line and time. A suite that stays green here does
# not depend on having the machine to itself.
# The exit status is 0 only when all three runs passed with no test that
# needed the second attempt the suites allow.
#
# Usage: scripts/flake-check.sh [RUNS]   (default 3)
# Environment: FLAKE_CPU_WORKERS (the number of cores); TRTQ_TEST_JOBS, when
# set, is passed on as the number of tests at once (scripts/test.sh).
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
runs="${1:-3}"
bash scripts/install-deps.sh || exit 1
command -v stress-ng >/dev/null || { echo "flake-check: stress-ng not found (scripts/install-deps.sh installs it)"; exit 1; }
workers="${FLAKE_CPU_WORKERS:-$(nproc)}"
logs="$(mktemp -d)"
echo "flake-check: building (log in $logs/build.log)"
bash scripts/test.sh --build-only >"$logs/build.log" 2>&1 || { tail -n 40 "$logs/build.log"; exit 1; }

stress-ng --cpu "$workers" --quiet >"$logs/stress.log" 2>&1 &
stress_pid=$!
cleanup() {
  kill "$stress_pid" 2>/dev/null
  wait "$stress_pid" 2>/dev/null
}
trap cleanup EXIT
echo "flake-check: stress-ng --cpu $workers beside $runs runs of .ci/run, ${TRTQ_TEST_JOBS:-the default number of} tests at once (logs in $logs)"

results=()
failures=0
for run in $(seq 1 "$runs"); do
  start=$(date +%s)
  bash .ci/run >"$logs/run$run.log" 2>&1
  rc=$?
  elapsed=$(($(date +%s) - start))
  line="$(grep -E '^[0-9]+% tests passed, ' "$logs/run$run.log" | tail -n 1)"
  [ -n "$line" ] || line="(no summary line; see $logs/run$run.log)"
  # The suites give a failed test a second attempt; here that is a flake.
  second="$(sed -nE 's/^tests that passed only on a second attempt: ([0-9]+)$/\1/p' "$logs/run$run.log" | tail -n 1)"
  [ -n "$second" ] || second=0
  [ "$rc" -eq 0 ] && [ "$second" -eq 0 ] || failures=$((failures + 1))
  results+=("run $run: exit $rc after $((elapsed / 60)) min $((elapsed % 60)) s, $second passed only on a second attempt: $line")
  echo "${results[-1]}"
  if [ "$rc" -ne 0 ] || [ "$second" -ne 0 ]; then
    grep -E '\*\*\*(Failed|Timeout)|^FAILED' "$logs/run$run.log" | head -n 20
  fi
  if ! kill -0 "$stress_pid" 2>/dev/null; then
    echo "flake-check: stress-ng ended early:"
    cat "$logs/stress.log"
    exit 1
  fi
done

echo "== flake-check: $runs runs under stress-ng --cpu $workers"
printf '%s\n' "${results[@]}"
echo "flake-check: $((runs - failures)) of $runs runs green with no second attempt"
[ "$failures" -eq 0 ]
