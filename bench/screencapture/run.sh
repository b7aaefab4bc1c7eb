#!/usr/bin/env bash
# The screenshot tool's X11 source against `xwd -root` and ImageMagick's `import -window root`, each grabbing the
# whole screen of a private Xvfb into a file, at 1920x1080 and 3840x2160, on two desktops: a flat one (one colour)
# and a photo-like one (a fractal wallpaper, the hard case for PNG). Prints the median wall time of QIRO_BENCH_REPS
# runs (default 7) and the file size of each; a comparison tool that is missing is skipped.
#
#   bash bench/screencapture/run.sh [qiro-screencapture]     (default build-bench/src/app/qiro-screencapture)
#
# It installs x11-apps (xwd) and imagemagick (import, display), which only this benchmark needs, and builds the
# tool when no executable is given.
set -euo pipefail
cd "$(dirname "$0")/../.."
tool=${1:-}
if [ "${QIRO_BENCH_INNER:-}" != 1 ]; then
    TOOLS=(x11-apps imagemagick)
    bash scripts/install-packages.sh "${TOOLS[@]}" ||
        echo "screencapture bench: could not install ${TOOLS[*]}; the missing tools are skipped" >&2
    if [ -z "$tool" ]; then
        cmake -S . -B build-bench -DQIRO_TESTS=OFF
        cmake --build build-bench -j2 --target qiro-screencapture
        tool=build-bench/src/app/qiro-screencapture
    fi
    tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
    for size in 1920x1080 3840x2160; do
        QIRO_BENCH_INNER=1 QIRO_DESKTOP_SCREEN="${size}x24" QIRO_DESKTOP_TIMEOUT=600 \
            bash tests/desktop/run-with-display.sh bash bench/screencapture/run.sh "$tool"
    done
    exit 0
fi

# Inside the harness: one screen of QIRO_DESKTOP_SCREEN's size.
reps=${QIRO_BENCH_REPS:-7}
out=$(mktemp -d "${TMPDIR:-/tmp}/qiro-screencapture-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT
size=${QIRO_DESKTOP_SCREEN%x*}

# The median wall time in milliseconds of `reps` runs of the command (its output file removed between runs).
median_ms() {
    local file=$1
    shift
    local times=()
    for _ in $(seq "$reps"); do
        rm -f "$file"
        local start end
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        times+=($(((end - start) / 1000000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((reps + 1) / 2))p"
}

row() {
    local desktop=$1 name=$2 file=$3
    shift 3
    if ! command -v "$1" >/dev/null 2>&1 && [ ! -x "$1" ]; then
        printf '| %s | %s | %s | skipped (not installed) | |\n' "$size" "$desktop" "$name"
        return
    fi
    local ms
    ms=$(median_ms "$file" "$@")
    if [ ! -s "$file" ]; then
        printf '| %s | %s | %s | failed | |\n' "$size" "$desktop" "$name"
        return
    fi
    printf '| %s | %s | %s | %s ms | %s KB |\n' "$size" "$desktop" "$name" "$ms" \
        "$(awk -v b="$(stat -c %s "$file")" 'BEGIN { printf "%.1f", b / 1024 }')"
}

# The root window's background (`display -window root` sets it, then exits with status 1 all the same); without
# ImageMagick only the flat desktop is measured, on Xvfb's black root.
for desktop in flat photo; do
    if [ "$desktop" = flat ]; then
        display -window root -size "$size" xc:'#3c6e8c' 2>/dev/null || true
    else
        command -v display >/dev/null || continue
        display -window root -seed 7 -size "$size" plasma:fractal || true
    fi
    row "$desktop" "qiro-screencapture -x -D 1 (PNG)" "$out/tool.png" "$tool" -x -D 1 "$out/tool.png"
    row "$desktop" "xwd -root (XWD, uncompressed)" "$out/root.xwd" xwd -root -silent -out "$out/root.xwd"
    row "$desktop" "import -window root (PNG)" "$out/import.png" import -window root -silent "$out/import.png"
done
