#!/usr/bin/env bash
# The chosen files change under a locked gamvex. A replaced profile takes
# effect at the next tick. A broken one (truncated anywhere, a snapshot of the
# wrong size, a file or folder it may not read, a folder or a named pipe in
# its place) leaves the ramp as it was, and gamvex never waits on it:
# nothing is written, neither garbage nor identity, and nothing remembered
# from the good file is put back either. Once the file is good again, it is
# held again; the other monitor is held throughout.
#
# gamvex runs as an unprivileged user here: root reads files whatever their
# modes say, so only for another user does chmod make a file unreadable.
source "$(dirname "$0")/faultlib.sh"
require xdotool truncate
require_unprivileged
start_x 2
new_nobody_home user

# The files gamvex is given, and good copies to compare with and restore from.
mkdir -p "$E2E_WORK/profiles" "$E2E_WORK/snapshots" "$E2E_WORK/good"
A=$(make_profile good/a.icc 1000 50000)
B=$(make_profile good/b.icc 0 30000)
C=$(make_profile good/c.icc 20000 40000)
D=$(make_profile good/d.icc 5000 45000)
B_SNAPSHOT=$E2E_WORK/good/b.gvx
"$GAMVEXCTL" apply -m 1 "$B" >/dev/null
"$GAMVEXCTL" grab -m 1 "$B_SNAPSHOT" >/dev/null
PROFILE=$E2E_WORK/profiles/monitor0.icc
SNAPSHOT=$E2E_WORK/snapshots/monitor1.gvx
cp "$A" "$PROFILE"
cp "$B_SNAPSHOT" "$SNAPSHOT"
chown -R nobody:nogroup "$E2E_WORK/profiles" "$E2E_WORK/snapshots"
chmod 644 "$E2E_WORK"/good/*

store "monitor0=$PROFILE" "monitor1=$SNAPSHOT" lock=1 startup_apply=1
chown -R nobody:nogroup "$XDG_CONFIG_HOME"
set_identity 0
set_identity 1
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=100 "${UNPRIVILEGED[@]}"
main_window "$GVX_PID" >/dev/null
[ "$(stat -c %U "/proc/$GVX_PID")" = nobody ] || fail "gamvex does not run as nobody"
wait_ramp 0 "$A"
wait_ramp 1 "$B_SNAPSHOT"

# broken_then_fixed MONITOR FILE GOOD: FILE has just been broken while the
# monitor held GOOD's ramp. Over several ticks the ramp stays; a ramp set
# behind gamvex's back stays too (gamvex really cannot use the file); the
# other monitor is held all along.
broken_then_fixed() {
    local monitor=$1 file=$2 good=$3 other=$((1 - $1))
    ramp_stays "$monitor" "$good" 6
    "$GAMVEXCTL" apply -m "$monitor" "$D" >/dev/null
    ramp_stays "$monitor" "$D" 6
    if ((other == 0)); then held 0 "$A"; else held 1 "$B_SNAPSHOT"; fi
    expect_running "$GVX_PID"
}

note "replaced by renaming another profile over it: the next tick applies it"
cp "$C" "$PROFILE.new" && chown nobody "$PROFILE.new" && mv "$PROFILE.new" "$PROFILE"
wait_ramp 0 "$C" 2
note "rewritten in place"
cat "$A" >"$PROFILE"
wait_ramp 0 "$A" 2

# The single tag of the test profiles: its data ends at offset + size (the
# file is padded past that to a multiple of four).
read -r -a tag <<<"$(od -An -j 136 -N 8 -t x1 "$A")"
tag_start=$((16#${tag[0]}${tag[1]}${tag[2]}${tag[3]}))
tag_end=$((tag_start + 16#${tag[4]}${tag[5]}${tag[6]}${tag[7]}))
for length in 0 5 128 140 $((tag_start + 10)) $(((tag_start + tag_end) / 2)) $((tag_end - 1)); do
    note "profile truncated to $length bytes (gamma table at $tag_start..$tag_end)"
    truncate -s "$length" "$PROFILE"
    broken_then_fixed 0 "$PROFILE" "$A"
    cat "$A" >"$PROFILE"
    wait_ramp 0 "$A" 2
done

for length in 0 3 1538 1540; do
    note "snapshot of $length bytes instead of 1539"
    cp "$B_SNAPSHOT" "$SNAPSHOT"
    truncate -s "$length" "$SNAPSHOT"
    broken_then_fixed 1 "$SNAPSHOT" "$B_SNAPSHOT"
    cat "$B_SNAPSHOT" >"$SNAPSHOT"
    wait_ramp 1 "$B_SNAPSHOT" 2
done

note "profile file unreadable (mode 000)"
chmod 000 "$PROFILE"
broken_then_fixed 0 "$PROFILE" "$A"
chmod 644 "$PROFILE"
wait_ramp 0 "$A" 2

note "snapshot unreadable (mode 000)"
chmod 000 "$SNAPSHOT"
broken_then_fixed 1 "$SNAPSHOT" "$B_SNAPSHOT"
chmod 644 "$SNAPSHOT"
wait_ramp 1 "$B_SNAPSHOT" 2

note "folder of the profile without search permission"
chmod 644 "$E2E_WORK/profiles"
broken_then_fixed 0 "$PROFILE" "$A"
chmod 755 "$E2E_WORK/profiles"
wait_ramp 0 "$A" 2
held 1 "$B_SNAPSHOT"

note "the profile replaced by a folder"
mv "$PROFILE" "$PROFILE.away"
mkdir "$PROFILE"
broken_then_fixed 0 "$PROFILE" "$A"
rmdir "$PROFILE"
mv "$PROFILE.away" "$PROFILE"
wait_ramp 0 "$A" 2

note "the profile and the snapshot replaced by named pipes (no writer)"
mv "$PROFILE" "$PROFILE.away"
mkfifo -m 644 "$PROFILE"
broken_then_fixed 0 "$PROFILE" "$A"
rm "$PROFILE"
mv "$PROFILE.away" "$PROFILE"
wait_ramp 0 "$A" 2
mv "$SNAPSHOT" "$SNAPSHOT.away"
mkfifo -m 644 "$SNAPSHOT"
broken_then_fixed 1 "$SNAPSHOT" "$B_SNAPSHOT"
rm "$SNAPSHOT"
mv "$SNAPSHOT.away" "$SNAPSHOT"
wait_ramp 1 "$B_SNAPSHOT" 2

kill -TERM "$GVX_PID"
wait_exit "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS after SIGTERM"
pass
