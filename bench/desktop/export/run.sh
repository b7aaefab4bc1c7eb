#!/usr/bin/env bash
# Copy and Save of a 3840x2160 capture task through `qiro`, as the editor's two buttons press them: the render of the
# hidden preview, its snapshot, the encodes, the clipboard (Copy) and the export file (Save). A task folder is made
# from an image (default: a 3840x2160 photograph from Debian's mate-backgrounds), `qiro` runs under the desktop
# harness over this folder's stand-in pages, the start page presses Copy then Save QIRO_BENCH_ROUNDS times (default 5)
# and logs each answer's time; the script prints every time, the medians and the host's processor time (its user and
# system time over the whole run: the wall times move with the machine's load, this much less).
#
#   bash bench/desktop/export/run.sh [qiro executable] [image] [qiro-road-helper]
#       (defaults build-bench/src/app/qiro; the helper, which types the history window's hot key, is compiled from
#       tests/desktop/qiro-road-helper.c)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../../.."
qiro=${1:-build-bench/src/app/qiro}
image=${2:-/usr/share/backgrounds/mate/abstract/Elephants_3840x2160.jpg}
helper=${3:-}
if [ "${QIRO_BENCH_INNER:-}" != 1 ]; then
    bash scripts/install-packages.sh imagemagick mate-backgrounds xclip libxtst-dev
    source "$here/../bench-lib.sh"
    helper=$(road_helper "$helper")
    qiro=$(absolute_path "$qiro")
    QIRO_BENCH_INNER=1 QIRO_DESKTOP_SCREEN=${QIRO_DESKTOP_SCREEN:-3840x2160x24} QIRO_DESKTOP_TIMEOUT=900 \
        exec bash tests/desktop/run-with-display.sh bash "$here/run.sh" "$qiro" "$image" "$helper"
fi

rounds=${QIRO_BENCH_ROUNDS:-5}
# A person's presses are seconds apart, and come seconds after the start: the pause before each press.
pause_ms=${QIRO_BENCH_PAUSE_MS:-3000}
name=bench-export
# shellcheck source=../../../tests/desktop/qiro-run-lib.sh
source tests/desktop/qiro-run-lib.sh
# Made now: the history keeps tasks of the last days only.
task=$(date +%Y%m%d_%H%M%S)_bench0exp0rt0000
now_ms=$(($(date +%s%N) / 1000000))
folder="$work/library/captures/$task"
mkdir -p "$folder" "$work/data/_qo_settings/dict" "$work/export"
convert "$image" -resize '3840x2160!' -alpha off -define png:compression-level=1 "$folder/capture.png"
read -r width height < <(identify -format '%w %h\n' "$folder/capture.png")
cat >"$folder/data.json" <<JSON
{"task_id": "$task", "width": $width, "height": $height, "mark_items": [],
 "base_image": {"filename": "capture.png", "meta_info": {"width": $width, "height": $height}, "pixel_ratio": 1},
 "canvas_configs": {"border": 0, "padding": 0, "inset": 0, "rounded": 0, "shadow": 0}}
JSON
cat >"$folder/meta.json" <<JSON
{"task_id": "$task", "created_at_ms": $now_ms, "base_image_filename": "capture.png",
 "base_image_width": $width, "base_image_height": $height, "base_image_scale_factor": 1}
JSON
cat >"$work/data/_qo_settings/dict/settings.json" <<JSON
{
  "base_data_dir": "$work/library",
  "export_location": "$work/export",
  "locale": "en",
  "bench_export": {"task": "$task", "rounds": $rounds, "pause_ms": $pause_ms},
  "hotkeys": [{"name": "open_history", "key": "Ctrl+Shift+9"}],
  "copy_button_actions": {"copy_to_clipboard": true, "save_to_disk": false, "open_dir": false,
                          "close_window": false, "compress_or_convert": false},
  "save_button_actions": {"copy_to_clipboard": false, "save_to_disk": true, "open_dir": false,
                          "close_window": false, "compress_or_convert": false}
}
JSON

QIRO_USER_DATA_DIR="$work/data" QIRO_RESOURCE_DIR="$here" QIRO_LOG_LEVEL=debug "$qiro" >"$work/log" 2>&1 &
pid=$!
wait_for_log 60 "desktop: GTK on X11 display" || fail "did not choose the desktop"
# The history window (opened by its hot key, typed again every 2 s until start-up has registered it) presses.
opened=""
for _ in $(seq 15); do
    "$helper" key Control_L Shift_L 9
    if wait_for_log 2 "bench: pressing"; then opened=yes; break; fi
done
[ -n "$opened" ] || fail "the history hot key did not open the history window"
wait_for_log 600 "bench: done" || fail "the presses did not finish"
if grep -qF "bench: failed" "$work/log" || grep -qF ' null' <(grep -F "bench: " "$work/log"); then fail "a press failed"; fi
# The clipboard holds the last Copy's image; the export folder the Saves' files.
xclip -selection clipboard -t image/png -o >"$work/clipboard.png" || fail "the clipboard's image cannot be read"
echo "clipboard: $(identify -format '%w x %h' "$work/clipboard.png"), $(stat -c %s "$work/clipboard.png") bytes"
if [ -n "${QIRO_BENCH_KEEP:-}" ]; then
    mkdir -p "$QIRO_BENCH_KEEP"
    cp "$work/clipboard.png" "$QIRO_BENCH_KEEP/clipboard.png"
    cp "$(ls "$work/export"/* | head -n 1)" "$QIRO_BENCH_KEEP/saved.png"
    cp "$folder/preview.png" "$QIRO_BENCH_KEEP/preview.png"
fi
# The host's processor time over the whole run (start-up, the page loads and every press), user and system.
read -r -a stat <"/proc/$pid/stat"
cpu_ms=$(( (stat[13] + stat[14]) * 1000 / $(getconf CLK_TCK) ))
kill -TERM "$pid"
wait "$pid" || true
pid=""
echo "host processor time: $cpu_ms ms for $((2 * rounds)) presses"
grep -F "bench: " "$work/log" | sed 's/.*bench: //' | grep -v '^done'
for kind in copy save; do
    grep -F "bench: $kind ms=" "$work/log" | sed 's/.*ms=\([0-9]*\).*/\1/' | sort -n |
        awk -v k="$kind" '{ v[NR] = $1 } END { printf "%s: median %d ms of %d\n", k, v[int((NR + 1) / 2)], NR }'
done
