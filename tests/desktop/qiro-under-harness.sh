#!/usr/bin/env bash
# Runs `qiro` (inside run-with-display.sh) over the test pages: it must choose the desktop, open the start window
# on the test page, answer the page's call, and on SIGTERM stop with exit 0, leaving no process and none of the web
# engine's sandbox folders behind.
#
#   qiro-under-harness.sh <qiro executable> <test pages folder (holding web/index.html)>
set -euo pipefail
qiro=$1
pages=$2
name=qiro-under-harness
# shellcheck source=qiro-run-lib.sh
source "$(dirname "$0")/qiro-run-lib.sh"

# Every descendant of a process.
descendants() {
    local children
    children=$(pgrep -P "$1" || true)
    for c in $children; do
        echo "$c"
        descendants "$c"
    done
}

QIRO_USER_DATA_DIR="$work/data" QIRO_RESOURCE_DIR="$pages" QIRO_LOG_LEVEL=debug "$qiro" >"$work/log" 2>&1 &
pid=$!

wait_for_log 30 "desktop: GTK on X11 display" || fail "did not choose the desktop"
wait_for_log 60 "desktop test page answered: pong" || fail "the start page's call was not answered"
if grep -qF "front-end pages not installed" "$work/log"; then fail "reported the test pages missing"; fi
# QIRO_RESOURCE_DIR moves the pages only: the tray's and toolbar's images stay the installation's.
images=$(grep -F "desktop: application images from " "$work/log" | head -n 1 | sed 's/.*desktop: application images from //')
[ -n "$images" ] || fail "the application images' folder was not logged"
[ -f "$images/TrayTemplate.png" ] || fail "the tray icon is not in the application images' folder $images"

children=$(descendants "$pid")
[ -n "$children" ] || fail "no web processes were started"
sandboxes() { find "$XDG_RUNTIME_DIR/.flatpak" -mindepth 1 -maxdepth 1 -name "webkit-$1-*" 2>/dev/null || true; }
[ -n "$(sandboxes "$pid")" ] || fail "the web processes made no sandbox folders in $XDG_RUNTIME_DIR/.flatpak"
# Another program's sandbox folder is not ours to remove.
mkdir -p "$XDG_RUNTIME_DIR/.flatpak/webkit-1-1"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid_done=$pid
pid=""
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
grep -qF "[INFO][App] received SIGTERM" "$work/log" || fail "the stop was not logged"

# The web and network processes end with the connection to their host.
for _ in $(seq 100); do
    alive=""
    for c in $children; do
        if kill -0 "$c" 2>/dev/null; then alive="$alive $c"; fi
    done
    [ -z "$alive" ] && break
    sleep 0.1
done
[ -z "$alive" ] || fail "processes of qiro ($pid_done) left behind:$alive"
# Nor does anything of the web engine's sandbox stay in the runtime folder.
[ -z "$(sandboxes "$pid_done")" ] || fail "sandbox folders left behind: $(sandboxes "$pid_done" | tr '\n' ' ')"
[ -d "$XDG_RUNTIME_DIR/.flatpak/webkit-1-1" ] || fail "another program's sandbox folder was removed"

# Without the front-end pages: one error line naming the folder and the variable, and the process still runs.
# Nothing else of the start is a warning or an error: a build without servers says so once at info.
QIRO_USER_DATA_DIR="$work/data" QIRO_RESOURCE_DIR="$work/none" QIRO_LOG_LEVEL=debug "$qiro" >"$work/log" 2>&1 &
pid=$!
wait_for_log 30 "front-end pages not installed: $work/none/web/index.html is missing" || fail "no error for missing pages"
grep -qF "QIRO_RESOURCE_DIR" "$work/log" || fail "the error does not name QIRO_RESOURCE_DIR"
wait_for_log 30 "no url for route" || fail "the start window did not try its page"
[ "$(grep -cF "front-end pages not installed" "$work/log")" -eq 1 ] || fail "more than one error for missing pages"
[ "$(grep -cF "[ERROR]" "$work/log")" -eq 1 ] || fail "more than one error line: $(grep -F "[ERROR]" "$work/log")"
if grep -qF "[WARN]" "$work/log"; then fail "warnings at start: $(grep -F "[WARN]" "$work/log")"; fi
[ "$(grep -cF "[INFO][Update] this build has no update or API server configured" "$work/log")" -eq 1 ] ||
    fail "the build's missing servers were not said once at info"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM without pages"
echo "qiro-under-harness: ok"
