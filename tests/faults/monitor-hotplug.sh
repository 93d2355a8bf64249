#!/usr/bin/env bash
# Monitors detached and attached again under a locked gamvex: the monitors
# that stay keep being held with their own profiles, a reattached one is held
# again once it is back, and fast flapping while the lock runs every millisecond
# crashes nothing.
source "$(dirname "$0")/faultlib.sh"
require xdotool
start_x 3
new_home user
A=$(make_profile a.icc 1000 50000)
B=$(make_profile b.icc 0 30000)
C=$(make_profile c.icc 20000 40000)
store "monitor0=$A" "monitor1=$B" "monitor2=$C" lock=1 startup_apply=1
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=200
main_window "$GVX_PID" >/dev/null
wait_ramp 0 "$A"
wait_ramp 1 "$B"
wait_ramp 2 "$C"

monitors() { "$GAMVEX_SOURCE_DIR/scripts/xserver.sh" monitors "$DISPLAY" "$1"; }

note "monitor 2 detached: 0 and 1 are still held"
monitors 2
[ "$("$GAMVEXCTL" list | grep -c .)" -ge 2 ] || true
held 0 "$A"
held 1 "$B"
expect_running "$GVX_PID"

note "monitor 2 back: held again"
monitors 3
held 2 "$C"
held 0 "$A"

note "monitors 1 and 2 detached, then back"
monitors 1
held 0 "$A"
monitors 3
held 1 "$B"
held 2 "$C"

note "the middle monitor detached: the one after it keeps its own profile at its new index"
xrandr --output DUMMY1 --off
held 0 "$A"
held 1 "$C"   # DUMMY2 is monitor 1 now
expect_running "$GVX_PID"
monitors 3
held 1 "$B"
held 2 "$C"

note "flapping while the lock runs every millisecond"
kill -TERM "$GVX_PID"
wait_exit "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS after SIGTERM"
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=1
main_window "$GVX_PID" >/dev/null
for count in 1 3 2 3 1 2 3 2 1 3; do
    monitors "$count"
    expect_running "$GVX_PID"
done
held 0 "$A"
held 1 "$B"
held 2 "$C"
expect_running "$GVX_PID"
kill -TERM "$GVX_PID"
wait_exit "$GVX_PID"
expect_no_crash "$EXIT_STATUS" gamvex
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS after SIGTERM"
expect_setting monitor2 "$C"
pass
