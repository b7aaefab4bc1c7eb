#!/usr/bin/env bash
# Builds and runs the imaging benchmarks beside the tools they are compared with (Debian's pngquant, optipng,
# cwebp and cjpeg), which only the benchmarks need. Extra arguments go to bench_imaging, for example
# --benchmark_filter=1920x1080/ ; QIRO_BENCH_REPS sets the encodes per measurement (default 3).
# `bash bench/run.sh --corpus` instead renders the realistic corpus (bench/imaging/make_corpus.sh, into
# build-bench/corpus) and compares palette and lossless PNG with pngquant and optipng on it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
TOOLS=(pngquant optipng webp libjpeg-turbo-progs)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
missing=()
for p in "${TOOLS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
cmake -S . -B build-bench -DQIRO_TESTS=OFF
cmake --build build-bench -j2 --target bench_imaging
if [ "${1:-}" = "--corpus" ]; then
  bash bench/imaging/make_corpus.sh build-bench/corpus
  exec build-bench/bench/bench_imaging --corpus build-bench/corpus
fi
build-bench/bench/bench_imaging "$@"
