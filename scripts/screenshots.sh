#!/usr/bin/env bash
# Makes the README's pictures of the window: the real Qt window on a virtual
# display (Xvfb), driven with xdotool against device emulators (trtq-sim), each
# picture cut from the screen around the window and its message box, each in
# the frame a window manager (openbox) gives it, as on a technician's desktop:
#
#   docs/window-connected.png   a TR49M connected on COM 1, its versions offered
#   docs/window-update.png      the same module updated: the box the update ends with
#   docs/window-base-unit.png   a TQ13B base unit: the slot panel during a run
#   docs/window-base-done.png   ... and after it, each slot in its colour
#   docs/window-network.png     network mode: a TR49M on a loopback address
#
# Network mode serves TFTP on port 69 and needs root; without it that picture
# is left as it is. Run from anywhere: bash scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
if [ -z "${TRTQ_SCREENSHOT_DISPLAY:-}" ]; then
  # A display of our own, with a screen big enough for the window and its
  # boxes; white around a box wider than the window.
  exec xvfb-run -a -s "-screen 0 1024x768x24 -wr -nolisten tcp" \
    env TRTQ_SCREENSHOT_DISPLAY=1 bash "$0" "$build"
fi
for tool in xdotool import convert openbox xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool missing (bash scripts/install-deps.sh)" >&2; exit 1; }
done
docs="$here/docs"
mkdir -p "$docs"
work="$(mktemp -d "${TMPDIR:-/tmp}/trtq-shots.XXXXXX")"
pids=()
# The window manager: frames with title and close box around the window and
# its boxes. Its own settings, not the user's.
start_window_manager() {
  local _
  mkdir -p "$work/openbox"
  cp /etc/xdg/openbox/rc.xml "$work/openbox/rc.xml"
  openbox --config-file "$work/openbox/rc.xml" >"$work/openbox.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.05
  done
  echo "screenshots: openbox did not start" >&2
  exit 1
}
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
start_window_manager

# start_sim NAME ARGS...: an emulator in the background; waits for its link.
start_sim() {
  local name="$1"
  shift
  "$build/trtq-sim" "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
}
wait_for() {  # wait_for FILE
  local _
  for _ in $(seq 100); do
    [ -e "$1" ] && return 0
    sleep 0.05
  done
  echo "screenshots: $1 did not appear" >&2
  exit 1
}
# start_window ARGS...: the window; sets $app to its process and $win to its X window.
start_window() {
  "$build/trtqupdate" --no-history "$@" >"$work/window.log" 2>&1 &
  app=$!
  pids+=("$app")
  win="$(xdotool search --all --sync --onlyvisible --pid "$app" --name 'Update' | head -n 1)"
  xdotool windowfocus --sync "$win"
  sleep 0.5
}
stop_window() {
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
}
# click X Y: a click at X,Y of the main window (pixels).
click() {
  xdotool mousemove --window "$win" "$1" "$2" click 1
  sleep 0.3
}
# shot NAME: the screen around every visible window of the program, frames
# included (_NET_FRAME_EXTENTS: left, right, top, bottom).
shot() {
  local box
  box="$(for w in $(xdotool search --all --onlyvisible --pid "$app" --name '.'); do
           # xwininfo, not xdotool: xdotool counts a framed window's frame
           # offset in its place once more.
           xwininfo -id "$w" | sed -n 's/^ *Absolute upper-left X: *\(-*[0-9]*\)/X=\1/p
             s/^ *Absolute upper-left Y: *\(-*[0-9]*\)/Y=\1/p; s/^ *Width: *\([0-9]*\)/WIDTH=\1/p
             s/^ *Height: *\([0-9]*\)/HEIGHT=\1/p'
           xprop -id "$w" _NET_FRAME_EXTENTS | sed -n 's/.* = \(.*\)/FRAME=\1/p' | tr -d ' '
           echo END
         done | awk -F= '
           /^X=/ {x=$2} /^Y=/ {y=$2} /^WIDTH=/ {w=$2} /^HEIGHT=/ {h=$2}
           /^FRAME=/ { split($2, f, ","); x -= f[1]; w += f[1] + f[2]; y -= f[3]; h += f[3] + f[4] }
           /^END/ { if (w < 20 || h < 20) next
                    if (n++ == 0 || x < x0) x0 = x; if (n == 1 || y < y0) y0 = y
                    if (x + w > x1) x1 = x + w; if (y + h > y1) y1 = y + h
                    x = y = w = h = 0 }
           END { printf "%dx%d+%d+%d", x1 - x0, y1 - y0, x0, y0 }')"
  import -window root -crop "$box" +repage "$docs/$1.png"
  echo "screenshots: docs/$1.png ($box)"
}
# wait_box CAPTION SECONDS: until a message box with CAPTION is shown.
wait_box() {
  local _
  for _ in $(seq $(($2 * 4))); do
    xdotool search --all --onlyvisible --pid "$app" --name "^$1\$" >/dev/null 2>&1 && { sleep 0.3; return 0; }
    sleep 0.25
  done
  echo "screenshots: no \"$1\" box within $2 s" >&2
  exit 1
}

# A single module on COM 1: connected, then the box its update closes with.
start_sim module --link "$work/ttyCOM1" --quiet module --type TR49M --software 1.05 --tree "$work/tree"
wait_for "$work/ttyCOM1"
start_window --com 1="$work/ttyCOM1" --program-dir "$work/tree"
xdotool key alt+1
sleep 0.5
xdotool key alt+c
sleep 4
shot window-connected
xdotool key alt+u
wait_box Attention 120
shot window-update
stop_window

# A TQ13B base unit: slot 1 is updated, slot 2 fails at its third data record,
# slot 3 (a TQ19) cannot be updated, slots 4 to 9 are left out.
start_sim base --link "$work/ttyBASE" --quiet base --version 2.30 --erase-ms 300 --restart-ms 300 \
  --slot 1=53:sw=2.21 --slot 2=6d:sw=2.21:letter=3/F --slot 3=52:sw=1.02 --slot 4=6c:sw=1.05 \
  --slot 5=63 --slot 6=56:sw=2.00 --slot 7=67:sw=1.20 --slot 8=5e:sw=1.00 --slot 9=6d:sw=3.10 \
  --tree "$work/base-tree"
wait_for "$work/ttyBASE"
start_window --com 1="$work/ttyBASE" --program-dir "$work/base-tree"
xdotool key alt+1
sleep 0.5
click 30 138   # "Update TQ4x/7x"
xdotool key alt+c
sleep 8
for slot in 4 5 6 7 8 9; do
  click 329 $((43 + (slot - 1) * 322 / 10))   # the slot's tick
done
xdotool key alt+u
sleep 6
shot window-base-unit
# Slot 2's failure is told in a box, then the run's end in another, then the
# question for another run; each slot
# takes its erase, transfer and restart at 19200 baud.
wait_box 'Error message' 600
xdotool key Return
sleep 1
wait_box 'Error message' 600
xdotool key Return
# "Do you wish to update another TQxx ... ?" (No would close the window).
wait_box Question 60
shot window-base-done
stop_window

if [ "$(id -u)" -eq 0 ]; then
  address=127.0.77.5
  start_sim network network --address "$address" --version 1.05 --tree "$work/net-tree"
  sleep 1
  start_window --program-dir "$work/net-tree"
  click 30 118   # "Update via TFTP"
  click 40 40
  # Typed as written: each dot steps on to the next field.
  xdotool type --delay 50 "$address"
  xdotool key alt+c
  sleep 5
  shot window-network
  stop_window
else
  echo "screenshots: not root, docs/window-network.png left as it is (TFTP needs port 69)"
fi
