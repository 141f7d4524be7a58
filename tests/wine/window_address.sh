#!/usr/bin/env bash
# The Windows window's address fields under wine: the address typed as it is
# written, dots and all, into the first field spreads over the four fields
# (each dot steps on to the next one), Connect becomes possible and the
# identification goes to that address (the wire trace names the peer). No
# module answers there: the run ends with an error box. Keys are typed into a
# virtual display with xdotool; exits 77 (skipped) without it.
# usage: window_address.sh TRTQUPDATE_EXE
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
address=127.0.93.5
trace="$work/trace.txt"

cat >"$work/keys.sh" <<'KEYS'
set -u
exe="$1"
trace_windows="$2"
result="$3"
address="$4"
wine "$exe" --no-history --trace "$trace_windows" >/dev/null 2>&1 &
pid=$!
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
{
  main="$(find_window '^Vexa TR/TQ Module Update$')" || { echo "no main window"; kill $pid; exit 0; }
  sleep 2  # the dialog initialises (port probe) before it takes keys
  # Without a window manager nothing gives the window the keyboard.
  xdotool windowfocus "$main"
  # From Exit, where the focus starts: LowSpeed, the base-unit box, then
  # "Update via TFTP", ticked with the space bar; Tab goes on to the first
  # address field that network mode shows.
  xdotool key Tab Tab Tab space
  sleep 0.5
  xdotool key Tab
  sleep 0.3
  xdotool type --delay 80 "$address"
  sleep 0.5
  xdotool key alt+c
  find_window '^Error message$' >/dev/null && echo "error box" || echo "no box"
  kill $pid 2>/dev/null
} >"$result"
KEYS
timeout 120 xvfb-run -a -n "$((100 + $$ % 800))" -s "-screen 0 1024x768x24" \
  bash "$work/keys.sh" "$exe" "Z:${trace//\//\\}" "$work/result" "$address" || true
cat "$work/result"
[ -s "$trace" ] || fail "the window wrote no wire trace"
grep -q "> $address:" "$trace" ||
  fail "no identification went to $address: $(grep '^[0-9.]* [<>]' "$trace" | head -3)"
grep -qx "error box" "$work/result" || fail "no error box after Connect to an address nobody answers at"
echo "the dotted address typed into the first field reaches $address"
