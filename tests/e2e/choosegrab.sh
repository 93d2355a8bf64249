#!/usr/bin/env bash
# Choosing a profile through the "..." dialog (a path typed into the file
# dialog) shows it in the row and stores it at once without applying it;
# grabbing through "*" writes a snapshot that, applied, gives the same ramp:
# saved under the proposed name and applied through the window, or saved
# without its suffix.
source "$(dirname "$0")/e2elib.sh"
require xdotool openbox import tesseract
start_x 2
start_wm
new_home user
A=$(make_profile "chosen profile.icc" 1000 50000)
C=$(make_profile c.icc 20000 40000)
set_identity 0; set_identity 1

start_gamvex
W=$(main_window "$GVX_PID")
wait_viewable "$W"

note "choose through the \"...\" dialog"
click_select "$W" 1
d=$(dialog "Choose an ICC profile to use for monitor 1" "$GVX_PID")
sleep 0.3
shot profile-dialog
press "$d" ctrl+a BackSpace
xdotool type --delay 10 "$A"
sleep 0.3
xdotool key Return
wait_for "path of monitor 1 stored at once" 5 sh -c "grep -qxF 'monitor1=$A' '$SETTINGS'"
wait_hidden "$d"
sleep 0.3
shot chosen-profile-in-row
ocr "$W" | grep -q "chosen profile.icc" || fail "the row does not show the chosen file"

note "hovering the row's path shows the file's curves"
# The tooltip is a window of its own: the picture's size plus a small frame.
tooltip_shown() { xwininfo -root -tree | grep -qE ' 2[5-7][0-9]x(19[2-9]|20[0-9]|21[0-9])\+'; }
# Onto the path from elsewhere in the window, so the row sees the pointer
# come in even when the closing dialog left it right there; on a loaded
# machine a pointer that came in before the window was ready goes unseen, so
# it comes in again, as a person's would.
hover_path() {
    xdotool mousemove --window "$W" 5 5
    sleep 0.3
    xdotool mousemove --window "$W" "$(path_x "$W")" "$(row_y 1)"
    for _ in $(seq 1 50); do
        tooltip_shown && return 0
        sleep 0.1
    done
    return 1
}
hover_path || hover_path || hover_path || fail "no curve tooltip after three hovers"
sleep 0.3
shot row-curve-tooltip
xdotool mousemove --window "$W" 5 5
expect_ramp 1 "$(identity_ramp)"   # shown, not applied
click_apply "$W" 2
wait_ramp 1 "$A" 3
expect_ramp 0 "$(identity_ramp)"

note "grab through \"*\": the proposed name"
"$GAMVEXCTL" apply -m 0 "$C" >/dev/null
click_grab "$W" 0
d=$(dialog "Save monitor #0 current gamma ramp as" "$GVX_PID")
sleep 0.3
press "$d" Return
wait_for "snapshot at the proposed name" 5 test -s "$HOME/Documents/monitor 0.gvx"
[ "$(stat -c %s "$HOME/Documents/monitor 0.gvx")" = 1539 ] || fail "snapshot size"

note "the snapshot at the proposed name, chosen for its row and applied: the same ramp"
set_identity 0
click_select "$W" 0
d=$(dialog "Choose an ICC profile to use for monitor 0" "$GVX_PID")
sleep 0.3
press "$d" ctrl+a BackSpace
xdotool type --delay 10 "$HOME/Documents/monitor 0.gvx"
sleep 0.3
xdotool key Return
wait_for "path of monitor 0 stored at once" 5 sh -c "grep -qxF 'monitor0=$HOME/Documents/monitor 0.gvx' '$SETTINGS'"
wait_hidden "$d"
expect_ramp 0 "$(identity_ramp)"
click_apply "$W" 2
wait_ramp 0 "$C" 3

note "grab through \"*\" into a typed name, then apply that file"
G="$E2E_WORK/grabbed.gvx"
click_grab "$W" 0
d=$(dialog "Save monitor #0 current gamma ramp as" "$GVX_PID")
sleep 0.3
press "$d" ctrl+a BackSpace
xdotool type --delay 10 "$G"
sleep 0.3
xdotool key Return
wait_for "snapshot written" 5 test -s "$G"
[ "$(stat -c %s "$G")" = 1539 ] || fail "snapshot size"
expect_ramp 0 "$C"   # a grab never changes the ramp
set_identity 0
"$GAMVEXCTL" apply -m 0 "$G" >/dev/null
expect_ramp 0 "$C"
[ "$(monitor_ramp 0)" = "$(file_ramp "$G")" ] || fail "grabbed snapshot differs from the ramp"

note "a snapshot saved without its suffix is still a snapshot"
cp "$G" "$E2E_WORK/monitor 0"
set_identity 0
"$GAMVEXCTL" apply -m 0 "$E2E_WORK/monitor 0" >/dev/null || fail "snapshot without suffix refused"
expect_ramp 0 "$C"
pass
