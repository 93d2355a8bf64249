#!/usr/bin/env bash
# The X authority file in the shapes a home can give it. gamvexctl reads the
# cookie of a local display itself, and nothing in the file makes it wait
# past the connection's deadline:
# - a server that checks cookies lets gamvexctl in with the one the file
#   holds for this display, and refuses it (with a reason, at once) when the
#   file holds none for it, is missing, is a named pipe nobody writes to or
#   is /dev/zero;
# - a server that checks nothing is reached whatever the file is, as any
#   X client reaches it;
# - a file that cannot be opened or read (on a stalled network home) ends
#   the command at the deadline, saying so.
source "$(dirname "$0")/faultlib.sh"
: "${STALLEDREAD:?}"
require xauth timeout
OUT=$E2E_WORK/gamvexctl.out
STALLED="could not be read within 3 seconds"

# The shapes of $XAUTHORITY beside the server's own file (right), made once
# the display is known.
make_files() {
    local number=${DISPLAY#:} cookie
    cookie=$(xauth -f "$E2E_WORK/right" list | awk '{ print $3; exit }')
    # The right cookie, filed for another display only.
    : >>"$E2E_WORK/other-display"
    xauth -q -f "$E2E_WORK/other-display" add ":$((number + 1))" . "$cookie"
    rm -f "$E2E_WORK/fifo" "$E2E_WORK/zero"
    mkfifo "$E2E_WORK/fifo"
    ln -s /dev/zero "$E2E_WORK/zero"
}

# list_with FILE EXPECT: gamvexctl list with XAUTHORITY=FILE; EXPECT is
# "works" (status 0, the monitors listed) or "refused" (a failure that says
# why, without waiting for the deadline). A run is ended after 30 s (124).
list_with() {
    local file=$1 expect=$2 status=0
    XAUTHORITY=$file timeout 30 "$GAMVEXCTL" list >"$OUT" 2>&1 || status=$?
    note "XAUTHORITY=$file ($expect): status $status: $(head -c 300 "$OUT")"
    expect_no_crash "$status" "gamvexctl list with XAUTHORITY=$file"
    [ "$status" != 124 ] || fail "gamvexctl list with XAUTHORITY=$file still waited 30 s later"
    case $expect in
    works)
        [ "$status" = 0 ] || fail "gamvexctl list with XAUTHORITY=$file failed"
        grep -q DUMMY1 "$OUT" || fail "gamvexctl list with XAUTHORITY=$file listed no monitors"
        ;;
    refused)
        [ "$status" != 0 ] || fail "gamvexctl list with XAUTHORITY=$file was let in without the cookie"
        [ -s "$OUT" ] || fail "gamvexctl list with XAUTHORITY=$file failed without a reason"
        ! grep -qF "$STALLED" "$OUT" || fail "gamvexctl list with XAUTHORITY=$file waited for the file"
        ;;
    esac
}

note "a server that lets in only clients with its cookie"
GAMVEX_XSERVER_AUTH=$E2E_WORK/right start_x 2
make_files
for check in "right works" "other-display refused" "missing refused" "fifo refused" "zero refused"; do
    read -r file expect <<<"$check"
    list_with "$E2E_WORK/$file" "$expect"
done

note "the authority file lies on a stalled network home"
STATUS=0
STALLED_FILE=$E2E_WORK/right LD_PRELOAD=$STALLEDREAD XAUTHORITY=$E2E_WORK/right \
    timeout 30 "$GAMVEXCTL" list >"$OUT" 2>&1 || STATUS=$?
note "status $STATUS: $(cat "$OUT")"
expect_no_crash "$STATUS" "gamvexctl list (stalled authority file)"
[ "$STATUS" != 124 ] || fail "gamvexctl list still waited for the authority file 30 s later"
[ "$STATUS" != 0 ] || fail "gamvexctl list succeeded without its authority file"
grep -qF "$STALLED" "$OUT" || fail "gamvexctl list did not say that the authority file could not be read"
"$GAMVEX_SOURCE_DIR/scripts/xserver.sh" stop "$E2E_DISPLAY"
E2E_DISPLAY=

note "a server that checks no cookie"
start_x 2
make_files
for file in right other-display missing fifo zero; do
    list_with "$E2E_WORK/$file" works
done
pass
