#!/usr/bin/env bash
# The layering rule: only src/platform and src/app name a concrete platform implementation. Every other module of
# src/ includes no header of platform/linux, platform/headless or platform/desktop, and its CMakeLists.txt links neither library nor
# the app library. (tests/, bench/ and fuzz/ build their own platform and may include both.)
# Exits non-zero and names every offending file and line.
set -euo pipefail
cd "$(dirname "$0")/.."

failed=0

# Includes: #include "platform/linux/..." or <platform/headless/...>, with or without a leading path.
include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]*/)?platform/(linux|headless|desktop)/'
while IFS= read -r hit; do
    file_line=${hit%:*}
    echo "layering: ${hit%%:*}: includes a platform implementation (line ${file_line#*:}): ${hit#*:*:}" >&2
    failed=1
done < <(find src -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.inc' \) \
             -not -path 'src/platform/*' -not -path 'src/app/*' -print0 |
         xargs -0 -r grep -HnE "$include_pattern" || true)

# Link dependencies: the module's CMake files name no implementation library.
link_pattern='qiro_platform_(linux|headless|desktop)|qiro_app(_lib)?\b'
while IFS= read -r hit; do
    echo "layering: ${hit%%:*}: links a platform implementation: ${hit#*:*:}" >&2
    failed=1
done < <(find src -type f \( -name 'CMakeLists.txt' -o -name '*.cmake' \) \
             -not -path 'src/platform/*' -not -path 'src/app/*' -print0 |
         xargs -0 -r grep -HnE "$link_pattern" || true)

if [ "$failed" -ne 0 ]; then
    echo "layering: only src/platform and src/app may name platform/linux, platform/headless or platform/desktop" >&2
    exit 1
fi
echo "layering: ok"
