#!/usr/bin/env bash
# Installs, builds and runs the program's window. Options are handed to
# trtqupdate (--com N=PATH, --program-dir DIR).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ ! -x build/trtqupdate ]; then
  echo "demo: the window (build/trtqupdate) was not built: Qt 6 Widgets is missing" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display (DISPLAY is not set), so the window cannot open." >&2
  echo "      Run this on a desktop session, over ssh -X, or under a virtual display:" >&2
  echo "      xvfb-run -a bash scripts/demo.sh" >&2
  exit 1
fi
exec build/trtqupdate "$@"
