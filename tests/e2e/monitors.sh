#!/usr/bin/env bash
# Each monitor keeps its own calibration. Three monitors that name themselves
# (an EDID each), a profile chosen for each, the lock on. The first detached:
# the other two keep their own ramps (read from their CRTCs), the window
# shows two rows; the first attached again gets its own ramp back at once,
# also after a restart without it. A settings file from before monitors had
# identities takes those of the monitors at its indices at the first start.
source "$(dirname "$0")/e2elib.sh"
: "${E2E_SETEDID:?}"
require xdotool openbox import tesseract
start_x 3
start_wm
new_home user

"$E2E_SETEDID" DUMMY0 GVX 0x1001 1111 "Left Screen"
"$E2E_SETEDID" DUMMY1 GVX 0x1002 2222 "Middle Screen"
"$E2E_SETEDID" DUMMY2 ABC 0x0042 3333 "Right Screen" SER-3
LEFT_ID=GVX-1001-00000457
MIDDLE_ID=GVX-1002-000008AE
RIGHT_ID=ABC-0042-00000D05-SER-3
mkdir -p "$E2E_WORK/p"
LEFT=$(make_profile p/left.icc 1000 50000)
MIDDLE=$(make_profile p/middle.icc 0 30000)
RIGHT=$(make_profile p/right.icc 20000 40000)
DISTURB=$(make_profile p/disturb.icc 30000 31000)

note "gamvexctl lists each monitor's identity and name"
listing=$("$GAMVEXCTL" list)
echo "$listing"
for expected in "0 DUMMY0 .* id=$LEFT_ID name=Left Screen" "1 DUMMY1 .* id=$MIDDLE_ID name=Middle Screen" \
    "2 DUMMY2 .* id=$RIGHT_ID name=Right Screen"; do
    grep -qx "$expected" <<<"$listing" || fail "no line '$expected' in the listing"
done

# slot_of IDENTITY: the path stored for that monitor, whatever its slot.
slot_of() {
    local key
    key=$(sed -n "s/^\\(monitor[0-9]*\\)_id=$1\$/\\1/p" "$SETTINGS")
    [ -n "$key" ] && setting "$key"
}
expect_slot() { [ "$(slot_of "$1")" = "$2" ] || fail "the slot of $1 holds '$(slot_of "$1")', expected '$2'"; }
rows_are() { [ "$(window_layout "$W" rows)" = "$1" ] && [ "$(window_height "$W")" = $((20 + 30 * $1 + 30)) ]; }
disturb() { for output in "$@"; do "$GAMVEXCTL" apply -m "$output" "$DISTURB" >/dev/null; done; }
crtc_of() { xrandr --verbose | sed -n "/^$1 /,/CRTC:/s/^[[:space:]]*CRTC:[[:space:]]*//p"; }
now_ms() { date +%s%3N; }

note "a settings file from before identities: they are taken from the monitors at its indices"
store "monitor0=$LEFT" "monitor1=$MIDDLE" "monitor2=$RIGHT" lock=1 startup_apply=1
# A period far beyond the test's waits: only the display changes can restore.
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=600000
W=$(main_window "$GVX_PID")
wait_viewable "$W"
wait_ramp DUMMY0 "$LEFT"
wait_ramp DUMMY1 "$MIDDLE"
wait_ramp DUMMY2 "$RIGHT"
wait_for "identities written at the first start" 5 sh -c "grep -qx 'monitor2_id=$RIGHT_ID' '$SETTINGS'"
expect_setting monitor0_id "$LEFT_ID"
expect_setting monitor1_id "$MIDDLE_ID"
expect_setting monitor0 "$LEFT"

note "the first monitor detached: the other two get their own ramps, not the first one's"
disturb DUMMY0 DUMMY1 DUMMY2   # silent: the lock does not see these
sleep 0.3
expect_ramp DUMMY1 "$DISTURB"
CRTC=$(crtc_of DUMMY0)
xrandr --output DUMMY0 --off
wait_ramp DUMMY1 "$MIDDLE" 5
wait_ramp DUMMY2 "$RIGHT" 5
wait_for "two rows" 15 rows_are 2
sleep 0.5
expect_ramp DUMMY1 "$MIDDLE"
expect_ramp DUMMY2 "$RIGHT"

note "attached again on its CRTC, which still holds another ramp: its own comes back at once"
attached=$(now_ms)
xrandr --output DUMMY0 --mode 1024x768_t --pos 0x0 --crtc "$CRTC"
wait_ramp DUMMY0 "$LEFT" 5
note "its ramp back after $(($(now_ms) - attached)) ms"
wait_for "three rows" 15 rows_are 3
expect_ramp DUMMY1 "$MIDDLE"
expect_ramp DUMMY2 "$RIGHT"
close_window "$W" "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS"
expect_slot "$LEFT_ID" "$LEFT"
expect_slot "$MIDDLE_ID" "$MIDDLE"
expect_slot "$RIGHT_ID" "$RIGHT"

note "held by the lock's ticks while the first is away"
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=300
W=$(main_window "$GVX_PID")
wait_viewable "$W"
wait_ramp DUMMY0 "$LEFT"
xrandr --output DUMMY0 --off
wait_for "two rows" 15 rows_are 2
for output in DUMMY1 DUMMY2; do
    disturb "$output"
    wait_ramp "$output" "$([ "$output" = DUMMY1 ] && echo "$MIDDLE" || echo "$RIGHT")" 5
done
for _ in $(seq 1 10); do  # three ticks and more
    expect_ramp DUMMY1 "$MIDDLE"
    expect_ramp DUMMY2 "$RIGHT"
    sleep 0.1
done
note "each row says which screen it is"
tip=$(tooltip_over "$W" 40 "$(scaled "$(row_y 0)" "$(window_scale "$W")")" "$(($(window_width "$W") - 10))" 5)
shot monitors-first-detached
text=$(text_of "$tip")
note "row 0's tooltip reads: $text"
reads "$text" "Middle Screen on DUMMY1, 1024" || fail "row 0's tooltip does not name the middle screen: $text"
reads "$text" "held" || fail "row 0's tooltip does not say it is held: $text"
xdotool mousemove --window "$W" "$(($(window_width "$W") - 10))" 5
close_window "$W" "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS"
note "the absent monitor's choice is kept"
expect_slot "$LEFT_ID" "$LEFT"
expect_slot "$MIDDLE_ID" "$MIDDLE"
expect_slot "$RIGHT_ID" "$RIGHT"

note "a start without the first monitor, which then comes back"
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=300
W=$(main_window "$GVX_PID")
wait_viewable "$W"
rows_are 2 || fail "not two rows"
disturb DUMMY1
wait_ramp DUMMY1 "$MIDDLE" 5
xrandr --output DUMMY0 --mode 1024x768_t --pos 0x0 --crtc "$CRTC"
wait_ramp DUMMY0 "$LEFT" 5
wait_for "three rows" 15 rows_are 3
disturb DUMMY0
wait_ramp DUMMY0 "$LEFT" 5
expect_ramp DUMMY1 "$MIDDLE"
expect_ramp DUMMY2 "$RIGHT"
close_window "$W" "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS"
pass
