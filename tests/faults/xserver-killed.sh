#!/usr/bin/env bash
# The X server dies (SIGKILL) under a locked gamvex: while the lock is busy
# with the server every millisecond, while it waits between 3000 ms ticks,
# and while a modal box runs its own event loop. Each time gamvex ends within
# a few seconds, not by a signal (no crash, no core), and the settings file
# still holds the chosen paths. The next start, on a new server, runs.
source "$(dirname "$0")/faultlib.sh"
require xdotool
A=$(make_profile a.icc 1000 50000)
B=$(make_profile b.icc 0 30000)
ABSENT=$(make_profile "for an absent monitor.icc" 2000 60000)

# kill_x_under_gamvex NAME INTERVAL_MS SETUP: SETUP runs once gamvex holds
# both monitors, right before the server is killed.
kill_x_under_gamvex() {
    local name=$1 interval=$2 setup=$3
    note "$name"
    start_x_tracked 2
    new_home "$name"
    store "monitor0=$A" "monitor1=$B" "monitor5=$ABSENT" lock=1 startup_apply=1
    local before
    before=$(chosen_paths)
    start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS="$interval"
    W=$(main_window "$GVX_PID")
    wait_ramp 0 "$A"
    wait_ramp 1 "$B"
    "$setup"
    kill -KILL "$XORG_PID"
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
about_box_open() {
    click_about "$W" 2
    dialog Gamvex "$GVX_PID" >/dev/null
}

# The busy case three times: where in a tick the connection breaks differs.
for round in 1 2 3; do kill_x_under_gamvex "lock-busy-$round" 1 nothing; done
kill_x_under_gamvex lock-idle 3000 nothing
kill_x_under_gamvex modal-box 1 about_box_open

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
