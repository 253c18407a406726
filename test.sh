#!/usr/bin/env bash
# Installs what is missing, builds everything, starts the loopback test services
# and runs every test offscreen. Arguments go to ctest (for example -R case_store).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
qiwu_ensure_apt
qiwu_configure build
# From here on a failure or a signal stops what runs and the services started
# (scripts/test_services.sh); the long steps run through qiwu_run so that a
# signal reaches them too.
. scripts/test_services.sh
qiwu_run cmake --build build

# Each scripts/test_services/*.sh starts one service on 127.0.0.1 (never a fixed
# port), exports where the tests find it, and registers its stop with
# qiwu_on_exit. They are sourced in name order.
qiwu_start_test_services

export QT_QPA_PLATFORM=offscreen
# Three tests a core: most of the main leg's time is tests waiting on their
# backends' and timers' clocks (on two cores 55% of the CPU was used with one
# test a core; 307 s, against 178 s with two, and 160 s against 126 s with two
# and three later). Past 16 at once the 95 s outage is all that is left to wait.
jobs=$(( $(nproc) * 3 )); [ "$jobs" -le 16 ] || jobs=16
qiwu_run ctest --test-dir build --output-on-failure --timeout 300 -j "$jobs" "$@"

# Further legs (checked builds, replayed fuzz inputs) run after the main suite;
# each scripts/test_legs/*.sh is run in name order and fails the run on failure.
for leg in scripts/test_legs/*.sh; do
  [ -e "$leg" ] || continue
  echo "== $(basename "$leg" .sh)"
  qiwu_run bash "$leg"
done
