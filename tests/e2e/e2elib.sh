# Shared by the end-to-end tests: each test sources this file, starts its own
# X server (and, where it needs them, a window manager and a tray host), runs
# the real gamvex binary with a home of its own and drives it with xdotool.
#
# Environment (set by CTest): GAMVEX_BIN, GAMVEXCTL, E2E_MAKEPROFILE,
# GAMVEX_SOURCE_DIR, GAMVEX_ARTEFACTS.
set -euo pipefail

: "${GAMVEX_BIN:?}" "${GAMVEXCTL:?}" "${E2E_MAKEPROFILE:?}" "${GAMVEX_SOURCE_DIR:?}" "${GAMVEX_ARTEFACTS:?}"

E2E_NAME=$(basename "$0" .sh)
E2E_WORK=$(mktemp -d "/tmp/gamvex-$E2E_NAME.XXXXXX")
E2E_PIDS=()
E2E_DISPLAY=
mkdir -p "$GAMVEX_ARTEFACTS"

# skip_for_missing WHAT...: the test cannot run here. Skips (CTest's code
# 77), unless CI demands that everything runs.
skip_for_missing() {
    if [ "${GAMVEX_SKIP_IS_FAILURE:-0}" = 1 ]; then
        echo "FAIL: missing $* (GAMVEX_SKIP_IS_FAILURE=1)" >&2
        exit 1
    fi
    echo "SKIP: missing $*"
    exit 77
}

# Skips when the machine lacks the tools or the X server the test needs.
require() {
    local missing=()
    for tool in "$@"; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
    if ! "$GAMVEX_SOURCE_DIR/scripts/xserver.sh" check; then missing+=("a startable X server"); fi
    ((${#missing[@]} == 0)) || skip_for_missing "${missing[@]}"
}

cleanup() {
    local status=$?
    for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
        kill "${E2E_PIDS[i]}" 2>/dev/null || true
    done
    for pid in "${E2E_PIDS[@]}"; do
        for _ in $(seq 1 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
    [ -n "$E2E_DISPLAY" ] && "$GAMVEX_SOURCE_DIR/scripts/xserver.sh" stop "$E2E_DISPLAY" || true
    if [ "$status" = 0 ]; then rm -rf "$E2E_WORK"; else echo "work folder kept: $E2E_WORK" >&2; fi
    exit "$status"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -n "$E2E_DISPLAY" ] && shot "FAILED-$E2E_NAME" || true
    exit 1
}
note() { echo "--- [${SECONDS}s] $*"; }

# start_x MONITORS: a server of our own; DISPLAY is exported, and XORG_PID
# is the server's process, for the tests that stop or kill it.
start_x() {
    local out
    out=$("$GAMVEX_SOURCE_DIR/scripts/xserver.sh" start "$1")
    E2E_DISPLAY=$(sed -n 's/^DISPLAY=//p' <<<"$out")
    XORG_PID=$(sed -n 's/^PID=//p' <<<"$out")
    export DISPLAY=$E2E_DISPLAY
    note "X server $DISPLAY (pid $XORG_PID) with $1 monitors"
}

# A small standard window manager: minimising, closing with Alt+F4 and
# activating windows behave as on a desktop.
start_wm() {
    openbox --sm-disable >"$E2E_WORK/openbox.log" 2>&1 &
    E2E_PIDS+=($!)
    wait_for "window manager" 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
}

# A tray host (XEmbed system tray) at the bottom of the first monitor.
start_tray() {
    trayer --edge bottom --align right --widthtype request --height 24 --transparent false \
        >"$E2E_WORK/trayer.log" 2>&1 &
    E2E_TRAY_PID=$!
    E2E_PIDS+=($E2E_TRAY_PID)
    wait_for "tray host" 10 sh -c 'xwininfo -root -tree | grep -q "(\"panel\" \"trayer\")"'
}
stop_tray() {
    kill "$E2E_TRAY_PID"
    wait "$E2E_TRAY_PID" 2>/dev/null || true
    wait_for "tray host gone" 10 sh -c '! xwininfo -root -tree | grep -q "(\"panel\" \"trayer\")"'
}

# wait_for WHAT SECONDS COMMAND...: polls every 0.1 s.
wait_for() {
    local what=$1 seconds=$2
    shift 2
    local tries=$((seconds * 10))
    for _ in $(seq 1 "$tries"); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    fail "timed out after ${seconds}s waiting for $what"
}

# start_private_bus SOCKET: a dbus-daemon of the test's own listening at
# SOCKET, its log beside it (SOCKET.log), its pid in PRIVATE_BUS_PID; its
# policy (tests/support/private-bus.conf) lets everyone own and call
# anything, and it starts no services.
start_private_bus() {
    dbus-daemon --config-file="$GAMVEX_SOURCE_DIR/tests/support/private-bus.conf" --address="unix:path=$1" \
        --nofork >"$1.log" 2>&1 &
    PRIVATE_BUS_PID=$!
    E2E_PIDS+=($!)
    wait_for "the bus at $1" 10 test -S "$1"
}

# new_home NAME: a user of our own (settings, runtime folder, documents).
new_home() {
    E2E_HOME="$E2E_WORK/$1"
    mkdir -p "$E2E_HOME/config" "$E2E_HOME/data" "$E2E_HOME/runtime" "$E2E_HOME/home/Documents"
    chmod 700 "$E2E_HOME/runtime"
    export HOME="$E2E_HOME/home" XDG_CONFIG_HOME="$E2E_HOME/config" XDG_DATA_HOME="$E2E_HOME/data"
    export XDG_RUNTIME_DIR="$E2E_HOME/runtime"
    SETTINGS="$XDG_CONFIG_HOME/Gamvex/settings.ini"
}

# store KEY=VALUE...: settings as a previous run would have left them.
store() {
    mkdir -p "$(dirname "$SETTINGS")"
    [ -f "$SETTINGS" ] || printf '[General]\n' >"$SETTINGS"
    local pair
    for pair in "$@"; do
        sed -i "/^${pair%%=*}=/d" "$SETTINGS"
        printf '%s\n' "$pair" >>"$SETTINGS"
    done
}
# setting KEY: the stored text ("" when absent).
setting() { [ -f "$SETTINGS" ] && sed -n "s/^$1=//p" "$SETTINGS" || true; }
expect_setting() {
    local value
    value=$(setting "$1")
    [ "$value" = "$2" ] || fail "setting $1 is '$value', expected '$2'"
}

# start_gamvex: the real program on our display; GVX_PID, GVX_OUT.
# installed_copy PROGRAM FOLDER: a copy of PROGRAM in FOLDER/bin with
# Gamvex's modules beside it as installed ($GAMVEX_MODULE_DIR_FROM_BIN),
# readable by everyone; prints its path. For another user, who may not enter
# the folder the build tree lies in (a home is private): the user's own
# folders are never opened up instead.
installed_copy() {
    local bin="$2/bin"
    : "${GAMVEX_MODULES:?}" "${GAMVEX_MODULE_DIR_FROM_BIN:?}"
    if [ ! -x "$bin/$(basename "$1")" ]; then
        mkdir -p "$bin/$GAMVEX_MODULE_DIR_FROM_BIN"
        cp "$1" "$bin/"
        cp "$GAMVEX_MODULES"/*.so "$bin/$GAMVEX_MODULE_DIR_FROM_BIN/"
        chmod -R a+rX "$2"
    fi
    echo "$bin/$(basename "$1")"
}

start_gamvex() {
    GVX_OUT="$E2E_WORK/gamvex-$RANDOM.out"
    env -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORMTHEME -u XDG_CURRENT_DESKTOP \
        QT_QPA_PLATFORM=xcb "$@" "$GAMVEX_BIN" >"$GVX_OUT" 2>&1 &
    GVX_PID=$!
    E2E_PIDS+=($GVX_PID)
    # The layout lines are looked up by the process a window belongs to.
    ln -sf "$GVX_OUT" "$E2E_WORK/output-of-$GVX_PID"
}

# layout PID FIELD: where the program last laid its window out, from the line
# the test build prints each time ("gamvex-layout width=W rows=R grab=X ...",
# the x of each control's centre), in the window's pixels: the program's
# QT_SCALE_FACTOR applied. Empty before the first layout.
layout() {
    local file="$E2E_WORK/output-of-$1" value scale
    [ -e "$file" ] || return 0
    value=$(sed -n "s/^gamvex-layout .*\b$2=\([0-9-]*\).*/\1/p" "$file" | tail -n 1)
    [ -n "$value" ] || return 0
    scale=$(tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | sed -n 's/^QT_SCALE_FACTOR=//p' || true)
    scaled "$value" "${scale:-1}"
}
scaled() { awk -v v="$1" -v s="${2:-1}" 'BEGIN { printf "%d\n", v * s + 0.5 }'; }
# notice_at WINDOW BUTTON: the centre ("X Y") of the notice's button (close,
# action) as the process that owns WINDOW last laid it out; empty while no
# notice shows there.
notice_at() {
    local pid file point scale
    pid=$(xdotool getwindowpid "$1" 2>/dev/null)
    file="$E2E_WORK/output-of-$pid"
    [ -e "$file" ] || return 0
    point=$(sed -n "s/^gamvex-notice .*\b$2=\([0-9]*\),\([0-9]*\).*/\1 \2/p" "$file" | tail -n 1)
    [ -n "$point" ] || return 0
    scale=$(window_scale "$1")
    echo "$(scaled "${point% *}" "${scale:-1}") $(scaled "${point#* }" "${scale:-1}")"
}
# click_notice WINDOW BUTTON: presses it, as a person does.
click_notice() {
    local point
    point=$(notice_at "$1" "$2")
    [ -n "$point" ] || fail "no notice button $2 in window $1"
    click "$1" ${point% *} ${point#* }
}
# window_layout WINDOW FIELD: the same for the process that owns WINDOW.
window_layout() { layout "$(xdotool getwindowpid "$1" 2>/dev/null)" "$2"; }
window_scale() {
    tr '\0' '\n' <"/proc/$(xdotool getwindowpid "$1" 2>/dev/null)/environ" 2>/dev/null |
        sed -n 's/^QT_SCALE_FACTOR=//p' || true
}

# is_main_window WINDOW: a normal (not dialog) window exactly as wide as the
# program last laid its main window out.
is_main_window() {
    local width
    width=$(window_layout "$1" width)
    [ -n "$width" ] && [ "$(window_width "$1" 2>/dev/null)" = "$width" ] &&
        xprop -id "$1" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_NORMAL'
}
# main_window PID: the id of its main window, once it exists.
find_main_window() {
    local w
    for w in $(xdotool search --all --pid "$1" --name '^Gamvex$' 2>/dev/null); do
        if is_main_window "$w"; then echo "$w"; return 0; fi
    done
    return 1
}
# A program that starts for a user with no font cache yet, on a loaded
# machine, may take most of that time.
main_window() {
    wait_for "main window of $1" 30 find_main_window "$1"
    find_main_window "$1"
}
is_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
wait_viewable() { wait_for "window $1 shown" 10 is_viewable "$1"; }
wait_hidden() { wait_for "window $1 hidden" 10 sh -c "! xwininfo -id $1 | grep -q IsViewable"; }

# find_tray_icon PID: the 22 x 22 XEmbed icon window the program put in the tray.
find_tray_icon() {
    local w
    for w in $(xdotool search --all --pid "$1" --classname gamvex 2>/dev/null); do
        if xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 22$' && is_viewable "$w"; then
            echo "$w"
            return 0
        fi
    done
    return 1
}

# find_tooltip PID: the tooltip window the program shows now.
find_tooltip() {
    local w
    for w in $(xdotool search --all --onlyvisible --pid "$1" 2>/dev/null); do
        if xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_TOOLTIP'; then
            echo "$w"
            return 0
        fi
    done
    return 1
}
no_tooltip() { ! find_tooltip "$1" >/dev/null; }
# tooltip_over WINDOW X Y AWAY_X AWAY_Y: rests the pointer on X Y, coming from
# AWAY (a place without a tooltip in the same window, so the widget sees the
# pointer come in), and prints the id of the tooltip that shows.
tooltip_over() {
    local pid
    pid=$(xdotool getwindowpid "$1")
    xdotool mousemove --window "$1" "$4" "$5"
    wait_for "no tooltip of $pid" 10 no_tooltip "$pid"
    hover "$1" "$2" "$3"
    wait_for "tooltip of $pid" 10 find_tooltip "$pid"
    sleep 0.3  # drawn
    find_tooltip "$pid"
}
# hover WINDOW X Y: the pointer comes to rest at X Y. Two moves: a tooltip
# is asked for by motion inside a widget, and one jump from elsewhere may
# bring only the pointer's entry.
hover() {
    xdotool mousemove --window "$1" "$(($2 - 3))" "$(($3 - 3))"
    sleep 0.2
    xdotool mousemove --window "$1" "$2" "$3"
}
# text_of WINDOW: the text a person reads in that window, on one line.
text_of() { ocr "$1" | tr -s ' \n' ' '; }
# reads TEXT EXPECTED: the recognised TEXT holds EXPECTED, a zero read as the
# letter O counting as a zero.
reads() { grep -qF "$(tr O 0 <<<"$2")" <<<"$(tr O 0 <<<"$1")"; }

# dialog TITLE [PID]: waits for a shown window other than the main window
# whose title is exactly TITLE (xdotool's own matching ignores case) and
# prints its id.
find_dialog() {
    local w
    for w in $(xdotool search --all --onlyvisible ${2:+--pid "$2"} --name "^$1\$" 2>/dev/null); do
        [ "$(xdotool getwindowname "$w")" = "$1" ] || continue
        is_main_window "$w" && continue
        echo "$w"
        return 0
    done
    return 1
}
dialog() {
    wait_for "window \"$1\"" 10 find_dialog "$@"
    find_dialog "$@"
}

# click WINDOW X Y [BUTTON]: in the window's own coordinates.
click() {
    # No --sync: it waits forever when the pointer is already there.
    xdotool mousemove --window "$1" "$2" "$3"
    sleep 0.1
    xdotool click "${4:-1}"
}
# Row and fixed-row positions of the main window (centres of the controls):
# y as laid out (rows at 20 + 30 i, the fixed row under them), x from the
# program's own layout line, both in the window's pixels.
row_y() { echo $((20 + 30 * $1 + 8)); }
fixed_y() { echo $((20 + 30 * $1 + 10)); }  # ARG: number of rows
# click_control WINDOW FIELD Y: the control FIELD of the layout line, at Y.
click_control() {
    local x
    x=$(window_layout "$1" "$2")
    [ -n "$x" ] || fail "no layout line for window $1 (control $2)"
    click "$1" "$x" "$(scaled "$3" "$(window_scale "$1")")"
}
click_apply() { click_control "$1" apply "$(fixed_y "$2")"; }
click_reset() { click_control "$1" reset "$(fixed_y "$2")"; }
click_lock() { click_control "$1" lock "$(fixed_y "$2")"; }
click_about() { click_control "$1" about "$(fixed_y "$2")"; }
click_settings() { click_control "$1" settings "$(fixed_y "$2")"; }
click_select() { click_control "$1" select "$(row_y "$2")"; }
click_grab() { click_control "$1" grab "$(row_y "$2")"; }
# path_x WINDOW: the middle of the rows' path fields, between "*" and "...".
path_x() { echo $((($(window_layout "$1" grab) + $(window_layout "$1" select)) / 2)); }

# The ramps: what a monitor holds, what a file gives.
monitor_ramp() { "$GAMVEXCTL" get -m "$1"; }
file_ramp() { "$GAMVEXCTL" curves "$1"; }
ramp_is() { [ "$(monitor_ramp "$1")" = "$(file_ramp "$2")" ]; }
# A poll that reads the file once: on a loaded machine every process a poll
# starts stretches the interval it measures.
monitor_holds() { [ "$(monitor_ramp "$1")" = "$2" ]; }
expect_ramp() { ramp_is "$1" "$2" || fail "monitor $1 does not hold the ramp of $2"; }
expect_not_ramp() { ! ramp_is "$1" "$2" || fail "monitor $1 holds the ramp of $2"; }
wait_ramp() {
    local expected
    expected=$(file_ramp "$2")
    wait_for "monitor $1 to hold $2" "${3:-10}" monitor_holds "$1" "$expected"
}
# expect_back_in_period WHAT ELAPSED_MS: the lock's next tick put it back. A
# change can land just before or just after a tick, so up to one period plus
# whatever a busy machine adds to the tick and the poll; a second period
# would mean the tick missed it.
expect_back_in_period() {
    note "$1 after $2 ms"
    (($2 < 2 * 3000)) || fail "$1 only after $2 ms"
}
identity_ramp() {
    # A ramp file of our own making: the identity, via a straight full-range vcgt.
    [ -f "$E2E_WORK/identity.icc" ] || "$E2E_MAKEPROFILE" "$E2E_WORK/identity.icc" 0 65535
    echo "$E2E_WORK/identity.icc"
}
set_identity() { "$GAMVEXCTL" apply -m "$1" "$(identity_ramp)" >/dev/null; }

# make_profile NAME LOW HIGH [DESCRIPTION]: prints the path. With a
# description, a profile colord takes too.
make_profile() {
    "$E2E_MAKEPROFILE" "$E2E_WORK/$1" "$2" "$3" ${4:+"$4"}
    echo "$E2E_WORK/$1"
}

# make_snapshot NAME: a .gvx whose three curves differ (a square law, the
# identity, a falling line); prints the path.
make_snapshot() {
    perl -e 'print "GVX", pack("v*", (map { int($_ * $_ * 65535 / 65025) } 0..255),
        (map { $_ * 257 } 0..255), (map { 65535 - $_ * 200 } 0..255))' >"$E2E_WORK/$1"
    echo "$E2E_WORK/$1"
}

# composed_curves FILE KELVIN: the 256 "R G B" lines of FILE's curves
# composed with the temperature's published white point, as the tests' own
# oracle works them out (tests/support/nightoracle.pl).
composed_curves() {
    "$GAMVEXCTL" curves "$1" | perl "$GAMVEX_SOURCE_DIR/tests/support/nightoracle.pl" compose "$2"
}

shot() { import -window root "$GAMVEX_ARTEFACTS/$1.png" && note "screenshot $GAMVEX_ARTEFACTS/$1.png"; }

# ocr WINDOW: the text a person reads in that window (enlarged for tesseract).
ocr() {
    import -window "$1" "$E2E_WORK/ocr.png"
    convert "$E2E_WORK/ocr.png" -colorspace Gray -resize 300% "$E2E_WORK/ocr-big.png"
    tesseract "$E2E_WORK/ocr-big.png" - 2>/dev/null
}

# wait_exit PID: waits for a process we started; its status in EXIT_STATUS.
wait_exit() {
    local pid=$1
    for _ in $(seq 1 200); do running "$pid" || break; sleep 0.1; done
    running "$pid" && fail "process $pid did not end"
    EXIT_STATUS=0
    wait "$pid" || EXIT_STATUS=$?
}
running() { kill -0 "$1" 2>/dev/null; }

pass() { echo "PASS: $E2E_NAME"; }

# press WINDOW KEY...: activates the window, then types the keys (XTEST, as a
# keyboard would).
press() {
    local w=$1
    shift
    timeout 5 xdotool windowactivate --sync "$w" 2>/dev/null || true
    if ! is_active "$w"; then
        # The window manager may refuse to hand focus to a new window; a
        # click on the window's own background takes it, as for a person.
        click "$w" "$(($(window_width "$w") - 10))" 5
        wait_for "window $w focused" 5 is_active "$w"
    fi
    xdotool key --delay 50 "$@"
}

is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
window_width() { xwininfo -id "$1" | sed -n 's/^ *Width: //p'; }
window_height() { xwininfo -id "$1" | sed -n 's/^ *Height: //p'; }

# close_window WINDOW PID: closes the window as a person does (Alt+F4, which
# the window manager turns into a close request) and waits for the process
# to end; its status in EXIT_STATUS. A key press lost on a loaded machine is
# repeated once.
close_window() {
    press "$1" alt+F4
    for _ in $(seq 1 50); do running "$2" || break; sleep 0.1; done
    if running "$2" && xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; then
        note "Alt+F4 once more"
        press "$1" alt+F4
    fi
    wait_exit "$2"
}
