#!/usr/bin/env bash
# A real wlroots compositor: sway, headless. It offers the gamma protocol but
# has no gamma on any output (no DRM here), so every output answers `failed`:
# gamvexctl lists the outputs, says that each is taken or unsupported with
# its exit status, and ends; an XWayland display beside it is not used.
source "$(dirname "$0")/waylandlib.sh"
# The window runs on an X server of its own (its ramps go to sway).
require sway swaymsg Xwayland xdpyinfo setpriv perl xdotool openbox
start_x 1
start_wm
new_home user
user_runtime
S=$(make_snapshot s.gvx)

printf 'output * bg #000000 solid_color\n' >"$XDG_RUNTIME_DIR/config"
chmod 644 "$XDG_RUNTIME_DIR/config"
spawn_as_user "$E2E_WORK/sway.log" env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
    HOME="$XDG_RUNTIME_DIR" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    sway -c "$XDG_RUNTIME_DIR/config"
wait_for "sway" 20 sh -c "ls '$XDG_RUNTIME_DIR' | grep -q '^wayland-[0-9]*$'"
export WAYLAND_DISPLAY
WAYLAND_DISPLAY=$(ls "$XDG_RUNTIME_DIR" | grep '^wayland-[0-9]*$' | head -1)
wait_for "sway's IPC" 10 sh -c "ls '$XDG_RUNTIME_DIR' | grep -q '^sway-ipc'"
export SWAYSOCK
SWAYSOCK=$(ls -d "$XDG_RUNTIME_DIR"/sway-ipc.* | head -1)
swaymsg create_output >/dev/null
swaymsg create_output >/dev/null

note "list: sway's outputs"
wait_for "three outputs" 10 sh -c "[ \$('$GAMVEXCTL' list | wc -l) = 3 ]"
"$GAMVEXCTL" list >"$E2E_WORK/list"
[ "$(cut -d' ' -f2 "$E2E_WORK/list" | tr '\n' ' ')" = "HEADLESS-1 HEADLESS-2 HEADLESS-3 " ] ||
    fail "outputs: $(cat "$E2E_WORK/list")"
# Places from xdg_output: sway puts new outputs to the right of the others.
grep -q '^1 HEADLESS-2 1920x1080+1280+0 ' "$E2E_WORK/list" || fail "places: $(cat "$E2E_WORK/list")"

note "apply: every output refuses, the status says so, nothing hangs"
status=0
timeout 20 "$GAMVEXCTL" apply -m 0 "$S" 2>"$E2E_WORK/err" || status=$?
[ "$status" = 64 ] || fail "apply without --hold: $status"
status=0
timeout 20 "$GAMVEXCTL" apply -m all --hold "$S" 2>"$E2E_WORK/err" || status=$?
[ "$status" = 6 ] || fail "apply --hold on sway: status $status: $(cat "$E2E_WORK/err")"
# The connection outlives the first refusal: each output gets its own answer.
for i in 0 1 2; do
    grep -q "^gamvexctl: monitor $i: taken by another program or not supported$" "$E2E_WORK/err" ||
        fail "monitor $i: $(cat "$E2E_WORK/err")"
done
status=0
timeout 20 "$GAMVEXCTL" grab -m HEADLESS-2 "$E2E_WORK/g.gvx" 2>"$E2E_WORK/err" || status=$?
[ "$status" = 6 ] && grep -q "no way to read gamma ramps" "$E2E_WORK/err" || fail "grab: $status $(cat "$E2E_WORK/err")"

note "with XWayland's DISPLAY set too, the compositor's outputs are the monitors"
start_xwayland
export DISPLAY=$XWAYLAND_DISPLAY
env -u WAYLAND_DISPLAY "$GAMVEXCTL" list | grep -q XWAYLAND || fail "XWayland shows no outputs of its own"
"$GAMVEXCTL" list | grep -q '^0 HEADLESS-1 ' || fail "list with DISPLAY set: $("$GAMVEXCTL" list)"
status=0
timeout 20 "$GAMVEXCTL" apply -m 1 --hold "$S" 2>"$E2E_WORK/err" || status=$?
[ "$status" = 6 ] || fail "apply with DISPLAY set: status $status"

note "gamvex on sway: Apply and the lock meet the refusals, and the program carries on"
export DISPLAY=$E2E_DISPLAY
store "monitor0=$S" "monitor1=$S" "monitor2=$S" lock=1 startup_apply=1
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=300
W=$(main_window "$GVX_PID")
wait_viewable "$W"
sleep 1.5
click_apply "$W" 3
swaymsg create_output >/dev/null
wait_for "the new output's row" 10 sh -c "xwininfo -id $W | grep -q 'Height: 170$'"
sleep 1
running "$GVX_PID" || fail "gamvex ended: $(cat "$GVX_OUT")"
close_window "$W" "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS"
pass
