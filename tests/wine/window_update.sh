#!/usr/bin/env bash
# The Windows window under wine drives a whole update against the Linux module
# emulator: wine's port key maps COM 2 to the emulator's pty; the keys a person
# would type (Alt+2 for the port, Alt+C Connect, Alt+U Update, Enter on the
# boxes, N to "update another") go to the window; the run ends with the
# success box, the history line records it as updated and the wire trace
# holds both directions of the exchange, the step and the verdict. Exits 77 (skipped)
# without xdotool. With a third argument, screenshots are kept in that folder.
# usage: window_update.sh TRTQUPDATE_EXE TRTQ_SIM [SCREENSHOT_DIR]
# Makes a wine prefix of its own (the port key needs a fresh wineserver).
set -euo pipefail
exe="$(realpath "$1")"
sim="$(realpath "$2")"
shots="${3:-}"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v wine >/dev/null || fail "wine is not installed"
if ! command -v xdotool >/dev/null; then
  echo "SKIP: xdotool is not installed"
  exit 77
fi
export WINEDEBUG=-all
work="$(mktemp -d)"
export WINEPREFIX="$work/prefix"
simpid=""
cleanup() {
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
timeout 180 wineboot -i >/dev/null 2>&1 || fail "wineboot could not make a prefix"

"$sim" --link "$work/ttyCOM2" --quiet module --type TR02A --tree "$work/tree" >"$work/sim.log" 2>&1 &
simpid=$!
for _ in $(seq 50); do [ -e "$work/ttyCOM2" ] && break; sleep 0.1; done
[ -e "$work/ttyCOM2" ] || fail "the emulator made no pty: $(cat "$work/sim.log")"
wine reg add 'HKLM\Software\Wine\Ports' /v COM2 /t REG_SZ /d "$work/ttyCOM2" /f >/dev/null 2>&1 ||
  fail "cannot map COM2 in wine's registry"
wineserver -k >/dev/null 2>&1 || true  # the port key is read when wine starts
sleep 1

cat >"$work/drive.sh" <<'DRIVE'
set -u
exe="$1" work="$2" shots="$3"
# The first wine command starts the wineserver, which keeps its error output:
# none of it goes to the terminal.
history="$(winepath -w "$work/history.jsonl" 2>/dev/null)"
tree="$(winepath -w "$work/tree" 2>/dev/null)"
trace="$(winepath -w "$work/window.trace" 2>/dev/null)"
wine "$exe" --history "$history" --program-dir "$tree" --trace "$trace" >"$work/app.log" 2>&1 &
app=$!
shot() { [ -n "$shots" ] && import -window root "$shots/$1.png"; }
wait_window() {  # prints the X window named exactly $1
  for _ in $(seq 120); do
    id="$(xdotool search --name "^$1\$" 2>/dev/null | head -1 || true)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.5
  done
  return 1
}
keys() {  # focuses window $1, types the keys after it
  local w="$1"
  shift
  xdotool windowfocus "$w" 2>/dev/null
  xdotool key "$@"
}
{
  main="$(wait_window 'Vexa TR/TQ Module Update')" || { echo "no window"; kill $app; exit 0; }
  sleep 3  # the port probe of the dialog's start
  shot start
  keys "$main" alt+2
  sleep 1
  keys "$main" alt+c
  sleep 8
  shot connected
  keys "$main" alt+u
  if box="$(wait_window 'Attention')"; then
    echo "box Attention"
    shot success
    keys "$box" Return
  fi
  if box="$(wait_window 'Question')"; then
    echo "box Question"
    keys "$box" n
  fi
  for _ in $(seq 20); do kill -0 $app 2>/dev/null || break; sleep 0.5; done
  if kill -0 $app 2>/dev/null; then
    echo "still running"
    shot stuck
    kill $app
  else
    wait $app
    echo "ended $?"
  fi
} >"$work/result"
DRIVE
[ -z "$shots" ] || mkdir -p "$shots"
timeout 240 xvfb-run -a -n "$((100 + $$ % 800))" -s "-screen 0 1024x768x24" bash "$work/drive.sh" "$exe" "$work" "${shots:+$(realpath "$shots")}" || true
cat "$work/result"
grep -qx "box Attention" "$work/result" || fail "no success box after Update (program output: $(cat "$work/app.log"))"
grep -qx "box Question" "$work/result" || fail "no question \"update another\" after the success box"
grep -qx "ended 0" "$work/result" || fail "the program did not end with status 0 after No"
[ -s "$work/history.jsonl" ] || fail "no history line written"
line="$(tail -1 "$work/history.jsonl")"
echo "history: $line"
grep -q '"verdict":"updated"' <<<"$line" || fail "the history does not record the run as updated"
grep -q '"result":0' <<<"$line" || fail "the history does not record result 0"
grep -q '"frontEnd":"window"' <<<"$line" || fail "the history does not name the window"
# The trace: the port opened as COM2, requests out and replies in, the
# step and the verdict of the run.
t="$work/window.trace"
[ -s "$t" ] || fail "no trace written"
grep -Eq '^[0-9]+\.[0-9]{6} open COM2 ' "$t" || fail "the trace does not open COM2: $(head -3 "$t")"
grep -Eq '^[0-9]+\.[0-9]{6} > COM2( [0-9A-F]{2})+$' "$t" || fail "the trace holds no write"
grep -Eq '^[0-9]+\.[0-9]{6} < COM2( [0-9A-F]{2})+$' "$t" || fail "the trace holds no read with bytes"
grep -Eq '^[0-9]+\.[0-9]{6} step - programmed 0 controller$' "$t" || fail "the trace holds no controller step"
grep -Eq '^[0-9]+\.[0-9]{6} verdict - 0 updated$' "$t" || fail "the trace holds no verdict"
echo "update through the window: success box, history updated, trace written"
