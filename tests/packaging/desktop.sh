#!/usr/bin/env bash
# The window's desktop entry and AppStream metadata as software centres read
# them: both validate, the metadata launches the desktop entry and names its
# icon, and the screenshot it shows exists in docs/ at the size it declares.
# usage: desktop.sh SOURCE_DIR METAINFO_FILE
set -euo pipefail
source_dir="$1"
metainfo="$2"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
desktop="$source_dir/packaging/trtqupdate.desktop"

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $metainfo"

launchable="$(sed -nE 's|.*<launchable type="desktop-id">([^<]*)</launchable>.*|\1|p' "$metainfo")"
[ "$launchable" = "$(basename "$desktop")" ] || fail "the metadata launches '$launchable', not $(basename "$desktop")"
icon="$(sed -nE 's|.*<icon type="stock">([^<]*)</icon>.*|\1|p' "$metainfo")"
grep -qx "Icon=$icon" "$desktop" || fail "the metadata's icon '$icon' is not the desktop entry's"
[ -f "$source_dir/packaging/$icon.svg" ] || fail "no icon packaging/$icon.svg"

shots=0
while read -r width height url; do
  shots=$((shots + 1))
  file="$source_dir/docs/${url##*/}"
  [ -f "$file" ] || fail "screenshot $url has no file $file"
  size="$(identify -format '%w %h' "$file")"
  [ "$size" = "$width $height" ] || fail "$file is $size, the metadata says $width $height"
done < <(sed -nE 's|.*<image type="source" width="([0-9]+)" height="([0-9]+)">([^<]*)</image>.*|\1 \2 \3|p' "$metainfo")
[ "$shots" -gt 0 ] || fail "the metadata shows no screenshot"
echo "desktop entry and AppStream metadata valid, $shots screenshot(s) in docs/"
