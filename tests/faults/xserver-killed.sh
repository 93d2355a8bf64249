#!/usr/bin/env bash
# The X server dies (SIGKILL) under a locked gamvex: while the lock is busy
# with the server every millisecond, while it waits between 3000 ms ticks,
# and while a modal box runs its own event loop. Each time gamvex ends within
# a few seconds, not by a signal (no crash, no core), and the settings file
# still holds the chosen paths. The next start, on a new server, runs.
#
# The server also dies in the middle of a write (the driver shim kills it
# right before the write goes out): the window's pass and gamvexctl apply
# (with and without --hold) report that write as failed because the
# connection was lost, never as written or held.
source "$(dirname "$0")/faultlib.sh"
require xdotool
: "${GAMMADRIVER:?}"
DRIVER=$E2E_WORK/driver
LOST="the connection to the X server was lost"
A=$(make_profile a.icc 1000 50000)
B=$(make_profile b.icc 0 30000)
ABSENT=$(make_profile "for an absent monitor.icc" 2000 60000)

# kill_x_under_gamvex NAME INTERVAL_MS SETUP [KILL]: SETUP runs once gamvex
# holds both monitors, right before KILL (default: SIGKILL now) ends the
# server.
kill_x_under_gamvex() {
    local name=$1 interval=$2 setup=$3 killer=${4:-kill_now}
    note "$name"
    start_x 2
    new_home "$name"
    store "monitor0=$A" "monitor1=$B" "monitor5=$ABSENT" lock=1 startup_apply=1
    local before
    before=$(chosen_paths)
    echo pass >"$DRIVER"
    start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS="$interval" LD_PRELOAD="$GAMMADRIVER" GAMVEX_GAMMA_DRIVER="$DRIVER"
    W=$(main_window "$GVX_PID")
    wait_ramp 0 "$A"
    wait_ramp 1 "$B"
    "$setup"
    "$killer"
    local waited=0
    while running "$GVX_PID" && ((waited < 50)); do sleep 0.1; waited=$((waited + 1)); done
    running "$GVX_PID" && fail "gamvex still runs 5 s after the X server died"
    EXIT_STATUS=0
    wait "$GVX_PID" || EXIT_STATUS=$?
    note "gamvex ended after about $((waited * 100)) ms with status $EXIT_STATUS: $(tr '\n' ' ' <"$GVX_OUT" | cut -c1-200)"
    expect_no_crash "$EXIT_STATUS" gamvex
    [ "$(chosen_paths)" = "$before" ] ||
        fail "the chosen paths changed: $(cat "$SETTINGS")"
    expect_setting lock 1
    forget_killed_x
}

# The paths only: the monitors' identities are added next to them at the
# first start.
chosen_paths() { grep '^monitor[0-9]*=' "$SETTINGS" | sort; }
nothing() { :; }
kill_now() { kill -KILL "$XORG_PID"; }
# The next write gamvex makes kills the server first: monitor 0 is given
# another ramp behind its back, which the lock puts right at its next tick.
kill_in_write() {
    echo "kill $XORG_PID" >"$DRIVER"
    "$GAMVEXCTL" apply -m 0 "$(disturbing_profile)" >/dev/null
}
about_box_open() {
    click_about "$W" 2
    dialog Gamvex "$GVX_PID" >/dev/null
}

# The busy case three times: where in a tick the connection breaks differs.
for round in 1 2 3; do kill_x_under_gamvex "lock-busy-$round" 1 nothing; done
kill_x_under_gamvex lock-idle 3000 nothing
kill_x_under_gamvex modal-box 1 about_box_open
kill_x_under_gamvex lock-write 50 nothing kill_in_write
grep -qF "Gamvex: Monitor 0 (DUMMY0): refused by the driver ($LOST)" "$GVX_OUT" ||
    fail "the lost write was not reported as lost: $(cat "$GVX_OUT")"

# gamvexctl_write_into_dying_x ARGS...: gamvexctl apply ARGS, with the server
# killed right before its write goes out; it must fail and say why.
gamvexctl_write_into_dying_x() {
    note "gamvexctl apply $* while the server dies"
    start_x 2
    echo "kill $XORG_PID" >"$DRIVER"
    local out=$E2E_WORK/gamvexctl.out status=0
    LD_PRELOAD="$GAMMADRIVER" GAMVEX_GAMMA_DRIVER="$DRIVER" timeout 20 "$GAMVEXCTL" apply "$@" >"$out" 2>&1 ||
        status=$?
    note "status $status: $(cat "$out")"
    expect_no_crash "$status" gamvexctl
    [ "$status" = 124 ] && fail "gamvexctl apply $* still ran 20 s later"
    [ "$status" != 0 ] || fail "gamvexctl apply $* succeeded on a dead server"
    grep -qF "$LOST" "$out" || fail "gamvexctl apply $* did not say the connection was lost"
    forget_killed_x
}
gamvexctl_write_into_dying_x -m 0 "$A"
gamvexctl_write_into_dying_x --hold -m 1 "$B"

note "the next session: the lock file the dead instance left blocks no start"
[ -e "$XDG_RUNTIME_DIR/gamvex.lock" ] || note "(no lock file was left behind)"
start_x 2
start_gamvex
W=$(main_window "$GVX_PID")
wait_ramp 0 "$A"
held 1 "$B"
kill -TERM "$GVX_PID"
wait_exit "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS after SIGTERM"
pass
