#!/usr/bin/env bash
# The Windows terminal front end programming 64 KiB through wine at 115200
# baud, beside the Linux one on the same road: the same trtq-sim module
# (paced at the line rate both ways: replies sent byte by byte, each record
# taken after its time on the wire), the same 4096 records of 16 bytes, the
# same measurement. Only the program differs: trtqupdate-cli under Linux, or
# trtqupdate-cli.exe under wine through wine's serial mapping to the pty.
#
#   bench/windows_cli_bench.sh BUILD_DIR WINDOWS_BIN_DIR [RUNS]
#
# BUILD_DIR: a Linux build with trtq-sim and trtqupdate-cli; WINDOWS_BIN_DIR:
# a Windows build with trtqupdate-cli.exe. Makes a wine prefix of its own in
# BUILD_DIR/wine-bench (tests/wine/wine_prefix.sh). Prints, per run and
# program: the programming time (from the line "wait for programming
# flash..." to the success box: the records, the end record and the closing
# exchange), its ratio to the wire floor, and the whole update's time.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR WINDOWS_BIN_DIR [RUNS]}" && pwd)"
bindir="$(cd "${2:?usage: $0 BUILD_DIR WINDOWS_BIN_DIR [RUNS]}" && pwd)"
runs="${3:-2}"
sim="$build/trtq-sim"
state="$build/wine-bench"
baud=115200
port=19

bash "$here/tests/wine/wine_prefix.sh" setup "$state"
trap 'bash "$here/tests/wine/wine_prefix.sh" cleanup "$state"; [ -n "${sim_pid:-}" ] && kill "$sim_pid" 2>/dev/null; true' EXIT
export WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
work="$state/bench"
link="$state/ports/ttyCOM$port"

# The demo tree's newest file with its image grown to 64 KiB: the demo's
# first record (it carries the version the module restarts with), then
# pseudo-random records up to 0xFFF0. Its wire floor: each record's line and
# its line feed out, one reply byte back, plus the 250 ms before the first.
make_tree() {
    rm -rf "$work"
    mkdir -p "$work"
    "$sim" --link "$work/tmp-link" --quiet module --type TR49M --software 1.05 --tree "$work/tree" >"$work/tree.log" 2>&1 &
    local pid=$!
    for _ in $(seq 100); do [ -e "$work/tmp-link" ] && break; sleep 0.1; done
    kill "$pid"; wait "$pid" 2>/dev/null || true
    local file="$work/tree/TR49M_1/TR49M1.10"
    python3 - "$file" "$baud" >"$work/floor" <<'PY'
import sys
path, baud = sys.argv[1], int(sys.argv[2])
lines = open(path, newline="").read().splitlines()
header, first = lines[:3], lines[3]
records = [first]
x = 7
for address in range(0x10, 0x10000, 0x10):
    data = []
    for _ in range(16):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        data.append((x >> 16) & 0xFF)
    body = [16, address >> 8, address & 0xFF, 0] + data
    records.append(":" + "".join("%02X" % b for b in body) + "%02X" % ((-sum(body)) & 0xFF))
with open(path, "w", newline="") as f:
    f.write("\r\n".join(header + records + [":00000001FF"]) + "\r\n")
wire = sum(len(r) + 2 for r in records) + 12
print("%.2f %d" % (wire * 10.0 / baud + 0.25, len(records)))
PY
}

# Seconds from the start of the run to each line of its error output.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "${line%$'\r'}"; done; }

run_one() {  # label program-and-args...
    local label=$1
    shift
    rm -f "$link"
    "$sim" --link "$link" --quiet --pace module --type TR49M --software 1.05 --speed-code 3 --pace-records \
        --flash-out "$work/flash.bin" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do [ -e "$link" ] && break; sleep 0.1; done
    rm -f "$work/flash.bin"
    local start end
    start=$(date +%s.%N)
    "$@" --no-history 2>&1 >"$work/out" </dev/null | stamp >"$work/err"
    end=$(date +%s.%N)
    kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true
    sim_pid=
    grep -q "^RESULT 0" <(tr -d '\r' <"$work/out") || { echo "$label: the update failed"; cat "$work/out" "$work/err"; exit 1; }
    local from to
    from=$(grep -m1 " wait for programming flash\.\.\.$" "$work/err" | cut -d' ' -f1)
    to=$(grep -m1 " Attention: The module was sucessfully updated\.$" "$work/err" | cut -d' ' -f1)
    read -r floor records <"$work/floor"
    awk -v l="$label" -v a="$from" -v b="$to" -v s="$start" -v e="$end" -v f="$floor" -v n="$records" 'BEGIN {
        p = b - a
        printf "%-28s programming %6.2f s = %.2f x the wire floor of %.2f s (%.2f ms per record); whole update %6.2f s\n",
               l, p, p / f, f, 1000 * p / n, e - s }'
}

make_tree
tree="$work/tree"
echo "64 KiB ($(cut -d' ' -f2 "$work/floor") records of 16 bytes) at $baud baud, paced emulator:"
for i in $(seq "$runs"); do
    run_one "Linux trtqupdate-cli" "$build/trtqupdate-cli" update --com "$port=$link" --port "$port" --program-dir "$tree"
    run_one "trtqupdate-cli.exe (wine)" wine "$bindir/trtqupdate-cli.exe" update --port "$port" \
        --program-dir "Z:${tree//\//\\}"
done
