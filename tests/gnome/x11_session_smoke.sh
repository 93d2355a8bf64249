#!/usr/bin/env bash
# The GNOME on X11 environment itself: mutter 43 as the window manager of an
# Xorg whose CRTCs have gamma registers its monitors with colord, and the vcgt
# of the profile another program makes a monitor's default reaches that
# monitor's CRTC, and no other. DisplayConfig.GetCrtcGamma reads what the
# CRTC holds.
source "$(dirname "$0")/gnomelib.sh"
gnome_start --x11 2

note "mutter's monitors are colord's display devices"
gnome_displays >"$E2E_WORK/displays"
[ "$(cut -d' ' -f1 "$E2E_WORK/displays" | sort | tr '\n' ' ')" = "DUMMY0 DUMMY1 " ] ||
    fail "colord's displays: $(cat "$E2E_WORK/displays")"
note "devices: $(tr '\n' ';' <"$E2E_WORK/displays")"

A=$(make_profile a.icc 1000 60000 "Smoke test A")
REAL=$GAMVEX_SOURCE_DIR/tests/data/icc/table8_bluish.icc
crtc_ramp DUMMY1 >"$E2E_WORK/dummy1-before"

note "a default assigned in colord reaches that monitor's CRTC, and GetCrtcGamma reads it"
gnome_assign DUMMY0 "$A"
wait_for "DUMMY0 to hold the vcgt of $A" 10 crtc_holds DUMMY0 "$A"
gnome_crtc_gamma DUMMY0 >"$E2E_WORK/display-config" || fail "GetCrtcGamma for DUMMY0 failed"
cmp -s "$E2E_WORK/display-config" "$E2E_WORK/ramp-DUMMY0" ||
    fail "GetCrtcGamma differs from the CRTC: $(diff "$E2E_WORK/display-config" "$E2E_WORK/ramp-DUMMY0" | head -5)"
crtc_ramp DUMMY1 | cmp -s - "$E2E_WORK/dummy1-before" || fail "DUMMY1's ramp changed with DUMMY0's profile"

note "a published 8-bit vcgt on the other monitor"
gnome_assign DUMMY1 "$REAL"
wait_for "DUMMY1 to hold the vcgt of $REAL" 10 crtc_holds DUMMY1 "$REAL" 257
crtc_holds DUMMY0 "$A" || fail "DUMMY0 lost its ramp"

note "the last profile taken away: what the CRTC holds then"
gnome_remove DUMMY0 "$A"
sleep 1
if crtc_holds DUMMY0 "$A"; then note "DUMMY0 keeps the ramp of the profile it no longer has"; else
    note "DUMMY0 holds another ramp: $(head -2 "$E2E_WORK/ramp-DUMMY0" | tr '\n' ';')"; fi

pids=("${GNOME_PIDS[@]}")
gnome_stop
for pid in "${pids[@]}"; do running "$pid" && fail "process $pid still runs"; done
pass
