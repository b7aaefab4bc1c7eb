#!/usr/bin/env bash
# Runs one desktop test command under a private X server and a private D-Bus session, and always stops both.
#
#   run-with-display.sh [--two-monitors] <command> [args...]
#
# - X: Xvfb picks a free display itself and reports it on -displayfd; it listens on no TCP port and admits only
#   clients holding the cookie written here.
# - --two-monitors: Xorg with the dummy video driver and xorg-dummy.conf (two RandR outputs side by side) instead
#   of Xvfb, same display, cookie and TCP rules; it runs as root, shares the console instead of taking a VT, reads
#   no system configuration folder and logs into the temporary folder. Where it cannot start here (not root, no
#   console, driver missing) the harness says why and exits 77, which CTest reports as a skip.
# - D-Bus: dbus-run-session starts a session bus for the command and stops it when the command ends; its
#   configuration (dbus-session.conf) activates no services, so nothing started on the bus outlives the test.
# - HOME and the XDG folders point into a temporary folder, removed afterwards: no test touches the real home.
# - G_DEBUG=fatal-criticals turns GLib and GTK critical warnings into aborts; NO_AT_BRIDGE=1 keeps the accessibility
#   bus out; GDK_BACKEND=x11 so a Wayland session around the run is never used; settings stay in memory and file
#   choosers are GTK's own (no portal).
# - Sanitizers: LeakSanitizer reads desktop-lsan.supp (leaks of the toolkit's own process-wide caches, never ours),
#   UndefinedBehaviorSanitizer desktop-ubsan.supp (type checks on the web engine's objects, built without type
#   information).
#   WebKit's web and network processes are separate, unsanitized programs.
# - QIRO_DESKTOP_TIMEOUT (seconds, default 240) bounds the command; CTest's own time-out is longer.
# - QIRO_DESKTOP_SCREEN (Xvfb only, default 1280x800x24): the screen size and depth, for the benchmarks.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
limit=${QIRO_DESKTOP_TIMEOUT:-240}
server=xvfb
if [ "${1:-}" = "--two-monitors" ]; then
    server=xorg
    shift
fi
skip=77
work=$(mktemp -d "${TMPDIR:-/tmp}/qiro-desktop.XXXXXX")
server_pid=""

cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/state" "$work/run"
chmod 700 "$work/run"

cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
: >"$work/server-auth"
: >"$work/xauthority"
xauth -q -f "$work/server-auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie"

mkfifo "$work/displayfd"
if [ "$server" = xorg ]; then
    why=""
    if [ "$(id -u)" -ne 0 ]; then
        why="Xorg with the dummy driver needs root here"
    elif ! command -v Xorg >/dev/null; then
        why="Xorg is not installed (xserver-xorg-core)"
    elif [ ! -e /usr/lib/xorg/modules/drivers/dummy_drv.so ]; then
        why="the dummy video driver is not installed (xserver-xorg-video-dummy)"
    elif [ ! -e /dev/tty0 ]; then
        why="no console (/dev/tty0): Xorg cannot start without one"
    fi
    if [ -n "$why" ]; then
        echo "run-with-display: skipped: $why" >&2
        exit "$skip"
    fi
    mkdir "$work/xorg.conf.d"
    # -keeptty: stay in the caller's session and process group; -sharevts -novtswitch: leave the console as it is.
    Xorg -displayfd 3 -auth "$work/server-auth" -nolisten tcp -noreset -keeptty -sharevts -novtswitch \
        -config "$here/xorg-dummy.conf" -configdir "$work/xorg.conf.d" -logfile "$work/xorg.log" \
        3>"$work/displayfd" >"$work/xorg.out" 2>&1 </dev/null &
    server_pid=$!
    display=""
    if ! read -r -t 30 display <"$work/displayfd" || [ -z "$display" ]; then
        echo "run-with-display: skipped: Xorg with the dummy driver did not start here:" >&2
        grep -hE '\(EE\) [A-Za-z]' "$work/xorg.log" 2>/dev/null | grep -vE 'Please also check|Server terminated' |
            tail -n 5 >&2 || true
        exit "$skip"
    fi
else
    Xvfb -displayfd 3 -auth "$work/server-auth" -nolisten tcp -noreset -screen 0 "${QIRO_DESKTOP_SCREEN:-1280x800x24}" \
        +extension RANDR 3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
    server_pid=$!
    display=""
    if ! read -r -t 30 display <"$work/displayfd" || [ -z "$display" ]; then
        echo "run-with-display: the X server did not start" >&2
        cat "$work/xvfb.log" >&2 || true
        exit 1
    fi
fi
xauth -q -f "$work/xauthority" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie"

unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER XDG_SESSION_TYPE
export DISPLAY=":$display" XAUTHORITY="$work/xauthority" GDK_BACKEND=x11
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run"
export G_DEBUG=fatal-criticals NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GTK_USE_PORTAL=0
# The test programs refuse to run outside this harness (they write below HOME and the XDG folders).
export QIRO_DESKTOP_HARNESS=1
# Tests that need the two-monitor server check this and skip elsewhere.
export QIRO_DESKTOP_SERVER="$server"
export LSAN_OPTIONS="suppressions=$here/desktop-lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="suppressions=$here/desktop-ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

status=0
timeout --kill-after=10 "$limit" dbus-run-session --config-file="$here/dbus-session.conf" -- "$@" || status=$?
if [ "$status" -eq 124 ]; then echo "run-with-display: timed out after ${limit}s: $*" >&2; fi
exit "$status"
