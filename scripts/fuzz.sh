#!/usr/bin/env bash
# Runs every fuzz target (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) from the seeds in
# fuzz/seeds/<name>/; the targets come from the sanitizer build of the test script (build-asan), built here when
# missing or out of date.
#   bash scripts/fuzz.sh 60           each target for 60 seconds
#   bash scripts/fuzz.sh --total 480  all targets share 480 seconds (at least 15 each)
set -euo pipefail
cd "$(dirname "$0")/.."
total=""
seconds=60
if [ "${1:-}" = "--total" ]; then total="${2:?--total needs seconds}"; else seconds="${1:-60}"; fi
bash scripts/build-sanitized.sh
targets=()
for src in fuzz/*.cpp; do targets+=("fuzz_$(basename "$src" .cpp)"); done
if [ -n "$total" ]; then
  seconds=$(( total / ${#targets[@]} ))
  [ "$seconds" -ge 15 ] || seconds=15
fi
for target in "${targets[@]}"; do
  bin="build-asan/fuzz/$target"
  name=${target#fuzz_}
  corpus="fuzz-corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  echo "== fuzzing $name for ${seconds}s"
  UBSAN_OPTIONS=halt_on_error=1 "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "$corpus" "${seeds[@]}"
done
