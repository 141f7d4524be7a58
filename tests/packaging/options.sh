#!/usr/bin/env bash
# The options of each program's --help and of its manual page are the same
# set, and for the two programs with completion every option the help lists
# is completed and every option completed is named in the help: an option
# the help gains must reach the page (help2man) and the completion, and an
# option the page's own prose or the completion names must be one the
# program has.
# usage: options.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir="$1"
build="$2"
failures=0
export PATH="$build:$PATH"

# --help is left out: every program takes it, not every help text lists it.
options_in() { grep -o -- '--[a-z][a-z0-9-]*[a-z0-9]' | grep -vx -- --help | sort -u; }
# The options a help text lists as its own: at the start of a line, in a
# usage line's brackets, or after "|" or "," in a list of them. Prose may
# name another program's option ("a trace recorded with --trace").
entries_in() {
  grep -oP -- '(?:^\s*|\[|\|\s|,\s)\K--[a-z][a-z0-9-]*[a-z0-9]' | grep -vx -- --help | sort -u
}

# The page as text: roff escapes of dashes and fonts removed. What follows
# the name of another of the three programs on a line (an example of the
# front end on the emulator's page, "recorded with trtqupdate-cli --trace")
# is that program's, not this one's.
page_options() {
  local program="$1"
  sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\[,\/]//g' "$build/man/$program.1" |
    perl -ne 'BEGIN { $self = shift @ARGV }
      while (/(?<![-\w])(trtqupdate-cli|trtqupdate|trtq-sim)(?![-\w])/g) {
        if ($1 ne $self) { $_ = substr($_, 0, $-[0]) . "\n"; last }
      }
      print' "$program" | options_in
}

# Every option the completion offers: the first words it offers (commands or
# device kinds, and the options that stand before them), then what it offers
# after "--" behind each of those words.
complete_line() {  # function, words...
  local function="$1"
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}"
}
completion_options() {
  local program="$1"
  source "$source_dir/packaging/completion/$program" || return 1
  local function word
  function="$(complete -p "$program" | sed -E 's/.* -F ([^ ]+) .*/\1/')"
  {
    complete_line "$function" "$program" ""
    for word in $(complete_line "$function" "$program" "" | grep -v '^-'); do
      complete_line "$function" "$program" "$word" --
    done
  } | options_in
}

# Every option of the first file is in the second.
within() {  # what-a, what-b, file-a, file-b
  local missing
  missing="$(comm -23 "$3" "$4" | tr '\n' ' ')"
  if [ -n "$missing" ]; then
    echo "FAIL: $1 lacks what $2 has: [${missing% }]"
    failures=$((failures + 1))
  fi
}

compare() {  # what-a, what-b, file-a, file-b
  local only_a only_b
  only_a="$(comm -23 "$3" "$4" | tr '\n' ' ')"
  only_b="$(comm -13 "$3" "$4" | tr '\n' ' ')"
  if [ -n "$only_a$only_b" ]; then
    echo "FAIL: $1 and $2 differ: only in $1: [${only_a% }], only in $2: [${only_b% }]"
    failures=$((failures + 1))
  fi
}

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for program in trtqupdate trtqupdate-cli trtq-sim; do
  [ -x "$build/$program" ] || continue
  "$build/$program" --help </dev/null | options_in >"$scratch/$program.help"
  "$build/$program" --help </dev/null | entries_in >"$scratch/$program.entries"
  [ -s "$scratch/$program.help" ] || { echo "FAIL: $program --help names no option"; failures=$((failures + 1)); }
  page_options "$program" >"$scratch/$program.page"
  compare "$program --help" "man $program" "$scratch/$program.help" "$scratch/$program.page"
done
if [ -x "$build/trtqupdate-cli" ]; then
  completion_options trtqupdate-cli >"$scratch/cli.completion"
  within "the completion of trtqupdate-cli" "its --help" "$scratch/trtqupdate-cli.entries" "$scratch/cli.completion"
  within "trtqupdate-cli --help" "its completion" "$scratch/cli.completion" "$scratch/trtqupdate-cli.help"
fi
if [ -x "$build/trtq-sim" ]; then
  completion_options trtq-sim >"$scratch/sim.completion"
  within "the completion of trtq-sim" "its --help" "$scratch/trtq-sim.entries" "$scratch/sim.completion"
  within "trtq-sim --help" "its completion" "$scratch/sim.completion" "$scratch/trtq-sim.help"
fi
[ "$failures" = 0 ] && echo "options: help, manual pages and completion agree"
exit $((failures > 0))
