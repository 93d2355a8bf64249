#!/usr/bin/env bash
# Twenty starts at the same moment: exactly one instance runs on; each of the
# nineteen others shows the "already running" box and, once its OK is
# pressed, ends with status 1.
source "$(dirname "$0")/faultlib.sh"
require xdotool openbox pgrep
start_x 1
start_wm
new_home user
STARTS=20

# All twenty wait at a named pipe that this shell holds open for writing;
# closing it releases them together.
GO=$E2E_WORK/go
mkfifo "$GO"
exec 7<>"$GO"
pids=()
for _ in $(seq 1 "$STARTS"); do
    start_gamvex GO="$GO" bash -c 'exec 7>&-; cat "$GO" >/dev/null; exec "$0"'
    pids+=("$GVX_PID")
done
waiting() { for pid in "${pids[@]}"; do pgrep -P "$pid" -x cat >/dev/null || return 1; done; }
wait_for "all $STARTS starts waiting" 20 waiting
note "releasing $STARTS starts"
exec 7>&-

# Each start either holds the main window or shows the box.
holders=()
boxes=()
declare -A seen=()
for _ in $(seq 1 600); do
    for pid in "${pids[@]}"; do
        [ -n "${seen[$pid]:-}" ] && continue
        if find_main_window "$pid" >/dev/null; then
            seen[$pid]=1; holders+=("$pid")
        elif box=$(find_dialog Gamvex "$pid"); then
            seen[$pid]=1; boxes+=("$pid:$box")
        elif ! running "$pid"; then
            status=0; wait "$pid" || status=$?
            fail "start $pid ended with $status before showing anything: $(tail -3 "$GVX_OUT")"
        fi
    done
    ((${#seen[@]} == STARTS)) && break
    sleep 0.1
done
note "${#holders[@]} main window(s), ${#boxes[@]} box(es)"
((${#holders[@]} == 1)) || fail "${#holders[@]} instances made a main window"
((${#boxes[@]} == STARTS - 1)) || fail "only ${#boxes[@]} boxes"
shot instance-race-boxes

for entry in "${boxes[@]}"; do
    pid=${entry%%:*} box=${entry#*:}
    running "$pid" || fail "start $pid ended before its box was closed"
    press "$box" Return
    wait_exit "$pid"
    expect_no_crash "$EXIT_STATUS" "start $pid"
    [ "$EXIT_STATUS" = 1 ] || fail "start $pid ended with $EXIT_STATUS, expected 1"
done
holder=${holders[0]}
running "$holder" || fail "the instance that won ended"
find_dialog Gamvex "$holder" >/dev/null && fail "the instance that won shows a box"
is_viewable "$(find_main_window "$holder")" || fail "the main window is not shown"
kill -TERM "$holder"
wait_exit "$holder"
[ "$EXIT_STATUS" = 0 ] || fail "the instance that won ended with $EXIT_STATUS"
pass
