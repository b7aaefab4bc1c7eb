#!/usr/bin/env bash
# The host's windows as a person meets them, through `qiro` (inside run-with-display.sh) over the test pages, with
# qiro-road-helper as a second X client holding a window of "another program" that has the keyboard focus:
#   - the toolbar appears without taking the focus (a key typed then reaches the other program's window), and is
#     named, carries the application's icon, and is left out of the task bar and pagers;
#   - an area capture started from the toolbar's own button and cancelled gives the focus back to the other
#     program's window, not to the toolbar shown again;
#   - a page window is named after its page's title and carries the icon;
#   - a click on the toolbar makes it key: the pages hear "win_focus" [true] with {"win_id": "toolbar"}, and [false]
#     once its screen button hid it;
#   - a screen capture's Copy and Save render the task without mapping a window (the hidden preview);
#   - the toolbar's settings button pops up its menu, whose items work;
#   - started again at display scale 2, the toolbar's frame saved at scale 1 is of another scale: the toolbar is at
#     the first run's place, and back at scale 1 too; a frame without a recorded scale (an older build's) that
#     sticks out of the screen at scale 2 is pulled back inside it (its left edge as far right as the screen
#     allows, its bottom where it was) and that frame is saved.
# With QIRO_SCREENSHOT_DIR set, screenshots of the screen at each step are written there.
#
#   qiro-windows.sh <qiro executable> <qiro-road-helper> <test pages folder (holding web/index.html)>
set -euo pipefail
qiro=$1
helper=$2
pages=$3
name=qiro-windows
# shellcheck source=qiro-run-lib.sh
source "$(dirname "$0")/qiro-run-lib.sh"

own_pid=""
watch_pid=""
stop_helpers() {
    for p in $own_pid $watch_pid; do kill -TERM "$p" 2>/dev/null || true; done
    for p in $own_pid $watch_pid; do wait "$p" 2>/dev/null || true; done
    own_pid=""
    watch_pid=""
}
trap 'stop_helpers; cleanup' EXIT

shot() {
    if [ -n "${QIRO_SCREENSHOT_DIR:-}" ]; then "$helper" screenshot "$QIRO_SCREENSHOT_DIR/$1.png"; fi
}

# The first "windows" line of a window of that size ("width height"), waiting up to $2 seconds for it.
window_of_size() {
    local limit=$(($2 * 10)) line
    for _ in $(seq "$limit"); do
        line=$("$helper" windows | awk -v size="$1" '$3 " " $4 == size { print; exit }')
        if [ -n "$line" ]; then
            echo "$line"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Waits up to $1 seconds for the other program's window to have received the key $2.
wait_for_own_key() {
    local limit=$(($1 * 10))
    for _ in $(seq "$limit"); do
        grep -qx "key $2" "$work/own" && return 0
        sleep 0.1
    done
    return 1
}

mkdir -p "$work/data/_qo_settings/dict" "$work/library" "$work/export"
cat >"$work/data/_qo_settings/dict/settings.json" <<EOF
{
  "base_data_dir": "$work/library",
  "export_location": "$work/export",
  "locale": "en",
  "play_sound_when_capture": false,
  "hotkeys": [{"name": "open_history", "key": "Ctrl+Shift+9"}],
  "copy_button_actions": {"copy_to_clipboard": true, "save_to_disk": false, "open_dir": false,
                          "close_window": false, "compress_or_convert": false},
  "save_button_actions": {"copy_to_clipboard": false, "save_to_disk": true, "open_dir": false,
                          "close_window": false, "compress_or_convert": false}
}
EOF
read -r screen_w screen_h < <("$helper" monitors | head -n 1 | awk '{ print $3, $4 }')

"$helper" own-window >"$work/own" &
own_pid=$!
for _ in $(seq 100); do grep -qx ready "$work/own" && break; sleep 0.1; done
[ "$("$helper" focus)" = mine ] || fail "the other program's window did not get the focus"
"$helper" watch-maps >"$work/maps" &
watch_pid=$!
for _ in $(seq 100); do grep -qx watching "$work/maps" && break; sleep 0.1; done

start_qiro() {
    QIRO_USER_DATA_DIR="$work/data" QIRO_RESOURCE_DIR="$pages" QIRO_LOG_LEVEL=debug "$@" "$qiro" >"$work/log" 2>&1 &
    pid=$!
    wait_for_log 30 "desktop: GTK on X11 display" || fail "did not choose the desktop"
}
stop_qiro() {
    kill -TERM "$pid"
    local status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
}

start_qiro env
toolbar=$(window_of_size "500 64" 30) || fail "the toolbar did not appear"
shot toolbar-shown
"$helper" key a
wait_for_own_key 20 a || fail "a key typed after the toolbar appeared did not reach the focused window"

# Names, icons and hints: every window shown has a name and the application's icon; the toolbar is a palette.
echo "qiro-windows: toolbar: $toolbar"
case " $toolbar " in *" name= "*) fail "the toolbar has no name: $toolbar" ;; esac
case " $toolbar " in *" icon=yes "*) ;; *) fail "the toolbar has no icon: $toolbar" ;; esac
case " $toolbar " in *" input=no "*) ;; *) fail "the toolbar offers to take the keyboard focus as it appears: $toolbar" ;; esac
case "$toolbar" in *_NET_WM_STATE_SKIP_TASKBAR*) ;; *) fail "the toolbar is a task-bar entry: $toolbar" ;; esac
case "$toolbar" in *_NET_WM_STATE_SKIP_PAGER*) ;; *) fail "the toolbar is a pager entry: $toolbar" ;; esac

# An area capture from the toolbar's own button, cancelled: the focus goes back to the other program's window.
read -r tx ty _ <<<"$toolbar"
# The buttons of the 500-point row: close, then after a divider screen, window and area, about 53 points apart.
"$helper" click $((tx + 90 + 2 * 53)) $((ty + 32))
wait_for_log 20 "road: overlay shows display=" || fail "the area button started no capture"
"$helper" key Escape
window_of_size "500 64" 30 >/dev/null || fail "the toolbar did not come back after the capture"
shot after-area-capture
"$helper" key b
wait_for_own_key 20 b || fail "after a capture from the toolbar's button a typed key did not reach the focused window"

# Until a click the toolbar never became key.
! grep -qF 'road: event win_focus [true] {"win_id":"toolbar"}' "$work/log" || fail "the toolbar became key unclicked"

# The toolbar's settings (gear) button, the last of the row: its menu pops up below it, and its third item
# (Keep cursor in screenshots, chosen from the keyboard) writes that setting.
maps_before=$(wc -l <"$work/maps")
"$helper" click $((tx + 90 + 7 * 53)) $((ty + 32))
# A pop-up of a menu's size (seven items and three separators; a tooltip is one line), mapped after the click.
menu=""
for _ in $(seq 100); do
    menu=$(tail -n +$((maps_before + 1)) "$work/maps" |
        awk '$4 == "override=yes" && $2 >= 80 && $3 >= 150 { print; exit }')
    [ -n "$menu" ] && break
    sleep 0.1
done
[ -n "$menu" ] || fail "the settings button opened no menu: $(tail -n +$((maps_before + 1)) "$work/maps" | tr '\n' ' ')"
echo "qiro-windows: settings menu: $menu"
sleep 0.5
shot settings-menu
for k in Down Down Down Return; do "$helper" key "$k"; done
settings_file="$work/data/_qo_settings/dict/settings.json"
for _ in $(seq 100); do
    grep -q '"keep_cursor_in_screenshots": *true' "$settings_file" && break
    sleep 0.1
done
grep -q '"keep_cursor_in_screenshots": *true' "$settings_file" ||
    fail "choosing Keep cursor in screenshots in the settings menu did not set it"

# A page window, opened by its hot key (no window manager keeps the floating toolbar above it here).
"$helper" key Control_L Shift_L 9
wait_for_log 20 "road: history listening" || fail "the history hot key did not open the history window"
history=$(window_of_size "960 640" 20) || fail "the history window did not appear"
echo "qiro-windows: history: $history"
shot history-shown
case " $history " in *" name=loading "*) ;; *) fail "the history window is not named after its page: $history" ;; esac
case " $history " in *" icon=yes "*) ;; *) fail "the history window has no icon: $history" ;; esac
"$helper" windows >"$work/windows"
while read -r line; do
    case " $line " in
        *" name=qiro-road-helper own window "*) ;;
        *" name= "* | *" icon=no "*) fail "a window without a name or icon: $line" ;;
    esac
done <"$work/windows"

# A click makes the toolbar key: the page hears "win_focus" [true] with the toolbar's window id. No window manager
# keeps the floating toolbar above the history window here: the clicks go below it, the first one on the row's
# bottom edge, which moves the window (a press there drags it), the screen button's below.
read -r hx hy hw hh _ <<<"$history"
# The y of a click at x, from y on and above `last`, that the history window leaves free.
below_history() {
    local x=$1 y=$2 last=$3
    if [ "$x" -ge "$hx" ] && [ "$x" -lt $((hx + hw)) ] && [ "$y" -lt $((hy + hh)) ]; then y=$((hy + hh + 1)); fi
    [ "$y" -lt "$last" ] || return 1
    echo "$y"
}
# (The settings button's click above may have made it key already: this click's own event is counted.)
keyed=$(grep -cF 'road: event win_focus [true] {"win_id":"toolbar"}' "$work/log" || true)
y=$(below_history $((tx + 250)) $((ty + 58)) $((ty + 64))) || fail "the history window covers the toolbar: $history"
"$helper" click $((tx + 250)) "$y"
wait_for_log 20 'road: event win_focus [true] {"win_id":"toolbar"}' $((keyed + 1)) ||
    fail "a click on the toolbar did not make it key"

# A screen capture from the toolbar's button: the toolbar hidden first resigns key; the editor renders the task in the
# hidden preview for Copy and Save.
y=$(below_history $((tx + 90)) $((ty + 32)) $((ty + 56))) || fail "the history window covers the screen button: $history"
resigned=$(grep -cF 'road: event win_focus [false] {"win_id":"toolbar"}' "$work/log" || true)
"$helper" click $((tx + 90)) "$y"
wait_for_log 20 'road: event win_focus [false] {"win_id":"toolbar"}' $((resigned + 1)) ||
    fail "the toolbar hidden by its button stayed key"
wait_for_log 30 "road: editor save answered" || fail "the screen capture's Copy and Save did not answer"
shot after-export
if grep -q "map $screen_w $screen_h override=no" "$work/maps"; then
    fail "a window the size of the capture was mapped during the export: $(tr '\n' ' ' <"$work/maps")"
fi

stop_qiro

# A saved frame's text and its display scale in the user defaults.
saved_frame() {
    grep -o "\"QiroFrame_$1\": *\"[^\"]*\"" "$work/data/user_defaults.json" | sed 's/.*: *"//; s/"$//'
}
saved_scale() {
    grep -o "\"QiroFrameScale_$1\": *[0-9.]*" "$work/data/user_defaults.json" | sed 's/.*: *//; s/\.0*$//'
}
# The toolbar's first-run place (centred, 60 points above the bottom) as the X server has it: "x y" in pixels.
first_place() {
    local scale=$1 w=$((screen_w / $1)) h=$((screen_h / $1))
    echo "$(((w / 2 - 250) * scale)) $(((h - 60 - 64) * scale))"
}

# Display scale 2 after a run at scale 1: the toolbar's frame saved at scale 1 names another place in the points of
# scale 2, so the toolbar gets the first run's place there, and back at scale 1 it does not keep the place of
# scale 2.
saved=$(saved_frame QiroToolbar)
echo "qiro-windows: toolbar frame saved at scale 1: $saved (scale $(saved_scale QiroToolbar))"
[ "$(saved_scale QiroToolbar)" = 1 ] || fail "the toolbar's frame was saved without its scale 1: $(saved_scale QiroToolbar)"
read -r sx sy sw _ <<<"$saved"
[ $((sx + sw)) -gt $((screen_w / 2)) ] || fail "the saved frame would fit at scale 2: $saved"
start_qiro env GDK_SCALE=2
scaled=$(window_of_size "1000 128" 30) || fail "the toolbar did not appear at scale 2"
shot toolbar-scale-2
read -r x y _ <<<"$scaled"
[ "$x $y" = "$(first_place 2)" ] || fail "at scale 2 the toolbar is at $x,$y, not at the first run's $(first_place 2)"
[ "$(saved_frame QiroToolbar)" = "$((screen_w / 4 - 250)) 60 500 64" ] ||
    fail "at scale 2 the saved frame is $(saved_frame QiroToolbar)"
[ "$(saved_scale QiroToolbar)" = 2 ] || fail "at scale 2 the frame's scale is $(saved_scale QiroToolbar)"
stop_qiro

start_qiro env
toolbar=$(window_of_size "500 64" 30) || fail "the toolbar did not appear back at scale 1"
shot toolbar-back-at-scale-1
read -r x y _ <<<"$toolbar"
[ "$x $y" = "$(first_place 1)" ] || fail "back at scale 1 the toolbar is at $x,$y, not at the first run's $(first_place 1)"
stop_qiro

# A frame without a recorded scale (an older build's) is taken as it is: at scale 2 the frame saved at scale 1
# sticks out of the screen, and the toolbar is pulled back inside it (its left edge as far right as the screen
# allows, its bottom where it was), and that frame is saved.
printf '{\n    "QiroFrame_QiroToolbar": "%s"\n}\n' "$saved" >"$work/data/user_defaults.json"
start_qiro env GDK_SCALE=2
scaled=$(window_of_size "1000 128" 30) || fail "the toolbar did not appear at scale 2"
read -r x y _ <<<"$scaled"
# In points at scale 2, bottom-left origin: the right edge on the screen's, the bottom edge kept.
pulled_x=$((screen_w / 2 - 500))
pulled_y=$sy
expected_x=$((pulled_x * 2))
expected_y=$(((screen_h / 2 - pulled_y - 64) * 2))
[ "$x $y" = "$expected_x $expected_y" ] || fail "at scale 2 the toolbar is at $x,$y, not $expected_x,$expected_y"
stop_qiro
saved=$(saved_frame QiroToolbar)
[ "$saved" = "$pulled_x $pulled_y 500 64" ] || fail "at scale 2 the saved frame is $saved"

stop_helpers
echo "qiro-windows: ok"
