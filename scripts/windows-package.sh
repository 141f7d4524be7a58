#!/usr/bin/env bash
# Makes the Windows packages from a Windows build:
#   TRTQUpdate-VERSION-win64.zip        folder TRTQUpdate with trtqupdate.exe,
#                                       trtqupdate-cli.exe and README.txt
#   TRTQUpdate-VERSION-win64-setup.exe  the NSIS installer (Program Files\TRTQUpdate,
#                                       Start-menu entries, uninstaller)
#
#   scripts/windows-package.sh BUILD_WIN_DIR [OUT_DIR]
#
# OUT_DIR defaults to BUILD_WIN_DIR. The programs are static: nothing else is
# needed on the Windows side.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_WIN_DIR [OUT_DIR]}" && pwd)"
out="${2:-$build}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

for exe in trtqupdate.exe trtqupdate-cli.exe; do
  [ -f "$build/$exe" ] || { echo "windows-package: $build/$exe is missing (build the Windows programs first)" >&2; exit 1; }
done
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "windows-package: no project version in $build/CMakeCache.txt" >&2; exit 1; }
for tool in zip makensis; do
  command -v "$tool" >/dev/null || { echo "windows-package: $tool is not installed" >&2; exit 1; }
done

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/TRTQUpdate"
cp "$build/trtqupdate.exe" "$build/trtqupdate-cli.exe" "$stage/TRTQUpdate/"
# Notepad of older Windows shows a file with bare line feeds on one line.
sed 's/$/\r/' "$here/README.md" >"$stage/TRTQUpdate/README.txt"

name="TRTQUpdate-$version-win64"
rm -f "$out/$name.zip" "$out/$name-setup.exe"
# Same bytes for the same input: fixed times, no extra attributes.
touch -d "@${SOURCE_DATE_EPOCH:-0}" "$stage/TRTQUpdate" "$stage/TRTQUpdate/"*
(cd "$stage" && zip -q -X -r "$out/$name.zip" TRTQUpdate)

nsis=(-V2 -DVERSION="$version" -DSTAGE="$stage/TRTQUpdate" -DOUTFILE="$out/$name-setup.exe")
if [ -f "$here/app/win32/trtqupdate.ico" ]; then
  nsis+=(-DICON="$here/app/win32/trtqupdate.ico")
fi
makensis "${nsis[@]}" "$here/packaging/windows/trtqupdate.nsi"
echo "$out/$name.zip"
echo "$out/$name-setup.exe"
