#!/usr/bin/env bash
# Builds the file-reader fuzzers and the command-language fuzzer with clang
# (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer), replays the kept
# crash inputs, then fuzzes each target for a bounded time from its seed corpus
# (with fuzz/<target>.dict as dictionary where there is one), then runs the
# sanitized program on hostile files and random command files
# (fuzz/hostile_runs.py). Exits non-zero when any input crashes.
#   ALTORRA_FUZZ_SECONDS  seconds per target (default 20)
#   ALTORRA_FUZZ_SEED     libFuzzer seed (default 1: a run explores the same
#                         inputs every time, so a slower machine sees a prefix
#                         of what a faster one saw; 0 picks a fresh seed)
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(greymap mat tga png gif pot tiff r16 asc hgt commands)
seconds=${ALTORRA_FUZZ_SECONDS:-20}
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DALTORRA_FUZZ=ON -DALTORRA_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" >/dev/null
ninja -C "$build" "${targets[@]/#/fuzz_}" altorra >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Large but honest allocations (a short grey map of a big claimed size) are
# the reader's business; ASan gives null for impossible ones.
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
opts=(-rss_limit_mb=4096 -malloc_limit_mb=65536 -timeout=20 -print_final_stats=1
      -seed="${ALTORRA_FUZZ_SEED:-1}")

echo "=== fuzzing the file readers and the commands (${seconds} s each) ==="
failed=0
for t in "${targets[@]}"; do
  bin=$build/fuzz/fuzz_$t
  log=$work/$t.log
  # Inputs that once crashed a reader must stay harmless.
  regress=(fuzz/regressions/$t/*)
  if [ -e "${regress[0]}" ]; then
    if ! "$bin" "${opts[@]}" "${regress[@]}" >"$log" 2>&1; then
      echo "fuzz_$t: a kept crash input fails again"; tail -n 30 "$log"; failed=1; continue
    fi
  fi
  dict=()
  if [ -f fuzz/$t.dict ]; then dict=(-dict="fuzz/$t.dict" -max_len=1024); fi
  mkdir -p "$work/corpus-$t" "$work/crash-$t"
  cp fuzz/corpus/$t/* "$work/corpus-$t/"
  if "$bin" "${opts[@]}" "${dict[@]}" -max_total_time="$seconds" -artifact_prefix="$work/crash-$t/" \
       "$work/corpus-$t" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 || true)
    echo "fuzz_$t: ok, $runs runs, $cov, corpus $(ls "$work/corpus-$t" | wc -l) inputs"
  else
    echo "fuzz_$t: CRASH"; grep -m1 -A20 'ERROR\|==ERROR\|runtime error\|deadly signal\|out-of-memory\|timeout' "$log" || tail -n 30 "$log"
    mkdir -p "fuzz/found/$t" && cp "$work/crash-$t/"* "fuzz/found/$t/" 2>/dev/null || true
    echo "fuzz_$t: the input is in fuzz/found/$t/"
    failed=1
  fi
done
# The program itself, sanitized, on hostile files of every format it reads
# and random command files (what each run may print and write is capped).
echo "=== hostile files and random command files (${seconds} s) ==="
if ! /usr/bin/python3 fuzz/hostile_runs.py "$build/altorra" --seconds "$seconds" \
     --seed "${ALTORRA_FUZZ_SEED:-1}" --keep fuzz/found/hostile; then
  failed=1
fi
exit $failed
