#!/usr/bin/env bash
# The real gamvex on a wlroots-style compositor (the test compositor; the
# window itself on an X server): the lock holds each output's control and a
# tick with nothing changed sends nothing; an output that goes and comes back
# gets its ramp again, and only that one is asked for again; an output taken
# by another program (wlroots 0.15: the holder loses it) is told once and not
# asked again until Apply; Reset lets go of every control. On a desktop
# without the gamma protocol the window says so and touches nothing.
source "$(dirname "$0")/waylandlib.sh"
require xdotool openbox perl
start_x 1
start_wm
new_home user
start_compositor gui A:256 B:1024 C:4096 D:0
S=$(make_snapshot s.gvx)

store "monitor0=$S" "monitor1=$S" "monitor2=$S" "monitor3=$S" lock=1 startup_apply=1
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=300
P=$GVX_PID
W=$(main_window "$P")
wait_viewable "$W"

note "startup: every output with gamma gets its ramp, resampled"
wait_log_count "^set C .* pid=$P" 1
cmp <(tail -c 1536 "$S") "$(last_set A)" || fail "output A did not get the snapshot byte for byte"
expect_resampled "$S" "$(last_set B)"
expect_resampled "$S" "$(last_set C)"
expect_log_count "^failed D pid=$P no-gamma" 1

note "lock ticks with nothing changed send nothing and do not ask again"
sleep 3  # ten periods
expect_log_count '^set ' 3
expect_log_count '^control ' 4

note "an output removed and added again gets its ramp again"
comp remove B
sleep 0.5
comp add B:1024
wait_log_count "^set B .* pid=$P" 2
expect_resampled "$S" "$(last_set B)"
# Only a new output is asked for: one that refused (here, without gamma)
# is not asked again because others came or went.
sleep 1
expect_log_count '^control D' 1
expect_log_count "^control B pid=$P" 2

note "another program takes an output: the state says so, once, and no request follows"
"$GAMVEXCTL" apply -m A --hold "$S" 2>"$E2E_WORK/holder.err" &
H=$!
wait_log_count "^failed A pid=$P taken" 1
wait_for "the loss announced" 5 grep -q "Gamvex: Monitor 0 (Testmaker Panel A SN256, A): taken by another program or not supported" "$GVX_OUT"
sleep 2
expect_log_count "^control A pid=$P" 1
[ "$(grep -c 'taken by another program' "$GVX_OUT")" = 1 ] || fail "announced more than once: $(cat "$GVX_OUT")"
# On wlroots 0.15 (the test compositor's default) the newcomer's request is
# not answered either: it ends, refused, and the output is nobody's.
wait_exit "$H"
[ "$EXIT_STATUS" = 6 ] || fail "the other program ended with $EXIT_STATUS: $(cat "$E2E_WORK/holder.err")"

note "Apply asks again"
click_apply "$W" 4
wait_log_count "^control A pid=$P" 2
wait_log_count "^set A .* pid=$P" 2

note "Reset lets go of every control: the compositor restores its own ramps"
before=$(log_count '^destroy ')
click_reset "$W" 4
wait_log_count '^destroy ' $((before + 3))
sleep 1
sets=$(log_count '^set ')
sleep 1
expect_log_count '^set ' "$sets"
close_window "$W" "$P"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS"

note "a desktop without the gamma protocol: one line, nothing to press, nothing sent"
start_compositor plain --no-gamma P1:256
store lock=1 startup_apply=1
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=300
P=$GVX_PID
W=$(main_window "$P")
wait_viewable "$W"
wait_for "the line" 5 grep -q "Gamvex: This desktop applies the monitor's colour profile itself" "$GVX_OUT"
shot wayland-no-gamma-control
click_apply "$W" 1
sleep 1
running "$P" || fail "gamvex ended"
grep -q 'refused\|taken' "$GVX_OUT" && fail "a pass ran: $(cat "$GVX_OUT")"
close_window "$W" "$P"
# The choices wait, as they were, for a session where they can be applied.
expect_setting lock 1
expect_setting monitor0 "$S"
pass
