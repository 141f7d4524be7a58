# Sourced by the window tests after they defined fail(): a work folder, and
# the wine prefix the test runs in. WINEPREFIX, when set, names the prefix to
# use; otherwise the test makes one of its own and removes it at its end.
# Sets: work, own_prefix; installs the EXIT trap that cleans both up.
export WINEDEBUG=-all
work="$(mktemp -d)"
own_prefix=""
cleanup() {
  if [ -n "$own_prefix" ]; then
    WINEPREFIX="$own_prefix" wineserver -k >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix="$work/prefix"
  export WINEPREFIX="$own_prefix"
  timeout 180 wineboot -i >/dev/null 2>&1 || fail "wineboot could not make a prefix"
  # The session wineboot started has a desktop without a display: a window
  # of a program started in it cannot be created. The program starts a new
  # session on the test's display.
  wineserver -k >/dev/null 2>&1 || true
  timeout 30 wineserver -w >/dev/null 2>&1 || true
fi
