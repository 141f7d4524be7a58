#!/bin/sh
# Makes app/win32/trtqupdate.ico (checked in) from the desktop icon: the
# Windows build then needs no SVG renderer. Run again when the SVG changes.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
svg="$here/../../packaging/trtqupdate.svg"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for size in 16 24 32 48 64; do
  rsvg-convert -w "$size" -h "$size" -o "$tmp/$size.png" "$svg"
done
convert "$tmp/16.png" "$tmp/24.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" "$here/trtqupdate.ico"
