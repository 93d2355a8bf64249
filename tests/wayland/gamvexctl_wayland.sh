#!/usr/bin/env bash
# gamvexctl on a wlroots-style compositor (the test compositor: outputs with
# gamma sizes 256, 1024, 4096 and none): a ramp lasts only while gamvexctl
# holds it, arrives resampled and exact, meets a second client as each
# wlroots version has it, ends with SIGTERM or SIGINT, and ends with status 6
# when its output or the compositor goes; a compositor that dies, stops
# answering or offers a gamma size beyond gamvexctl's is a failure with the
# reason, never a success or a wait; nothing can be read; a desktop without
# the gamma protocol is told plainly, and XWayland's gamma is never used.
source "$(dirname "$0")/waylandlib.sh"
need_tools perl
new_home user
start_compositor gamma A:256 B:1024 C:4096 D:0
S=$(make_snapshot s.gvx)
# An X display beside it (as XWayland gives) must not be used.
export DISPLAY=:99

note "list: the outputs in the registry's order, named and identified"
"$GAMVEXCTL" list >"$E2E_WORK/list" || fail "list failed"
[ "$(cut -d' ' -f2 "$E2E_WORK/list" | tr '\n' ' ')" = "A B C D " ] || fail "outputs: $(cat "$E2E_WORK/list")"
grep -q '^2 C 1920x1080+0+0 .* id=Testmaker Panel C SN4096 name=Testmaker Panel C SN4096$' "$E2E_WORK/list" ||
    fail "output C: $(cat "$E2E_WORK/list")"

note "apply without --hold is refused, and nothing is asked of the compositor"
status=0
"$GAMVEXCTL" apply -m 0 "$S" 2>"$E2E_WORK/err" || status=$?
[ "$status" = 64 ] || fail "apply without --hold: status $status"
grep -q -- "--hold" "$E2E_WORK/err" && grep -q "Gamvex" "$E2E_WORK/err" || fail "message: $(cat "$E2E_WORK/err")"
expect_log_count '^control' 0

note "grab, get and reset read nothing and take no output"
status=0
"$GAMVEXCTL" grab -m 0 "$E2E_WORK/g.gvx" 2>"$E2E_WORK/err" || status=$?
[ "$status" = 6 ] && grep -q "no way to read gamma ramps" "$E2E_WORK/err" || fail "grab: $status $(cat "$E2E_WORK/err")"
[ ! -e "$E2E_WORK/g.gvx" ] || fail "grab wrote a snapshot"
status=0
"$GAMVEXCTL" get -m B 2>"$E2E_WORK/err" || status=$?
[ "$status" = 6 ] && grep -q "no way to read gamma ramps" "$E2E_WORK/err" || fail "get: $status $(cat "$E2E_WORK/err")"
"$GAMVEXCTL" reset || fail "reset failed"
expect_log_count '^control' 0

note "apply --hold on every output: ramps resampled and exact, none for the output without gamma"
status=0
"$GAMVEXCTL" apply -m all --hold "$S" 2>"$E2E_WORK/err" || status=$?
[ "$status" = 6 ] || fail "apply -m all with an output without gamma: status $status"
grep -q "monitor 3: taken by another program or not supported" "$E2E_WORK/err" || fail "message: $(cat "$E2E_WORK/err")"
cmp <(tail -c 1536 "$S") "$(last_set A)" || fail "output A (256) did not get the snapshot byte for byte"
expect_resampled "$S" "$(last_set B)"
expect_resampled "$S" "$(last_set C)"
[ "$(stat -c %s "$(last_set C)")" = $((4096 * 6)) ] || fail "output C's table has the wrong length"
expect_log_count '^set D' 0
expect_log_count '^bad-length' 0
# The process ended: the compositor restored each output's own ramp.
for o in A B C; do expect_log_count "^destroy $o" 1; done

note "--hold keeps the ramp until SIGTERM"
"$GAMVEXCTL" apply -m C --hold "$S" 2>"$E2E_WORK/err" &
P=$!
wait_log_count "^set C .* pid=$P" 1
sleep 0.5
running "$P" || fail "apply --hold ended by itself"
expect_log_count "^destroy C" 1
kill -TERM "$P"
wait_exit "$P"
[ "$EXIT_STATUS" = 0 ] || fail "apply --hold ended with $EXIT_STATUS on SIGTERM: $(cat "$E2E_WORK/err")"
expect_log_count "^destroy C" 2

note "failed on demand: the holder says so and does not ask again"
"$GAMVEXCTL" apply -m B --hold "$S" 2>"$E2E_WORK/err" &
P=$!
wait_log_count "^set B .* pid=$P" 1
comp fail B
wait_exit "$P"
[ "$EXIT_STATUS" = 6 ] || fail "after failed: status $EXIT_STATUS"
expect_log_count "^control B pid=$P" 1

note "a removed output is not held any more"
"$GAMVEXCTL" apply -m C --hold "$S" 2>"$E2E_WORK/err" &
P=$!
wait_log_count "^set C .* pid=$P" 1
comp remove C
wait_exit "$P"
[ "$EXIT_STATUS" = 6 ] || fail "after the output went: status $EXIT_STATUS"
comp add C:4096
[ "$("$GAMVEXCTL" list | cut -d' ' -f2 | tr '\n' ' ')" = "A B D C " ] || fail "C not back last"

# What a second client's request for a held output does differs between
# wlroots versions; the test compositor plays each.
note "wlroots 0.15: a second client's request ends the holder's control and is not answered"
start_compositor take-0.15 --takeover 0.15 A:256
"$GAMVEXCTL" apply -m A --hold "$S" 2>"$E2E_WORK/err1" &
P1=$!
wait_log_count "^set A .* pid=$P1" 1
status=0
timeout 20 "$GAMVEXCTL" apply -m A --hold "$S" 2>"$E2E_WORK/err2" || status=$?
[ "$status" = 6 ] && grep -q "monitor 0: taken by another program" "$E2E_WORK/err2" ||
    fail "the newcomer: $status $(cat "$E2E_WORK/err2")"
wait_exit "$P1"
[ "$EXIT_STATUS" = 6 ] || fail "the first holder ended with $EXIT_STATUS"
grep -q "monitor 0: taken by another program" "$E2E_WORK/err1" || fail "first holder: $(cat "$E2E_WORK/err1")"
expect_log_count "^unanswered A" 1

note "later wlroots: the newcomer is refused, the holder keeps the output"
start_compositor take-later --takeover later A:256
"$GAMVEXCTL" apply -m A --hold "$S" 2>"$E2E_WORK/err1" &
P1=$!
wait_log_count "^set A .* pid=$P1" 1
status=0
timeout 20 "$GAMVEXCTL" apply -m A --hold "$S" 2>"$E2E_WORK/err2" || status=$?
[ "$status" = 6 ] && grep -q "monitor 0: taken by another program" "$E2E_WORK/err2" ||
    fail "the newcomer: $status $(cat "$E2E_WORK/err2")"
running "$P1" || fail "the holder ended: $(cat "$E2E_WORK/err1")"
kill -INT "$P1"
wait_exit "$P1"
[ "$EXIT_STATUS" = 0 ] || fail "SIGINT: status $EXIT_STATUS"
expect_log_count "^failed A pid=$P1" 0

note "an output that goes during --hold ends the hold; another one that goes does not"
start_compositor hotplug A:256 B:1024 C:4096
"$GAMVEXCTL" apply -m B --hold "$S" 2>"$E2E_WORK/err" &
P=$!
wait_log_count "^set B .* pid=$P" 1
comp remove A
sleep 0.5
running "$P" || fail "the hold ended when another output went: $(cat "$E2E_WORK/err")"
comp remove B
wait_exit "$P"
[ "$EXIT_STATUS" = 6 ] && grep -q "monitor 1: it went away" "$E2E_WORK/err" ||
    fail "after its output went: $EXIT_STATUS $(cat "$E2E_WORK/err")"

# expect_refused STATUS TEXT COMMAND...: within the test's patience, with
# that status and that text on standard error.
expect_refused() {
    local want=$1 text=$2 status=0
    shift 2
    timeout 20 "$GAMVEXCTL" "$@" 2>"$E2E_WORK/err" || status=$?
    [ "$status" = "$want" ] && grep -q "$text" "$E2E_WORK/err" ||
        fail "gamvexctl $*: status $status, expected $want: $(cat "$E2E_WORK/err")"
}

note "a compositor that dies when the ramp arrives: the write is a failure, not a hold"
start_compositor dies A:256
comp on-set A die
expect_refused 6 "monitor 0: the connection to the Wayland compositor was lost" apply -m A --hold "$S"

note "the compositor goes during --hold: the hold ends with the reason"
start_compositor goes A:256
"$GAMVEXCTL" apply -m A --hold "$S" 2>"$E2E_WORK/err" &
P=$!
wait_log_count "^set A .* pid=$P" 1
comp die
wait_exit "$P"
[ "$EXIT_STATUS" = 6 ] && grep -q "connection to the Wayland compositor was lost" "$E2E_WORK/err" ||
    fail "after the compositor went: $EXIT_STATUS $(cat "$E2E_WORK/err")"

note "a gamma size beyond what gamvexctl supports is refused, and the connection lives"
start_compositor huge A:1048577 B:256
expect_refused 6 "monitor 0: the compositor gives it a gamma ramp of 1048577 entries" apply -m all --hold "$S"
expect_log_count '^bad-length' 0
expect_log_count '^set B' 1

note "a compositor that stops answering: refused with the reason, not waited for"
start_compositor hangs A:256
comp on-control A stop
expect_refused 6 "monitor 0: the Wayland compositor did not answer within 3 seconds" apply -m A --hold "$S"
expect_refused 4 "the Wayland compositor did not answer within 3 seconds" list
expect_refused 4 "the Wayland compositor did not answer within 3 seconds" apply -m 0 --hold "$S"
kill -CONT "$COMP_PID"

note "a desktop without the gamma protocol: the plain message, exit 4"
start_compositor plain --no-gamma P1:256 P2:1024
"$GAMVEXCTL" list | grep -q '^1 P2 ' || fail "list on a desktop without gamma control"
for args in "apply -m 0 --hold $S" "apply -m 0 $S" "reset" "grab -m 0 $E2E_WORK/p.gvx" "get -m 0"; do
    status=0
    # shellcheck disable=SC2086
    timeout 10 "$GAMVEXCTL" $args 2>"$E2E_WORK/err" || status=$?
    [ "$status" = 4 ] || fail "$args: status $status"
    grep -q "applies the monitor's colour profile itself" "$E2E_WORK/err" &&
        grep -q "colour settings" "$E2E_WORK/err" || fail "$args: $(cat "$E2E_WORK/err")"
done
"$GAMVEXCTL" curves "$S" >/dev/null || fail "curves needs no display"
expect_log_count '^control' 0
note "the Wayland backend cannot be loaded (the program copied away from it): the reason, exit 4, no X11"
alone=$(mktemp -d /tmp/gamvexctl-alone.XXXXXX)
cp "$GAMVEXCTL" "$alone/gamvexctl"
for args in "list" "apply -m 0 --hold $S" "reset"; do
    status=0
    # shellcheck disable=SC2086
    timeout 10 "$alone/gamvexctl" $args 2>"$E2E_WORK/err" || status=$?
    [ "$status" = 4 ] || fail "$args without the module: status $status $(cat "$E2E_WORK/err")"
    grep -q "the Wayland backend cannot be loaded (.*gamvex-wayland.so" "$E2E_WORK/err" ||
        fail "$args without the module: $(cat "$E2E_WORK/err")"
done
"$alone/gamvexctl" curves "$S" >/dev/null || fail "curves needs no backend"
rm -rf "$alone"
expect_log_count '^control' 0
pass
