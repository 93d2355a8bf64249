#!/usr/bin/env bash
# Two outputs showing one picture ("xrandr --same-as"). The dummy driver
# drives each output from a CRTC of its own (it cannot put two outputs on one
# CRTC), so these are two monitors with two ramps: two rows, each CRTC with
# its own ramp under the lock, and a pass that restores both writes each CRTC
# exactly once (every gamma write logged by the driver shim, the requests
# still answered by the real server).
source "$(dirname "$0")/e2elib.sh"
: "${GAMMADRIVER:?}"
require xdotool openbox
start_x 2
start_wm
new_home user
xrandr --output DUMMY1 --same-as DUMMY0
"$GAMVEXCTL" list | grep -c ' 1024x768+0+0 ' | grep -qx 2 || fail "the pair does not show one picture: $("$GAMVEXCTL" list)"
A=$(make_profile a.icc 1000 50000)
B=$(make_profile b.icc 0 30000)
C=$(make_profile c.icc 20000 40000)
DRIVER=$E2E_WORK/driver
WRITES=$E2E_WORK/writes.log
echo pass >"$DRIVER"
: >"$WRITES"

# writes_since LINE: gamma writes after that line of the log, one line per
# CRTC written: "COUNT CRTC".
writes_since() { tail -n +"$(($1 + 1))" "$WRITES" | sort | uniq -c; }
log_lines() { wc -l <"$WRITES"; }

store "monitor0=$A" "monitor1=$B" lock=1 startup_apply=1
set_identity 0; set_identity 1
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=1000 LD_PRELOAD="$GAMMADRIVER" \
    GAMVEX_GAMMA_DRIVER="$DRIVER" GAMVEX_GAMMA_DRIVER_LOG="$WRITES"
W=$(main_window "$GVX_PID")
wait_viewable "$W"
wait_ramp DUMMY0 "$A"
wait_ramp DUMMY1 "$B"
[ "$(window_layout "$W" rows)" = 2 ] || fail "not two rows"
sleep 0.3
shot clone-pair

note "both overwritten at once; the next pass restores both, each CRTC written once"
sleep 1.5  # the start-up writes are over
mark=$(log_lines)
"$GAMVEXCTL" apply -m all "$C" >/dev/null
wait_ramp DUMMY0 "$A" 5
wait_ramp DUMMY1 "$B" 5
sleep 3  # three more ticks, which find both right and write nothing
writes=$(writes_since "$mark")
note "writes: $(tr -s ' \n' ' ' <<<"$writes")"
[ "$(wc -l <<<"$writes")" = 2 ] || fail "not two CRTCs written: $writes"
[ "$(awk '$1 != 1' <<<"$writes")" = "" ] || fail "a CRTC written more than once: $writes"
expect_ramp DUMMY0 "$A"
expect_ramp DUMMY1 "$B"

note "one of them overwritten: only its CRTC is written"
mark=$(log_lines)
"$GAMVEXCTL" apply -m DUMMY1 "$C" >/dev/null
wait_ramp DUMMY1 "$B" 5
sleep 2
writes=$(writes_since "$mark")
[ "$(wc -l <<<"$writes")" = 1 ] && [ "$(awk '{print $1}' <<<"$writes")" = 1 ] ||
    fail "one restore wrote: $writes"
close_window "$W" "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS"
pass
