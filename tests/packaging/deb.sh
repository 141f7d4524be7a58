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

# The installed copy finds its update trees: the programs in the scratch root
# (as /usr/bin would hold them) look in the user's data directory first, then
# in ROOT/srv/trtqupdate, and say where they looked when neither has the
# module's folder. The package's own emulator stands for the module.
bin="$scratch/root/usr/bin"
home="$scratch/home"
mkdir -p "$home"
link="$scratch/ttyCOM1"
"$bin/trtq-sim" --link "$link" --quiet module --type TR49M --software 1.05 --tree "$scratch/demo" \
  >"$scratch/sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 100); do [ -e "$link" ] && break; sleep 0.1; done
[ -e "$link" ] || { cat "$scratch/sim.log"; fail "the package's trtq-sim made no line"; }
folder="$(cd "$scratch/demo" && ls -d TR49M_*)"
connect() {
  env -u XDG_DATA_HOME HOME="$home" "$bin/trtqupdate-cli" connect --com "1=$link" --port 1 2>&1 || true
}
out="$(connect)"
grep -qF "no update files found in $home/.local/share/trtqupdate/$folder" <<<"$out" ||
  { echo "$out"; fail "an installed copy without trees does not name the user's data directory"; }
grep -q '^RESULT 30$' <<<"$out" || { echo "$out"; fail "an installed copy without trees does not end with 30"; }
mkdir -p "$scratch/root/srv/trtqupdate"
cp -r "$scratch/demo/$folder" "$scratch/root/srv/trtqupdate/"
out="$(connect)"
grep -q '^RESULT 0$' <<<"$out" || { echo "$out"; fail "an installed copy does not find the trees in ROOT/srv/trtqupdate"; }
mkdir -p "$home/.local/share/trtqupdate/$folder"
out="$(connect)"
grep -qF "no update files found in $home/.local/share/trtqupdate/$folder" <<<"$out" ||
  { echo "$out"; fail "the user's data directory does not come before ROOT/srv/trtqupdate"; }
out="$(env HOME="$home" XDG_DATA_HOME="$scratch/data" "$bin/trtqupdate-cli" connect --com "1=$link" --port 1 \
  --program-dir "$scratch/demo" 2>&1 || true)"
grep -q '^RESULT 0$' <<<"$out" || { echo "$out"; fail "--program-dir does not win over the installed folders"; }

echo "package $(basename "$deb"): lintian without error; pages of ${programs[*]} found by man; the installed copy finds its trees"
