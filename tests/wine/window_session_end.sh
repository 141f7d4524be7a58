#!/usr/bin/env bash
# The end of the session (log-off, shut-down: wineboot --end-session) while
# the Windows window programs a module that has gone silent in its records:
# the run ends as an aborted one by itself, its history line is written and
# the program ends, instead of dying with the module half-programmed. Exits
# 77 (skipped) without xdotool.
# usage: window_session_end.sh TRTQUPDATE_EXE TRTQ_SIM
# Makes a wine prefix of its own (the port key needs a fresh wineserver).
set -euo pipefail
exe="$(realpath "$1")"
sim="$(realpath "$2")"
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

"$sim" --link "$work/ttyCOM2" --quiet module --type TR02A --tree "$work/tree" --silent-after 5 >"$work/sim.log" 2>&1 &
simpid=$!
for _ in $(seq 50); do [ -e "$work/ttyCOM2" ] && break; sleep 0.1; done
[ -e "$work/ttyCOM2" ] || fail "the emulator made no pty: $(cat "$work/sim.log")"
wine reg add 'HKLM\Software\Wine\Ports' /v COM2 /t REG_SZ /d "$work/ttyCOM2" /f >/dev/null 2>&1 ||
  fail "cannot map COM2 in wine's registry"
wineserver -k >/dev/null 2>&1 || true  # the port key is read when wine starts
sleep 1

cat >"$work/drive.sh" <<'DRIVE'
set -u
exe="$1" work="$2"
history="$(winepath -w "$work/history.jsonl" 2>/dev/null)"
tree="$(winepath -w "$work/tree" 2>/dev/null)"
wine "$exe" --history "$history" --program-dir "$tree" >"$work/app.log" 2>&1 &
app=$!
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
  keys "$main" alt+2
  sleep 1
  keys "$main" alt+c
  sleep 8
  keys "$main" alt+u
  # The records: the module answers five, then keeps silent.
  sleep 4
  kill -0 $app 2>/dev/null && echo "running at the end of the session"
  timeout 60 wineboot --end-session >/dev/null 2>&1
  for _ in $(seq 60); do kill -0 $app 2>/dev/null || break; sleep 0.5; done
  if kill -0 $app 2>/dev/null; then
    echo "still running"
    kill $app
  else
    wait $app
    echo "ended $?"
  fi
} >"$work/result"
DRIVE
timeout 240 xvfb-run -a -n "$((100 + $$ % 800))" -s "-screen 0 1024x768x24" bash "$work/drive.sh" "$exe" "$work" || true
cat "$work/result"
grep -qx "running at the end of the session" "$work/result" || fail "the run was over before the session ended (program output: $(cat "$work/app.log"))"
grep -q "^ended" "$work/result" || fail "the program did not end at the end of the session"
[ -s "$work/history.jsonl" ] || fail "no history line written: the run did not end by itself"
line="$(tail -1 "$work/history.jsonl")"
echo "history: $line"
grep -q '"frontEnd":"window"' <<<"$line" || fail "the history line is not the window's"
grep -q '"result":0,' <<<"$line" && fail "the run interrupted by the end of the session is recorded as a success"
echo "end of the session during an update: the run ended with its history line"
