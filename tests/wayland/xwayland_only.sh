#!/usr/bin/env bash
# A Wayland desktop without the gamma protocol (weston here; GNOME and KDE
# are the same for this purpose), with XWayland beside it. XWayland takes
# gamma ramps and shows them back while no screen changes; Gamvex must not
# fall for that: the plain message and status 4, and XWayland is not written.
source "$(dirname "$0")/waylandlib.sh"
need_tools weston Xwayland xdpyinfo setpriv perl
new_home user
user_runtime
S=$(make_snapshot s.gvx)

spawn_as_user "$E2E_WORK/weston.log" env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
    HOME="$XDG_RUNTIME_DIR" weston --backend=headless-backend.so --socket=wayland-weston --no-config \
    --idle-time=0
export WAYLAND_DISPLAY=wayland-weston
wait_for "weston" 20 test -S "$XDG_RUNTIME_DIR/wayland-weston"
start_xwayland
export DISPLAY=$XWAYLAND_DISPLAY

note "XWayland alone takes a ramp and shows it back (what Gamvex must not trust)"
x_only() { env -u WAYLAND_DISPLAY "$GAMVEXCTL" "$@"; }
x_only apply -m 0 "$S" || fail "XWayland refused a ramp"
x_only get -m 0 >"$E2E_WORK/x-before"
[ "$(cat "$E2E_WORK/x-before")" = "$("$GAMVEXCTL" curves "$S")" ] || fail "XWayland did not show the ramp back"

note "in the Wayland session: the plain message, status 4, for every command that touches ramps"
"$GAMVEXCTL" list >"$E2E_WORK/list" || fail "list failed"
grep -q XWAYLAND "$E2E_WORK/list" && fail "list shows XWayland's outputs: $(cat "$E2E_WORK/list")"
[ "$(wc -l <"$E2E_WORK/list")" -ge 1 ] || fail "list shows no output"
I=$(identity_ramp)
for args in "apply -m 0 --hold $I" "apply -m all $I" "reset" "grab -m 0 $E2E_WORK/g.gvx" "get -m 0"; do
    status=0
    # shellcheck disable=SC2086
    timeout 10 "$GAMVEXCTL" $args >/dev/null 2>"$E2E_WORK/err" || status=$?
    [ "$status" = 4 ] || fail "$args: status $status"
    [ "$(cat "$E2E_WORK/err")" = "gamvexctl: this desktop applies the monitor's colour profile itself and does not let other programs set gamma ramps: assign the profile in the desktop's colour settings" ] ||
        fail "$args: $(cat "$E2E_WORK/err")"
done
"$GAMVEXCTL" curves "$S" >/dev/null || fail "curves"

note "XWayland's ramp was not touched"
x_only get -m 0 >"$E2E_WORK/x-after"
cmp -s "$E2E_WORK/x-before" "$E2E_WORK/x-after" || fail "XWayland's ramp was written"
pass
