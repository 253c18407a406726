#!/usr/bin/env bash
# Installs what is missing, builds, and starts 栖梧 on its local database.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
qiwu_ensure_apt
qiwu_configure build
cmake --build build --target qiwu
exec ./build/app/qiwu "$@"
