#!/usr/bin/env bash
# Installs the packages, builds the host and runs it (Ctrl-C or SIGTERM stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=${QIRO_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs" --target qiro
exec ./build/src/app/qiro "$@"
