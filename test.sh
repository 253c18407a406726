#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test offscreen.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
qiwu_ensure_apt
qiwu_configure build
cmake --build build
export QT_QPA_PLATFORM=offscreen
cd build
ctest --output-on-failure --timeout 300 -j "$(nproc)" "$@"
