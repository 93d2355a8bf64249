#!/usr/bin/env bash
# Where /proc is not mounted, gamvexctl cannot ask the kernel for its own
# file, yet its modules (the X11 and Wayland backends, the desktop's colour,
# the session's events) and the helper that draws pictures still come from its
# own folder or from nowhere: started by its full path it finds them as
# ever; started by a relative path it refuses with the reason. Code planted
# in and beside the working folder (../lib/gamvex, a gamvex-plot), where a
# path relative to that folder would lead, never runs: on Wayland, on a
# desktop that applies profiles itself, on X11, in the keeper, or for a
# picture.
source "$GAMVEX_SOURCE_DIR/tests/wayland/waylandlib.sh"
: "${MODULETRAP:?}"
require unshare
if [ "$(id -u)" != 0 ] ||
    ! unshare -m --propagation private sh -c 'mount -t tmpfs none /proc && [ ! -e /proc/self/exe ]' 2>/dev/null; then
    skip_for_missing "a mount namespace of the test's own without /proc (root)"
fi

# Only the case that asks for it runs as on a desktop that applies profiles.
unset XDG_CURRENT_DESKTOP

TRAP=$E2E_WORK/trap
mkdir -p "$TRAP/lib/gamvex" "$TRAP/work"
for module in gamvex-x11.so gamvex-wayland.so gamvex-desktop.so gamvex-logind.so; do
    cp "$MODULETRAP" "$TRAP/lib/gamvex/$module"
done
export MODULETRAP_MARKER=$E2E_WORK/loaded
printf '#!/bin/sh\necho "$0" >>"$MODULETRAP_MARKER"\n' >"$TRAP/work/gamvex-plot"
chmod 755 "$TRAP/work/gamvex-plot"
# The program's own folder, reached from the working folder by a relative path.
ln -s "$(dirname "$GAMVEXCTL")" "$TRAP/work/bin"

# "${WITHOUT_PROC[@]}" COMMAND...: run from the trap's working folder, in a
# mount namespace of its own whose /proc is an empty folder; the process
# becomes COMMAND itself.
WITHOUT_PROC=(unshare -m --propagation private
    sh -c 'cd "$0" && mount -t tmpfs none /proc && exec "$@"' "$TRAP/work")
nothing_planted_ran() {
    [ ! -e "$MODULETRAP_MARKER" ] || fail "$1 ran planted code: $(cat "$MODULETRAP_MARKER")"
}
# A check of the trap itself: loaded, it leaves its mark.
LD_PRELOAD="$TRAP/lib/gamvex/gamvex-wayland.so" /bin/true
[ -s "$MODULETRAP_MARKER" ] || fail "the planted module leaves no mark when loaded"
rm "$MODULETRAP_MARKER"

new_home user
P=$(make_profile p.icc 1000 50000)

note "plot: the helper beside the program, or none"
"${WITHOUT_PROC[@]}" "$GAMVEXCTL" plot "$P" -o "$E2E_WORK/full.png" 2>"$E2E_WORK/err" ||
    fail "plot by its full path failed: $(cat "$E2E_WORK/err")"
nothing_planted_ran "plot by its full path"
[ -s "$E2E_WORK/full.png" ] || fail "plot by its full path drew nothing"
status=0
"${WITHOUT_PROC[@]}" ./bin/gamvexctl plot "$P" -o "$E2E_WORK/relative.png" 2>"$E2E_WORK/err" || status=$?
nothing_planted_ran "plot by a relative path"
[ "$status" != 0 ] && [ ! -e "$E2E_WORK/relative.png" ] || fail "plot by a relative path: status $status"
grep -q "cannot find the program's own folder" "$E2E_WORK/err" || fail "reason: $(cat "$E2E_WORK/err")"

start_compositor noproc A:256 B:1024

note "full path, Wayland: the backend module comes from the program's own folder"
"${WITHOUT_PROC[@]}" "$GAMVEXCTL" list >"$E2E_WORK/list" 2>"$E2E_WORK/err" || fail "list failed: $(cat "$E2E_WORK/err")"
nothing_planted_ran "list by its full path"
[ "$(cut -d' ' -f2 "$E2E_WORK/list" | tr '\n' ' ')" = "A B " ] || fail "outputs: $(cat "$E2E_WORK/list")"

note "relative path, Wayland: refused with the reason"
status=0
"${WITHOUT_PROC[@]}" ./bin/gamvexctl list >"$E2E_WORK/list" 2>"$E2E_WORK/err" || status=$?
nothing_planted_ran "list by a relative path"
[ "$status" != 0 ] || fail "list succeeded without its backend: $(cat "$E2E_WORK/list")"
grep -q "cannot find the program's own folder: /proc is not mounted" "$E2E_WORK/err" ||
    fail "reason: $(cat "$E2E_WORK/err")"

unset WAYLAND_DISPLAY
start_x 1
set_identity 0

note "relative path, a desktop that applies profiles itself: refused with the reason"
status=0
XDG_CURRENT_DESKTOP=GNOME "${WITHOUT_PROC[@]}" ./bin/gamvexctl apply -m 0 "$P" 2>"$E2E_WORK/err" || status=$?
nothing_planted_ran "apply on GNOME by a relative path"
[ "$status" != 0 ] || fail "apply on GNOME succeeded without the desktop's module"
grep -q "cannot find the program's own folder" "$E2E_WORK/err" || fail "reason: $(cat "$E2E_WORK/err")"
expect_not_ramp 0 "$P"

note "relative path, X11: refused with the reason"
status=0
"${WITHOUT_PROC[@]}" ./bin/gamvexctl apply -m 0 "$P" 2>"$E2E_WORK/err" || status=$?
nothing_planted_ran "apply on X11 by a relative path"
[ "$status" != 0 ] || fail "apply on X11 succeeded without its backend"
grep -q "cannot find the program's own folder" "$E2E_WORK/err" || fail "reason: $(cat "$E2E_WORK/err")"
expect_not_ramp 0 "$P"

note "full path, the keeper on X11: holds the ramp, its modules from its own folder"
"${WITHOUT_PROC[@]}" "$GAMVEXCTL" keep -m 0 "$P" >"$E2E_WORK/keep.out" 2>"$E2E_WORK/keep.err" &
KEEPER=$!
E2E_PIDS+=("$KEEPER")
wait_ramp 0 "$P"
# Put back after a change behind its back: its wait, which watches the
# session, is running.
set_identity 0
wait_ramp 0 "$P"
running "$KEEPER" || fail "the keeper ended: $(cat "$E2E_WORK/keep.err")"
nothing_planted_ran "the keeper"
kill -TERM "$KEEPER"
wait "$KEEPER" || fail "the keeper ended with status $? on SIGTERM: $(cat "$E2E_WORK/keep.err")"
pass
