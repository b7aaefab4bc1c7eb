#!/usr/bin/env bash
# Memory of `qiro` over many area captures of a 3840x2160 screen: the area hot key, the overlay showing the frozen
# screen, a drag over the whole screen, the editor on the new task opening, pressing Copy when QIRO_BENCH_COPY=1, and
# closing (this folder's stand-in pages), QIRO_BENCH_CAPTURES times (default 50). After each capture, once its editor has closed, it prints the
# resident size of the host and of its web and network processes (every descendant, by name), in MiB.
#
#   bash bench/desktop/memory/run.sh [qiro executable] [qiro-road-helper]
#       (defaults build-bench/src/app/qiro; the helper is compiled from tests/desktop/qiro-road-helper.c)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../../.."
qiro=${1:-build-bench/src/app/qiro}
helper=${2:-}
if [ "${QIRO_BENCH_INNER:-}" != 1 ]; then
    bash scripts/install-packages.sh imagemagick libxtst-dev
    source "$here/../bench-lib.sh"
    helper=$(road_helper "$helper")
    qiro=$(absolute_path "$qiro")
    QIRO_BENCH_INNER=1 QIRO_DESKTOP_SCREEN=${QIRO_DESKTOP_SCREEN:-3840x2160x24} QIRO_DESKTOP_TIMEOUT=3000 \
        exec bash tests/desktop/run-with-display.sh bash "$here/run.sh" "$qiro" "$helper"
fi

captures=${QIRO_BENCH_CAPTURES:-50}
name=bench-memory
# shellcheck source=../../../tests/desktop/qiro-run-lib.sh
source tests/desktop/qiro-run-lib.sh
read -r mx my mw mh < <("$helper" monitors | head -n 1)
mkdir -p "$work/data/_qo_settings/dict" "$work/library"
cat >"$work/data/_qo_settings/dict/settings.json" <<JSON
{
  "base_data_dir": "$work/library",
  "locale": "en",
  "hotkeys": [{"name": "capture_area", "key": "Ctrl+Shift+4"}],
  "bench_copy": $([ "${QIRO_BENCH_COPY:-0}" = 1 ] && echo true || echo false),
  "copy_button_actions": {"copy_to_clipboard": true, "save_to_disk": false, "open_dir": false,
                          "close_window": false, "compress_or_convert": false}
}
JSON
# A photograph on the desktop, so every capture is a 4K photograph's worth of pixels.
display -window root -resize "${mw}x${mh}!" "${QIRO_BENCH_IMAGE:-/usr/share/backgrounds/mate/abstract/Elephants_3840x2160.jpg}" ||
    true

QIRO_USER_DATA_DIR="$work/data" QIRO_RESOURCE_DIR="$here" QIRO_LOG_LEVEL=debug "$qiro" >"$work/log" 2>&1 &
pid=$!
wait_for_log 60 "desktop: GTK on X11 display" || fail "did not choose the desktop"

descendants() {
    local c
    for c in $(pgrep -P "$1" || true); do
        echo "$c"
        descendants "$c"
    done
}
# Resident MiB of the host, then of its descendants whose command name matches $1.
rss_mib() { awk '/^VmRSS:/ { s += $2 } END { printf "%.0f", s / 1024 }' "$@" 2>/dev/null || echo 0; }
report() {
    local web=() net=() c comm
    for c in $(descendants "$pid"); do
        comm=$(cat "/proc/$c/comm" 2>/dev/null || true)
        case $comm in
        WebKitWebProces*) web+=("/proc/$c/status") ;;
        WebKitNetworkPr*) net+=("/proc/$c/status") ;;
        esac
    done
    printf '| %s | %s | %s | %s |\n' "$1" "$(rss_mib "/proc/$pid/status")" \
        "$( [ ${#web[@]} -gt 0 ] && rss_mib "${web[@]}" || echo 0)" "$( [ ${#net[@]} -gt 0 ] && rss_mib "${net[@]}" || echo 0)"
}

sleep 3
echo '| after capture | host MiB | web processes MiB | network process MiB |'
echo '|---|---|---|---|'
report 0
for i in $(seq "$captures"); do
    shown=""
    for _ in 1 2 3; do
        "$helper" move $((mx + mw / 2)) $((my + mh / 2))
        "$helper" key Control_L Shift_L 4
        if wait_for_log 20 "bench: overlay shows" "$i"; then shown=yes; break; fi
    done
    [ -n "$shown" ] || fail "capture $i: no overlay"
    "$helper" drag $((mx + 1)) $((my + 1)) $((mx + mw - 1)) $((my + mh - 1))
    wait_for_log 120 "bench: editor done" "$i" || fail "capture $i: the editor did not finish"
    if grep -qF "failed" <(grep -F "bench: " "$work/log"); then fail "a page failed"; fi
    sleep 2
    report "$i"
done
kill -TERM "$pid"
wait "$pid" || true
pid=""
