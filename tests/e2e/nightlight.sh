#!/usr/bin/env bash
# The night light on the real X server. What each CRTC holds is checked
# against ramps this script computes itself, from the profiles' curves
# (`gamvexctl curves`) and the published white points written below, never
# from Gamvex's own arithmetic:
# - at 6500 K a CRTC holds exactly the calibration, from gamvexctl and from
#   the keeper by day;
# - at 3400 K it holds the calibration read at w(T) * x, per channel (and the
#   temperature alone without a calibration);
# - a scheduled transition reaches its end temperature in steps, and no write
#   on its way carries the ramp the CRTC already held (every write is logged
#   by the interposed driver, ramp and all);
# - a night-light program started during a locked run is noticed once it
#   changes a ramp (not before): the keeper says so once for that monitor,
#   rewrites nothing while it runs, and holds the ramps again when it ends.
source "$(dirname "$0")/e2elib.sh"
: "${GAMMADRIVER:?}"
require perl
start_x 2
start_wm
new_home user

mkdir -p "$E2E_WORK/p"
PROFILE=$(make_profile p/calibration.icc 3000 62000)
# Three channels that differ, so a channel composed with another's factor shows.
SNAPSHOT=$(make_snapshot p/curves.gvx)
OTHER=$(make_profile p/other.icc 30000 31000)

composed() { composed_curves "$@"; }
holds_composed() { [ "$(monitor_ramp "$1")" = "$(composed "$2" "$3")" ]; }
expect_composed() { holds_composed "$@" || fail "monitor $1 does not hold $2 at $3 K"; }
wait_composed() { wait_for "monitor $1 to hold $2 at $3 K" "${4:-10}" holds_composed "$1" "$2" "$3"; }

# --- gamvexctl apply --temperature

note "gamvexctl: 6500 K leaves the calibration as it is, bit for bit"
for file in "$PROFILE" "$SNAPSHOT"; do
    set_identity DUMMY0
    "$GAMVEXCTL" apply -m DUMMY0 --temperature 6500 "$file"
    expect_ramp DUMMY0 "$file"
done

note "gamvexctl: 3400 K composed with each calibration, and alone"
for file in "$PROFILE" "$SNAPSHOT"; do
    "$GAMVEXCTL" apply -m DUMMY0 --temperature 3400 "$file"
    expect_composed DUMMY0 "$file" 3400
done
"$GAMVEXCTL" apply -m DUMMY1 --temperature 3400
expect_composed DUMMY1 "$(identity_ramp)" 3400
# For a person to see the curves bend: the snapshot's calibration, and what
# the CRTC holds with 3400 K composed before it.
"$GAMVEXCTL" plot "$SNAPSHOT" -o "$GAMVEX_ARTEFACTS/nightlight-calibration.png"
"$GAMVEXCTL" get -m DUMMY0 --plot "$GAMVEX_ARTEFACTS/nightlight-3400K.png"
note "pictures: $GAMVEX_ARTEFACTS/nightlight-calibration.png, $GAMVEX_ARTEFACTS/nightlight-3400K.png"

note "gamvexctl: temperatures outside the table are refused before any monitor is touched"
set_identity DUMMY0
for kelvin in 999 25001 nan -3400 3400K ""; do
    status=0
    err=$("$GAMVEXCTL" apply -m DUMMY0 --temperature "$kelvin" "$PROFILE" 2>&1) || status=$?
    [ "$status" = 64 ] || fail "--temperature '$kelvin' ended with $status, not 64 (usage)"
    grep -q "temperature" <<<"$err" || fail "--temperature '$kelvin' refused without the reason: $err"
done
expect_ramp DUMMY0 "$(identity_ramp)"

# --- The keeper with the window's schedule

IDENTITY=(GVX-2001-00000457 GVX-2002-000008AE)
"${E2E_SETEDID:?}" DUMMY0 GVX 0x2001 1111 "Left Screen"
"$E2E_SETEDID" DUMMY1 GVX 0x2002 2222 "Right Screen"
store "monitor0=$PROFILE" "monitor0_id=${IDENTITY[0]}" "monitor1=$SNAPSHOT" "monitor1_id=${IDENTITY[1]}" \
    lock=1 night_mode=fixed night_start=21:00 night_end=7:00 night_transition_minutes=10 \
    night_temperature=3400 day_temperature=6500

# A moment of the test's day, as seconds since 1970 (the keeper runs in UTC).
at() { date -u -d "2026-03-10 $1" +%s; }
WRITES=$E2E_WORK/writes
# start_keeper CLOCK RATE [VAR=VALUE...]: the keeper, its clock starting at
# CLOCK and running RATE times as fast; every gamma write it makes logged.
start_keeper() {
    local clock=$1 rate=$2
    shift 2
    KEEPER_OUT=$E2E_WORK/keeper-$RANDOM.out
    : >"$WRITES"
    env TZ=UTC GAMVEX_TEST_CLOCK="$clock $rate" LD_PRELOAD="$GAMMADRIVER" GAMVEX_GAMMA_DRIVER_RAMPS="$WRITES" \
        "$@" "$GAMVEXCTL" keep >"$KEEPER_OUT" 2>&1 &
    KEEPER_PID=$!
    E2E_PIDS+=("$KEEPER_PID")
    wait_for "the keeper to hold both monitors" 10 sh -c \
        "[ \$(grep -c '): held\$' '$KEEPER_OUT') -ge 2 ]"
}
stop_keeper() {
    kill -TERM "$KEEPER_PID"
    wait_exit "$KEEPER_PID"
    [ "$EXIT_STATUS" = 0 ] || fail "the keeper ended with $EXIT_STATUS: $(cat "$KEEPER_OUT")"
}
# writes_to OUTPUT: the logged writes to that output's CRTC, one ramp a line.
writes_to() {
    local index id
    index=$(xrandr --verbose | sed -n "/^$1 /,/CRTC:/s/^[[:space:]]*CRTC:[[:space:]]*//p")
    # xrandr numbers the CRTCs from 0 in the order of their X ids, which the
    # log has.
    id=$(cut -d' ' -f1 "$WRITES" | sort -un | sed -n "$((index + 1))p")
    awk -v id="$id" '$1 == id' "$WRITES"
}

note "keeper by day: each CRTC holds exactly its calibration"
set_identity DUMMY0
set_identity DUMMY1
start_keeper "$(at 12:00:00)" 1 GAMVEX_TEST_LOCK_INTERVAL_MS=100
wait_ramp DUMMY0 "$PROFILE" 5
wait_ramp DUMMY1 "$SNAPSHOT" 5
stop_keeper

note "keeper at night: each CRTC holds its calibration composed with 3400 K"
start_keeper "$(at 23:00:00)" 1 GAMVEX_TEST_LOCK_INTERVAL_MS=100
wait_composed DUMMY0 "$PROFILE" 3400 5
wait_composed DUMMY1 "$SNAPSHOT" 3400 5
grep -q "^night light: 3400 K$" "$KEEPER_OUT" || fail "the keeper did not say the temperature: $(cat "$KEEPER_OUT")"
# A ramp set behind its back comes back composed.
"$GAMVEXCTL" apply -m DUMMY0 "$OTHER" >/dev/null
wait_composed DUMMY0 "$PROFILE" 3400 5
stop_keeper

note "the window at night: the same composed ramps, and by day the calibrations exactly"
for moment in 23:00:00 12:00:00; do
    set_identity DUMMY0
    set_identity DUMMY1
    start_gamvex TZ=UTC GAMVEX_TEST_CLOCK="$(at "$moment") 1" GAMVEX_TEST_LOCK_INTERVAL_MS=100
    if [ "$moment" = 23:00:00 ]; then
        wait_composed DUMMY0 "$PROFILE" 3400 10
        wait_composed DUMMY1 "$SNAPSHOT" 3400 5
        # The row's tooltip with the temperature, for a person to see.
        W=$(main_window "$GVX_PID")
        tooltip_over "$W" 40 "$(row_y 0)" "$(($(window_width "$W") - 10))" 5 >/dev/null
        shot nightlight-window-tooltip
        xdotool mousemove --window "$W" "$(($(window_width "$W") - 10))" 5
    else
        wait_ramp DUMMY0 "$PROFILE" 10
        wait_ramp DUMMY1 "$SNAPSHOT" 5
    fi
    kill -TERM "$GVX_PID"
    wait_exit "$GVX_PID"
done

note "keeper: the evening transition, 6500 K to 5500 K over ten minutes of a clock running 60 times as fast"
store night_temperature=5500
set_identity DUMMY0
set_identity DUMMY1
# Ticks every 50 ms, steps of 10 K every 60 ms of the clock's 10 minutes
# (100 steps in 10 s): many ticks fall between two steps.
start_keeper "$(at 20:59:00)" 60 GAMVEX_TEST_LOCK_INTERVAL_MS=50
wait_composed DUMMY0 "$PROFILE" 5500 20
wait_composed DUMMY1 "$SNAPSHOT" 5500 5
# Over: nothing more is written, however many ticks pass.
sleep 1
before=$(wc -l <"$WRITES")
sleep 1
[ "$(wc -l <"$WRITES")" = "$before" ] || fail "writes went on after the transition's end"
stop_keeper
for output in DUMMY0 DUMMY1; do
    writes_to "$output" >"$E2E_WORK/writes-$output"
    count=$(wc -l <"$E2E_WORK/writes-$output")
    note "$output: $count writes on the way"
    # The first write is the start's (the calibration), then one per step
    # that reached a tick: never more than the 100 steps, and in steps, not
    # a jump.
    ((count >= 10)) || fail "$output reached 5500 K in $count writes: a jump, not a transition"
    ((count <= 101)) || fail "$output was written $count times for 100 steps"
    # No write carries the ramp the one before it left on the CRTC, and the
    # green channel's top (w_green * the calibration's top) only falls.
    awk -v output="$output" '
        $0 == previous { print output ": write " NR " repeats the ramp already there"; bad = 1 }
        { top = $(2 + 256 + 256); if (NR > 1 && top > lastTop) { print output ": write " NR " went back"; bad = 1 }
          lastTop = top; previous = $0 }
        END { exit bad }' "$E2E_WORK/writes-$output" || fail "the transition wrote what was already there"
done

note "keeper: a night-light program started during a locked run is given way to, and the lock comes back after it"
store night_mode=off
REDSHIFT=$E2E_WORK/bin/redshift
mkdir -p "$(dirname "$REDSHIFT")"
cp /bin/sleep "$REDSHIFT"
start_keeper "$(at 12:00:00)" 1 GAMVEX_TEST_LOCK_INTERVAL_MS=200
wait_ramp DUMMY0 "$PROFILE" 5
"$REDSHIFT" 600 &
REDSHIFT_PID=$!
E2E_PIDS+=("$REDSHIFT_PID")
# While every ramp still reads back as written, the lock has nothing to give
# way about: it stays held.
sleep 1
! grep -q "another program changes" "$KEEPER_OUT" ||
    fail "the keeper gave way before redshift changed a ramp: $(cat "$KEEPER_OUT")"
# What redshift sets stays while it runs; the monitor it changed says why.
: >"$WRITES"
"$GAMVEXCTL" apply -m DUMMY0 "$OTHER" >/dev/null
wait_for "the keeper to notice redshift" 5 grep -q \
    "^monitor 0 (.*): another program changes this monitor's colours: use Gamvex's night light instead (redshift)$" \
    "$KEEPER_OUT"
sleep 1.5
expect_ramp DUMMY0 "$OTHER"
[ ! -s "$WRITES" ] || fail "the keeper rewrote a ramp while redshift ran"
[ "$(grep -c "another program changes" "$KEEPER_OUT")" = 1 ] ||
    fail "the keeper did not say it once, for the monitor redshift changed: $(cat "$KEEPER_OUT")"
kill "$REDSHIFT_PID"
wait "$REDSHIFT_PID" 2>/dev/null || true
wait_ramp DUMMY0 "$PROFILE" 3
wait_for "the keeper to hold monitor 0 again" 3 sh -c "tail -n 2 '$KEEPER_OUT' | grep -q '^monitor 0 (.*): held$'"
stop_keeper

pass
