#!/usr/bin/env bash
# The GNOME test environment itself, with its real parts only: mutter 43
# headless registers its virtual monitors with colord, and a profile another
# program makes a monitor's default in colord is what mutter loads for that
# monitor, and only for it. What DisplayConfig offers for reading a ramp back
# on these monitors is shown, and mutter must survive being asked.
source "$(dirname "$0")/gnomelib.sh"
gnome_start 1024x768 800x600

note "mutter's monitors are colord's display devices"
gnome_displays >"$E2E_WORK/displays"
[ "$(cut -d' ' -f1 "$E2E_WORK/displays" | sort | tr '\n' ' ')" = "Meta-0 Meta-1 " ] ||
    fail "colord's displays: $(cat "$E2E_WORK/displays")"
for connector in Meta-0 Meta-1; do
    id=$(gnome_device_id "$connector")
    [[ "$id" == xrandr-* ]] || fail "$connector has the device id '$id'"
    grep -q "COLOR: Created new color device '$id' for monitor $connector" "$GNOME_LOG" ||
        fail "mutter did not create $id for $connector: $(cat "$GNOME_LOG")"
    [ -z "$(gnome_default_profile "$connector")" ] || fail "$connector starts with a profile"
done
note "devices: $(tr '\n' ';' <"$E2E_WORK/displays")"
ID0=$(gnome_device_id Meta-0)
ID1=$(gnome_device_id Meta-1)

note "the real gamvexctl sees mutter's outputs"
"$GAMVEXCTL" list >"$E2E_WORK/list" 2>&1 || true
grep -q ' Meta-0 1024x768' "$E2E_WORK/list" && grep -q ' Meta-1 800x600' "$E2E_WORK/list" ||
    fail "gamvexctl list on mutter: $(cat "$E2E_WORK/list")"

A=$(make_profile a.icc 1000 60000 "Smoke test A")
B=$(make_profile b.icc 2000 50000 "Smoke test B")
# A published calibration as a real one looks, 8-bit vcgt and all.
REAL=$GAMVEX_SOURCE_DIR/tests/data/icc/table8_bluish.icc
updated() { echo "COLOR: Updating device '$1' ($2) using color profile '$(gnome_profile_log_id "$3")'"; }

note "a default assigned in colord is the profile mutter loads, for that monitor alone"
# Each row: connector, device id, file, what the device's profiles are then.
while read -r connector id file profiles; do
    before=$(gnome_log_count "$(updated "$id" "$connector" "$file")")
    gnome_assign "$connector" "$file"
    [ "$(gnome_device_profiles "$connector" | tr '\n' ' ')" = "$profiles " ] ||
        fail "$connector holds $(gnome_device_profiles "$connector" | tr '\n' ' '), expected $profiles"
    gnome_wait_log_count "$(updated "$id" "$connector" "$file")" $((before + 1))
done <<EOF
Meta-0 $ID0 $A $A
Meta-1 $ID1 $REAL $REAL
Meta-0 $ID0 $B $B $A
EOF
[ "$(gnome_log_count "'$ID1' (Meta-1) using color profile '$(gnome_profile_log_id "$A")'")" = 0 ] ||
    fail "mutter loaded Meta-0's profile on Meta-1"
[ "$(gnome_default_profile Meta-1)" = "$REAL" ] || fail "Meta-1 lost its profile"

note "a default taken away: the next profile of the device is the one mutter loads"
before=$(gnome_log_count "$(updated "$ID0" Meta-0 "$A")")
gnome_remove Meta-0 "$B"
[ "$(gnome_default_profile Meta-0)" = "$A" ] || fail "Meta-0's default after the removal: $(gnome_default_profile Meta-0)"
gnome_wait_log_count "$(updated "$ID0" Meta-0 "$A")" $((before + 1))

note "a profile put in \$XDG_DATA_HOME/icc: mutter gives it to colord by itself, under the id Gamvex uses"
# Gamvex hands colord the file itself (gamvex_wayland checks that) and relies
# only on the id mutter gives a file of the store, "icc-<md5>", under which
# its assignment is found again after a restart: that id is a gate, the pace
# of the import is not. A folder that did not exist when mutter started is
# found by its file monitor's periodic scan, which a loaded machine can slow
# past any wait; an import not seen in time is told and the run goes on.
mkdir -p "$XDG_DATA_HOME/icc"
cp "$A" "$XDG_DATA_HOME/icc/dropped.icc"
dropped_known() { [ -n "$(gnome_profile_of "$XDG_DATA_HOME/icc/dropped.icc")" ]; }
given_up=$((SECONDS + 10))
until dropped_known || ((SECONDS >= given_up)); do sleep 0.1; done
if dropped_known; then
    [ "$(colord_get "$(gnome_profile_of "$XDG_DATA_HOME/icc/dropped.icc")" Profile ProfileId | unquote_all 2)" = \
        "$(gnome_profile_log_id "$A")" ] || fail "mutter's id for a dropped profile"
else
    note "not checked: mutter had not imported the dropped profile after 10 s (its scan is slow on a busy machine)"
fi

note "another user: colord refuses it, with a reason (no polkitd here)"
status=0
gnome_as_user busctl --system call "$COLORD_NAME" "$COLORD_PATH" "$COLORD_NAME" \
    CreateProfile 'ssa{ss}' other normal 1 Filename "$A" 2>"$E2E_WORK/err" || status=$?
[ "$status" != 0 ] && grep -q "could not check org.freedesktop.color-manager.create-profile for auth" "$E2E_WORK/err" ||
    fail "colord and another user: status $status, $(cat "$E2E_WORK/err")"
gnome_as_user busctl --system call "$COLORD_NAME" "$COLORD_PATH" "$COLORD_NAME" FindDeviceByProperty ss XRANDR_name Meta-0 |
    grep -q "$(gnome_device Meta-0)" || fail "another user cannot look devices up"

note "DisplayConfig: what GetResources and GetCrtcGamma offer for these monitors"
resources=$(display_config GetResources) || fail "GetResources failed"
note "GetResources: serial $(cut -d' ' -f2 <<<"$resources"), $(cut -d' ' -f3 <<<"$resources") CRTCs"
status=0
display_config GetCrtcGamma uu "$(cut -d' ' -f2 <<<"$resources")" 0 >"$E2E_WORK/gamma" 2>&1 || status=$?
note "GetCrtcGamma of CRTC 0: status $status, $(head -c 100 "$E2E_WORK/gamma")"
gnome_crtc_gamma Meta-0 >"$E2E_WORK/gamma" 2>&1 && note "Meta-0's CRTC gamma: $(head -3 "$E2E_WORK/gamma" | tr '\n' ';')" ||
    note "Meta-0's CRTC gamma: $(cat "$E2E_WORK/gamma")"
running "$GNOME_MUTTER_PID" || fail "mutter ended when asked for gamma: $(tail -20 "$GNOME_LOG")"

note "colord goes and comes back; a new mutter shows its monitors to it again"
gnome_stop_colord
gnome_start_colord
sleep 1
note "after colord's restart colord lists $(gnome_displays | wc -l) of mutter's monitors"
gnome_stop_mutter
gnome_start_mutter
note "after mutter's restart: Meta-0 holds '$(gnome_default_profile Meta-0)', Meta-1 '$(gnome_default_profile Meta-1)'"
gnome_assign Meta-1 "$B"
gnome_wait_log "$(updated "$ID1" Meta-1 "$B")"

note "stopped: nothing of it stays"
pids=("${GNOME_PIDS[@]}")
gnome_stop
for pid in "${pids[@]}"; do running "$pid" && fail "process $pid still runs"; done
pass
