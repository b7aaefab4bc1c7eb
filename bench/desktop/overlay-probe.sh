#!/usr/bin/env bash
# The capture overlay's road as a person sees it (bench/README.md, "desktop"): runs bench_desktop's
# BM_CaptureRequestToOverlaysShown (today's road, photo-like desktop) under the desktop tests' harness, where
# another X client reads the screen every 3 ms from the moment the freeze has read it: `shown_ms` the first frame
# of the still image, `page_ms` the page's own image (the mean over the captures where it was seen; `page_unseen`
# counts those where it was not within 2 s of the page's frame), `other_reads` reads in between that showed anything else.
#
#   overlay-probe.sh <bench_desktop> [WxH] [--compositor] [--two-monitors] [benchmark flags...]
#
# --compositor starts xfwm4 with its compositor on the private display first (Debian's xfwm4 package).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=$1
shift
size=1920x1080
compositor=""
harness=()
while [ $# -gt 0 ]; do
    case "$1" in
    [0-9]*x[0-9]*) size=$1 ;;
    --compositor) compositor=yes ;;
    --two-monitors) harness=(--two-monitors) ;;
    *) break ;;
    esac
    shift
done
filter='BM_CaptureRequestToOverlaysShown/backdrop:3/photo:1'
inner=$(mktemp)
trap 'rm -f "$inner"' EXIT
cat >"$inner" <<'INNER'
set -euo pipefail
wm=""
if [ "$1" = yes ]; then
    command -v xfwm4 >/dev/null || { echo "overlay-probe: xfwm4 is not installed" >&2; exit 1; }
    xfwm4 --compositor=on --sm-client-disable >/dev/null 2>&1 &
    wm=$!
    sleep 2
fi
shift
status=0
"$@" || status=$?
if [ -n "$wm" ]; then kill "$wm" 2>/dev/null || true; fi
exit "$status"
INNER
QIRO_DESKTOP_SCREEN="${size}x24" QIRO_DESKTOP_TIMEOUT=${QIRO_DESKTOP_TIMEOUT:-900} \
    bash "$here/../../tests/desktop/run-with-display.sh" "${harness[@]}" \
    bash "$inner" "${compositor:-no}" "$bench" --benchmark_filter="$filter" "$@"
