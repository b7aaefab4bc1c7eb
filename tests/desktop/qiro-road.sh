#!/usr/bin/env bash
# The whole road of an area capture through `qiro` (inside run-with-display.sh), with the test pages standing in
# for the front-end and qiro-road-helper as a second X client:
#   the history window opened by its hot key hears the area hot key ("hotkey", then "capture_area"); one overlay
#   per monitor shows that monitor's still image (the desktop below has changed meanwhile); a drag on the overlay
#   selects a rectangle, which the overlay page posts back; the task folder is written under the data folder; the
#   editor opens on it; its Copy puts the rendered image on the clipboard (read back by xclip) and its Save writes
#   the export file. Every wait has a deadline. The selected rectangle holds a mark in its lower right quarter, so
#   an image drawn at the wrong scale shows in every file checked. Run at any display scale (GDK_SCALE): the drag
#   is in the screen's pixels, and the task and its exports hold those pixels.
#
#   qiro-road.sh <qiro executable> <qiro-road-helper> <test pages folder (holding web/index.html)>
set -euo pipefail
qiro=$1
helper=$2
pages=$3
name=qiro-road
# shellcheck source=qiro-run-lib.sh
source "$(dirname "$0")/qiro-run-lib.sh"

# Waits up to $1 seconds for the screen at ($2, $3) to show the colour $4.
wait_for_pixel() {
    local limit=$(($1 * 10)) seen=""
    for _ in $(seq "$limit"); do
        seen=$("$helper" pixel "$2" "$3")
        [ "$seen" = "$4" ] && return 0
        sleep 0.1
    done
    echo "qiro-road: the screen at $2,$3 shows $seen, not $4" >&2
    return 1
}

# Whether the PNG file $1 is the selection: 200x50 pixels, the frozen colour in its upper left quarter and the
# mark in its lower right one. Says what it holds otherwise.
is_selection() {
    local size plain mark
    size=$("$helper" png "$1" | tr '\n' ' ')
    plain=$("$helper" png "$1" 50 12 | tail -n 1)
    mark=$("$helper" png "$1" 150 37 | tail -n 1)
    [ "$size$plain $mark" = "200 50 ${frozen[0]} $marked" ] && return 0
    echo "${size}pixels ($plain at 50,12, $mark at 150,37)"
    return 1
}

# The log's text after the first occurrence of $1 on its line.
log_after() {
    grep -F -- "$1" "$work/log" | head -n 1 | sed "s/.*$1//"
}

# Monitors as "x y width height"; the first is where the pointer is and where the selection is made.
mapfile -t monitors < <("$helper" monitors)
[ "${#monitors[@]}" -ge 1 ] || fail "no monitors"
echo "qiro-road: ${#monitors[@]} monitor(s): ${monitors[*]}"
frozen=(c02040 20a060 4060e0 e0a020)
live=(303030 505050 707070 909090)
marked=f0e0a0
paint() {
    local colours=("$@")
    "$helper" paint "${colours[@]:0:${#monitors[@]}}"
}
read -r mx my mw mh <<<"${monitors[0]}"
# The selection below is (mx + 20, my + 20) to (mx + 220, my + 70); the mark covers its lower right quarter.
"$helper" paint "${frozen[@]:0:${#monitors[@]}}" mark $((mx + 120)) $((my + 45)) 100 25 "$marked"
"$helper" move $((mx + mw / 2)) $((my + mh / 2))

mkdir -p "$work/data/_qo_settings/dict" "$work/library" "$work/export"
cat >"$work/data/_qo_settings/dict/settings.json" <<EOF
{
  "base_data_dir": "$work/library",
  "export_location": "$work/export",
  "locale": "en",
  "hotkeys": [
    {"name": "capture_area", "key": "Ctrl+Shift+4"},
    {"name": "open_history", "key": "Ctrl+Shift+9"}
  ],
  "copy_button_actions": {"copy_to_clipboard": true, "save_to_disk": false, "open_dir": false,
                          "close_window": false, "compress_or_convert": false},
  "save_button_actions": {"copy_to_clipboard": false, "save_to_disk": true, "open_dir": false,
                          "close_window": false, "compress_or_convert": false}
}
EOF

QIRO_USER_DATA_DIR="$work/data" QIRO_RESOURCE_DIR="$pages" QIRO_LOG_LEVEL=debug "$qiro" >"$work/log" 2>&1 &
pid=$!
wait_for_log 30 "desktop: GTK on X11 display" || fail "did not choose the desktop"
if grep -qF "register failed" "$work/log"; then fail "a hot key was refused"; fi

# The history window, opened by its hot key, listens to the pages' events. The key is typed again every 2 s
# until the window answers, since nothing tells when start-up has registered the hot keys.
opened=""
for _ in $(seq 10); do
    "$helper" key Control_L Shift_L 9
    if wait_for_log 2 "road: history listening"; then opened=yes; break; fi
done
[ -n "$opened" ] || fail "the history hot key did not open the history window"

# From the moment each overlay is mapped until its page shows the image, its monitor shows the still image and
# nothing else: not the flat colour of an empty window, not the black of a page still transparent (as the overlay
# page is until it draws its copy). The watcher's extra colour is the first monitor's still image again.
mkdir "$work/pages-shown"
"$helper" watch "$work/pages-shown" "${frozen[0]}" "${frozen[@]:0:${#monitors[@]}}" >"$work/watch" 2>&1 &
watcher=$!
for _ in $(seq 100); do grep -qx watching "$work/watch" && break; sleep 0.1; done
grep -qx watching "$work/watch" || fail "the overlay watcher did not start: $(cat "$work/watch")"

# A capture a few seconds after the start, as a person's: the overlays' pages load in the content processes the
# host has started for them meanwhile, one per monitor.
wait_for_log 30 "content processes ready=${#monitors[@]}" || fail "no content process was made ready per monitor"
"$helper" key Control_L Shift_L 4
wait_for_log 10 'road: event capture_area []' || fail "the page did not hear the capture_area event"
hotkey_line=$(grep -nF 'road: event hotkey ["capture_area"]' "$work/log" | head -n 1 | cut -d: -f1)
event_line=$(grep -nF 'road: event capture_area []' "$work/log" | head -n 1 | cut -d: -f1)
[ -n "$hotkey_line" ] && [ "$hotkey_line" -lt "$event_line" ] || fail "\"hotkey\" did not come before its event"

# One overlay page per monitor shows its still image; the desktop then changes below the overlays, which keep
# showing the frozen colours in every corner (the still image also holds our own windows, away from the corners).
wait_for_log 60 "road: overlay shows display=" "${#monitors[@]}" || fail "not every monitor got its overlay"
shown=$(grep -cF "road: overlay shows display=" "$work/log")
[ "$shown" -eq "${#monitors[@]}" ] || fail "$shown overlays for ${#monitors[@]} monitors"
# The watcher learns of each page showing its image by the display id (the monitor's RandR output).
for id in $(sed -n 's/.*road: overlay shows display=\([0-9]*\).*/\1/p' "$work/log"); do touch "$work/pages-shown/$id"; done
wait "$watcher" || fail "an overlay did not show its still image from its first frame: $(cat "$work/watch")"
paint "${live[@]}"
for i in "${!monitors[@]}"; do
    read -r x y w h <<<"${monitors[$i]}"
    for point in "$((x + 2)) $((y + 2))" "$((x + w - 3)) $((y + 2))" "$((x + 2)) $((y + h - 3))" \
        "$((x + w - 3)) $((y + h - 3))"; do
        # shellcheck disable=SC2086
        wait_for_pixel 10 $point "${frozen[$i]}" || fail "monitor $i does not show its still image"
    done
done

# A drag on the first monitor's overlay selects 200x50 pixels of its frozen colour, in its top left corner.
"$helper" drag $((mx + 20)) $((my + 20)) $((mx + 220)) $((my + 70))
wait_for_log 10 "road: overlay selected display=" || fail "the overlay page saw no selection"
wait_for_log 20 "road: editor opened task=" || fail "the editor did not open"
task=$(log_after "road: editor opened task=")
[ -n "$task" ] || fail "no task id"
capture="$work/library/captures/$task/capture.png"
[ -f "$capture" ] || fail "the task folder has no capture.png: $capture"
seen=$(is_selection "$capture") || fail "the captured image is not the selection: $seen"
grep -qF "road: event new_task_added [{\"task_id\":\"$task\"}]" "$work/log" || fail "no new_task_added for $task"

# The session is over: the overlays are gone and the changed desktop shows at the monitors' far corners.
for i in "${!monitors[@]}"; do
    read -r x y w h <<<"${monitors[$i]}"
    wait_for_pixel 10 $((x + w - 3)) $((y + h - 3)) "${live[$i]}" || fail "an overlay stayed on monitor $i"
done

# Copy: the rendered image on the clipboard, read by another client.
wait_for_log 20 "road: editor copy answered" || fail "Copy did not answer"
[ "$(log_after "road: editor copy answered ")" = '{"close_window":false,"open_dir":false,"saved_path":null}' ] ||
    fail "Copy failed: $(log_after "road: editor copy answered ")"
xclip -selection clipboard -t TARGETS -o >"$work/targets" || fail "the clipboard has no owner"
grep -qx "image/png" "$work/targets" || fail "the clipboard offers no image/png: $(tr '\n' ' ' <"$work/targets")"
xclip -selection clipboard -t image/png -o >"$work/clipboard.png" || fail "the clipboard's image cannot be read"
seen=$(is_selection "$work/clipboard.png") || fail "the clipboard's image is not the rendered task: $seen"

# Save: the rendered image in the export folder.
wait_for_log 20 "road: editor save answered" || fail "Save did not answer"
saved=$(log_after "road: editor save answered " | sed -n 's/.*"saved_path":"\([^"]*\)".*/\1/p')
[ -n "$saved" ] || fail "Save wrote nothing: $(log_after "road: editor save answered ")"
[ "$(dirname "$saved")" = "$work/export" ] || fail "Save wrote outside the export folder: $saved"
seen=$(is_selection "$saved") || fail "the saved file is not the task: $seen"

if grep -qE "\[(WARN|ERROR)\]\[(CaptureCoord|Capture|ButtonAction|Export|Save)\]" "$work/log"; then
    fail "warnings on the road: $(grep -E "\[(WARN|ERROR)\]\[(CaptureCoord|Capture|ButtonAction|Export|Save)\]" "$work/log")"
fi

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"

# Nothing of the captures is left behind: no private tool folder, no session folder of still images.
leftovers() {
    find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'qiro-capture-*'
    find "$work/data/_qo_tmp" -maxdepth 1 -name 'capture_*' 2>/dev/null || true
}
[ -z "$(leftovers)" ] || fail "left behind after the stop: $(leftovers | tr '\n' ' ')"

# A stop while the overlays are up ends the session's files with the process too.
QIRO_USER_DATA_DIR="$work/data" QIRO_RESOURCE_DIR="$pages" QIRO_LOG_LEVEL=debug "$qiro" >"$work/log" 2>&1 &
pid=$!
wait_for_log 30 "desktop: GTK on X11 display" || fail "did not choose the desktop the second time"
shown=""
for _ in $(seq 10); do
    "$helper" key Control_L Shift_L 4
    if wait_for_log 3 "road: overlay shows display="; then shown=yes; break; fi
done
[ -n "$shown" ] || fail "the area hot key brought up no overlay the second time"
[ -n "$(find "$work/data/_qo_tmp" -maxdepth 1 -name 'capture_*')" ] || fail "no session folder during the capture"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM during a capture"
[ -z "$(leftovers)" ] || fail "left behind after a stop during a capture: $(leftovers | tr '\n' ' ')"
echo "qiro-road: ok"
