#!/usr/bin/env bash
# The Windows window's keys under wine: F1 opens the About box, Escape closes
# it, and Escape on the idle main window ends the program (exit status 0);
# Enter on a check box does nothing, Enter on the focused Exit presses it.
# Keys are typed into the virtual display with xdotool; exits 77 (skipped)
# without it.
# usage: window_keys.sh TRTQUPDATE_EXE
# WINEPREFIX, when set, names the prefix to use; otherwise the test makes one
# of its own and removes it afterwards.
set -euo pipefail
exe="$(realpath "$1")"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v wine >/dev/null || fail "wine is not installed"
if ! command -v xdotool >/dev/null; then
  echo "SKIP: xdotool is not installed"
  exit 77
fi
source "$(dirname "$0")/window_prefix.sh"

# Runs on its own display: keys must reach this program's windows only.
# Without a window manager nothing gives a new window the keyboard, so each
# window is focused before its keys.
cat >"$work/keys.sh" <<'KEYS'
set -u
exe="$1"
result="$2"
wine "$exe" --no-history >/dev/null 2>&1 &
pid=$!
# The first search also waits for wine to start.
find_window() {
  local name="$1" tries=0 id=""
  while [ $tries -lt 60 ]; do
    id="$(xdotool search --name "$name" 2>/dev/null | head -1 || true)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.5
    tries=$((tries + 1))
  done
  return 1
}
gone() {
  local name="$1" tries=0
  while [ $tries -lt 10 ]; do
    [ -z "$(xdotool search --name "$name" 2>/dev/null | head -1 || true)" ] && return 0
    sleep 0.5
    tries=$((tries + 1))
  done
  return 1
}
{
  main="$(find_window '^Vexa TR/TQ Module Update$')" || { echo "no main window"; kill $pid; exit 0; }
  sleep 2  # the dialog initialises (port probe) before it takes keys
  xdotool windowfocus "$main"
  xdotool key F1
  about="$(find_window '^About VEXA TR/TQ Update$')" && echo "F1 about" || echo "F1 nothing"
  if [ -n "${about:-}" ]; then
    xdotool windowfocus "$about"
    xdotool key Escape
    gone '^About VEXA TR/TQ Update$' && echo "Escape closes about" || echo "about stays"
  fi
  xdotool windowfocus "$main"
  xdotool key Escape
  ended=no
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    if ! kill -0 $pid 2>/dev/null; then ended=yes; break; fi
    sleep 0.5
  done
  if [ $ended = yes ]; then
    wait $pid
    echo "Escape ends $?"
  else
    echo "Escape leaves it running"
    kill $pid
  fi
  # Enter: on the check box after Exit (Tab from Exit, where the focus
  # starts) nothing; back on Exit (Shift+Tab) it presses Exit.
  wine "$exe" --no-history >/dev/null 2>&1 &
  pid=$!
  main="$(find_window '^Vexa TR/TQ Module Update$')" || { echo "no main window"; kill $pid; exit 0; }
  sleep 2
  xdotool windowfocus "$main"
  xdotool key Tab
  sleep 0.5
  xdotool key Return
  sleep 2
  kill -0 $pid 2>/dev/null && echo "Enter off a push button leaves it running"
  xdotool windowfocus "$main"
  xdotool key shift+Tab
  sleep 0.5
  xdotool key Return
  ended=no
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    if ! kill -0 $pid 2>/dev/null; then ended=yes; break; fi
    sleep 0.5
  done
  if [ $ended = yes ]; then
    wait $pid
    echo "Enter on Exit ends $?"
  else
    echo "Enter on Exit leaves it running"
    kill $pid
  fi
} >"$result"
KEYS
timeout 120 xvfb-run -a -n "$((100 + $$ % 800))" -s "-screen 0 1024x768x24" bash "$work/keys.sh" "$exe" "$work/result" || true
cat "$work/result"
grep -qx "F1 about" "$work/result" || fail "F1 does not open the About box"
grep -qx "Escape closes about" "$work/result" || fail "Escape does not close the About box"
grep -qx "Escape ends 0" "$work/result" || fail "Escape on the idle window does not end the program with status 0"
grep -qx "Enter off a push button leaves it running" "$work/result" || fail "Enter away from a push button ended the program"
grep -qx "Enter on Exit ends 0" "$work/result" || fail "Enter on the focused Exit does not press it"
echo "F1, Escape in the About box, Escape on the window and Enter on a push button work"
