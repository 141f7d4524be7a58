#!/usr/bin/env bash
# The Windows window under wine: every control of the dialog template exists
# as a child window with its number, kind, text, initial state and place. The
# program writes its controls as the window system reports them
# (--dump-controls); the places are compared with this file's own copy of the
# template, converted to pixels with the dialog's base units the way the
# dialog manager converts a template (each value on its own, rounded).
# With a second argument, a screenshot of the running window is kept there.
# usage: window_controls.sh TRTQUPDATE_EXE [SCREENSHOT.png]
# WINEPREFIX, when set, names the prefix to use; otherwise the test makes one
# of its own and removes it afterwards.
set -euo pipefail
exe="$(realpath "$1")"
shot="${2:-}"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v wine >/dev/null || fail "wine is not installed"
source "$(dirname "$0")/window_prefix.sh"

# A display: the caller's, or a virtual one. xvfb-run -a alone picks the same
# free number for two tests that start together (one of them then has no
# server): each test starts its search at a number of its own.
on_display() {
  if [ -n "${DISPLAY:-}" ]; then
    "$@"
  else
    xvfb-run -a -n "$((100 + $$ % 800))" -s "-screen 0 1024x768x24" "$@"
  fi
}

dump="$work/controls.txt"
# The Windows name of the dump, made without wine: a wine program run here
# (winepath) would start the session without a display.
dump_windows="Z:${dump//\//\\}"
on_display timeout 120 wine "$exe" --dump-controls "$dump_windows" 2>"$work/stderr" ||
  fail "trtqupdate.exe --dump-controls failed: $(cat "$work/stderr")"
[ -s "$dump" ] || fail "trtqupdate.exe wrote no control dump"

# The template: id|kind|enabled|visible|x|y|w|h|text (dialog units).
expected="$work/expected.txt"
cat >"$expected" <<'ROWS'
1000|default button|0|1|89|64|50|14|&Connect
1004|label|1|1|15|16|33|19|Select COM Port:
1061|icon|1|1|103|40|20|20|
1005|label|1|0|10|41|76|8|Connect the Tx Module
1012|label|1|0|10|49|66|8|to your PC and press
1006|label|1|0|10|57|63|8|the Connect buttom
1066|group|1|1|10|8|129|29|Serial &Port:
1013|radio|1|1|55|15|38|10|COM &1
1014|radio|1|1|55|25|38|10|COM &2
1015|radio|1|1|95|15|38|10|COM &3
1016|radio|1|1|95|25|38|10|COM &4
1009|group|1|1|10|93|129|30|Connected Device:
1001|edit|1|1|18|104|115|14|
1007|label|1|0|13|126|74|8|Select Update Version:
1003|list|0|1|89|124|50|50|
1010|group|1|1|10|140|129|45|Programming Progress:
1002|progress|1|1|15|155|120|10|
1008|default button|0|1|89|188|50|14|&Update
1019|default button|1|1|10|188|50|14|&Exit
1021|label|1|0|20|170|112|8|programming controller flash...         
1020|check|1|1|90|82|47|8|LowSpeed
1022|check|1|1|13|81|69|8|Update TQ4x/7x
1023|group|0|1|146|7|154|196|TQ4x Update Only
1018|list|1|1|71|19|50|50|
1059|check|1|1|13|68|73|10|Update via TFTP
1060|group|1|0|10|8|129|29|Destination-IP-Addr.:
1062|edit|1|0|13|17|29|14|
1063|edit|1|0|45|17|29|14|
1064|edit|1|0|77|17|29|14|
1065|edit|1|0|107|17|29|14|
ROWS
# The slot panel: row k (1 to 9) at y = 20 k.
type=(1024 1025 1027 1028 1029 1030 1031 1034 1055)
check=(1032 1033 1035 1036 1037 1038 1039 1042 1056)
verlabel=(1040 1041 1043 1044 1045 1046 1047 1053 1057)
version=(1011 1017 1048 1049 1050 1051 1052 1054 1058)
for k in 1 2 3 4 5 6 7 8 9; do
  y=$((20 * k))
  {
    echo "${type[k - 1]}|label|0|1|149|$y|32|11|TQ xx"
    echo "${check[k - 1]}|check|0|1|184|$((y + 3))|8|8|"
    echo "${verlabel[k - 1]}|label|0|1|196|$y|42|11|Ver.:"
    echo "${version[k - 1]}|list|0|1|244|$((y - 1))|50|50|"
  } >>"$expected"
done

awk -F'\t' -v expected="$expected" '
  # MulDiv as the dialog manager rounds: a * b / c to the nearest.
  function md(a, b, c) { return int((a * b + int(c / 2)) / c) }
  function bad(msg) { print "FAIL: " msg > "/dev/stderr"; failures++ }
  BEGIN {
    while ((getline line < expected) > 0) {
      n = split(line, f, "|")
      id = f[1]
      want[id] = 1; kind[id] = f[2]; en[id] = f[3]; vis[id] = f[4]
      x[id] = f[5]; y[id] = f[6]; w[id] = f[7]; h[id] = f[8]
      text[id] = f[9]
      for (i = 10; i <= n; i++) text[id] = text[id] "|" f[i]
      wanted++
    }
  }
  $1 == "dialog" {
    bux = $2; buy = $3
    if (bux < 4 || buy < 8) bad("implausible dialog base units " bux " x " buy)
    if ($4 != md(310, bux, 4) || $5 != md(207, buy, 8))
      bad("dialog client area " $4 " x " $5 ", template 310 x 207 units = " md(310, bux, 4) " x " md(207, buy, 8))
    if ($6 != "Vexa TR/TQ Module Update") bad("dialog caption \"" $6 "\"")
    next
  }
  $1 == "tabstop" { tabstop[$2] = 1; next }
  $1 == "frame" { minimise = $2; maximise = $3; next }
  # A one-line static text (8 units high) shows its text whole: the hints
  # ("the Connect buttom") and the version label are cut in a font that
  # runs wider than the one of the template.
  $1 == "extent" {
    if (kind[$2] == "label" && h[$2] < 16 && $3 > $4) bad($2 ": text \"" text[$2] "\" is " $3 " pixels wide in a control of " $4)
    next
  }
  $1 == "sysmenu" {
    if ($2 == 16 && $3 == "&About Modflash...") about = 1
    next
  }
  {
    id = $1
    if (seen[id]++) { bad("control " id " exists twice"); next }
    if (!(id in want)) { bad("unexpected child window " id " (" $2 " \"" $13 "\")"); next }
    found++
    if ($2 != kind[id]) bad(id ": kind " $2 ", expected " kind[id])
    if ($3 != en[id]) bad(id ": enabled " $3 ", expected " en[id])
    if ($4 != vis[id]) bad(id ": visible " $4 ", expected " vis[id])
    if ($13 != text[id]) bad(id ": text \"" $13 "\", expected \"" text[id] "\"")
    ex = md(x[id], bux, 4); ey = md(y[id], buy, 8); ew = md(w[id], bux, 4); eh = md(h[id], buy, 8)
    if ($5 != ex || $6 != ey) bad(id ": at " $5 "," $6 ", expected " ex "," ey)
    if (kind[id] == "icon") {
      # An icon control takes the size of the system icon (reported with it).
      if ($7 != $11 || $8 != $12 || $7 < 16) bad(id ": icon " $7 " x " $8 ", system icon " $11 " x " $12)
    } else if (kind[id] == "list") {
      # Closed, a drop-down list is one line high; its template height includes the open list.
      if ($7 != ew) bad(id ": width " $7 ", expected " ew)
      if ($8 < buy || $8 >= eh) bad(id ": closed height " $8 ", expected one line (" buy " to " eh - 1 ")")
    } else if (kind[id] == "label" && h[id] < 16) {
      # A one-line text may grow to the right to show its text whole (below).
      if ($7 < ew || $8 != eh) bad(id ": size " $7 " x " $8 ", expected " ew " x " eh " or wider")
    } else if ($7 != ew || $8 != eh) {
      bad(id ": size " $7 " x " $8 ", expected " ew " x " eh)
    }
  }
  END {
    if (!bux) bad("no dialog line in the dump")
    for (id in want) if (!(id in seen)) bad("control " id " (" kind[id] " \"" text[id] "\") is missing")
    if (!about) bad("the system menu has no \"&About Modflash...\" command 16")
    # Tab reaches every COM radio and each push button.
    split("1013 1014 1015 1016 1000 1008 1019", stops, " ")
    for (i in stops) if (!(stops[i] in tabstop)) bad(stops[i] ": not a tab stop")
    if (minimise != 1) bad("the window has no minimise box")
    if (maximise != 0) bad("the window has a maximise box")
    if (failures) exit 1
    printf "%d controls at their places (base units %d x %d)\n", found, bux, buy
  }
' "$dump" || fail "the window does not match the template (dump: see above)"

if [ -n "$shot" ]; then
  # The running window as a person sees it after the dialog started.
  on_display bash -c '
    wine "$1" --no-history >/dev/null 2>&1 &
    pid=$!
    sleep 8
    import -window root "$2"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null' _ "$exe" "$shot" || true
  [ -s "$shot" ] || fail "no screenshot written to $shot"
  echo "screenshot: $shot"
fi
