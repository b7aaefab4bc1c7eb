#!/usr/bin/env bash
# The screenshot tool's X11 source against `xwd -root` and ImageMagick's `import -window root`, each grabbing the
# whole screen of a private Xvfb into a file, at 1920x1080 and 3840x2160, on a flat desktop (one colour), a
# photo-like one (a fractal wallpaper, the hard case for PNG) and the imaging corpus pages where they have been made
# (bench/imaging/make_corpus.sh; QIRO_BENCH_CORPUS names another folder). The tool runs as a capture kept on disk
# (`-D 1 -x`) and as a display freeze (`-x -D 1`, read back at once). The commands take turns run by run; it prints
# the median wall time of QIRO_BENCH_REPS runs (default 7) and the file size of each, then import's time over the
# tool's (median of the runs' ratios) and the tool's file size over import's; a comparison tool that is missing is
# skipped.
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
corpus=${QIRO_BENCH_CORPUS:-build-bench/corpus}

# One run of the command in milliseconds, its output file removed first.
once_ms() {
    local file=$1
    shift
    rm -f "$file"
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

median() { sort -n | sed -n "$(((reps + 1) / 2))p"; }

kb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1024 }'; }

available() { command -v "$1" >/dev/null 2>&1 || [ -x "$1" ]; }

# The tools take turns, run by run, so a change of the machine's pace reaches all of them alike; each row is the
# median of its runs, the speed-up the median of import's time over the tool's run by run.
measure() {
    local desktop=$1
    local tool_ms=() freeze_ms=() xwd_ms=() import_ms=() ratios=()
    for _ in $(seq "$reps"); do
        local t i
        t=$(once_ms "$out/tool.png" "$tool" -D 1 -x "$out/tool.png")
        tool_ms+=("$t")
        freeze_ms+=("$(once_ms "$out/freeze.png" "$tool" -x -D 1 "$out/freeze.png")")
        if available xwd; then xwd_ms+=("$(once_ms "$out/root.xwd" xwd -root -silent -out "$out/root.xwd")"); fi
        if available import; then
            i=$(once_ms "$out/import.png" import -window root -silent "$out/import.png")
            import_ms+=("$i")
            ratios+=("$(awk -v a="$i" -v b="$t" 'BEGIN { printf "%.3f", a / (b > 0 ? b : 1) }')")
        fi
    done
    printf '| %s | %s | qiro-screencapture -D 1 -x (PNG, kept) | %s ms | %s KB |\n' "$size" "$desktop" \
        "$(printf '%s\n' "${tool_ms[@]}" | median)" "$(kb "$out/tool.png")"
    printf '| %s | %s | qiro-screencapture -x -D 1 (PNG, freeze) | %s ms | %s KB |\n' "$size" "$desktop" \
        "$(printf '%s\n' "${freeze_ms[@]}" | median)" "$(kb "$out/freeze.png")"
    if [ "${#xwd_ms[@]}" -gt 0 ] && [ -s "$out/root.xwd" ]; then
        printf '| %s | %s | xwd -root (XWD, uncompressed) | %s ms | %s KB |\n' "$size" "$desktop" \
            "$(printf '%s\n' "${xwd_ms[@]}" | median)" "$(kb "$out/root.xwd")"
    fi
    if [ "${#import_ms[@]}" -gt 0 ] && [ -s "$out/import.png" ]; then
        printf '| %s | %s | import -window root (PNG) | %s ms | %s KB |\n' "$size" "$desktop" \
            "$(printf '%s\n' "${import_ms[@]}" | median)" "$(kb "$out/import.png")"
        summary+=("$(printf '| %s | %s | %.2fx | %.3f |' "$size" "$desktop" "$(printf '%s\n' "${ratios[@]}" | median)" \
            "$(awk -v a="$(stat -c %s "$out/tool.png")" -v b="$(stat -c %s "$out/import.png")" 'BEGIN { print a / b }')")")
    fi
}

# The root window's background (`display -window root` sets it, then exits with status 1 all the same); without
# ImageMagick only the flat desktop is measured, on Xvfb's black root. The corpus pages (bench/imaging/make_corpus.sh)
# of this screen's size are shown too where they have been made: a code editor and a document (text-heavy), a
# dashboard, and a desktop over a photograph.
summary=()
for desktop in flat photo editor document dashboard desktop; do
    case $desktop in
    flat) display -window root -size "$size" xc:'#3c6e8c' 2>/dev/null || true ;;
    photo)
        command -v display >/dev/null || continue
        display -window root -seed 7 -size "$size" plasma:fractal || true
        ;;
    *)
        command -v display >/dev/null && [ -f "$corpus/$desktop-$size.png" ] || continue
        display -window root "$corpus/$desktop-$size.png" || true
        ;;
    esac
    measure "$desktop"
done
if [ "${#summary[@]}" -gt 0 ]; then
    echo
    echo '| screen | desktop | import time / tool time (-D 1 -x) | tool file / import file |'
    echo '|---|---|---|---|'
    printf '%s\n' "${summary[@]}"
fi
