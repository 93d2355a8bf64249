#!/usr/bin/env bash
# A real wlroots compositor: sway, headless. It offers the gamma protocol but
# has no gamma on any output (no DRM here), so every output answers `failed`:
# gamvexctl lists the outputs, says that each is taken or unsupported with
# its exit status, and ends; an XWayland display beside it is not used.
source "$(dirname "$0")/waylandlib.sh"
need_tools sway swaymsg Xwayland xdpyinfo setpriv perl
new_home user
user_runtime
S=$(make_snapshot s.gvx)

printf 'output * bg #000000 solid_color\n' >"$XDG_RUNTIME_DIR/config"
chmod 644 "$XDG_RUNTIME_DIR/config"
as_user env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" HOME="$XDG_RUNTIME_DIR" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    sway -c "$XDG_RUNTIME_DIR/config" >"$E2E_WORK/sway.log" 2>&1 &
E2E_PIDS+=($!)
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
pass
