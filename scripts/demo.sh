#!/usr/bin/env bash
# Installs, builds and runs the program.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/trtqupdate ]; then
  exec build/trtqupdate "$@"
fi
echo "the window is not built yet"
