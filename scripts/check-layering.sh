#!/usr/bin/env bash
# The layering rules:
# - only src/platform and src/app name a concrete platform implementation. Every other module of src/ includes no
#   header of platform/linux, platform/headless or platform/desktop, and its CMakeLists.txt links neither library nor
#   the app library. (tests/, bench/ and fuzz/ build their own platform and may include both.)
# - src/core, the base, includes no header of another module and links no module, nor zlib or ISA-L; src/pixels, on
#   core's floor, includes and links core alone of the modules.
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

# The base rooms: the modules each may include ("<module>/..." of src/) and link (qiro_<module>), and the libraries
# it must not link.
modules=$(find src -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | paste -sd'|')
check_room() {
    local room=$1 allowed=$2 forbidden=${3:-}
    while IFS= read -r hit; do
        echo "layering: ${hit%%:*}: src/$room includes a module other than ${allowed//|/ or }: ${hit#*:*:}" >&2
        failed=1
    done < <(find "src/$room" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
             xargs -0 -r grep -HnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($modules)/" |
             grep -vE "^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($allowed)/" || true)
    local cmake_files
    cmake_files=$(find "src/$room" -type f \( -name 'CMakeLists.txt' -o -name '*.cmake' \))
    local target
    for target in $(sed 's/#.*//' $cmake_files | grep -oE 'qiro_[a-z_]+' | sort -u); do
        if [[ ! $target =~ ^qiro_(module|$room|$allowed)$ ]]; then
            echo "layering: src/$room links $target; it may link ${allowed//|/ or } alone of the modules" >&2
            failed=1
        fi
    done
    if [ -n "$forbidden" ] && sed 's/#.*//' $cmake_files | grep -qE "$forbidden"; then
        echo "layering: src/$room links a library it must not ($forbidden)" >&2
        failed=1
    fi
}
check_room core core 'ZLIB::|ISAL'
check_room pixels 'core|pixels'

if [ "$failed" -ne 0 ]; then
    echo "layering: only src/platform and src/app may name platform/linux, platform/headless or platform/desktop" >&2
    exit 1
fi
echo "layering: ok"
