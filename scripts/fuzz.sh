#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs them from the
# seeds in fuzz/seeds/<name>/.
#   bash scripts/fuzz.sh 60           each target for 60 seconds
#   bash scripts/fuzz.sh --total 480  all targets share 480 seconds (at least 15 each)
set -euo pipefail
cd "$(dirname "$0")/.."
total=""
seconds=60
if [ "${1:-}" = "--total" ]; then total="${2:?--total needs seconds}"; else seconds="${1:-60}"; fi
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQIRO_FUZZ=ON -DQIRO_WERROR=ON
targets=()
for src in fuzz/*.cpp; do targets+=("fuzz_$(basename "$src" .cpp)"); done
cmake --build build-fuzz -j"$jobs" --target "${targets[@]}"
if [ -n "$total" ]; then
  seconds=$(( total / ${#targets[@]} ))
  [ "$seconds" -ge 15 ] || seconds=15
fi
for target in "${targets[@]}"; do
  bin="build-fuzz/fuzz/$target"
  name=${target#fuzz_}
  corpus="fuzz-corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  echo "== fuzzing $name for ${seconds}s"
  UBSAN_OPTIONS=halt_on_error=1 "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "$corpus" "${seeds[@]}"
done
