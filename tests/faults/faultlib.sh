# Shared by the fault-injection tests: the end-to-end helpers, plus what
# breaking things needs (the X server's PID, an unprivileged user, exit
# statuses that tell a crash).
#
# Environment (set by CTest): as for tests/e2e, plus FAULTPROBE.
source "$GAMVEX_SOURCE_DIR/tests/e2e/e2elib.sh"
: "${FAULTPROBE:?}"

# forget_killed_x: a server that died by SIGKILL leaves its lock file and
# socket behind; they go before its display number is given free again.
forget_killed_x() {
    for _ in $(seq 1 50); do running "$XORG_PID" || break; sleep 0.1; done
    running "$XORG_PID" && fail "Xorg $XORG_PID still runs"
    local n=${E2E_DISPLAY#:}
    rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
    "$GAMVEX_SOURCE_DIR/scripts/xserver.sh" stop "$E2E_DISPLAY"
    E2E_DISPLAY=
}

# Root reads and writes whatever the modes say; a user whose reads they can
# refuse is needed to make a file truly unreadable to gamvex. The test server
# listens on its local socket without authorisation, so any user can connect.
UNPRIVILEGED=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
require_unprivileged() {
    if ! id nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null; then
        [ "${GAMVEX_SKIP_IS_FAILURE:-0}" = 1 ] && fail "no user 'nobody' or no setpriv"
        echo "SKIP: no user 'nobody' or no setpriv"
        exit 77
    fi
    # The work folder is private to root by default.
    chmod 755 "$E2E_WORK"
    # The window runs as that user, from a copy it can reach wherever the
    # build tree lies.
    GAMVEX_BIN=$(installed_copy "$GAMVEX_BIN" "$E2E_WORK/program")
}
as_nobody() { "${UNPRIVILEGED[@]}" "$@"; }

# new_nobody_home NAME: like new_home, owned by the unprivileged user.
new_nobody_home() {
    new_home "$1"
    chown -R nobody:nogroup "$E2E_HOME"
}

# A status above 128 is a signal (SIGSEGV 139, SIGABRT 134, ...): a crash.
expect_no_crash() {
    local status=$1 what=$2
    if ((status > 128)); then
        fail "$what ended by signal $((status - 128)) ($(kill -l $((status - 128)) 2>/dev/null || echo '?'))"
    fi
}

# ramp_stays MONITOR FILE TENTHS: the monitor holds FILE's ramp throughout
# TENTHS tenths of a second.
ramp_stays() {
    local monitor=$1 file=$2 tenths=$3
    local want
    want=$(file_ramp "$file")
    for _ in $(seq 1 "$tenths"); do
        [ "$(monitor_ramp "$monitor")" = "$want" ] || fail "monitor $monitor lost the ramp of $file"
        sleep 0.1
    done
}

# held MONITOR FILE: gamvex keeps FILE's ramp on the monitor: a ramp set
# behind its back comes back.
held() {
    # With the lock writing every millisecond, gamvex may put its ramp back
    # between the disturbance and its read-back; gamvexctl then truthfully
    # says the device holds another ramp (6). Either way gamvex must win.
    "$GAMVEXCTL" apply -m "$1" "$(disturbing_profile)" >/dev/null 2>&1 || [ $? = 6 ]
    wait_ramp "$1" "$2" "${3:-5}"
}
disturbing_profile() {
    [ -f "$E2E_WORK/disturb.icc" ] || "$E2E_MAKEPROFILE" "$E2E_WORK/disturb.icc" 30000 31000
    echo "$E2E_WORK/disturb.icc"
}

expect_running() { running "$1" || fail "gamvex ($1) ended: $(tail -5 "$GVX_OUT" 2>/dev/null)"; }
