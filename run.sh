#!/usr/bin/env bash
# Installs what is missing, builds, and starts 栖梧 on its local database.
# QIWU_BACKEND_URL=<address> ./run.sh builds with that sync backend (see
# README); QIWU_BACKEND_URL= ./run.sh returns to offline. Left unset, the
# build keeps the address it has.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
qiwu_ensure_apt
qiwu_configure build
if [ -n "${QIWU_BACKEND_URL+set}" ]; then
  qiwu_set_backend_url build "$QIWU_BACKEND_URL"
fi
cmake --build build --target qiwu
exec ./build/app/qiwu "$@"
