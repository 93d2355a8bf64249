#!/usr/bin/env bash
# The keeper (`gamvexctl keep`) and logind, on a real X server: after logind's
# PrepareForSleep(false) or the Unlock of the keeper's own session, every
# held ramp is written again though the monitors hold it already, a ramp one
# entry off first and then the real one; going to sleep, another session's
# unlock and a peer that is not logind write nothing. logind is a stand-in
# (tests/lock/fakelogind.cpp) on a private system bus: systemd-logind needs
# systemd as the first process. The writes are seen on their way to the
# server (the driver shim, tests/faults/gammadriver.cpp, passing everything).
source "$(dirname "$0")/e2elib.sh"
: "${GAMMADRIVER:?}" "${FAKELOGIND:?}"
command -v dbus-daemon >/dev/null 2>&1 || skip_for_missing dbus-daemon
require
start_x 2
new_home user
A=$(make_profile a.icc 1000 50000)
B=$(make_profile b.icc 0 30000)
store "monitor0=$A" "monitor0_id=@@DUMMY0" "monitor1=$B" "monitor1_id=@@DUMMY1" lock=1 startup_apply=1

start_private_bus "$E2E_WORK/system_bus"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$E2E_WORK/system_bus"
OURS=/org/freedesktop/login1/session/_7
LOGIND_IN=$E2E_WORK/logind.in
LOGIND_OUT=$E2E_WORK/logind.out
mkfifo "$LOGIND_IN"
"$FAKELOGIND" --by-pid "$OURS" <"$LOGIND_IN" >"$LOGIND_OUT" 2>&1 &
E2E_PIDS+=($!)
exec 3>"$LOGIND_IN"
wait_for "the stand-in for logind" 10 grep -qx ready "$LOGIND_OUT"
said() { grep -c -x "$1" "$LOGIND_OUT" || true; }
# logind COMMAND: the stand-in emits it; returns once the signal has left.
logind() {
    local before
    before=$(said done)
    echo "$1" >&3
    wait_for "the stand-in to do '$1'" 10 sh -c "[ \$(grep -c -x done '$LOGIND_OUT') -gt $before ]"
}

# A period far beyond the test: only the start pass and the events write.
WRITES=$E2E_WORK/writes
KEEPER_OUT=$E2E_WORK/keeper.out
LD_PRELOAD="$GAMMADRIVER" GAMVEX_GAMMA_DRIVER_RAMPS="$WRITES" GAMVEX_TEST_LOCK_INTERVAL_MS=600000 \
    "$GAMVEXCTL" keep >"$KEEPER_OUT" 2>&1 &
KEEPER=$!
E2E_PIDS+=($KEEPER)
wait_for "the keeper holding both monitors" 10 sh -c \
    "grep -q '^monitor 0 .*: held' '$KEEPER_OUT' && grep -q '^monitor 1 .*: held' '$KEEPER_OUT'"
wait_ramp DUMMY0 "$A"
wait_ramp DUMMY1 "$B"
# The keeper asks which session is its own, by its own process.
wait_for "the keeper's session look-up" 10 grep -qx "called GetSessionByPID $KEEPER" "$LOGIND_OUT"
sleep 0.5  # the answer handled
writes() { [ -e "$WRITES" ] && wc -l <"$WRITES" || echo 0; }
started=$(writes)
note "the start pass: $started writes"

# quiet COMMAND: no write follows it.
quiet() {
    local before
    before=$(writes)
    logind "$1"
    sleep 1.5
    [ "$(writes)" = "$before" ] || fail "'$1' made $(($(writes) - before)) writes"
}
# differing LINE LINE: how many entries of two write lines differ.
differing() { awk -v a="$1" -v b="$2" 'BEGIN { n = split(a, x); split(b, y); d = 0; for (i = 1; i <= n; ++i) d += x[i] != y[i]; print d }'; }
# rewrites COMMAND: each monitor's ramp written twice after it, one entry
# off and then as the start pass wrote it; then nothing more.
rewrites() {
    local before crtc nudge real first
    before=$(writes)
    logind "$1"
    wait_for "the rewrite after '$1'" 10 sh -c "[ \$(wc -l <'$WRITES') -ge $((before + 4)) ]"
    sleep 1  # a burst of events gives one rewrite
    [ "$(writes)" = $((before + 4)) ] || fail "'$1' made $(($(writes) - before)) writes, not 2 per monitor"
    for crtc in $(cut -d' ' -f1 "$WRITES" | sort -u); do
        first=$(grep -m 1 "^$crtc " "$WRITES")
        nudge=$(tail -n 4 "$WRITES" | grep "^$crtc " | sed -n 1p)
        real=$(tail -n 4 "$WRITES" | grep "^$crtc " | sed -n 2p)
        [ "$real" = "$first" ] || fail "'$1': CRTC $crtc's last write is not its ramp"
        [ "$(differing "$nudge" "$real")" = 1 ] || fail "'$1': CRTC $crtc's first write is not its ramp one entry off"
    done
    expect_ramp DUMMY0 "$A"
    expect_ramp DUMMY1 "$B"
    note "'$1': each ramp written again, one entry off first"
}

quiet "sleep true"
rewrites "sleep false"
quiet "unlock /org/freedesktop/login1/session/_8"
rewrites "unlock $OURS"
quiet "impostor unlock $OURS"
quiet "impostor sleep false"
# A ramp set behind the keeper's back, which no period sees here, is put
# back by the next unlock.
"$GAMVEXCTL" apply -m DUMMY0 "$B" >/dev/null
rewrites "unlock $OURS"

kill -TERM "$KEEPER"
wait_exit "$KEEPER"
[ "$EXIT_STATUS" = 0 ] || fail "the keeper ended with $EXIT_STATUS: $(cat "$KEEPER_OUT")"
pass
