#!/usr/bin/env bash
# Tab completion of trtqupdate-cli and trtq-sim as bash runs it: the
# completion files are loaded, the registered function is driven through
# COMP_WORDS/COMP_CWORD/COMP_LINE, and its answers are compared.
# usage: completion.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir="$1"
build="$2"
export PATH="$build:$PATH"
scratch="$(mktemp -d)"
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0

source "$source_dir/packaging/completion/trtqupdate-cli" || exit 1
source "$source_dir/packaging/completion/trtq-sim" || exit 1

# complete WORD... : the answers for the last word, one per line, sorted.
complete_words() {
  local function
  function="$(complete -p "$1" | sed -E 's/.* -F ([^ ]+) .*/\1/')"
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# expect "WORDS" has|lacks|is ANSWER...
expect() {
  local words="$1" how="$2"
  shift 2
  local -a line
  read -r -a line <<<"$words"
  [[ $words == *" " ]] && line+=("")
  local got
  got="$(complete_words "${line[@]}")"
  local answer
  case $how in
    is)
      if [ "$got" != "$(printf '%s\n' "$@" | sort)" ]; then
        echo "FAIL: '$words<TAB>' gives [$(tr '\n' ' ' <<<"$got")], expected exactly [$*]"
        failures=$((failures + 1))
      fi ;;
    has | lacks)
      for answer in "$@"; do
        if grep -qxF -- "$answer" <<<"$got"; then
          [ "$how" = has ] && continue
        else
          [ "$how" = lacks ] && continue
        fi
        echo "FAIL: '$words<TAB>' gives [$(tr '\n' ' ' <<<"$got")], which $( [ "$how" = has ] && echo lacks || echo has) $answer"
        failures=$((failures + 1))
      done ;;
  esac
}

# An update tree with two version entries and a sub-device image.
mkdir -p "$scratch/tree/TR49M_1" "$scratch/tree/MPEGDecoder" "$scratch/tree/TQ70__/nested"
touch "$scratch/tree/TR49M_1/TR49M1.10" "$scratch/tree/TR49M_1/TR49M1.05" \
  "$scratch/tree/TR49M_1/.hidden" "$scratch/tree/MPEGDecoder/TR49M_dsp.bin" "$scratch/tree/TQ70__/TQ70_1.05"

# A serial device that exists (an emulated module's pty) and one that is none.
trtq-sim --quiet --link "$scratch/ttyCOM" module >/dev/null 2>&1 &
sim=$!
for _ in $(seq 100); do
  [ -e "$scratch/ttyCOM" ] && break
  sleep 0.05
done
[ -e "$scratch/ttyCOM" ] || { echo "FAIL: trtq-sim made no pty link"; exit 1; }

expect "trtqupdate-cli " is ports connect update fleet history check version -V --help
expect "trtqupdate-cli up" is update
expect "trtqupdate-cli fleet --j" is --jobs --json
expect "trtqupdate-cli update --no-" is --no-history --no-verify
expect "trtqupdate-cli fleet --no-" is --no-history --no-verify
expect "trtqupdate-cli connect --no-" lacks --no-history
expect "trtqupdate-cli connect --no-" lacks --no-verify
expect "trtqupdate-cli history --" is --json --since --device --history
expect "trtqupdate-cli update --tr" is --trace --trace-append
expect "trtqupdate-cli fleet --tr" is --trace
expect "trtqupdate-cli history --tr" lacks --trace
expect "trtqupdate-cli update --com 7=$scratch/ttyCOM --com 3=/dev/null --port " has 7
expect "trtqupdate-cli update --com 7=$scratch/ttyCOM --com 3=/dev/null --port " lacks 3
expect "trtqupdate-cli update --port " lacks 7
expect "trtqupdate-cli update --program-dir $scratch/tree --version " is TR49M1.10 TR49M1.05 TQ70_1.05
expect "trtqupdate-cli update --program-dir $scratch/tree --version TR" is TR49M1.10 TR49M1.05

expect "trtq-sim " has module base network --link --wrong-speed
expect "trtq-sim --wrong-speed " is garble drop
expect "trtq-sim --quiet module --sp" is --speed-code
expect "trtq-sim module --speed-code 3 --s" is --software --speed-code --sleeping --silent-after --silent-closing --subdevice
expect "trtq-sim base --slot" is --slot --slot-ids --slots
expect "trtq-sim network --l" is --lose-ack --late-ack
expect "trtq-sim network --" lacks --slots --link
expect "trtq-sim " has replay
expect "trtq-sim replay --p" is --port

[ "$failures" -eq 0 ] || exit 1
echo "completion: every expected answer given"
