#!/usr/bin/env bash
# Builds Altorra twice (optimised, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test on both builds.
# Set ALTORRA_QUICK=1 to skip the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --tests

jobs=$(nproc)
run_suite() {  # build-directory, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir" >/dev/null
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

run_suite build -DCMAKE_BUILD_TYPE=Release
# Every benchmark once at a tiny size: none may crash or fail.
scripts/bench_smoke.sh build
# Short, bounded fuzzing of the file readers (their crash inputs are kept as cases).
if [ -x scripts/fuzz.sh ]; then scripts/fuzz.sh; fi
if [ "${ALTORRA_QUICK:-0}" != 1 ]; then
  echo "=== sanitizer build (address, undefined) ==="
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DALTORRA_SANITIZE=ON
  scripts/bench_smoke.sh build-asan
fi
