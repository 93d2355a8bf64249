#!/usr/bin/env bash
# GNOME on Wayland, with the real parts: the real gamvexctl and gamvex assign
# profiles through a real colord to a real (headless) mutter, which loads
# them. Apply makes the chosen profile the monitor's default and mutter uses
# it; a snapshot arrives as a generated profile whose vcgt (read back with
# LittleCMS) is the snapshot; Reset gives back the default the monitor had
# before; another program's assignment is undone under the lock and said
# once; colord gone or refusing is a reason, never success.
source "$(dirname "$0")/gnomelib.sh"
require perl
new_home user
# The window draws on an X display of its own (no Qt Wayland plugin here);
# the monitors it holds are still mutter's.
start_x 1
gnome_start 1024x768 800x600
ID0=$(gnome_device_id Meta-0)
ID1=$(gnome_device_id Meta-1)
STORE=$XDG_DATA_HOME/icc

A=$(make_profile a.icc 1000 60000 "Calibration A")
B=$(make_profile b.icc 3000 50000 "Calibration B")
OTHER=$(make_profile other.icc 0 40000 "Another program's profile")
SNAP=$(make_snapshot snap.gvx)

used() { gnome_log_count "COLOR: Updating device '$1' ($2) using color profile '$(gnome_profile_log_id "$3")'"; }
wait_used() {
    wait_for "mutter to load $3 on $2" 20 sh -c "[ \$(grep -c -F \"COLOR: Updating device '$1' ($2) using color profile '$(gnome_profile_log_id "$3")'\" '$GNOME_LOG') -gt 0 ]"
}
# The default profile of a monitor is a file of the store with these bytes.
default_is_copy_of() {
    local file
    file=$(gnome_default_profile "$1")
    [[ "$file" == "$STORE"/* ]] && cmp -s "$file" "$2"
}
expect_default_copy() { default_is_copy_of "$1" "$2" || fail "$1's default is '$(gnome_default_profile "$1")', not a stored copy of $2"; }

note "list names what each monitor is given"
"$GAMVEXCTL" list >"$E2E_WORK/list" 2>&1 || fail "list: $(cat "$E2E_WORK/list")"
[ "$(grep -c '^  assigned by GNOME (colord): none$' "$E2E_WORK/list")" = 2 ] || fail "list: $(cat "$E2E_WORK/list")"

note "another program's profile is Meta-0's default before Gamvex"
gnome_assign Meta-0 "$OTHER"
[ "$(gnome_default_profile Meta-0)" = "$OTHER" ] || fail "the earlier default did not take"

note "apply: the chosen profile is the monitor's default, and mutter loads it"
"$GAMVEXCTL" apply -m 0 "$A" >"$E2E_WORK/apply.out" 2>&1 || fail "apply: $(cat "$E2E_WORK/apply.out")"
expect_default_copy Meta-0 "$A"
wait_used "$ID0" Meta-0 "$A"
[ -z "$(gnome_default_profile Meta-1)" ] || fail "Meta-1 got a profile: $(gnome_default_profile Meta-1)"
"$GAMVEXCTL" list >"$E2E_WORK/list" 2>&1
grep -qx "  assigned by GNOME (colord): $(gnome_default_profile Meta-0)" "$E2E_WORK/list" ||
    fail "list after apply: $(cat "$E2E_WORK/list")"

note "a snapshot arrives as a generated profile whose vcgt is the snapshot"
"$GAMVEXCTL" apply -m Meta-1 "$SNAP" >"$E2E_WORK/apply.out" 2>&1 || fail "apply snapshot: $(cat "$E2E_WORK/apply.out")"
GENERATED=$(gnome_default_profile Meta-1)
[[ "$GENERATED" == "$STORE"/gamvex-*.icc ]] || fail "Meta-1's default is '$GENERATED'"
"$GNOME_VCGTPRINT" "$GENERATED" >"$E2E_WORK/generated.vcgt" || fail "LittleCMS reads no vcgt in $GENERATED"
"$GAMVEXCTL" curves "$SNAP" >"$E2E_WORK/snap.curves"
cmp -s "$E2E_WORK/generated.vcgt" "$E2E_WORK/snap.curves" ||
    fail "the generated vcgt is not the snapshot: $(diff "$E2E_WORK/generated.vcgt" "$E2E_WORK/snap.curves" | head -5)"
wait_used "$ID1" Meta-1 "$GENERATED"

note "another choice replaces Gamvex's earlier profile on the monitor, and the earlier copy goes"
"$GAMVEXCTL" apply -m 0 "$B" >"$E2E_WORK/apply.out" 2>&1 || fail "apply B: $(cat "$E2E_WORK/apply.out")"
expect_default_copy Meta-0 "$B"
[ "$(gnome_device_profiles Meta-0 | grep -c "^$STORE/")" = 1 ] || fail "Meta-0's profiles: $(gnome_device_profiles Meta-0)"
[ "$(ls "$STORE" | grep -c '^gamvex-')" = 2 ] || fail "the store holds: $(ls -A "$STORE")"

note "reset gives back what each monitor had: Meta-0 the other program's, Meta-1 none"
"$GAMVEXCTL" reset >"$E2E_WORK/reset.out" 2>&1 || fail "reset: $(cat "$E2E_WORK/reset.out")"
[ "$(gnome_default_profile Meta-0)" = "$OTHER" ] || fail "Meta-0 after reset: '$(gnome_default_profile Meta-0)'"
[ -z "$(gnome_default_profile Meta-1)" ] || fail "Meta-1 after reset: '$(gnome_default_profile Meta-1)'"
gnome_device_profiles Meta-0 | grep -q "^$STORE/" && fail "Gamvex's profile stays on Meta-0: $(gnome_device_profiles Meta-0)"
# Kept only for as long as they were assigned.
[ -z "$(ls -A "$STORE")" ] || fail "the store keeps: $(ls -A "$STORE")"

note "the keeper: another program's assignment is undone under the lock, and said once"
GAMVEX_TEST_LOCK_INTERVAL_MS=300 "$GAMVEXCTL" keep -m 0 "$A" -m 1 "$B" >"$E2E_WORK/keep.out" 2>"$E2E_WORK/keep.err" &
KEEPER=$!
E2E_PIDS+=($KEEPER)
wait_for "the keeper to hold both" 20 sh -c "[ \$(grep -c ': held\$' '$E2E_WORK/keep.out') -ge 2 ]"
expect_default_copy Meta-0 "$A"
expect_default_copy Meta-1 "$B"
for round in 1 2; do
    gnome_assign Meta-0 "$OTHER"
    wait_for "the keeper to put A back (round $round)" 20 default_is_copy_of Meta-0 "$A"
done
wait_for "the replacement said" 5 grep -q "held (the desktop's colour settings assigned another profile)" "$E2E_WORK/keep.out"
sleep 1
[ "$(grep -c "assigned another profile" "$E2E_WORK/keep.out")" = 1 ] || fail "said more than once: $(cat "$E2E_WORK/keep.out")"
expect_default_copy Meta-1 "$B"
kill -TERM "$KEEPER"
wait_exit "$KEEPER"
[ "$EXIT_STATUS" = 0 ] || fail "the keeper ended with $EXIT_STATUS: $(cat "$E2E_WORK/keep.err")"

note "the window: its lock keeps its choice through colord too"
"$GAMVEXCTL" reset >/dev/null 2>&1 || fail "reset before the window"
store "monitor0=$B" startup_apply=1 lock=1
GAMVEX_TEST_LOCK_INTERVAL_MS=300 start_gamvex XDG_CURRENT_DESKTOP=GNOME "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
wait_for "the window to assign B" 15 default_is_copy_of Meta-0 "$B"
gnome_assign Meta-0 "$OTHER"
wait_for "the window to put B back" 20 default_is_copy_of Meta-0 "$B"
wait_for "the window to say so" 5 grep -q "assigned another profile" "$GVX_OUT"
kill -TERM "$GVX_PID"
wait_exit "$GVX_PID"

note "grab: mutter shows no ramp of a virtual monitor, and the command says so"
status=0
"$GAMVEXCTL" grab -m 0 "$E2E_WORK/grabbed.gvx" >"$E2E_WORK/grab.out" 2>&1 || status=$?
[ "$status" = 6 ] && grep -q "GNOME's compositor" "$E2E_WORK/grab.out" || fail "grab: status $status, $(cat "$E2E_WORK/grab.out")"

note "colord refusing (a user polkit would have to ask): a reason, never success"
status=0
gnome_as_user_gamvexctl apply -m 0 "$A" >"$E2E_WORK/refused.out" 2>&1 || status=$?
[ "$status" = 6 ] && grep -q "colord" "$E2E_WORK/refused.out" || fail "refused: status $status, $(cat "$E2E_WORK/refused.out")"

note "colord gone: a reason, never success"
gnome_stop_colord
status=0
"$GAMVEXCTL" apply -m 0 "$A" >"$E2E_WORK/gone.out" 2>&1 || status=$?
[ "$status" = 6 ] && grep -q "colord does not answer" "$E2E_WORK/gone.out" || fail "colord gone: status $status, $(cat "$E2E_WORK/gone.out")"
"$GAMVEXCTL" list >"$E2E_WORK/list" 2>&1 || fail "list without colord: $(cat "$E2E_WORK/list")"
grep -q "assigned by GNOME (colord): unknown (colord does not answer" "$E2E_WORK/list" || fail "list without colord: $(cat "$E2E_WORK/list")"
pass
