#!/usr/bin/env bash
# Builds core, the screens and every test program with assertions on and
# AddressSanitizer + UndefinedBehaviorSanitizer in build-checked (not the
# program or the benches, which no test runs), then runs every test there: the
# core's, and the widget tests (tests/components, tests/pages, tests/ui)
# offscreen, so that a widget's destructor writing into freed memory, a leak
# or undefined behaviour fails the run instead of waiting for a user's
# allocator to show it.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
qiwu_configure_checked build-checked
cmake --build build-checked
qiwu_checked_env
export QT_QPA_PLATFORM=offscreen
# The 45 s and 95 s outages wait out the same code as the 10 s one, which
# runs here; checked, they would only hold a core's place for two minutes.
# Two tests a core, as in the main suite: many of them wait on their backends'
# and timers' clocks (on two cores 374 s with one a core, 305 s with two).
(cd build-checked && ctest --output-on-failure --timeout 600 -j "$(( $(nproc) * 2 ))" \
  -E '^service_sync_outage_test_backAfter(45|95)Seconds$')
