# Shared by the Wayland tests, on top of the end-to-end helpers: a test
# compositor of our own (tests/wayland/testcompositor.cpp) steered through a
# pipe, its log read back.
#
# Environment (set by CTest): those of e2elib.sh and TEST_COMPOSITOR.
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/e2elib.sh"

: "${TEST_COMPOSITOR:?}"
# A test that needs no X server checks its own tools with need_tools.
need_tools() {
    local missing=()
    for tool in "$@"; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
    ((${#missing[@]} == 0)) || skip_for_missing "${missing[@]}"
}

# start_compositor NAME [--no-gamma] [--takeover MODEL] OUTPUT:SIZE[:MODEL]...:
# WAYLAND_DISPLAY is exported; its process is $COMP_PID, its log $COMP_LOG,
# its ramps $COMP_DIR/set-K-OUTPUT.bin.
start_compositor() {
    local name=$1
    shift
    COMP_DIR="$E2E_WORK/compositor-$name"
    COMP_LOG="$COMP_DIR/log"
    mkdir -p "$COMP_DIR"
    : >"$COMP_LOG"
    [ -n "${XDG_RUNTIME_DIR:-}" ] || new_home user
    mkfifo "$COMP_DIR/commands"
    # The pipe stays open for as long as the test runs.
    sleep 100000 >"$COMP_DIR/commands" &
    E2E_PIDS+=($!)
    "$TEST_COMPOSITOR" --socket "wayland-$name" --record "$COMP_DIR" "$@" \
        <"$COMP_DIR/commands" >"$COMP_DIR/out" 2>&1 &
    COMP_PID=$!
    E2E_PIDS+=($!)
    exec {COMP_FD}>"$COMP_DIR/commands"
    export WAYLAND_DISPLAY="wayland-$name"
    wait_for "test compositor" 10 grep -qx ready "$COMP_LOG"
    note "test compositor $WAYLAND_DISPLAY: $*"
}

# comp COMMAND: steers the compositor, and waits until it has done it.
comp() {
    echo "$*" >&$COMP_FD
    sleep 0.2
}

log_count() { grep -c -- "$1" "$COMP_LOG" || true; }
expect_log_count() {
    local n
    n=$(log_count "$1")
    [ "$n" = "$2" ] || fail "'$1' $n times in the compositor's log, expected $2:$(printf '\n'; cat "$COMP_LOG")"
}
wait_log_count() {
    wait_for "'$1' $2 times in the compositor's log" "${3:-10}" sh -c "[ \$(grep -c -- '$1' '$COMP_LOG') -ge $2 ]"
}

# last_set OUTPUT: the file of the last ramp the output was given.
last_set() {
    local n
    n=$(sed -n "s/^set $1 \([0-9]*\) .*/\1/p" "$COMP_LOG" | tail -1)
    [ -n "$n" ] || fail "output $1 was given no ramp"
    echo "$COMP_DIR/set-$n-$1.bin"
}

# expect_resampled SNAPSHOT FILE: FILE holds the snapshot's ramp at its own
# size (a multiple of 256): each entry unchanged on every k-th device entry,
# the top entry held to the end, the entries between on the straight line
# between their neighbours (one step of rounding).
expect_resampled() {
    perl -e '
        local $/; open my $s, "<", $ARGV[0] or die; my $snap = <$s>;
        open my $d, "<", $ARGV[1] or die; my $dev = <$d>;
        my @from = unpack("v*", substr($snap, 3));
        my @to = unpack("S*", $dev);
        my $m = @to / 3; my $k = $m / 256;
        die "size $m is not a multiple of 256\n" if $m % 256 or @to % 3;
        for my $c (0..2) {
            for my $j (0..$m-1) {
                my $got = $to[$c*$m + $j]; my $i = int($j / $k);
                my ($a, $b) = ($from[$c*256 + $i], $from[$c*256 + ($i < 255 ? $i + 1 : 255)]);
                if ($j % $k == 0 || $i == 255) {
                    die "channel $c entry $j is $got, expected $a\n" if $got != $a;
                } else {
                    my $line = $a + ($b - $a) * ($j % $k) / $k;
                    die "channel $c entry $j is $got, off the line ($line)\n" if abs($got - $line) > 0.5;
                }
            }
        }' "$1" "$2" || fail "$2 does not hold $1 resampled"
}

# Real compositors refuse to run as root (sway) or should not: they run as
# an unprivileged user with a runtime folder of their own.
# spawn_as_user LOG COMMAND...: in the background, its output in LOG; the
# process itself (not a shell around it) is what cleanup ends.
COMPOSITOR_USER=nobody
spawn_as_user() {
    local log=$1
    shift
    if [ "$(id -u)" = 0 ]; then
        setpriv --reuid="$COMPOSITOR_USER" --regid="$(id -g "$COMPOSITOR_USER")" --clear-groups \
            "$@" >"$log" 2>&1 &
    else
        "$@" >"$log" 2>&1 &
    fi
    E2E_PIDS+=($!)
}
# user_runtime: a runtime folder the compositor's user owns (E2E_WORK is
# root's alone); XDG_RUNTIME_DIR is exported.
user_runtime() {
    USER_RUNTIME=$(mktemp -d /tmp/gamvex-wayland-run.XXXXXX)
    [ "$(id -u)" = 0 ] && chown "$COMPOSITOR_USER" "$USER_RUNTIME"
    chmod 700 "$USER_RUNTIME"
    export XDG_RUNTIME_DIR=$USER_RUNTIME
    trap 'status=$?; rm -rf "$USER_RUNTIME"; (exit $status); cleanup' EXIT
}
# start_xwayland: XWayland on the running compositor, rootless as on a
# desktop, on a display number it finds free; XWAYLAND_DISPLAY (DISPLAY is
# not exported).
start_xwayland() {
    local number="$E2E_WORK/xwayland.display"
    spawn_as_user "$E2E_WORK/xwayland.log" env WAYLAND_DISPLAY="$WAYLAND_DISPLAY" \
        XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" Xwayland -rootless -noreset -ac -displayfd 3 3>"$number"
    wait_for "XWayland's display number" 15 grep -q '[0-9]' "$number"
    XWAYLAND_DISPLAY=:$(head -1 "$number")
    wait_for "XWayland $XWAYLAND_DISPLAY" 15 env -u WAYLAND_DISPLAY DISPLAY="$XWAYLAND_DISPLAY" xdpyinfo
}

# The main window is 366 wide or, where the labels need it, a little wider.
find_main_window() {
    local w
    for w in $(xdotool search --all --pid "$1" --name '^Gamvex$' 2>/dev/null); do
        if xwininfo -id "$w" 2>/dev/null | grep -Eq 'Width: 3[6-9][0-9]$'; then echo "$w"; return 0; fi
    done
    return 1
}
