#!/usr/bin/env bash
# Installs what is needed, builds, and shows a whole firmware update on an
# emulated module: trtq-sim serves a TR49M on a pseudo-terminal together with a
# sample update tree (synthetic firmware), and the window is opened on it as
# "COM 1". Without a display the terminal front end runs the update instead.
# The emulator and everything else started here end with this script.
set -euo pipefail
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
# The module runs 1.05; the tree offers 1.00, 1.05 and 1.10 (the newest preselected).
build/trtq-sim --link "$tty_link" --quiet module --type TR49M --software 1.05 --tree "$tree" \
  >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do
  [ -e "$tty_link" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log" >&2; exit 1; }
  sleep 0.05
done
[ -e "$tty_link" ] || { echo "demo: the emulator did not come up" >&2; cat "$work/sim.log" >&2; exit 1; }
echo "demo: emulated TR49M V1.05 on $tty_link (COM 1), update tree in $tree"

if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x build/trtqupdate ]; then
  echo "demo: in the window choose COM 1, press Connect, then Update"
  # In the background, so that a signal to this script closes the window too.
  build/trtqupdate --com 1="$tty_link" --program-dir "$tree" &
  app_pid=$!
  wait "$app_pid"
else
  echo "demo: no display; running the update from the terminal"
  status=0
  build/trtqupdate-cli update --com 1="$tty_link" --port 1 --program-dir "$tree" || status=$?
  echo "demo: the module now reports:"
  build/trtqupdate-cli connect --com 1="$tty_link" --port 1 --program-dir "$tree" --no || true
  exit "$status"
fi
