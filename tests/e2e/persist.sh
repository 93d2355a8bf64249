#!/usr/bin/env bash
# What survives: a profile deleted while locked is skipped silently and kept;
# SIGTERM ends Gamvex in order, so its exit-time save runs; a path chosen
# through the dialog is on disk at once and survives SIGKILL.
source "$(dirname "$0")/e2elib.sh"
require xdotool openbox
start_x 2
start_wm
new_home user
A=$(make_profile a.icc 1000 50000)
B=$(make_profile b.icc 0 30000)
C=$(make_profile c.icc 20000 40000)
D=$(make_profile "d chosen.icc" 5000 45000)

note "a profile deleted while locked"
store "monitor0=$A" "monitor1=$B" lock=1 startup_apply=1
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=300
W=$(main_window "$GVX_PID")
wait_viewable "$W"
expect_ramp 0 "$A"
cp "$A" "$E2E_WORK/a-copy.icc"
rm "$A"
"$GAMVEXCTL" apply -m 0 "$C" >/dev/null
"$GAMVEXCTL" apply -m 1 "$C" >/dev/null
wait_ramp 1 "$B" 5           # the other row is still held
sleep 1                      # three more ticks
expect_ramp 0 "$C"           # the deleted one is skipped
running "$GVX_PID" || fail "gamvex ended"
[ -z "$(find_dialog Gamvex "$GVX_PID" || find_dialog GvxMain "$GVX_PID")" ] || fail "a message was shown"

note "SIGTERM: the exit-time save runs (minimised state, lock, paths)"
xdotool windowminimize "$W"
wait_hidden "$W"
kill -TERM "$GVX_PID"
wait_exit "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "SIGTERM ended gamvex with $EXIT_STATUS"
expect_setting minimized 1
expect_setting lock 1
expect_setting monitor0 "$A"
expect_setting monitor1 "$B"

note "a deleted profile's path is kept and taken again once the file is back"
store minimized=0 lock=0 startup_apply=1
mv "$E2E_WORK/a-copy.icc" "$A"
set_identity 0
start_gamvex
W=$(main_window "$GVX_PID")
wait_viewable "$W"
expect_ramp 0 "$A"

note "a chosen path survives SIGKILL"
click_select "$W" 0
d=$(dialog "Choose an ICC profile to use for monitor 0" "$GVX_PID")
sleep 0.3
press "$d" ctrl+a BackSpace
xdotool type --delay 10 "$D"
sleep 0.3
xdotool key Return
wait_hidden "$d"
# On disk while the program runs on, well before any exit-time save; the
# dialog is gone a moment before the file is written.
wait_for "the choice written" 2 sh -c "grep -qxF 'monitor0=$D' '$SETTINGS'"
kill -KILL "$GVX_PID"
wait_exit "$GVX_PID"
expect_setting monitor0 "$D"
set_identity 0
start_gamvex
W=$(main_window "$GVX_PID")
wait_viewable "$W"
expect_ramp 0 "$D"           # startup_apply takes the chosen path
close_window "$W" "$GVX_PID"
expect_setting monitor0 "$D"
pass
