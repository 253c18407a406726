#!/usr/bin/env bash
# Runs every fuzz target of the checked build (fuzz/): first the checked-in
# seed corpus in fuzz/corpus/<target>, which holds the hostile inputs that
# once broke a reader, then a fixed number of seeded mutations of it, in
# Asia/Shanghai and in America/New_York. QIWU_FUZZ_RUNS and QIWU_FUZZ_SEED
# take a run further. A finding fails the run and leaves its input in
# build-checked/fuzz-findings/<target>/, ready to join the corpus.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
qiwu_configure_checked build-checked
# A checked build configured before fuzz/ existed picks it up here.
[ -d build-checked/fuzz ] || cmake -S . -B build-checked > /dev/null
cmake --build build-checked
qiwu_checked_env
export QT_QPA_PLATFORM=offscreen
runs="${QIWU_FUZZ_RUNS:-4000}"
seed="${QIWU_FUZZ_SEED:-1}"
for source in fuzz/*_fuzz.cpp; do
  name="$(basename "$source" _fuzz.cpp)"
  target="build-checked/fuzz/fuzz_$name"
  [ -x "$target" ] || { echo "fuzz: $target was not built"; exit 1; }
  for zone in Asia/Shanghai America/New_York; do
    TZ="$zone" "$target" "fuzz/corpus/$name" --runs "$runs" --seed "$seed" \
      --findings "build-checked/fuzz-findings/$name"
  done
done
