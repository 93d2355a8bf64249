#!/usr/bin/env bash
# The night light on a wlroots-style compositor (the test compositor, outputs
# with gamma sizes 256 and 1024): `gamvexctl apply --temperature K --hold`
# gives each output the calibration composed with the temperature, as this
# script computes it from the curves and the published white point (at the
# output's own size, resampled), the temperature alone without a
# calibration, and at 6500 K the calibration byte for byte.
source "$(dirname "$0")/waylandlib.sh"
need_tools perl
new_home user
start_compositor night A:256 B:1024
S=$(make_snapshot s.gvx)
export DISPLAY=:99

# as_snapshot NAME: the "R G B" lines on standard input as a .gvx; prints its path.
as_snapshot() {
    perl -e 'my @c; while (<STDIN>) { my @v = split; push @{$c[$_]}, $v[$_] for 0 .. 2 }
             print "GVX", pack("v*", @{$c[0]}, @{$c[1]}, @{$c[2]})' >"$E2E_WORK/$1"
    echo "$E2E_WORK/$1"
}
# held KELVIN [FILE]: apply --temperature --hold on both outputs until the
# compositor has both ramps; the holder ends afterwards.
held() {
    local sets
    sets=$(log_count '^set ')
    "$GAMVEXCTL" apply -m all --hold --temperature "$@" 2>"$E2E_WORK/err" &
    HOLDER=$!
    wait_log_count '^set ' $((sets + 2))
    running "$HOLDER" || fail "apply --hold --temperature $* ended: $(cat "$E2E_WORK/err")"
}
release() {
    kill -TERM "$HOLDER"
    wait_exit "$HOLDER"
    [ "$EXIT_STATUS" = 0 ] || fail "the holder ended with $EXIT_STATUS: $(cat "$E2E_WORK/err")"
}

note "3400 K composed with a calibration whose channels differ"
EXPECTED=$(composed_curves "$S" 3400 | as_snapshot expected-3400.gvx)
held 3400 "$S"
cmp <(tail -c 1536 "$EXPECTED") "$(last_set A)" || fail "output A did not get the composed ramp byte for byte"
expect_resampled "$EXPECTED" "$(last_set B)"
release

note "3400 K alone: the identity composed"
EXPECTED=$(composed_curves "$(identity_ramp)" 3400 | as_snapshot expected-alone.gvx)
held 3400
cmp <(tail -c 1536 "$EXPECTED") "$(last_set A)" || fail "output A did not get the temperature alone"
expect_resampled "$EXPECTED" "$(last_set B)"
release

note "6500 K: the calibration exactly"
held 6500 "$S"
cmp <(tail -c 1536 "$S") "$(last_set A)" || fail "output A did not get the snapshot byte for byte at 6500 K"
expect_resampled "$S" "$(last_set B)"
release

pass
