#!/usr/bin/env bash
# The Windows window's command line under wine: help, and every usage error
# ends before any window appears with status 2 and a line that names it.
# usage: window_options.sh TRTQUPDATE_EXE
# WINEPREFIX, when set, names the prefix to use; otherwise the test makes one
# of its own and removes it afterwards.
set -euo pipefail
exe="$(realpath "$1")"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v wine >/dev/null || fail "wine is not installed"
source "$(dirname "$0")/window_prefix.sh"
touch "$work/plain-file"
plain="$(winepath -w "$work/plain-file" 2>/dev/null)"

# arguments (tab) status (tab) a line of the output
cases="$(printf '%s\n' \
  $'--help\t0\tusage: trtqupdate [--program-dir DIR] [--history FILE | --no-history] [--trace FILE]' \
  $'-h\t0\t  --no-history       keep no update history' \
  $'--bogus\t2\ttrtqupdate: unknown option "--bogus"' \
  $'--com 2=COM5\t2\ttrtqupdate: --com is not available on Windows: "COM n" is the port COMn itself' \
  $'--history\t2\ttrtqupdate: --history needs a value' \
  $'--trace=\t2\ttrtqupdate: --trace wants a file' \
  $'--history=\t2\ttrtqupdate: --history wants a file' \
  $'--program-dir\t2\ttrtqupdate: --program-dir needs a value' \
  $'--history h.jsonl --no-history\t2\ttrtqupdate: --history and --no-history exclude each other' \
  "--program-dir $plain"$'\t2\t'"trtqupdate: --program-dir $plain: not a directory" \
  $'--dump-controls\t2\ttrtqupdate: --dump-controls needs a file')"

failures=0
while IFS=$'\t' read -r args want_status want_line; do
  # Word splitting of the arguments is meant: no case has a space inside one.
  # shellcheck disable=SC2086
  out="$(cd "$work" && timeout 60 xvfb-run -a -n "$((100 + $$ % 800))" wine "$exe" $args 2>&1)" && status=0 || status=$?
  if [ "$status" != "$want_status" ]; then
    echo "FAIL: trtqupdate $args: status $status, expected $want_status" >&2
    failures=$((failures + 1))
  fi
  if ! grep -qxF -- "$want_line" <<<"${out//$'\r'/}"; then
    echo "FAIL: trtqupdate $args: no line \"$want_line\" in:" >&2
    echo "$out" >&2
    failures=$((failures + 1))
  fi
done <<<"$cases"
[ "$failures" -eq 0 ] || fail "$failures check(s) of the command line failed"
echo "command line: $(wc -l <<<"$cases") cases"
