#!/usr/bin/env bash
# Builds core and its tests with assertions on and AddressSanitizer +
# UndefinedBehaviorSanitizer in build-checked, then runs them. Screens are not
# built here; they run in the optimised build.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
qiwu_configure_checked build-checked
cmake --build build-checked
qiwu_checked_env
export QT_QPA_PLATFORM=offscreen
(cd build-checked && ctest --output-on-failure --timeout 600 -j "$(nproc)")
