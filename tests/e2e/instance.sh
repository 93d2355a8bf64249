#!/usr/bin/env bash
# One instance per user: a second start shows the box and ends with 1 while
# the first runs on; a start after the first quit, or was killed, succeeds.
# Also keeps screenshots of the main window (two monitors) and the About box.
source "$(dirname "$0")/e2elib.sh"
require xdotool openbox import tesseract
start_x 2
start_wm
new_home user

note "first instance"
start_gamvex
first=$GVX_PID
W=$(main_window "$first")
wait_viewable "$W"
sleep 0.3
shot main-window-two-monitors

note "second instance while the first runs"
start_gamvex
second=$GVX_PID
box=$(dialog Gamvex "$second")
sleep 0.3
shot second-instance-box
text=$(ocr "$box" | tr -s ' \n' ' ')
note "box reads: $text"
grep -q "Gamvex is already running." <<<"$text" || fail "first line of the box: $text"
grep -q "Please have a look at your taskbar or systray." <<<"$text" || fail "second line of the box: $text"
running "$second" || fail "second instance ended before the box was closed"
press "$box" Return
wait_exit "$second"
[ "$EXIT_STATUS" = 1 ] || fail "second instance ended with $EXIT_STATUS, expected 1"
running "$first" || fail "the first instance did not survive"
find_main_window "$second" >/dev/null && fail "the second instance made a window"

note "About box"
click_about "$W" 2
about=$(dialog Gamvex "$first")
sleep 0.3
shot about-box
text=$(ocr "$about")
note "About reads: $(tr -s ' \n' ' ' <<<"$text")"
grep -q "version 0.4" <<<"$text" || fail "About box: no 'version 0.4'"
grep -q "as games" <<<"$text" || fail "About box: last line missing"
press "$about" Return
wait_for "About box closed" 10 sh -c "! xwininfo -id $about | grep -q IsViewable"

note "start after the first quit (Alt+F4)"
close_window "$W" "$first"
[ "$EXIT_STATUS" = 0 ] || fail "first instance ended with $EXIT_STATUS"
start_gamvex
third=$GVX_PID
W=$(main_window "$third")
wait_viewable "$W"

note "start after SIGKILL of the holder"
kill -9 "$third"
wait_exit "$third"
[ -e "$XDG_RUNTIME_DIR/gamvex.lock" ] || fail "no lock file left behind by the killed instance"
start_gamvex
fourth=$GVX_PID
W=$(main_window "$fourth")
wait_viewable "$W"
running "$fourth" || fail "start after SIGKILL failed"
pass
