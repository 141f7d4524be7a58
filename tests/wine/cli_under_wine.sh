#!/bin/bash
# trtqupdate-cli.exe under wine against the Linux emulators: the Windows
# terminal front end through the real Win32 serial API (wine maps \\.\COMn to
# the emulator's pty, see wine_prefix.sh) and through Winsock on loopback.
#
#   cli_under_wine.sh STATE_DIR WINDOWS_BIN_DIR TRTQ_SIM CASE
#
# STATE_DIR is the one wine_prefix.sh set up; every case uses a COM number of
# its own there, so cases may run in parallel. Cases: probe, probe-ctrl-c,
# ports, connect, update, base-unit, network, no-port, ctrl-c, usb-latency.
set -uo pipefail

state=${1:?state directory}
bindir=${2:?directory of the Windows programs}
sim=${3:?trtq-sim}
case=${4:?case}

# The wine loader; another launcher may stand in to try the checks themselves.
wine=${TRTQ_WINE:-wine}
export WINEPREFIX="$state/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

work="$state/cases/$case"
rm -rf "$work"
mkdir -p "$work"
failures=0
sim_pid=

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
finish() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
    fi
}
trap finish EXIT

now() { date +%s.%N; }
took() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# A path as a Windows program is given it: wine maps drive Z: to /.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The text of a file with the line ends a Windows program may write (CR LF)
# read as LF, so that the Linux tests' expectations apply as they are.
text() { tr -d '\r' <"$1"; }

expect_contains() {  # FILE TEXT [what]
    if ! text "$1" | grep -qF -- "$2"; then
        fail "${3:-$(basename "$1")} lacks '$2'"
        sed 's/^/    | /' "$1"
    fi
}
expect_lacks() {  # FILE TEXT [what]
    if text "$1" | grep -qF -- "$2"; then
        fail "${3:-$(basename "$1")} has '$2'"
        sed 's/^/    | /' "$1"
    fi
}
# Multi-line expectations: the whole block must appear in the file.
expect_block() {  # FILE BLOCK
    if [[ "$(text "$1")" != *"$2"* ]]; then
        fail "$(basename "$1") lacks the block:"
        printf '%s\n' "$2" | sed 's/^/    > /'
        sed 's/^/    | /' "$1"
    fi
}
expect_status() {  # GOT WANT what
    [ "$1" = "$2" ] || fail "$3: exit status $1, not $2"
}
# The number of the last stdout line "RESULT n", as the Linux tests read it.
result_of() { text "$1" | tail -n 1 | sed -n 's/^RESULT \([0-9]*\)$/\1/p'; }
expect_result() {  # OUT WANT
    local got
    got=$(result_of "$1")
    [ "$got" = "$2" ] || { fail "RESULT '${got}', not $2"; sed 's/^/    | /' "$1"; }
}

# Starts trtq-sim on COM n's stable path: ARGS are trtq-sim's own after --link.
start_module() {  # N ARGS...
    local n=$1
    shift
    local link="$state/ports/ttyCOM$n"
    rm -f "$link"
    "$sim" --link "$link" --quiet "$@" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 200); do
        [ -e "$link" ] && return 0
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "the emulator did not start:"
    cat "$work/sim.log"
    exit 1
}
# Starts a network module on a loopback address (the TFTP server on port 69
# needs root, as for the Linux tests).
start_network_module() {  # ARGS...
    "$sim" --quiet network "$@" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 200); do
        grep -q "identification port" "$work/sim.log" && return 0
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "the network module did not start:"
    cat "$work/sim.log"
    exit 1
}
need_root() {
    if [ "$(id -u)" != 0 ]; then
        echo "needs root: the emulated module serves TFTP on port 69"
        exit 77
    fi
}

# Runs a Windows program of BINDIR to its end: stdout to NAME.out, stderr to
# NAME.err, stdin from /dev/null (no terminal, as in the Linux process
# tests); its exit status in $status and its real time in $seconds.
run() {  # NAME PROGRAM ARGS...
    local name=$1 program=$2
    shift 2
    local t
    t=$(now)
    timeout 300 "$wine" "$bindir/$program" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
    status=$?
    seconds=$(took "$t")
    echo "$name: $program $* -> exit $status in $seconds s"
}
cli() { local name=$1; shift; run "$name" trtqupdate-cli.exe "$@"; }

readonly LEGACY_TYPE_QUERY=":0100000501f9"

case "$case" in
probe)
    # wine's mapping alone: the probe program asks the emulated module its type.
    start_module 11 module --type TR49M --software 1.05
    run probe wineprobe.exe 11 "$LEGACY_TYPE_QUERY" 5
    expect_status "$status" 0 probe
    expect_contains "$work/probe.out" "reply 54 52 34 39 4D"  # "TR49M"
    # A number no value maps is no device at all.
    run unmapped wineprobe.exe 98 "$LEGACY_TYPE_QUERY" 5
    expect_status "$status" 1 unmapped
    expect_contains "$work/unmapped.out" "CreateFileW failed: error 2"
    ;;
probe-ctrl-c)
    # A console Ctrl-C reaches a wine program as SIGINT to its process: wine's
    # own SIGINT handler calls the console control handlers with CTRL_C_EVENT,
    # also when the program has no console window (stdin from /dev/null).
    # `wine` execs the loader, so the shell's $! is the Windows process.
    "$wine" "$bindir/wineprobe.exe" ctrl-c >"$work/ctrl.out" 2>"$work/ctrl.err" </dev/null &
    pid=$!
    for _ in $(seq 300); do
        grep -q "waiting for Ctrl-C" "$work/ctrl.out" && break
        sleep 0.1
    done
    kill -INT "$pid"
    wait "$pid"
    expect_status $? 0 "probe after Ctrl-C"
    expect_contains "$work/ctrl.out" "Ctrl-C received"
    ;;
ports)
    start_module 12 module --type TR49M --software 1.05
    cli ports ports
    expect_status "$status" 0 ports
    expect_result "$work/ports.out" 0
    if ! text "$work/ports.out" | grep -qP '^COM 12\t.*\toffered$'; then
        fail "COM 12, mapped to the emulator, is not listed as offered"
        sed 's/^/    | /' "$work/ports.out"
    fi
    if text "$work/ports.out" | grep -qP '^COM 98\t.*\toffered$'; then
        fail "COM 98, mapped to nothing, is listed as offered"
    fi
    ;;
connect)
    start_module 13 module --type TR49M --software 1.05 --tree "$work/tree"
    cli connect connect --port 13 --program-dir "$(winpath "$work/tree")"
    expect_status "$status" 0 connect
    expected=$'Connected Device: TR49M V1.05\nUpdate versions:\n* TR49M1.10\n  TR49M1.05\n  TR49M1.00\nRESULT 0'
    if [ "$(text "$work/connect.out")" != "$expected" ]; then
        fail "connect printed something else:"
        sed 's/^/    | /' "$work/connect.out" "$work/connect.err"
    fi
    ;;
update)
    # A full update; the module's flash afterwards against srec_cat's reading
    # of the records of the file the program chose.
    start_module 14 module --type TR49M --software 1.05 --tree "$work/tree" --flash-out "$work/flash.bin"
    cli update update --port 14 --program-dir "$(winpath "$work/tree")" --no-history
    expect_status "$status" 0 update
    expect_result "$work/update.out" 0
    expect_contains "$work/update.out" "Updating to: TR49M1.10"
    expect_block "$work/update.out" $'Verdict: updated\nRESULT 0'
    expect_block "$work/update.err" $'Attention: The module was sucessfully updated.\nPlease remove the connection'
    expect_contains "$work/update.err" "the module reports TR49M V1.10, the version of TR49M1.10"
    if [ ! -s "$work/flash.bin" ]; then
        fail "the module never restarted after programming"
    else
        # Records only: not the three header lines, not the type 05 records
        # the program must leave out.
        tail -n +4 "$work/tree/TR49M_1/TR49M1.10" | tr -d '\r' | awk 'substr($0, 8, 2) != "05"' >"$work/records.hex"
        size=$(stat -c %s "$work/flash.bin")
        if ! srec_cat "$work/records.hex" -intel -fill 0xFF 0x0000 "$size" -o "$work/decoded.bin" -binary; then
            fail "srec_cat could not read the records"
        elif ! cmp "$work/flash.bin" "$work/decoded.bin"; then
            fail "the flash differs from srec_cat's reading of TR49M1.10"
        fi
    fi
    # The module answers the next process with the new version.
    cli again connect --port 14 --program-dir "$(winpath "$work/tree")"
    expect_contains "$work/again.out" "Connected Device: TR49M V1.10"
    ;;
base-unit)
    # Every slot seated: an empty slot costs the scan 30 s of real time.
    start_module 15 base --slots 8 --erase-ms 50 --restart-ms 50 --slot 1=53:sw=1.05 \
        --slot 2=52 --slot 3=52 --slot 4=52 --slot 5=52 --slot 6=52 --slot 7=42 --slot 8=42 --tree "$work/tree"
    cli update update --base-unit --port 15 --program-dir "$(winpath "$work/tree")" --no-history
    expect_status "$status" 0 "base-unit update"
    expect_block "$work/update.out" $'Connected Device: TQ13A   V2.22\nSlot  Type   Version     Offer               File\n1     TQ424  Ver.: 1.05  offered             TQ4241.10  (also TQ4241.05, TQ4241.00)\n2     TQ19_  Ver.: 2.21  not updatable       -'
    expect_block "$work/update.out" $'Updating slots: 1=TQ4241.10\nSlot 1 TQ424: updated\nSlot 2 TQ19_: skipped'
    expect_block "$work/update.out" $'Slot 8 TQ85_: skipped\nVerdict: updated\nRESULT 0'
    expect_contains "$work/update.err" "slot 1 reports Ver.: 1.10, the version of TQ4241.10"
    ;;
network)
    need_root
    address=127.0.14.41
    mkdir -p "$work/received"
    start_network_module --address "$address" --version 1.05 --restart-ms 1000 --tree "$work/tree" \
        --received "$work/received"
    cli update update --tftp "$address" --program-dir "$(winpath "$work/tree")" --no-history
    expect_status "$status" 0 "network update"
    expect_block "$work/update.out" $'Updating to: TR49M1.10\nVerdict: updated\nRESULT 0'
    expect_contains "$work/update.err" "Attention: The module was sucessfully updated."
    # What the module received is byte for byte what the tree holds.
    cmp "$work/received/flash" "$work/tree/TR49M_6/TR49M1.10" || fail "the module received another flash file"
    cmp "$work/received/dsp" "$work/tree/MPEGDecoder/TR49M_dsp.bin" || fail "the module received another dsp file"
    ;;
no-port)
    # COM 98 is mapped to nothing: the program says so and touches nothing.
    cli connect connect --port 98 --program-dir "$(winpath "$work")"
    expect_status "$status" 1 "connect on COM 98"
    expect_result "$work/connect.out" 1
    expect_contains "$work/connect.err" "trtqupdate-cli: COM 98 (COM98) is not offered: no such device"
    expect_lacks "$work/connect.out" "Connected Device"
    # A device or a COM mapping named on the command line cannot be honoured
    # on Windows: refused, never a run on some other port.
    cli device connect --device 'Z:\dev\ttyS0' --program-dir "$(winpath "$work")"
    expect_status "$status" 2 "connect --device"
    expect_contains "$work/device.err" "trtqupdate-cli: --device is not available here"
    expect_lacks "$work/device.out" "Connected Device"
    cli com ports --com '3=Z:\dev\ttyS0'
    expect_status "$status" 2 "ports --com"
    expect_contains "$work/com.err" "trtqupdate-cli: --com is not available here"
    ;;
ctrl-c)
    # Ctrl-C while the network module restarts (silent far longer than the
    # test): it is Escape, whose question nobody can answer here, so its safe
    # answer stops the run, which ends aborted with its RESULT.
    need_root
    address=127.0.14.42
    start_network_module --address "$address" --version 1.05 --restart-ms 600000 --tree "$work/tree"
    "$wine" "$bindir/trtqupdate-cli.exe" update --tftp "$address" --program-dir "$(winpath "$work/tree")" \
        --no-history >"$work/update.out" 2>"$work/update.err" </dev/null &
    pid=$!
    for _ in $(seq 600); do
        grep -q "waiting for controller reset" "$work/update.err" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -q "waiting for controller reset" "$work/update.err" || fail "the run never waited for the restart"
    kill -INT "$pid"
    for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        fail "Ctrl-C did not end the run within 30 s"
        kill -KILL "$pid"
    fi
    wait "$pid"
    expect_status $? 1 "run after Ctrl-C"
    expect_block "$work/update.err" $'Question: Do you wish to abbort validate ?\n  -> Yes (no terminal to ask)'
    expect_block "$work/update.out" $'Verdict: aborted\nRESULT 1'
    expect_lacks "$work/update.err" "sucessfully"
    ;;
usb-latency)
    # COM 16 as an FTDI adapter: the driver's settings of it written where
    # the FTDI driver keeps them, beside those of another adapter (COM 17,
    # whose key comes first) that must not be taken for it.
    ftdibus='HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS'
    ours="$ftdibus\\VID_0403+PID_6001+TRTQ16B"
    other="$ftdibus\\VID_0403+PID_6001+TRTQ16A"
    reg() { "$wine" reg "$@" >>"$work/reg.log" 2>&1 </dev/null; }
    forget_adapters() { reg delete "$ours" /f; reg delete "$other" /f; }
    # The shared prefix keeps no adapter for later tests.
    trap 'forget_adapters; finish' EXIT
    forget_adapters
    reg add "$other\\0000\\Device Parameters" /v PortName /t REG_SZ /d COM17 /f || fail "reg add failed"
    reg add "$other\\0000\\Device Parameters" /v LatencyTimer /t REG_DWORD /d 2 /f
    # PortName as the registry holds it ("-": no key), LatencyTimer's type and
    # value, what `ports` adds to COM 16's line, and how often an update warns
    # ("-": no update). The table on descriptor 3: the programs keep stdin.
    while IFS='|' read -r name type timer shown warnings <&3; do
        label="$name-$type-$timer"
        [ "$name" = - ] && label=no-key
        reg delete "$ours" /f
        if [ "$name" != - ]; then
            reg add "$ours\\0000\\Device Parameters" /v PortName /t REG_SZ /d "$name" /f ||
                fail "$label: reg add failed"
            reg add "$ours\\0000\\Device Parameters" /v LatencyTimer /t "$type" /d "$timer" /f
        fi
        cli "ports-$label" ports
        line=$(text "$work/ports-$label.out" | grep -P '^COM 16\tCOM16\t')
        # The port's state, then the adapter when anything is known of it.
        got=$(printf '%s' "$line" | cut -f 4-)
        [ -n "$line" ] && [ "$got" = "$shown" ] || fail "$label: ports lists COM 16 as '${line}', not with '${shown}'"
        [ "$warnings" = - ] && continue
        start_module 16 module --type TR49M --software 1.05 --tree "$work/tree-$label"
        cli "update-$label" update --port 16 --program-dir "$(winpath "$work/tree-$label")" --no-history
        kill "$sim_pid"
        wait "$sim_pid" 2>/dev/null
        sim_pid=
        expect_status "$status" 0 "$label update"
        expect_result "$work/update-$label.out" 0
        got=$(text "$work/update-$label.err" | grep -c "USB serial adapter")
        [ "$got" = "$warnings" ] || fail "$label: $got warnings of the adapter, not $warnings"
        if [ "$warnings" = 1 ]; then
            expect_contains "$work/update-$label.err" \
                "warning: the USB serial adapter of COM16 ($shown) holds every reply for its latency timer"
            expect_contains "$work/update-$label.err" " replies of up to $timer ms each)"
            expect_lacks "$work/update-$label.err" " 0 replies"
            expect_contains "$work/update-$label.err" "in the device manager, the port's Properties"
            expect_lacks "$work/update-$label.err" "/sys/bus/usb-serial"
        fi
    done 3<<'TABLE'
COM16|REG_DWORD|16|ftdibus, latency timer 16 ms|1
com16|REG_DWORD|1|ftdibus, latency timer 1 ms|0
COM16|REG_DWORD|4294967295|ftdibus|-
COM16|REG_SZ|16|ftdibus|-
COM161|REG_DWORD|16||-
-|-|-||-
TABLE
    ;;
*)
    echo "unknown case $case"
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; files in $work"
    exit 1
fi
echo "passed"
