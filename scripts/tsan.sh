#!/usr/bin/env bash
# ThreadSanitizer build (build-tsan, Debug) of the test programs whose tests
# run threads of their own: the device emulators serving their lines, the
# network module emulator, the pty peers of the protocol tests, and the
# emulator and front end processes of the terminal tests. Runs them and ends
# with one line: programs run, tests failed, ThreadSanitizer reports.
#
# Left out: test_qt. Qt is not built with ThreadSanitizer, so the
# synchronisation of its own worker threads (QThreadPool, its wait
# conditions) is invisible to it and every window test reports races inside
# Qt; none involves this program's code.
#
# Usage: scripts/tsan.sh [gtest filter]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
jobs="$(nproc)"
[ "$jobs" -gt 4 ] && jobs=4
filter="${1:-*}"

programs=(test_serial test_protocol test_sim test_connect test_baseunit test_app test_network test_update test_cli)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTRTQ_WERROR=ON -DTRTQ_SANITIZE=OFF \
  -DTRTQ_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  "${launcher[@]}" >/dev/null
cmake --build build-tsan -j "$jobs" --target "${programs[@]}" trtq-sim trtqupdate-cli

reports="$(mktemp -d)"
trap 'rm -rf "$reports"' EXIT
# Reports go to files, so that those of the emulator and front end processes
# the terminal tests start are counted too.
export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 log_path=$reports/tsan"
export QT_QPA_PLATFORM=offscreen

failed=0
for program in "${programs[@]}"; do
  echo "== $program"
  if ! build-tsan/tests/"$program" --gtest_filter="$filter" --gtest_brief=1; then
    failed=$((failed + 1))
  fi
done
found=0
for log in "$reports"/tsan.*; do
  [ -e "$log" ] || continue
  cat "$log"
  found=$((found + $(grep -c '^WARNING: ThreadSanitizer' "$log" || true)))
done
echo "${#programs[@]} programs run, $failed failed, $found ThreadSanitizer reports"
[ "$failed" -eq 0 ] && [ "$found" -eq 0 ]
