#!/usr/bin/env bash
# Two monitors of one model that carry the same EDID serial. A settings file
# from before identities (a profile at each index) and the lock on: each
# monitor keeps its own profile, also after a restart, and also from a file
# in which an earlier version gave both slots the twins' common identity.
source "$(dirname "$0")/e2elib.sh"
: "${E2E_SETEDID:?}"
require xdotool openbox
start_x 2
start_wm
new_home user

"$E2E_SETEDID" DUMMY0 GVX 0x1001 1111 "Twin Screen"
"$E2E_SETEDID" DUMMY1 GVX 0x1001 1111 "Twin Screen"
COMMON_ID=GVX-1001-00000457
mkdir -p "$E2E_WORK/p"
LEFT=$(make_profile p/left.icc 1000 50000)
RIGHT=$(make_profile p/right.icc 0 30000)
DISTURB=$(make_profile p/disturb.icc 30000 31000)

listing=$("$GAMVEXCTL" list)
echo "$listing"
for expected in "0 DUMMY0 .* id=$COMMON_ID@DUMMY0 .*" "1 DUMMY1 .* id=$COMMON_ID@DUMMY1 .*"; do
    grep -qx "$expected" <<<"$listing" || fail "no line '$expected' in the listing"
done

# each_keeps_its_own: both held, and held again after a disturbance.
each_keeps_its_own() {
    wait_ramp DUMMY0 "$LEFT"
    wait_ramp DUMMY1 "$RIGHT"
    "$GAMVEXCTL" apply -m DUMMY0 "$DISTURB" >/dev/null
    "$GAMVEXCTL" apply -m DUMMY1 "$DISTURB" >/dev/null
    wait_ramp DUMMY0 "$LEFT" 5
    wait_ramp DUMMY1 "$RIGHT" 5
    sleep 1  # several ticks: neither is fought over
    expect_ramp DUMMY0 "$LEFT"
    expect_ramp DUMMY1 "$RIGHT"
}
run_and_close() {
    start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=200
    W=$(main_window "$GVX_PID")
    wait_viewable "$W"
    each_keeps_its_own
    close_window "$W" "$GVX_PID"
    [ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS"
}

note "an older settings file: each twin takes the slot at its index"
store "monitor0=$LEFT" "monitor1=$RIGHT" lock=1
run_and_close
expect_setting monitor0_id "$COMMON_ID@DUMMY0"
expect_setting monitor1_id "$COMMON_ID@DUMMY1"
expect_setting monitor0 "$LEFT"
expect_setting monitor1 "$RIGHT"

note "restarted: each keeps its own"
set_identity DUMMY0
set_identity DUMMY1
run_and_close

note "both slots with the twins' common identity, as an earlier version left them"
store "monitor0_id=$COMMON_ID" "monitor1_id=$COMMON_ID"
set_identity DUMMY0
set_identity DUMMY1
run_and_close
expect_setting monitor0 "$LEFT"
expect_setting monitor1 "$RIGHT"
pass
