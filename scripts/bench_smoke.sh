#!/usr/bin/env bash
# Runs every benchmark of a build once at a tiny size, so that none can rot
# unnoticed: each must exit 0 (figures are not looked at). A benchmark with
# no line in the table below is an error.
#   scripts/bench_smoke.sh [build-directory]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}

declare -A args=(
  [bench_arith]="64"
  [bench_commands]="64"
  [bench_display]="offscreen"
  [bench_erode]="64 1000"
  [bench_evolve]="64 5"
  [bench_fileio]="64"
  [bench_fracsyn]="64"
  [bench_interrupt]="64 50"
  [bench_random]="64"
  [bench_shell]="100"
)

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
for bin in "$dir"/bench/bench_*; do
  [ -x "$bin" ] && [ -f "$bin" ] || continue
  name=$(basename "$bin")
  if [ -z "${args[$name]+set}" ]; then
    echo "bench smoke: $name has no tiny-size arguments in scripts/bench_smoke.sh"
    status=1
    continue
  fi
  # shellcheck disable=SC2086
  rc=0
  timeout 600 "$bin" ${args[$name]} >"$log" 2>&1 || rc=$?
  if [ $rc -eq 0 ]; then
    echo "bench smoke: $name ok"
  elif [ "$name" = bench_interrupt ] && [ $rc -eq 3 ]; then
    # At a tiny size a command may end before the signal however it is
    # repeated, as a fast or a slow machine has it: the benchmark ran.
    echo "bench smoke: $name ok (some commands ended before the signal at this size)"
  else
    echo "bench smoke: $name FAILED (exit $rc), last lines:"
    tail -c 4000 "$log"
    status=1
  fi
done
exit $status
