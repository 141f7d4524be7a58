#!/bin/bash
# The Windows packages made from a Windows build (scripts/windows-package.sh)
# and the installer run silently under wine: what it installs, the Start-menu
# entries, the uninstall entry, the installed program running from Program
# Files with nothing else installed, and the uninstaller leaving the update
# trees beside the program.
#
#   package_under_wine.sh STATE_DIR WINDOWS_BIN_DIR SOURCE_DIR VERSION
set -uo pipefail

state=${1:?state directory}
bindir=${2:?directory of the Windows programs}
source=${3:?source directory}
version=${4:?program version}

export WINEPREFIX="$state/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

work="$state/cases/package"
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
wait_for() {  # SECONDS COMMAND...: polls until the command succeeds
    local tenths=$(($1 * 10))
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Another copy of the build dir's cache is not needed: the script takes the
# version from the build, and a mismatch is a fault of its own.
bash "$source/scripts/windows-package.sh" "$bindir" "$work" >"$work/package.log" 2>&1 || {
    cat "$work/package.log"
    fail "windows-package.sh failed"
    exit 1
}
name="TRTQUpdate-$version-win64"

# The zip: one folder with the two programs and the README with CRLF line ends.
mkdir "$work/unzipped"
(cd "$work/unzipped" && unzip -q "$work/$name.zip")
listing=$(cd "$work/unzipped" && find . -type f | sort | tr '\n' ' ')
[ "$listing" = "./TRTQUpdate/README.txt ./TRTQUpdate/trtqupdate-cli.exe ./TRTQUpdate/trtqupdate.exe " ] ||
    fail "the zip holds: $listing"
for exe in trtqupdate.exe trtqupdate-cli.exe; do
    cmp -s "$work/unzipped/TRTQUpdate/$exe" "$bindir/$exe" || fail "$exe in the zip is not the built one"
done
[ "$(head -n 1 "$work/unzipped/TRTQUpdate/README.txt" | od -An -c | tr -d ' \n' | tail -c 4)" = '\r\n' ] ||
    fail "README.txt lacks CRLF line ends"

# The installer, silently (/S), into the default folder.
drive_c="$WINEPREFIX/drive_c"
instdir="$drive_c/Program Files/TRTQUpdate"
startmenu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/TRTQUpdate"
timeout 120 wine "$work/$name-setup.exe" /S >"$work/setup.log" 2>&1 </dev/null
[ $? = 0 ] || fail "the installer failed"
for f in trtqupdate.exe trtqupdate-cli.exe README.txt Uninstall.exe; do
    [ -f "$instdir/$f" ] || fail "Program Files\\TRTQUpdate\\$f was not installed"
done
for f in TRTQUpdate.lnk README.lnk "Uninstall TRTQUpdate.lnk"; do
    [ -f "$startmenu/$f" ] || fail "Start menu entry $f is missing"
done
timeout 60 wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TRTQUpdate' /v DisplayVersion \
    >"$work/reg.out" 2>&1 </dev/null
tr -d '\r' <"$work/reg.out" | grep -q "DisplayVersion.*$version" || { fail "no uninstall entry"; cat "$work/reg.out"; }

# The installed terminal front end runs from Program Files.
timeout 60 wine "C:\\Program Files\\TRTQUpdate\\trtqupdate-cli.exe" version >"$work/version.out" 2>&1 </dev/null
[ "$(tr -d '\r' <"$work/version.out")" = "trtqupdate-cli $version" ] ||
    { fail "the installed trtqupdate-cli.exe does not tell its version"; cat "$work/version.out"; }

# An update tree beside the program, then the uninstaller: the programs and
# the entries go, the tree stays. The uninstaller runs a copy of itself and
# returns at once, so its end is waited for.
mkdir -p "$instdir/TR49M_1"
echo "TR49M" >"$instdir/TR49M_1/TR49M1.10"
timeout 60 wine "C:\\Program Files\\TRTQUpdate\\Uninstall.exe" /S >"$work/uninstall.log" 2>&1 </dev/null
gone() { [ ! -e "$instdir/trtqupdate.exe" ] && [ ! -e "$instdir/Uninstall.exe" ] && [ ! -e "$startmenu" ]; }
wait_for 60 gone || fail "the uninstaller left the programs or the Start-menu entries"
for f in trtqupdate-cli.exe README.txt; do
    [ ! -e "$instdir/$f" ] || fail "the uninstaller left $f"
done
[ -f "$instdir/TR49M_1/TR49M1.10" ] || fail "the uninstaller removed the update tree"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; files in $work"
    exit 1
fi
echo "passed"
