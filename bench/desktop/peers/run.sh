#!/usr/bin/env bash
# The selection overlays of two other Linux screenshot programs, timed from another X client as a person sees them
# (peer-probe.c), beside the host's own (overlay-probe.sh): Flameshot's `flameshot gui` with its daemon started
# first, and ksnip's `ksnip -r`, on the overlay bench's photo-like desktop at 1920x1080 and 3840x2160 on Xvfb with
# xfwm4's compositor, then on Xorg's two monitors (1920x1080 + 1280x1024, no compositor). Each prints its rounds and
# the medians: `first_ms` the first read that differs from the desktop, `settled_ms` the last change before 1.5 s
# without one (the overlay a person selects on), from the command's start.
#
#   bash bench/desktop/peers/run.sh [bench_desktop]
#       (with a bench_desktop, the host's overlay probe runs after each peer on the same screen)
#
# It installs flameshot, ksnip and xfwm4, which only this benchmark needs. QIRO_BENCH_ROUNDS (default 5) rounds a
# peer a screen.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
bench=${1:-}
rounds=${QIRO_BENCH_ROUNDS:-5}

if [ "${QIRO_BENCH_INNER:-}" = 1 ]; then
    # Inside the harness: $1 the peer, $2 yes for xfwm4's compositor, the rest peer-probe's arguments.
    peer=$1
    compositor=$2
    shift 2
    wm="" daemon=""
    stop() {
        if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null || true; fi
        if [ -n "$wm" ]; then kill "$wm" 2>/dev/null || true; fi
    }
    trap stop EXIT
    if [ "$compositor" = yes ]; then
        xfwm4 --compositor=on --sm-client-disable >/dev/null 2>&1 &
        wm=$!
        sleep 2
    fi
    # The peers' own messages go nowhere; the probe's lines are what this prints.
    case "$peer" in
    flameshot)
        # The daemon is what a hot key reaches; `flameshot gui` asks it for the overlay.
        flameshot >/dev/null 2>&1 &
        daemon=$!
        sleep 4
        "$PEER_PROBE" "$@" -- sh -c 'exec flameshot gui 2>/dev/null'
        ;;
    ksnip) "$PEER_PROBE" "$@" -- sh -c 'exec ksnip -r 2>/dev/null' ;;
    esac
    exit 0
fi

bash "$root/scripts/install-packages.sh" flameshot ksnip xfwm4 libxext-dev libxtst-dev
mkdir -p "$root/build-bench/bench"
probe=$root/build-bench/bench/peer-probe
# shellcheck disable=SC2046
cc -O2 -o "$probe" "$here/peer-probe.c" $(pkg-config --cflags --libs x11 xext xtst)
if [ -n "$bench" ]; then bench=$(cd "$(dirname "$bench")" && pwd)/$(basename "$bench"); fi

run_peer() {  # peer, yes for the compositor, harness arguments...; returns the harness's status
    local peer=$1 compositor=$2 out status=0
    shift 2
    out=$(PEER_PROBE=$probe QIRO_BENCH_INNER=1 QIRO_DESKTOP_TIMEOUT=600 \
        bash "$root/tests/desktop/run-with-display.sh" "$@" bash "$here/run.sh" "$peer" "$compositor" -r "$rounds" 2>&1) ||
        status=$?
    grep -E "^(round|median|peer-probe)" <<<"$out" | sed "s/^/$peer: /" || true
    return "$status"
}

run_host() {  # the host's overlay probe with these arguments, on one line
    bash "$root/bench/desktop/overlay-probe.sh" "$bench" "$@" 2>/dev/null |
        grep -oE "(shown_ms|page_ms|other_reads|page_unseen)=[0-9.k]+" | tr '\n' ' ' | sed 's/^/host: /'
    echo
}

for size in 1920x1080 3840x2160; do
    echo "== ${size}, xfwm4's compositor"
    for peer in flameshot ksnip; do QIRO_DESKTOP_SCREEN=${size}x24 run_peer "$peer" yes; done
    if [ -n "$bench" ]; then run_host "$size" --compositor; fi
done
echo "== two monitors (Xorg), no compositor"
status=0
for peer in flameshot ksnip; do run_peer "$peer" no --two-monitors || status=$?; done
if [ "$status" = 77 ]; then echo "two monitors: Xorg cannot start here (skipped)"; fi
if [ -n "$bench" ] && [ "$status" != 77 ]; then run_host --two-monitors; fi
