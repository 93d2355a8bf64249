#!/usr/bin/env bash
# The lock gives way to programs that set their own ramp. A program listed in
# the settings dialog ("Pause the lock while these run") runs: the ramp it
# sets stays through the lock's ticks, and through a display change, which
# otherwise puts the calibration back at once; the row says "paused". When
# it ends, the calibration is back at once, not at the next tick. The
# programs are real processes found through /proc, one of them with a name
# longer than the kernel keeps as a command name.
source "$(dirname "$0")/e2elib.sh"
require xdotool openbox import tesseract
start_x 2
start_wm
new_home user
A=$(make_profile a.icc 1000 50000)
B=$(make_profile b.icc 0 30000)
OWN=$(make_profile own.icc 20000 40000)
GAME=$E2E_WORK/gamvexgame
LONG_GAME=$E2E_WORK/gamvexgame-with-a-long-name
cp /bin/sleep "$GAME"
cp /bin/sleep "$LONG_GAME"
now_ms() { date +%s%3N; }

# play PROGRAM: starts it (it sleeps until killed); GAME_PID.
play() {
    "$1" 600 &
    GAME_PID=$!
    E2E_PIDS+=("$GAME_PID")
}
quit_game() {
    kill "$GAME_PID"
    wait "$GAME_PID" 2>/dev/null || true
}
# ramp_kept MONITOR FILE TENTHS: the monitor holds FILE's ramp throughout.
ramp_kept() {
    for _ in $(seq 1 "$3"); do
        expect_ramp "$1" "$2"
        sleep 0.1
    done
}

note "the program listed through the settings dialog"
store "monitor0=$A" "monitor1=$B" lock=1 startup_apply=1
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=300
W=$(main_window "$GVX_PID")
wait_viewable "$W"
wait_ramp DUMMY0 "$A"
click_settings "$W" 2
d=$(dialog settings "$GVX_PID")
sleep 0.3
click "$d" 30 $(($(window_height "$d") - 28 - 40))  # into the list, above the buttons
# Below the profiling tools the list starts with.
xdotool key ctrl+End Return
xdotool type --delay 10 "gamvexgame"
sleep 0.3
shot settings-pause-list
click "$d" 40 $(($(window_height "$d") - 18))  # Save
wait_hidden "$d"
expect_setting pause_programs "dispcal, dispread, spotread, ccxxmake, gcm-calibrate, i1Profiler, gamvexgame"

note "while it runs, the ramp it sets stays through the ticks"
play "$GAME"
sleep 0.5
"$GAMVEXCTL" apply -m DUMMY0 "$OWN" >/dev/null
ramp_kept DUMMY0 "$OWN" 12   # four ticks
tip=$(tooltip_over "$W" 40 "$(row_y 0)" "$(($(window_width "$W") - 10))" 5)
text=$(text_of "$tip")
note "row 0's tooltip reads: $text"
reads "$text" "paused (while gamvexgame runs)" || fail "row 0 does not say it is paused: $text"
xdotool mousemove --window "$W" "$(($(window_width "$W") - 10))" 5
expect_ramp DUMMY0 "$OWN"
note "it ends: the calibration is back"
ended=$(now_ms)
quit_game
wait_ramp DUMMY0 "$A" 5
note "back after $(($(now_ms) - ended)) ms"
expect_ramp DUMMY1 "$B"
close_window "$W" "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS"
expect_setting pause_programs "dispcal, dispread, spotread, ccxxmake, gcm-calibrate, i1Profiler, gamvexgame"

note "no tick at all: a display change while it runs leaves its ramp; its end restores"
store "pause_programs=gamvexgame, gamvexgame-with-a-long-name"
# A period far beyond the test's waits: what restores is the lock noticing
# the program's end, nothing else.
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=600000
W=$(main_window "$GVX_PID")
wait_ramp DUMMY0 "$A"
play "$LONG_GAME"
sleep 0.3
"$GAMVEXCTL" apply -m DUMMY0 "$OWN" >/dev/null
"$GAMVEXCTL" apply -m DUMMY1 "$OWN" >/dev/null
xrandr --newmode "800x600_t" 40.00 800 840 968 1056 600 601 605 628 +hsync +vsync 2>/dev/null || true
xrandr --addmode DUMMY1 800x600_t
xrandr --output DUMMY1 --mode 800x600_t
ramp_kept DUMMY0 "$OWN" 10
ramp_kept DUMMY1 "$OWN" 5
ended=$(now_ms)
quit_game
wait_ramp DUMMY0 "$A" 5
wait_ramp DUMMY1 "$B" 5
note "back after $(($(now_ms) - ended)) ms"
kill -TERM "$GVX_PID"
wait_exit "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS after SIGTERM"
pass
