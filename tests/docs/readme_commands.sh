#!/usr/bin/env bash
# Every command of the README's ```sh blocks runs as written: each block is
# one shell session (a line ending in "&" starts an emulator in the
# background), with the build's programs first on PATH, /tmp standing for a
# scratch directory and the history kept there. A command that needs real
# hardware, the whole build or changes to the machine carries a placeholder
# or is named in the table below with its reason, and is skipped by that
# name; a placeholder the table does not name, or a name the README no
# longer shows, is a failure. "sudo" is dropped as root; as another user a
# block with it is skipped.
# usage: readme_commands.sh README BUILD_DIR
set -uo pipefail
readme="$1"
build="$(cd "$2" && pwd)"

declare -A skipped=(
  ['sudo apt-get install ./trtqupdate_<version>_amd64.deb']="installs the package"
  ['bash scripts/demo.sh']="installs packages, builds and opens the window until it is closed"
  ['bash scripts/test.sh']="the whole test suite, which this test is part of"
  ['trtqupdate-cli ports']="lists the real ports of this machine"
  ['sudo adduser "$USER" dialout']="changes the user's groups"
  ['trtqupdate-cli connect --port 9 --program-dir <DIR>']="a real module on COM 9"
  ['trtqupdate-cli update --port 9 --program-dir <DIR>']="a real module on COM 9"
)

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The blocks, one file each; fences may be indented (inside a list item).
awk -v dir="$scratch" '
  /^[ \t]*```sh[ \t]*$/ { n++; inside = 1; file = sprintf("%s/block%02d", dir, n); printf "" > file; next }
  /^[ \t]*```/ { inside = 0; next }
  inside { sub(/^[ \t]+/, ""); print >> file }' "$readme"

declare -A seen=()
ran=0
for block in "$scratch"/block*; do
  [ -e "$block" ] || { fail "the README shows no sh block"; break; }
  run=()
  root_needed=0
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    if [ -n "${skipped[$line]+x}" ]; then
      seen[$line]=1
      echo "skipped: $line (${skipped[$line]})"
      continue
    fi
    if [[ $line =~ \<[A-Za-z][^\>]*\> ]]; then
      fail "a placeholder the test does not name: $line"
      continue
    fi
    if [[ $line == sudo\ * ]]; then
      root_needed=1
      line="${line#sudo }"
    fi
    run+=("$line")
  done <"$block"
  [ ${#run[@]} = 0 ] && continue
  if [ "$root_needed" = 1 ] && [ "$(id -u)" != 0 ]; then
    echo "skipped: ${run[0]} ... (needs root)"
    continue
  fi
  # The session: each foreground command waits (at most 10 s) for the
  # emulator it names to be there, its exit status must be 0.
  work="$scratch/tmp"
  rm -rf "$work" && mkdir -p "$work/state"
  script="$block.run"
  {
    echo 'set -u'
    echo 'trap '\''kill $(jobs -p) 2>/dev/null; wait'\'' EXIT'
    echo 'ready() { local i; for ((i = 0; i < 100; i++)); do "$@" && return 0; sleep 0.1; done; return 1; }'
    echo 'status=0'
    for line in "${run[@]}"; do
      line="${line//\/tmp\//$work/}"
      if [[ $line == *'&' ]]; then
        printf '%s\n' "$line"
        continue
      fi
      for word in $line; do
        case $word in
          [0-9]*=/*) printf 'ready test -e %q\n' "${word#*=}" ;;
        esac
      done
      if [[ $line =~ --tftp\ ([0-9.]+) ]]; then
        printf 'ready sh -c %q\n' "ss -Hlun 'src ${BASH_REMATCH[1]}:7777' | grep -q ."
      fi
      printf 'echo "+ %s"\n' "${line//\"/\\\"}"
      printf '%s\n' "$line"
      printf 'rc=$?; [ $rc = 0 ] || { echo "exit status $rc: %s"; status=1; }\n' "${line//\"/\\\"}"
    done
    echo 'exit $status'
  } >"$script"
  ran=$((ran + 1))
  if ! (cd "$work" && PATH="$build:$PATH" XDG_STATE_HOME="$work/state" timeout 120 bash "$script" </dev/null >"$block.log" 2>&1); then
    fail "the README's block starting '${run[0]}':"
    sed 's/^/    /' "$block.log" | tail -n 40
  fi
done
for line in "${!skipped[@]}"; do
  [ -n "${seen[$line]+x}" ] || fail "the README no longer shows the skipped command: $line"
done
[ "$ran" -gt 0 ] || fail "no block of the README was run"
[ "$failures" = 0 ] && echo "readme: every command shown runs ($ran sessions)"
exit $((failures > 0))
