#!/usr/bin/env bash
# The window's lock and the keeper (`gamvexctl keep`) hold the same settings
# file the same way. Every check below takes a driver, "window" or "keeper",
# and runs unchanged against each, on four monitors that name themselves (an
# EDID each): the start pass puts each monitor's own profile on it; a ramp a
# game sets comes back within one period; a mode change and a monitor
# attached again get theirs back at once; the pause list is honoured;
# whichever of the two runs makes the other refuse; and a file without
# identities gets those of the monitors at its slots' indices, written once. The keeper alone: files
# given on its command line instead of the settings, the pause list honoured
# for them too, and SIGTERM and SIGINT ending it at once with status 0.
#
# KEEPER_DRIVERS (default "window keeper") picks the drivers to run; the
# keeper is started beside the window only when it is one of them.
source "$(dirname "$0")/e2elib.sh"
: "${E2E_SETEDID:?}"
require xdotool openbox import tesseract
start_x 4
start_wm
new_home user
read -r -a DRIVERS <<<"${KEEPER_DRIVERS:-window keeper}"
drives() { [[ " ${DRIVERS[*]} " == *" $1 "* ]]; }

IDENTITY=(GVX-1001-00000457 GVX-1002-000008AE GVX-1003-00000D05 GVX-1004-0000115C)
NAME=("First Screen" "Second Screen" "Third Screen" "Fourth Screen")
for k in 0 1 2 3; do
    "$E2E_SETEDID" "DUMMY$k" GVX "0x100$((k + 1))" "$((1111 * (k + 1)))" "${NAME[k]}"
done
mkdir -p "$E2E_WORK/p"
PROFILE=("$(make_profile p/first.icc 1000 50000)" "$(make_profile p/second.icc 0 30000)"
    "$(make_profile p/third.icc 20000 40000)" "$(make_profile "p/fourth profile.icc" 5000 60000)")
OTHER=$(make_profile p/other.icc 30000 31000)
GAME=$E2E_WORK/gamvexkeepgame
cp /bin/sleep "$GAME"
store "monitor0=${PROFILE[0]}" "monitor0_id=${IDENTITY[0]}" "monitor1=${PROFILE[1]}" "monitor1_id=${IDENTITY[1]}" \
    "monitor2=${PROFILE[2]}" "monitor2_id=${IDENTITY[2]}" "monitor3=${PROFILE[3]}" "monitor3_id=${IDENTITY[3]}" \
    lock=1 startup_apply=1 pause_programs=gamvexkeepgame

now_ms() { date +%s%3N; }
crtc_of() { xrandr --verbose | sed -n "/^$1 /,/CRTC:/s/^[[:space:]]*CRTC:[[:space:]]*//p"; }
# disturb FILE MONITOR...: a ramp set behind the driver's back; it raises no
# display event, so only a tick (or a display change) can see it.
disturb() {
    local file=$1 monitor
    shift
    for monitor in "$@"; do "$GAMVEXCTL" apply -m "$monitor" "$file" >/dev/null; done
}
all_identity() { for monitor in DUMMY0 DUMMY1 DUMMY2 DUMMY3; do set_identity "$monitor"; done; }
expect_own_ramps() {
    local k
    for k in "$@"; do expect_ramp "DUMMY$k" "${PROFILE[k]}"; done
}
wait_own_ramps() {
    local k
    for k in "$@"; do wait_ramp "DUMMY$k" "${PROFILE[k]}" 5; done
}

# --- The drivers: start_DRIVER [VAR=VALUE...] runs it with that environment
# until it holds every monitor; DRIVER_PID. stop_DRIVER ends it as its user
# does and expects status 0.

start_window() {
    start_gamvex "$@"
    DRIVER_PID=$GVX_PID
    WINDOW=$(main_window "$GVX_PID")
    wait_viewable "$WINDOW"
}
stop_window() {
    close_window "$WINDOW" "$DRIVER_PID"
    [ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS"
}

# The keeper runs as from a terminal or a service manager: SIGINT not
# ignored, as a shell's background job would have it. KEEPER_ARGS: what
# follows `keep`; KEEPER_HELD: the monitors it is to hold.
KEEPER_ARGS=()
KEEPER_HELD=(0 1 2 3)
start_keeper() {
    KEEPER_OUT=$E2E_WORK/keeper-$RANDOM.out
    KEEPER_ERR=$KEEPER_OUT.err
    env --default-signal=INT "$@" "$GAMVEXCTL" keep "${KEEPER_ARGS[@]}" >"$KEEPER_OUT" 2>"$KEEPER_ERR" &
    DRIVER_PID=$!
    E2E_PIDS+=("$DRIVER_PID")
    for _ in $(seq 1 100); do
        running "$DRIVER_PID" || fail "the keeper ended: $(cat "$KEEPER_OUT" "$KEEPER_ERR")"
        keeper_holds_all && return 0
        sleep 0.1
    done
    fail "the keeper did not say within 10 s that it holds monitors ${KEEPER_HELD[*]}: $(cat "$KEEPER_OUT" "$KEEPER_ERR")"
}
keeper_says() { grep -q "$1" "$KEEPER_OUT"; }
keeper_holds_all() {
    local k
    for k in "${KEEPER_HELD[@]}"; do
        # The monitor named as its user knows it: its name, connector or identity.
        keeper_says "^monitor $k (.*\(${NAME[k]}\|DUMMY$k\|${IDENTITY[k]}\).*): held$" || return 1
    done
}
stop_keeper() {
    kill -TERM "$DRIVER_PID"
    wait_exit "$DRIVER_PID"
    [ "$EXIT_STATUS" = 0 ] || fail "the keeper ended with $EXIT_STATUS after SIGTERM: $(cat "$KEEPER_ERR")"
    note "the keeper said: $(tr '\n' '|' <"$KEEPER_OUT")"
}

# --- The checks, each for one driver.

check_start() {
    note "$1: the start pass puts each monitor's own profile on it"
    all_identity
    # A period far beyond the test's waits: only the start pass can write.
    "start_$1" GAMVEX_TEST_LOCK_INTERVAL_MS=600000
    wait_own_ramps 0 1 2 3
    "stop_$1"
}

check_game_change() {
    note "$1: a ramp a game sets comes back within one 3000 ms period"
    "start_$1"
    wait_own_ramps 0 1 2 3
    local changed elapsed
    "$GAMVEXCTL" apply -m 2 "$OTHER" >/dev/null
    changed=$(now_ms)
    wait_ramp DUMMY2 "${PROFILE[2]}" 6
    elapsed=$(($(now_ms) - changed))
    expect_back_in_period "$1: gamvexctl apply undone" "$elapsed"
    xrandr --output DUMMY3 --gamma 0.6:0.6:0.6
    expect_not_ramp DUMMY3 "${PROFILE[3]}"
    changed=$(now_ms)
    wait_ramp DUMMY3 "${PROFILE[3]}" 6
    elapsed=$(($(now_ms) - changed))
    expect_back_in_period "$1: xrandr --gamma undone" "$elapsed"
    expect_own_ramps 0 1
    "stop_$1"
}

check_mode_change() {
    note "$1: a mode change puts the ramps back without waiting for the tick"
    "start_$1" GAMVEX_TEST_LOCK_INTERVAL_MS=600000
    wait_own_ramps 0 1 2 3
    disturb "$OTHER" DUMMY1 DUMMY2
    sleep 0.5
    expect_ramp DUMMY1 "$OTHER"
    xrandr --newmode "800x600_t" 40.00 800 840 968 1056 600 601 605 628 +hsync +vsync 2>/dev/null || true
    xrandr --addmode DUMMY1 800x600_t 2>/dev/null || true
    xrandr --output DUMMY1 --mode 800x600_t
    wait_own_ramps 1 2
    expect_own_ramps 0 3
    xrandr --output DUMMY1 --mode 1024x768_t
    wait_own_ramps 1
    "stop_$1"
}

check_hotplug() {
    note "$1: a monitor detached and attached again gets its own profile back at once"
    "start_$1" GAMVEX_TEST_LOCK_INTERVAL_MS=600000
    wait_own_ramps 0 1 2 3
    disturb "$OTHER" DUMMY0 DUMMY1 DUMMY2 DUMMY3
    sleep 0.5
    expect_ramp DUMMY1 "$OTHER"
    local crtc attached
    crtc=$(crtc_of DUMMY1)
    # The second of four: the two after it move up a place, their
    # calibrations stay with them.
    xrandr --output DUMMY1 --off
    wait_own_ramps 0 2 3
    # Back on its CRTC, which still holds the other ramp.
    attached=$(now_ms)
    xrandr --output DUMMY1 --mode 1024x768_t --pos 1024x0 --crtc "$crtc"
    wait_ramp DUMMY1 "${PROFILE[1]}" 5
    note "$1: its own ramp back after $(($(now_ms) - attached)) ms"
    expect_own_ramps 0 2 3
    "stop_$1"
}

check_pause() {
    note "$1: a program of the pause list keeps its ramp while it runs"
    "start_$1" GAMVEX_TEST_LOCK_INTERVAL_MS=300
    wait_own_ramps 0 1 2 3
    "$GAME" 600 &
    local game=$!
    E2E_PIDS+=("$game")
    sleep 0.5  # seen running
    disturb "$OTHER" DUMMY0
    for _ in $(seq 1 10); do  # three ticks and more
        expect_ramp DUMMY0 "$OTHER"
        sleep 0.1
    done
    if [ "$1" = keeper ]; then
        keeper_says "^monitor 0 (.*): paused" || fail "the keeper did not say monitor 0 is paused"
    fi
    kill "$game"
    wait "$game" 2>/dev/null || true
    wait_ramp DUMMY0 "${PROFILE[0]}" 5
    "stop_$1"
}

# check_exclusive DRIVER: while it runs, the other one refuses to start, says
# so naming it, ends with a nonzero status, and changes nothing.
check_exclusive() {
    note "$1 running: the other is refused"
    "start_$1"
    wait_own_ramps 0 1 2 3
    if [ "$1" = window ] && ! drives keeper; then
        note "the keeper is not among the drivers: not started beside the window"
    elif [ "$1" = window ]; then
        local status=0 message
        message=$(timeout 10 "$GAMVEXCTL" keep 2>&1 >"$E2E_WORK/refused.out") || status=$?
        note "the keeper beside the window: status $status, '$message'"
        [ "$status" != 0 ] && [ "$status" != 124 ] || fail "the keeper beside the window ended with $status"
        # Its first line, not a usage text that happens to name the program.
        grep -qiE '\bgamvex\b|window' <<<"$(head -n 1 <<<"$message")" ||
            fail "the keeper's refusal does not name the window: $message"
        [ ! -s "$E2E_WORK/refused.out" ] || fail "the refused keeper printed: $(cat "$E2E_WORK/refused.out")"
    else
        start_gamvex
        local second=$GVX_PID box text
        box=$(dialog Gamvex "$second")
        sleep 0.3
        shot keeper-refuses-window
        text=$(text_of "$box")
        note "the window's box reads: $text"
        grep -qi "keep" <<<"$text" || fail "the window's refusal does not name the keeper: $text"
        running "$second" || fail "the refused window ended before its box was closed"
        press "$box" Return
        wait_exit "$second"
        [ "$EXIT_STATUS" != 0 ] || fail "the refused window ended with status 0"
        find_main_window "$second" >/dev/null && fail "the refused window made a main window"
    fi
    running "$DRIVER_PID" || fail "the $1 did not survive the other's start"
    disturb "$OTHER" DUMMY0
    wait_ramp DUMMY0 "${PROFILE[0]}" 6
    "stop_$1"
}

# check_files: `keep -m N FILE...` holds those files on those monitors
# instead of the settings, and leaves the other monitors alone.
check_files() {
    local case args expected k word
    # The arguments | what DUMMY0..3 then hold ("-" untouched).
    for case in "-m 0 OTHER -m 3 second | OTHER - - second" \
        "-m all third | third third third third"; do
        args=${case%% | *}
        read -r -a expected <<<"${case##* | }"
        note "keeper: keep $args"
        KEEPER_ARGS=()
        KEEPER_HELD=()
        for word in $args; do
            case $word in
            OTHER) KEEPER_ARGS+=("$OTHER") ;;
            second) KEEPER_ARGS+=("${PROFILE[1]}") ;;
            third) KEEPER_ARGS+=("${PROFILE[2]}") ;;
            *) KEEPER_ARGS+=("$word") ;;
            esac
        done
        for k in 0 1 2 3; do
            [ "${expected[k]}" = - ] || KEEPER_HELD+=("$k")
        done
        all_identity
        start_keeper GAMVEX_TEST_LOCK_INTERVAL_MS=300
        for k in 0 1 2 3; do
            case ${expected[k]} in
            -) expected[k]=$(identity_ramp) ;;
            OTHER) expected[k]=$OTHER ;;
            second) expected[k]=${PROFILE[1]} ;;
            third) expected[k]=${PROFILE[2]} ;;
            esac
            wait_ramp "DUMMY$k" "${expected[k]}" 5
        done
        disturb "${PROFILE[0]}" "DUMMY${KEEPER_HELD[0]}"
        wait_ramp "DUMMY${KEEPER_HELD[0]}" "${expected[KEEPER_HELD[0]]}" 5
        for k in 0 1 2 3; do expect_ramp "DUMMY$k" "${expected[k]}"; done  # ticks have passed
        stop_keeper
    done
    KEEPER_ARGS=()
    KEEPER_HELD=(0 1 2 3)
}

# check_files_pause: `keep -m N FILE` gives way to the pause list as the
# settings form does: the settings' list while there is a settings file, the
# profiling tools the list starts with when there is none.
check_files_pause() {
    local program game saved=$E2E_WORK/settings.saved
    cp /bin/sleep "$E2E_WORK/dispcal"
    for program in gamvexkeepgame dispcal; do
        if [ "$program" = dispcal ]; then mv "$SETTINGS" "$saved"; fi
        note "keeper: keep -m 0 FILE while $program runs"
        KEEPER_ARGS=(-m 0 "${PROFILE[0]}")
        KEEPER_HELD=(0)
        all_identity
        start_keeper GAMVEX_TEST_LOCK_INTERVAL_MS=300
        wait_own_ramps 0
        "$E2E_WORK/$program" 600 &
        game=$!
        E2E_PIDS+=("$game")
        # Running under its own name (the shell's copy has exec'd it) before
        # it changes the ramp, as a profiler does.
        wait_for "$program to run" 5 grep -qx "$program" "/proc/$game/comm"
        disturb "$OTHER" DUMMY0
        for _ in $(seq 1 10); do  # three ticks and more
            expect_ramp DUMMY0 "$OTHER"
            sleep 0.1
        done
        keeper_says "^monitor 0 (.*): paused (while $program runs)" ||
            fail "the keeper did not say monitor 0 is paused while $program runs"
        kill "$game"
        wait "$game" 2>/dev/null || true
        wait_ramp DUMMY0 "${PROFILE[0]}" 5
        stop_keeper
        if [ "$program" = dispcal ]; then mv "$saved" "$SETTINGS"; fi
    done
    KEEPER_ARGS=()
    KEEPER_HELD=(0 1 2 3)
}

# check_older_file DRIVER: a file written before monitors were told apart
# (paths, no identities): each slot takes the monitor at its index, and
# that guess is written once, by either driver, so that the window and the
# keeper give each slot the same monitor from then on.
check_older_file() {
    note "$1: an older file's slots take the monitors at their indices, written once"
    cp "$SETTINGS" "$E2E_WORK/settings.kept"
    printf '[General]\n' >"$SETTINGS"
    store "monitor0=${PROFILE[0]}" "monitor1=${PROFILE[1]}" "monitor2=${PROFILE[2]}" "monitor3=${PROFILE[3]}" \
        lock=1 startup_apply=1
    all_identity
    "start_$1"
    wait_own_ramps 0 1 2 3
    "stop_$1"
    local k
    for k in 0 1 2 3; do
        grep -qx "monitor${k}_id=${IDENTITY[k]}" "$SETTINGS" ||
            fail "$1 did not write slot $k's monitor: $(tr '\n' '|' <"$SETTINGS")"
        grep -q "^monitor${k}=." "$SETTINGS" || fail "$1 lost slot $k's path: $(tr '\n' '|' <"$SETTINGS")"
    done
    cp "$E2E_WORK/settings.kept" "$SETTINGS"
}

# check_signals: SIGTERM and SIGINT end the keeper within a second, status 0.
check_signals() {
    local signal started elapsed
    for signal in TERM INT; do
        note "keeper: SIG$signal ends it"
        start_keeper
        started=$(now_ms)
        kill "-$signal" "$DRIVER_PID"
        while running "$DRIVER_PID" && (($(now_ms) - started < 5000)); do
            [[ $(ps -o stat= -p "$DRIVER_PID") == Z* ]] && break  # ended, not yet reaped
            sleep 0.01
        done
        elapsed=$(($(now_ms) - started))
        note "keeper: ended $elapsed ms after SIG$signal"
        wait_exit "$DRIVER_PID"
        [ "$EXIT_STATUS" = 0 ] || fail "the keeper ended with $EXIT_STATUS after SIG$signal"
        ((elapsed < 1000)) || fail "the keeper took $elapsed ms to end after SIG$signal"
    done
}

for driver in "${DRIVERS[@]}"; do
    case $driver in window | keeper) ;; *) fail "no driver '$driver' (window, keeper)" ;; esac
    check_start "$driver"
    check_game_change "$driver"
    check_mode_change "$driver"
    check_hotplug "$driver"
    check_pause "$driver"
    check_exclusive "$driver"
    check_older_file "$driver"
    if [ "$driver" = keeper ]; then
        check_files
        check_files_pause
        check_signals
    fi
done
pass
