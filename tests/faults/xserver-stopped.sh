#!/usr/bin/env bash
# The X server stops answering (SIGSTOP, as under a debugger or with a hung
# driver) and later goes on. Nobody waits for it for ever:
# - gamvexctl list and apply against a stopped server end with a failure
#   that says the server did not answer;
# - gamvexctl apply whose write finds the server stopped (the driver shim
#   stops it right before the write goes out) fails with that reason;
# - the window's locked pass that finds it stopped reports that reason, and
#   once the server goes on, the lock holds the monitors again.
# Whatever the outcome, the server is resumed before anything is judged (a
# failing test takes a screenshot, which a stopped server would never give).
source "$(dirname "$0")/faultlib.sh"
: "${GAMMADRIVER:?}"
require xdotool
A=$(make_profile a.icc 1000 50000)
B=$(make_profile b.icc 0 30000)
DRIVER=$E2E_WORK/driver
NO_ANSWER="the X server did not answer within 3 seconds"
OUT=$E2E_WORK/gamvexctl.out

resume_x() { kill -CONT "$XORG_PID"; }

# gamvexctl_status ARGS...: runs gamvexctl (output in $OUT), its status in
# STATUS; a run that would wait for ever is ended after 30 s (124).
gamvexctl_status() {
    STATUS=0
    timeout 30 "$GAMVEXCTL" "$@" >"$OUT" 2>&1 || STATUS=$?
}
# expect_no_answer WHAT: the last run failed and said why.
expect_no_answer() {
    note "$1: status $STATUS: $(cat "$OUT")"
    expect_no_crash "$STATUS" "$1"
    [ "$STATUS" != 124 ] || fail "$1 still waited for the server 30 s later"
    [ "$STATUS" != 0 ] || fail "$1 succeeded on a stopped server"
    grep -qF "$NO_ANSWER" "$OUT" || fail "$1 did not say that the server did not answer"
}

start_x 2

note "gamvexctl against a server stopped before it starts"
kill -STOP "$XORG_PID"
gamvexctl_status list
LIST_STATUS=$STATUS
cp "$OUT" "$OUT.list"
gamvexctl_status apply -m 0 "$A"
resume_x
expect_no_answer "gamvexctl apply"
STATUS=$LIST_STATUS
cp "$OUT.list" "$OUT"
expect_no_answer "gamvexctl list"

note "gamvexctl apply whose write finds the server stopped"
echo "stop $XORG_PID" >"$DRIVER"
STATUS=0
LD_PRELOAD="$GAMMADRIVER" GAMVEX_GAMMA_DRIVER="$DRIVER" timeout 30 "$GAMVEXCTL" apply -m 1 "$B" >"$OUT" 2>&1 ||
    STATUS=$?
resume_x
expect_no_answer "gamvexctl apply (server stopped at the write)"

note "the server goes on: gamvexctl works again"
"$GAMVEXCTL" list >/dev/null || fail "gamvexctl list fails after the server went on"
"$GAMVEXCTL" apply -m 0 "$A" || fail "gamvexctl apply fails after the server went on"
expect_ramp 0 "$A"

note "the window's lock finds the server stopped"
new_home window
store "monitor0=$A" "monitor1=$B" lock=1 startup_apply=1
echo pass >"$DRIVER"
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=50 LD_PRELOAD="$GAMMADRIVER" GAMVEX_GAMMA_DRIVER="$DRIVER"
main_window "$GVX_PID" >/dev/null
wait_ramp 0 "$A"
wait_ramp 1 "$B"
# Its next write stops the server: monitor 0 is given another ramp behind
# its back, which the lock puts right at its next tick.
echo "stop $XORG_PID" >"$DRIVER"
"$GAMVEXCTL" apply -m 0 "$(disturbing_profile)" >/dev/null
REPORTED="Gamvex: Monitor 0 (DUMMY0): refused by the driver ($NO_ANSWER)"
for _ in $(seq 1 200); do
    grep -qF "$REPORTED" "$GVX_OUT" && break
    sleep 0.1
done
echo pass >"$DRIVER"
resume_x
grep -qF "$REPORTED" "$GVX_OUT" || fail "the stalled pass was not reported: $(cat "$GVX_OUT")"
expect_running "$GVX_PID"
note "the server goes on: the lock holds the monitors again"
held 0 "$A" 10
held 1 "$B" 10
expect_running "$GVX_PID"
kill -TERM "$GVX_PID"
wait_exit "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS after SIGTERM"
pass
