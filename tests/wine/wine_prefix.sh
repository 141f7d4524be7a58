#!/bin/bash
# The wine prefix the Windows tests share: made once per test run (a ctest
# fixture), removed at its end.
#
#   wine_prefix.sh setup STATE_DIR     a fresh prefix, COM ports mapped, a server kept warm
#   wine_prefix.sh cleanup STATE_DIR   the server stopped (the prefix stays for a look)
#
# How wine maps a Windows port to a Linux device: mountmgr.sys reads the
# registry key HKLM\Software\Wine\Ports (value COMn = a device path) only when
# a wine session starts, and turns each value into the link
# $WINEPREFIX/dosdevices/comN; \\.\COMn then opens whatever that link points
# at. A value written while a session runs is not seen until the wineserver
# has stopped and a new session has started. So the ports are written once,
# here, each to a stable path of its own under STATE_DIR/ports/ttyCOMn; a test
# points that path at its emulator's pty (trtq-sim --link) and needs no
# registry change and no restart.
#
# What it costs (wine 8, 2 busy cores): wineboot -i 15 to 20 s; the first
# program of a session about 4 s (services, mountmgr); every later program of
# a warm session about 0.4 s. The server is therefore started persistent
# (wineserver -p) for the whole run and stopped by the cleanup; its own idle
# timeout ends it if the cleanup never runs.
set -euo pipefail

action=${1:?setup or cleanup}
state=${2:?state directory}
export WINEPREFIX="$state/prefix"
export WINEDEBUG=-all
# No Mono or Gecko download prompts; no menu entries in the tester's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# The COM numbers the tests use, one per test so that tests may run in parallel.
readonly PORTS="11 12 13 14 15 16 17 18 19"

# Every wine program here writes to the log, never to our own output: the
# server and the services a session starts inherit the descriptors and would
# hold a pipe (and the ctest that waits on it) open for as long as they run.
log="$state/prefix.log"
quiet() { "$@" >>"$log" 2>&1 </dev/null; }
now() { date +%s.%N; }
took() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

case "$action" in
setup)
    mkdir -p "$state"
    quiet wineserver -k || true
    rm -rf "$WINEPREFIX" "$state/ports" "$log"
    mkdir -p "$state/ports"
    t=$(now)
    quiet wineboot -i
    echo "wineboot -i: $(took "$t")"

    {
        echo 'REGEDIT4'
        echo
        echo '[HKEY_LOCAL_MACHINE\Software\Wine\Ports]'
        for n in $PORTS; do
            echo "\"COM$n\"=\"$state/ports/ttyCOM$n\""
        done
    } >"$state/ports.reg"
    # Written while wineboot's session still runs: no second session start.
    t=$(now)
    quiet wine regedit /S "$state/ports.reg"
    # mountmgr only reads the key at the start of a session.
    quiet wineserver -k
    quiet wineserver -w
    echo "registry: $(took "$t")"

    t=$(now)
    quiet wineserver -p600
    quiet wine cmd /c exit
    echo "warm session: $(took "$t")"
    for n in $PORTS; do
        target=$(readlink "$WINEPREFIX/dosdevices/com$n" || true)
        if [ "$target" != "$state/ports/ttyCOM$n" ]; then
            echo "COM$n is not mapped: dosdevices/com$n -> '${target}'" >&2
            exit 1
        fi
    done
    echo "COM ports ${PORTS// /, } mapped under $state/ports"
    ;;
cleanup)
    quiet wineserver -k || true
    ;;
*)
    echo "usage: $0 setup|cleanup STATE_DIR" >&2
    exit 2
    ;;
esac
