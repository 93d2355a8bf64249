#!/usr/bin/env bash
# GNOME on X11, with the real parts: mutter manages an Xorg whose CRTCs have
# gamma and loads the profile colord names for each monitor. Gamvex assigns
# through colord instead of writing the CRTC beside mutter: what reaches the
# CRTC is the chosen profile's vcgt, loaded by mutter; a snapshot's ramp
# reaches it through a generated profile; the keeper's lock undoes another
# program's assignment and the CRTC follows; grab reads through mutter;
# Reset gives back what the monitor had.
source "$(dirname "$0")/gnomelib.sh"
require perl
new_home user
gnome_start --x11 2
STORE=$XDG_DATA_HOME/icc

A=$(make_profile a.icc 1000 60000 "Calibration A")
OTHER=$(make_profile other.icc 0 40000 "Another program's profile")
SNAP=$(make_snapshot snap.gvx)
crtc_ramp DUMMY1 >"$E2E_WORK/dummy1-before"

note "apply: mutter puts the chosen profile's vcgt on the CRTC; the other CRTC stays"
"$GAMVEXCTL" apply -m DUMMY0 "$A" >"$E2E_WORK/apply.out" 2>&1 || fail "apply: $(cat "$E2E_WORK/apply.out")"
[[ "$(gnome_default_profile DUMMY0)" == "$STORE"/* ]] || fail "DUMMY0's default: '$(gnome_default_profile DUMMY0)'"
wait_for "DUMMY0 to hold the vcgt of $A" 20 crtc_holds DUMMY0 "$A"
crtc_ramp DUMMY1 | cmp -s - "$E2E_WORK/dummy1-before" || fail "DUMMY1's ramp changed"

note "grab reads the ramp through mutter, and it is the CRTC's"
"$GAMVEXCTL" grab -m DUMMY0 "$E2E_WORK/grabbed.gvx" >"$E2E_WORK/grab.out" 2>&1 || fail "grab: $(cat "$E2E_WORK/grab.out")"
"$GAMVEXCTL" curves "$E2E_WORK/grabbed.gvx" | cmp -s - "$E2E_WORK/ramp-DUMMY0" || fail "the grabbed ramp is not the CRTC's"

note "a snapshot reaches the CRTC through a generated profile"
"$GAMVEXCTL" apply -m DUMMY1 "$SNAP" >"$E2E_WORK/apply.out" 2>&1 || fail "apply snapshot: $(cat "$E2E_WORK/apply.out")"
wait_for "DUMMY1 to hold the snapshot" 20 crtc_holds DUMMY1 "$SNAP"

note "the keeper's lock: another program's assignment is undone, and the CRTC follows"
GAMVEX_TEST_LOCK_INTERVAL_MS=300 "$GAMVEXCTL" keep -m DUMMY0 "$A" >"$E2E_WORK/keep.out" 2>"$E2E_WORK/keep.err" &
KEEPER=$!
E2E_PIDS+=($KEEPER)
wait_for "the keeper to hold DUMMY0" 20 grep -q ': held$' "$E2E_WORK/keep.out"
gnome_assign DUMMY0 "$OTHER"
ours_default() { [[ "$(gnome_default_profile DUMMY0)" == "$STORE"/* ]]; }
wait_for "the keeper to put A back" 20 ours_default
wait_for "DUMMY0 to hold A's vcgt again" 20 crtc_holds DUMMY0 "$A"
grep -q "assigned another profile" "$E2E_WORK/keep.out" || fail "the keeper did not say it: $(cat "$E2E_WORK/keep.out")"
kill -TERM "$KEEPER"
wait_exit "$KEEPER"
[ "$EXIT_STATUS" = 0 ] || fail "the keeper ended with $EXIT_STATUS: $(cat "$E2E_WORK/keep.err")"

note "reset: both monitors without Gamvex's profiles"
"$GAMVEXCTL" reset >"$E2E_WORK/reset.out" 2>&1 || fail "reset: $(cat "$E2E_WORK/reset.out")"
for connector in DUMMY0 DUMMY1; do
    gnome_device_profiles "$connector" | grep -q "^$STORE/" && fail "$connector keeps Gamvex's profile"
done
pass
