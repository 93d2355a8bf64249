#!/usr/bin/env bash
# A driver that refuses or alters a ramp, between gamvex and the real server
# (the driver shim: a refused write goes to CRTC None, which the real server
# answers with BadCrtc; an altered one goes through with its red channel
# halved). Gamvex, locked in the tray: the monitor that was held and is now
# refused is announced once (balloon and one line on stderr) however many
# ticks fail, the tray icon's tooltip lists every monitor's state, and once
# held again a new refusal is announced again. Without the tray the window's
# notice shows the refusal whole, the window growing for it until OK.
# gamvexctl apply exits 6 and says why.
source "$(dirname "$0")/e2elib.sh"
: "${GAMMADRIVER:?}"
require xdotool openbox trayer import tesseract
start_x 2
start_wm
start_tray
new_home user
A=$(make_profile a.icc 1000 50000)
B=$(make_profile b.icc 0 30000)
C=$(make_profile c.icc 20000 40000)
ABSENT=$(make_profile absent.icc 2000 60000)
DRIVER=$E2E_WORK/driver
echo pass >"$DRIVER"
driver() { echo "$1" >"$DRIVER"; }

ANNOUNCED="Gamvex: Monitor 0 (DUMMY0): refused by the driver"
announced() { grep -cF "$ANNOUNCED" "$GVX_OUT" || true; }
expect_announced() { [ "$(announced)" = "$1" ] || fail "announced $(announced) times, expected $1: $(cat "$GVX_OUT")"; }

# A balloon or a tooltip: both are tooltip windows of the program.
wait_popup() {
    wait_for "$1" 10 find_tooltip "$GVX_PID"
    sleep 0.3  # drawn
    find_tooltip "$GVX_PID"
}
# dismiss_balloon: a click on it, as a person does.
dismiss_balloon() {
    click "$1" 20 20
    wait_for "balloon gone" 10 no_tooltip "$GVX_PID"
}
# tray_tooltip: the pointer comes from the empty second monitor and rests on
# the icon; prints what the tooltip reads.
tray_tooltip() {
    xdotool mousemove 1500 300
    wait_for "no tooltip" 10 no_tooltip "$GVX_PID"
    hover "$I" 11 11
    local tip
    tip=$(wait_popup "tray tooltip")
    [ -z "${1:-}" ] || shot "$1" >&2
    text_of "$tip"
    xdotool mousemove 1500 300
}

store "monitor0=$A" "monitor0_id=@@DUMMY0" "monitor1=$B" "monitor1_id=@@DUMMY1" \
    "monitor2=$ABSENT" "monitor2_id=GVX-7777-00000001" \
    lock=1 startup_apply=1 tray_minimize=1 minimized=1
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=300 LD_PRELOAD="$GAMMADRIVER" GAMVEX_GAMMA_DRIVER="$DRIVER"
main_window "$GVX_PID" >/dev/null
wait_for "tray icon" 10 find_tray_icon "$GVX_PID"
I=$(find_tray_icon "$GVX_PID")
wait_ramp DUMMY0 "$A"
wait_ramp DUMMY1 "$B"
"$GAMVEXCTL" apply -m DUMMY0 "$C" >/dev/null
wait_ramp DUMMY0 "$A" 5   # held through the shim while it passes writes on
expect_announced 0

note "the driver refuses: announced once however many ticks fail"
driver refuse
"$GAMVEXCTL" apply -m DUMMY0 "$C" >/dev/null
wait_for "the refusal announced" 5 grep -qF "$ANNOUNCED" "$GVX_OUT"
balloon=$(wait_popup "balloon")
shot tray-balloon-refused
text=$(text_of "$balloon")
note "balloon reads: $text"
reads "$text" "refused by the driver" || fail "the balloon does not tell the refusal: $text"
sleep 2   # six ticks, each refused
expect_ramp DUMMY0 "$C"     # the refusal was real
expect_ramp DUMMY1 "$B"
expect_announced 1
grep -F "$ANNOUNCED" "$GVX_OUT"
dismiss_balloon "$balloon"

note "the tray icon's tooltip: every monitor's state"
text=$(tray_tooltip tray-tooltip-states)
note "tooltip reads: $text"
for expected in "Monitor 0 (DUMMY0): refused by the driver" "Monitor 1 (DUMMY1): held" \
    "Monitor GVX-7777-00000001: monitor absent"; do
    reads "$text" "$expected" || fail "the tray tooltip lacks '$expected': $text"
done

note "the driver takes ramps again: held, nothing announced"
driver pass
wait_ramp DUMMY0 "$A" 5
sleep 1
expect_announced 1
text=$(tray_tooltip)
reads "$text" "Monitor 0 (DUMMY0): held" || fail "monitor 0 not held again: $text"

note "refused again after being held: announced again, once"
driver refuse
"$GAMVEXCTL" apply -m DUMMY0 "$C" >/dev/null
wait_for "the second refusal announced" 5 sh -c "[ \$(grep -cF '$ANNOUNCED' '$GVX_OUT') = 2 ]"
dismiss_balloon "$(wait_popup "second balloon")"
sleep 2
expect_announced 2

note "a driver that keeps another ramp than it was given: a failure too"
driver pass
wait_ramp DUMMY0 "$A" 5
driver alter
"$GAMVEXCTL" apply -m DUMMY0 "$C" >/dev/null
wait_for "the altered ramp announced" 5 sh -c "[ \$(grep -cF '$ANNOUNCED' '$GVX_OUT') = 3 ]"
grep -F "$ANNOUNCED" "$GVX_OUT" | tail -n 1 | grep -qF "holds a different one" ||
    fail "the altered ramp's reason: $(grep -F "$ANNOUNCED" "$GVX_OUT" | tail -n 1)"
dismiss_balloon "$(wait_popup "third balloon")"
sleep 2
expect_announced 3
driver pass
kill -TERM "$GVX_PID"
wait_exit "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS after SIGTERM"

note "without the tray: the window's notice shows the whole refusal, and goes with OK"
store "monitor0=$A" "monitor0_id=@@DUMMY0" lock=1 startup_apply=1 tray_minimize=0 minimized=0
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=300 LD_PRELOAD="$GAMMADRIVER" GAMVEX_GAMMA_DRIVER="$DRIVER"
W=$(main_window "$GVX_PID")
wait_viewable "$W"
wait_ramp DUMMY0 "$A"
usual_height=$(window_height "$W")
driver refuse
"$GAMVEXCTL" apply -m DUMMY0 "$C" >/dev/null
wait_for "the refusal announced" 5 grep -qF "$ANNOUNCED" "$GVX_OUT"
wait_for "the window grown for the notice" 5 sh -c "[ \$(xwininfo -id $W | sed -n 's/^ *Height: //p') -gt $usual_height ]"
sleep 0.3  # drawn
import -window "$W" "$GAMVEX_ARTEFACTS/window-notice-refused.png"
note "screenshot $GAMVEX_ARTEFACTS/window-notice-refused.png ($(window_height "$W") px tall, $usual_height before)"
text=$(text_of "$W")
note "the window reads: $text"
# The whole line, to its last words.
for expected in "Monitor 0 (DUMMY0): refused by the driver" "refused its gamma ramp" "OK"; do
    reads "$text" "$expected" || fail "the notice does not read '$expected': $text"
done
click_notice "$W" close
wait_for "the window back to its size" 5 sh -c "[ \$(xwininfo -id $W | sed -n 's/^ *Height: //p') = $usual_height ]"
driver pass
kill -TERM "$GVX_PID"
wait_exit "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS after SIGTERM"

note "gamvexctl apply through the same driver"
ctl() { LD_PRELOAD="$GAMMADRIVER" GAMVEX_GAMMA_DRIVER="$DRIVER" "$GAMVEXCTL" "$@"; }
# apply_says MODE STATUS REASON: gamvexctl apply -m 1 ends with STATUS and
# prints REASON (empty: prints nothing on stderr).
apply_says() {
    driver "$1"
    local status=0 errors
    ctl apply -m 1 "$A" >/dev/null 2>"$E2E_WORK/ctl.err" || status=$?
    errors=$(cat "$E2E_WORK/ctl.err")
    note "$1: status $status, '$errors'"
    [ "$status" = "$2" ] || fail "gamvexctl apply under '$1' ended with $status, expected $2"
    if [ -n "$3" ]; then
        grep -qxF "$3" <<<"$errors" || fail "gamvexctl apply under '$1' said '$errors', expected '$3'"
    else
        [ -z "$errors" ] || fail "gamvexctl apply under '$1' said '$errors'"
    fi
}
set_identity 1
apply_says refuse 6 "gamvexctl: monitor 1: the driver refused its gamma ramp"
expect_ramp DUMMY1 "$(identity_ramp)"
apply_says alter 6 "gamvexctl: monitor 1: the driver took its gamma ramp but holds a different one"
expect_not_ramp DUMMY1 "$A"
apply_says pass 0 ""
expect_ramp DUMMY1 "$A"
pass
