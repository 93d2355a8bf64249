#!/usr/bin/env bash
# Start-up apply and lock on the real server: the ramps are right at once or
# after the first tick; a ramp changed behind Gamvex's back (gamvexctl, or
# xrandr --gamma) is restored within one 3000 ms period; "Apply" sets each
# monitor's ramp.
source "$(dirname "$0")/e2elib.sh"
require xdotool openbox
start_x 2
start_wm
A=$(make_profile a.icc 1000 50000)
B=$(make_profile "b profile.icc" 0 30000)
C=$(make_profile c.icc 20000 40000)

quit_gamvex() {
    close_window "$1" "$2"
    [ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS"
}
now_ms() { date +%s%3N; }

note "startup_apply on, lock off: applied once at start, never again"
new_home apply-only
store "monitor0=$A" "monitor1=$B" startup_apply=1 lock=0
set_identity 0; set_identity 1
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=300
W=$(main_window "$GVX_PID")
expect_ramp 0 "$A"
expect_ramp 1 "$B"
set_identity 0
sleep 1.2
expect_ramp 0 "$(identity_ramp)"
quit_gamvex "$W" "$GVX_PID"

note "lock on, startup_apply off: first applied by the first tick, 3000 ms after start"
new_home lock-only
store "monitor0=$A" "monitor1=$B" startup_apply=0 lock=1
set_identity 0; set_identity 1
start_gamvex
started=$(now_ms)
W=$(main_window "$GVX_PID")
sleep 1
(($(now_ms) - started < 2500)) && expect_ramp 0 "$(identity_ramp)"
wait_ramp 0 "$A" 6
wait_ramp 1 "$B" 2

note "a ramp changed behind Gamvex's back comes back within one period"
"$GAMVEXCTL" apply -m 0 "$C" >/dev/null
changed=$(now_ms)
wait_ramp 0 "$A" 6
elapsed=$(($(now_ms) - changed))
expect_back_in_period "restored" "$elapsed"
xrandr --output DUMMY1 --gamma 0.6:0.6:0.6
expect_not_ramp 1 "$B"
changed=$(now_ms)
wait_ramp 1 "$B" 6
elapsed=$(($(now_ms) - changed))
expect_back_in_period "restored after xrandr --gamma" "$elapsed"
quit_gamvex "$W" "$GVX_PID"
expect_setting lock 1

note "lock and startup_apply: applied at once, then held"
new_home both
store "monitor0=$A" "monitor1=$B" startup_apply=1 lock=1
set_identity 0; set_identity 1
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=300
W=$(main_window "$GVX_PID")
expect_ramp 0 "$A"
expect_ramp 1 "$B"
"$GAMVEXCTL" apply -m 1 "$C" >/dev/null
wait_ramp 1 "$B" 5
quit_gamvex "$W" "$GVX_PID"

note "a mode change puts the ramps back without waiting for the next tick"
new_home mode-change
store "monitor0=$A" "monitor1=$B" startup_apply=1 lock=1
# A period far beyond the test's waits: only the display change can restore.
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=600000
W=$(main_window "$GVX_PID")
expect_ramp 1 "$B"
"$GAMVEXCTL" apply -m 1 "$C" >/dev/null  # silent: no event of its own
sleep 0.5
expect_ramp 1 "$C"
xrandr --newmode "800x600_t" 40.00 800 840 968 1056 600 601 605 628 +hsync +vsync 2>/dev/null || true
xrandr --addmode DUMMY1 800x600_t
xrandr --output DUMMY1 --mode 800x600_t
wait_ramp 1 "$B" 5
expect_ramp 0 "$A"
xrandr --output DUMMY1 --mode 1024x768_t
quit_gamvex "$W" "$GVX_PID"

note "Apply sets each row's ramp; lock switched on by a click holds them"
new_home apply-click
store "monitor0=$B" "monitor1=$A"
set_identity 0; set_identity 1
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=300
W=$(main_window "$GVX_PID")
wait_viewable "$W"
sleep 0.5
expect_ramp 0 "$(identity_ramp)"
click_apply "$W" 2
wait_ramp 0 "$B" 3
wait_ramp 1 "$A" 3
click_lock "$W" 2
wait_for "lock written at once" 5 sh -c "grep -q '^lock=1' '$SETTINGS'"
"$GAMVEXCTL" apply -m 0 "$C" >/dev/null
wait_ramp 0 "$B" 5
shot lock-two-monitors
click_lock "$W" 2
wait_for "lock off written at once" 5 sh -c "grep -q '^lock=0' '$SETTINGS'"
"$GAMVEXCTL" apply -m 0 "$C" >/dev/null
sleep 1
expect_ramp 0 "$C"
quit_gamvex "$W" "$GVX_PID"
pass
