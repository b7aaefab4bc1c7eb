#!/usr/bin/env bash
# Installs the packages, then configures and builds everything once with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan: the host, the tools, every test and every fuzz target (the fuzz targets'
# coverage instrumentation is on for the whole build, so one compile of each file serves the tests and the fuzzers).
# Line tables only for debug information (sanitizer reports keep file and line; objects and links stay small),
# Ninja, and lld to link (only the libraries a program uses are loaded when it starts).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
dir=build-asan
# A folder configured by an older script (another generator or compiler) cannot be reused.
cache="$dir/CMakeCache.txt"
if [ -f "$cache" ] && ! { grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$cache" &&
  grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$cache"; }; then
  rm -rf "$dir"
fi
CC=clang CXX=clang++ cmake -G Ninja -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
  -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=lld -Wl,--as-needed" -DCMAKE_SHARED_LINKER_FLAGS="-fuse-ld=lld -Wl,--as-needed" \
  -DQIRO_SANITIZE=ON -DQIRO_FUZZ=ON -DQIRO_BENCH=OFF -DQIRO_WERROR=ON
jobs=${QIRO_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake --build "$dir" -j"$jobs"
