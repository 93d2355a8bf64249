#!/usr/bin/env bash
# `gamvexctl keep` on a wlroots-style compositor (the test compositor): the
# kept ramp is set once and held while the keeper runs, with one "held" line
# per monitor and no rewrite in a period where nothing changed; SIGTERM
# gives the outputs back at once (not at the end of a period) with status 0;
# a second keeper is refused with 8; the window's settings file is kept by
# identity, so an output that comes while it runs gets its own slot's ramp
# and no other; a compositor that dies ends the keeper with 6 and the reason.
source "$(dirname "$0")/waylandlib.sh"
need_tools perl
new_home user
export DISPLAY=:99   # an X display beside it must not be used
A=$(make_profile a.icc 0 60000)
C=$(make_snapshot c.gvx)

# start_keeper ARGS...: in the background; KEEPER, its standard output
# $E2E_WORK/keep.out and its standard error $E2E_WORK/keep.err.
start_keeper() {
    "$GAMVEXCTL" keep "$@" >"$E2E_WORK/keep.out" 2>"$E2E_WORK/keep.err" &
    KEEPER=$!
    E2E_PIDS+=($KEEPER)
}
keeper_says() { grep -qx -- "$1" "$E2E_WORK/keep.out"; }
wait_keeper_says() { wait_for "the keeper to print '$1'" 10 keeper_says "$1"; }
keeper_text() { printf 'out:\n%s\nerr:\n%s\n' "$(cat "$E2E_WORK/keep.out")" "$(cat "$E2E_WORK/keep.err")"; }
# expect_ramp_of OUTPUT PROFILE: the output's last ramp is the profile's, at
# 256 entries per channel (gamvexctl curves prints "R G B" per entry).
expect_ramp_of() {
    local curves
    curves=$("$GAMVEXCTL" curves "$2") || fail "curves $2"
    perl -e '
        local $/; open my $d, "<", $ARGV[0] or die; my @got = unpack("S*", <$d>);
        my @want = map { split } split /\n/, $ARGV[1];
        die "ramp of ", scalar(@got), " entries, the curves have ", scalar(@want), "\n" if @got != @want;
        for my $j (0..255) { for my $c (0..2) {
            my ($g, $w) = ($got[$c*256 + $j], $want[$j*3 + $c]);
            die "channel $c entry $j is $g, expected $w\n" if $g != $w;
        } }' "$(last_set "$1")" "$curves" || fail "output $1 does not hold $2"
}

note "keep -m 0 FILE: set once, held, one line; periods that change nothing write nothing"
start_compositor files A:256 B:1024
export GAMVEX_TEST_LOCK_INTERVAL_MS=100
start_keeper -m 0 "$A"
wait_keeper_says "monitor 0 (Testmaker Panel A SN256): held"
wait_log_count "^set A .* pid=$KEEPER" 1
expect_ramp_of A "$A"
sleep 1   # ten periods
running "$KEEPER" || fail "the keeper ended by itself: $(keeper_text)"
expect_log_count "^set A" 1
expect_log_count "^destroy A" 0
expect_log_count "^control B" 0
[ "$(wc -l <"$E2E_WORK/keep.out")" = 1 ] || fail "periods without a change were told: $(keeper_text)"

note "a second keeper is refused with 8 and touches nothing"
status=0
timeout 10 "$GAMVEXCTL" keep -m 1 "$C" 2>"$E2E_WORK/err2" || status=$?
[ "$status" = 8 ] && grep -q "another 'gamvexctl keep' already holds the monitors" "$E2E_WORK/err2" ||
    fail "second keeper: status $status $(cat "$E2E_WORK/err2")"
expect_log_count "^control B" 0

note "SIGTERM gives the output back at once (a period of 60 s is not waited for), status 0"
kill -TERM "$KEEPER"
wait_exit "$KEEPER"
[ "$EXIT_STATUS" = 0 ] || fail "SIGTERM: status $EXIT_STATUS $(keeper_text)"
expect_log_count "^destroy A" 1
# The same with a period no test would wait for: the signal wakes the wait.
export GAMVEX_TEST_LOCK_INTERVAL_MS=60000
start_keeper -m A "$A"
wait_log_count "^set A .* pid=$KEEPER" 1
sleep 0.3
asked=$(date +%s%N)
kill -TERM "$KEEPER"
wait_exit "$KEEPER"
note "ended $((($(date +%s%N) - asked) / 1000000)) ms after SIGTERM"
[ "$EXIT_STATUS" = 0 ] || fail "SIGTERM with a long period: status $EXIT_STATUS $(keeper_text)"
expect_log_count "^destroy A" 2
unset GAMVEX_TEST_LOCK_INTERVAL_MS

note "the settings file, by identity: an output that comes while it runs gets its slot's ramp"
# Slot 0 for A, slot 1 for C (not there yet); B has no slot of its own.
store "monitor0=$A" "monitor0_id=Testmaker Panel A SN256" "monitor1=$C" "monitor1_id=Testmaker Panel C SN4096"
start_compositor settings A:256 B:1024
export GAMVEX_TEST_LOCK_INTERVAL_MS=200
start_keeper
wait_keeper_says "monitor 0 (Testmaker Panel A SN256): held"
expect_ramp_of A "$A"
comp add C:4096
wait_keeper_says "monitor 2 (Testmaker Panel C SN4096): held"
wait_log_count "^set C .* pid=$KEEPER" 1
expect_resampled "$C" "$(last_set C)"
expect_log_count "^control B" 0
expect_log_count "^set A" 1
kill -HUP "$KEEPER"
wait_exit "$KEEPER"
[ "$EXIT_STATUS" = 0 ] || fail "SIGHUP: status $EXIT_STATUS $(keeper_text)"
expect_log_count "^destroy A" 1
expect_log_count "^destroy C" 1

note "the compositor dies while the keeper holds an output: status 6 with the reason"
start_compositor dies A:256
start_keeper -m 0 "$A"
wait_log_count "^set A .* pid=$KEEPER" 1
comp die
wait_exit "$KEEPER"
[ "$EXIT_STATUS" = 6 ] && grep -q "connection to the Wayland compositor was lost" "$E2E_WORK/keep.err" ||
    fail "after the compositor died: status $EXIT_STATUS $(keeper_text)"
pass
