#!/usr/bin/env bash
# Runs a test that starts wine programs of its own (a wine start-up keeps a
# core busy for seconds) in the idle scheduling class, so that the serial
# tests beside it, which time replies to the millisecond, get the processor
# at once. When other work already keeps the cores busy (scripts/test.sh then
# sets TRTQ_CORES_BUSY=1), the idle class gets next to nothing and the test
# would run out of its time: it then runs as everything else does.
if [ "${TRTQ_CORES_BUSY:-0}" != 1 ] && chrt --idle 0 true 2>/dev/null; then
  exec chrt --idle 0 "$@"
fi
exec "$@"
