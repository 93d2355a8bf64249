#!/usr/bin/env bash
# "Reset" while locked: the box is unchecked, the timer stops, each monitor
# gets the profile the system holds for it (published with e2e_setprofile
# on the root window and the output, as colour managers do) and the
# rows keep their paths, so "Apply" brings the chosen ramps back. A monitor
# whose profile was taken away gets the linear ramp.
source "$(dirname "$0")/e2elib.sh"
require xdotool openbox synthcal iccvcgt
: "${E2E_SETPROFILE:?}"
start_x 2
start_wm
new_home user

# Two real display profiles with distinct calibration curves.
for n in 0 1; do
    powers=$([ $n = 0 ] && echo 1.6,1.3,1.0 || echo 0.8,0.9,1.1)
    synthcal -t d -p "$powers" "$E2E_WORK/sys$n" >/dev/null
    iccvcgt -i /usr/share/color/argyll/ref/sRGB.icm "$E2E_WORK/sys$n.cal" "$E2E_WORK/sys$n.icc" >/dev/null
    "$E2E_SETPROFILE" "$n" "$E2E_WORK/sys$n.icc"
done
"$GAMVEXCTL" list | grep -c 'profile=yes' | grep -qx 2 || fail "system profiles not published"

A=$(make_profile a.icc 1000 50000)
B=$(make_profile b.icc 0 30000)
C=$(make_profile c.icc 20000 40000)
store "monitor0=$A" "monitor1=$B" lock=1 startup_apply=1
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=300
W=$(main_window "$GVX_PID")
wait_viewable "$W"
expect_ramp 0 "$A"
expect_ramp 1 "$B"

note "Reset while locked"
click_reset "$W" 2
wait_ramp 0 "$E2E_WORK/sys0.icc" 3
wait_ramp 1 "$E2E_WORK/sys1.icc" 3
wait_for "lock off written at once" 3 sh -c "grep -q '^lock=0' '$SETTINGS'"
sleep 0.3
shot after-reset
"$GAMVEXCTL" apply -m 0 "$C" >/dev/null
sleep 1.5  # five periods: a running timer would have put A back
expect_ramp 0 "$C"

note "Apply brings the chosen ramps back"
click_apply "$W" 2
wait_ramp 0 "$A" 3
wait_ramp 1 "$B" 3

note "Reset on a monitor without a system profile"
"$E2E_SETPROFILE" 1
"$GAMVEXCTL" list | grep -c 'profile=yes' | grep -qx 1 || fail "monitor 1's system profile not removed"
click_reset "$W" 2
wait_ramp 1 "$(identity_ramp)" 3
expect_ramp 0 "$E2E_WORK/sys0.icc"
close_window "$W" "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS"
expect_setting monitor0 "$A"
expect_setting monitor1 "$B"
expect_setting lock 0
pass
