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
bash scripts/install-packages.sh "${TOOLS[@]}"
cmake -S . -B build-bench -DQIRO_TESTS=OFF
cmake --build build-bench -j2 --target bench_imaging
if [ "${1:-}" = "--corpus" ]; then
  bash bench/imaging/make_corpus.sh build-bench/corpus
  exec build-bench/bench/bench_imaging --corpus build-bench/corpus
fi
build-bench/bench/bench_imaging "$@"
