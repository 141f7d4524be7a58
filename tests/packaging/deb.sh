#!/usr/bin/env bash
# The Debian package as a technician installs it: CPack builds it from this
# build tree into a scratch directory, lintian finds no error in it, and man
# finds the page of each program in it, the terminal front end's page telling
# every command; the bash completion files are in it.
# usage: deb.sh BUILD_DIR
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack did not build the package"; }
deb="$(ls "$scratch"/out/*.deb)"
lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log"; fail "lintian reports an error in $(basename "$deb")"; }
grep '^E:' "$scratch/lintian.log" && fail "lintian reports an error"

dpkg-deb -x "$deb" "$scratch/root"
man="$scratch/root/usr/share/man"
programs=(trtqupdate-cli trtq-sim)
[ -x "$scratch/root/usr/bin/trtqupdate" ] && programs+=(trtqupdate)
for program in "${programs[@]}"; do
  page="$(man -M "$man" -w "$program" 2>/dev/null)" || fail "man finds no page for $program in the package"
  [ "$page" = "$man/man1/$program.1.gz" ] || fail "page of $program is $page, not gzipped in man1"
  # Every option of --help is on the page (help2man made it from --help).
  text="$(MANWIDTH=200 man -l "$page" 2>/dev/null)"
  for option in $("$scratch/root/usr/bin/$program" --help | grep -oE '^ +--[a-z-]+' | sort -u); do
    grep -qe "$option" <<<"$text" || fail "$program's page does not name $option"
  done
done
commands="$(MANWIDTH=200 man -l "$man/man1/trtqupdate-cli.1.gz" | sed -n '/^COMMANDS/,/^[A-Z]/p')"
for command in ports connect update fleet history check version; do
  grep -qE "^ +$command( |$)" <<<"$commands" || fail "trtqupdate-cli's page tells nothing of the $command command"
done
for program in trtqupdate-cli trtq-sim; do
  [ -f "$scratch/root/usr/share/bash-completion/completions/$program" ] ||
    fail "the package has no bash completion for $program"
done
echo "package $(basename "$deb"): lintian without error; pages of ${programs[*]} found by man"
