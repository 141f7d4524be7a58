#!/usr/bin/env bash
# Installs what is needed, builds, and shows a whole firmware update on an
# emulated module: trtq-sim serves a TR49M on a pseudo-terminal together with a
# sample update tree (synthetic firmware), and the window is opened on it as
# "COM 1". Without a display the terminal front end runs the update instead.
# The emulator and everything else started here end with this script.
#
#   scripts/demo.sh          a single TR49M module
#   scripts/demo.sh base     a TQ13B base unit with nine slots of every kind
set -euo pipefail
mode="${1:-module}"
case "$mode" in
  module|base) ;;
  *) echo "usage: scripts/demo.sh [module|base]" >&2; exit 2 ;;
esac
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

work="$(mktemp -d "${TMPDIR:-/tmp}/trtq-demo.XXXXXX")"
sim_pid=""
app_pid=""
cleanup() {
  for pid in $app_pid $sim_pid; do
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

tty_link="$work/ttyCOM1"
tree="$work/tree"
# The demo's runs are no updates of real modules: they stay out of the user's history.
history="$work/history.jsonl"
if [ "$mode" = base ]; then
  # Slot 1 TQ424, 2 TQ70 (extended, records split at pages), 3 TQ49M, 4 a TQ49M
  # only the probe finds (revision 3), 5 TQ19 (shown only), 6 empty, 7 TQ49,
  # 8 a TQ724 that answers its version only at the second read, 9 a TQ48.
  build/trtq-sim --link "$tty_link" --quiet base --version 2.30 \
    --slot 1=53:sw=2.21 --slot 2=6c:sw=1.05 --slot 3=6d:sw=3.10 --slot 4=6d:probe:rev=3:sw=3.05 \
    --slot 5=52:sw=1.02 --slot 7=56:sw=2.00 --slot 8=67:sw=1.20:unreadable=1 --slot 9=5e:sw=1.00 \
    --tree "$tree" >"$work/sim.log" 2>&1 &
else
  # The module runs 1.05; the tree offers 1.00, 1.05 and 1.10 (the newest preselected).
  build/trtq-sim --link "$tty_link" --quiet module --type TR49M --software 1.05 --tree "$tree" \
    >"$work/sim.log" 2>&1 &
fi
sim_pid=$!
for _ in $(seq 1 100); do
  [ -e "$tty_link" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log" >&2; exit 1; }
  sleep 0.05
done
[ -e "$tty_link" ] || { echo "demo: the emulator did not come up" >&2; cat "$work/sim.log" >&2; exit 1; }
if [ "$mode" = base ]; then
  echo "demo: emulated TQ13B base unit V2.30 on $tty_link (COM 1), update folders in $tree"
  if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x build/trtqupdate ]; then
    echo "demo: in the window choose COM 1, tick \"Update TQ4x/7x\", press Connect, then Update"
    build/trtqupdate --com 1="$tty_link" --program-dir "$tree" --history "$history" &
    app_pid=$!
    wait "$app_pid"
  else
    echo "demo: no display; scanning and updating the slots from the terminal"
    status=0
    build/trtqupdate-cli update --base-unit --com 1="$tty_link" --port 1 --program-dir "$tree" --history "$history" || status=$?
    echo "demo: the slots now report:"
    build/trtqupdate-cli connect --base-unit --com 1="$tty_link" --port 1 --program-dir "$tree" --no || true
    exit "$status"
  fi
  exit 0
fi
echo "demo: emulated TR49M V1.05 on $tty_link (COM 1), update tree in $tree"

if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x build/trtqupdate ]; then
  echo "demo: in the window choose COM 1, press Connect, then Update"
  # In the background, so that a signal to this script closes the window too.
  build/trtqupdate --com 1="$tty_link" --program-dir "$tree" --history "$history" &
  app_pid=$!
  wait "$app_pid"
else
  echo "demo: no display; running the update from the terminal"
  status=0
  build/trtqupdate-cli update --com 1="$tty_link" --port 1 --program-dir "$tree" --history "$history" || status=$?
  echo "demo: the module now reports:"
  build/trtqupdate-cli connect --com 1="$tty_link" --port 1 --program-dir "$tree" --no || true
  exit "$status"
fi
