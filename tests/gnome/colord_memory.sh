#!/usr/bin/env bash
# GNOME on Wayland: what Gamvex remembers of each monitor's earlier default
# in colord, against a real colord and a real (headless) mutter. Two runs at
# once both keep their monitor's earlier default; a lost memory never makes
# Gamvex's own profile "the one before", and Reset then still takes Gamvex's
# profile off rather than saying done with nothing done; a profile held by an
# unplugged monitor stays for when it comes back; the memory file is read as
# every outside file is (no wait on a pipe, no endless read).
source "$(dirname "$0")/gnomelib.sh"
new_home user
gnome_start 1024x768 800x600
ID0=$(gnome_device_id Meta-0)
ID1=$(gnome_device_id Meta-1)
STORE=$XDG_DATA_HOME/icc
MEMORY=$XDG_STATE_HOME/gamvex/colord-defaults

# A profile not used before: a stored copy Reset removed is dropped from
# colord by mutter too, late, and would take the same file assigned again
# at once with it (a race of mutter's own, not what is tested here).
# fresh VARIABLE: such a profile's path, in VARIABLE.
made=0
fresh() {
    made=$((made + 1))
    printf -v "$1" '%s' "$(make_profile "calibration-$made.icc" $((1000 + made * 13)) $((60000 - made * 17)) \
        "Calibration $made")"
}
VENDOR0=$(make_profile vendor0.icc 0 40000 "Vendor profile of Meta-0")
VENDOR1=$(make_profile vendor1.icc 500 45000 "Vendor profile of Meta-1")

default_is_copy_of() {
    local file
    file=$(gnome_default_profile "$1")
    [[ "$file" == "$STORE"/* ]] && cmp -s "$file" "$2"
}
expect_default() {
    [ "$(gnome_default_profile "$1")" = "$2" ] || fail "$3: $1's default is '$(gnome_default_profile "$1")', not $2"
}
# run NAME COMMAND...: status in $status, both outputs in $E2E_WORK/NAME.out;
# bounded, so that a run that hangs is a failure, not a stuck test.
run() {
    local name=$1
    shift
    status=0
    timeout 60 "$@" >"$E2E_WORK/$name.out" 2>&1 || status=$?
}

gnome_assign Meta-0 "$VENDOR0"
gnome_assign Meta-1 "$VENDOR1"

note "two runs at once, each on its own monitor: both earlier defaults are remembered and given back"
for round in $(seq 1 20); do
    fresh A
    fresh B
    "$GAMVEXCTL" apply -m 0 "$A" >"$E2E_WORK/race0.out" 2>&1 &
    first=$!
    "$GAMVEXCTL" apply -m 1 "$B" >"$E2E_WORK/race1.out" 2>&1 &
    second=$!
    wait "$first" || fail "round $round, apply -m 0: $(cat "$E2E_WORK/race0.out")"
    wait "$second" || fail "round $round, apply -m 1: $(cat "$E2E_WORK/race1.out")"
    default_is_copy_of Meta-0 "$A" && default_is_copy_of Meta-1 "$B" || fail "round $round: the applies did not take"
    for id in "$ID0" "$ID1"; do
        grep -q "^$id	" "$MEMORY" || fail "round $round: the earlier default of $id is forgotten: $(cat "$MEMORY")"
    done
    run reset0 "$GAMVEXCTL" reset -m 0
    [ "$status" = 0 ] || fail "round $round, reset -m 0: status $status, $(cat "$E2E_WORK/reset0.out")"
    run reset1 "$GAMVEXCTL" reset -m 1
    [ "$status" = 0 ] || fail "round $round, reset -m 1: status $status, $(cat "$E2E_WORK/reset1.out")"
    expect_default Meta-0 "$VENDOR0" "round $round, after reset"
    expect_default Meta-1 "$VENDOR1" "round $round, after reset"
done

note "a lost memory: Reset takes Gamvex's profile off and says that the earlier one is not known"
fresh A
"$GAMVEXCTL" apply -m 0 "$A" >/dev/null 2>&1 || fail "apply A"
rm -f "$MEMORY"
run lost "$GAMVEXCTL" reset -m 0
default_is_copy_of Meta-0 "$A" && fail "reset without memory left Gamvex's profile the default (status $status, '$(cat "$E2E_WORK/lost.out")')"
[ "$status" = 0 ] && grep -q "not known" "$E2E_WORK/lost.out" ||
    fail "reset without memory: status $status, '$(cat "$E2E_WORK/lost.out")'"
expect_default Meta-0 "$VENDOR0" "reset without memory"
gnome_device_profiles Meta-0 | grep -q "^$STORE/" && fail "Gamvex's profile stays on Meta-0: $(gnome_device_profiles Meta-0)"

note "a lost memory between two applies: Gamvex's own profile is never the one before"
fresh A
fresh B
"$GAMVEXCTL" apply -m 0 "$A" >/dev/null 2>&1 || fail "apply A"
rm -rf "$XDG_STATE_HOME/gamvex"
"$GAMVEXCTL" apply -m 0 "$B" >"$E2E_WORK/apply.out" 2>&1 || fail "apply B: $(cat "$E2E_WORK/apply.out")"
default_is_copy_of Meta-0 "$B" || fail "B did not take"
run again "$GAMVEXCTL" reset -m 0
[ "$status" = 0 ] || fail "reset: status $status, $(cat "$E2E_WORK/again.out")"
expect_default Meta-0 "$VENDOR0" "reset after a lost memory"
gnome_device_profiles Meta-0 | grep -q "^$STORE/" && fail "Gamvex's profile stays on Meta-0: $(gnome_device_profiles Meta-0)"

note "the memory file is no regular file, or far too large: a reason, promptly, and nothing changed"
fresh A
mkdir -p "$XDG_STATE_HOME/gamvex"
while read -r kind make; do
    rm -f "$MEMORY"
    eval "$make"
    status=0
    timeout 20 "$GAMVEXCTL" apply -m 0 "$A" >"$E2E_WORK/hostile.out" 2>&1 || status=$?
    [ "$status" != 124 ] || fail "$kind as the memory: apply did not end"
    [ "$status" != 0 ] && grep -q "colord-defaults" "$E2E_WORK/hostile.out" ||
        fail "$kind as the memory: status $status, '$(cat "$E2E_WORK/hostile.out")'"
    expect_default Meta-0 "$VENDOR0" "$kind as the memory"
done <<EOF
pipe mkfifo "\$MEMORY"
endless ln -s /dev/zero "\$MEMORY"
huge truncate -s 3G "\$MEMORY"
EOF
rm -f "$MEMORY"

note "a profile held by an unplugged monitor stays, and is in force again when it comes back"
fresh A
fresh B
"$GAMVEXCTL" apply -m all "$A" >"$E2E_WORK/apply.out" 2>&1 || fail "apply -m all: $(cat "$E2E_WORK/apply.out")"
default_is_copy_of Meta-0 "$A" && default_is_copy_of Meta-1 "$A" || fail "apply -m all did not take"
HELD=$(gnome_default_profile Meta-1 || true)  # head ends the listing early
GNOME_SIZES=(1024x768)
GNOME_MONITORS=(Meta-0)
gnome_stop_mutter
gnome_start_mutter
[ -z "$(gnome_device Meta-1 2>/dev/null)" ] || fail "colord still lists Meta-1 after its unplugging"
"$GAMVEXCTL" apply -m 0 "$B" >"$E2E_WORK/apply.out" 2>&1 || fail "apply B with Meta-1 away: $(cat "$E2E_WORK/apply.out")"
[ -f "$HELD" ] || fail "the stored copy held by Meta-1 was deleted"
[ -n "$(gnome_profile_of "$HELD")" ] || fail "colord no longer has the profile held by Meta-1"
GNOME_SIZES=(1024x768 800x600)
GNOME_MONITORS=(Meta-0 Meta-1)
gnome_stop_mutter
gnome_start_mutter
[ "$(gnome_default_profile Meta-1)" = "$HELD" ] || fail "Meta-1 came back with '$(gnome_default_profile Meta-1)', not $HELD"
default_is_copy_of Meta-0 "$B" || fail "Meta-0 lost B"
run back "$GAMVEXCTL" reset
[ "$status" = 0 ] || fail "reset: status $status, $(cat "$E2E_WORK/back.out")"
expect_default Meta-0 "$VENDOR0" "reset after the replugging"
expect_default Meta-1 "$VENDOR1" "reset after the replugging"
# Kept only for as long as they were assigned.
[ ! -e "$HELD" ] && [ ! -e "$STORE/gamvex-$(md5sum <"$B" | cut -c1-32).icc" ] ||
    fail "the store keeps: $(ls -A "$STORE")"
pass
