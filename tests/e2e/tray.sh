#!/usr/bin/env bash
# The settings dialog and the tray, with a real tray host (trayer) and
# without one: minimising goes to the tray only when there is a tray; a click
# on the icon brings the window back; "Quit" from the tray menu saves
# minimized=1 and the next start goes to the tray; closing saves 0.
source "$(dirname "$0")/e2elib.sh"
require xdotool openbox trayer import
start_x 2
start_wm
start_tray
new_home user

tray_icon() {
    wait_for "tray icon" 10 find_tray_icon "$GVX_PID"
    find_tray_icon "$GVX_PID"
}
no_tray_icon() { ! find_tray_icon "$GVX_PID" >/dev/null; }

start_gamvex
W=$(main_window "$GVX_PID")
wait_viewable "$W"

note "settings dialog: Minimize to tray and start at logon"
click_settings "$W" 2
d=$(dialog settings "$GVX_PID")
sleep 0.3
shot settings-dialog
click "$d" 18 20   # Start at login
click "$d" 18 70   # Minimize to tray
click "$d" 40 $(($(window_height "$d") - 18))  # Save, under the list of programs
wait_hidden "$d"
expect_setting tray_minimize 1
expect_setting windows_startup 1
expect_setting startup_apply 0
entry="$XDG_CONFIG_HOME/autostart/gamvex.desktop"
[ -f "$entry" ] || fail "no autostart entry"
grep -qxF "Exec=\"$(readlink -f "$GAMVEX_BIN")\"" "$entry" || fail "autostart Exec: $(grep Exec "$entry")"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry" || fail "invalid entry"; fi

note "minimise: to the tray"
xdotool windowminimize "$W"
wait_hidden "$W"
I=$(tray_icon)
sleep 0.3
shot in-tray
note "a click on the icon brings the window back"
click "$I" 11 11
wait_viewable "$W"
wait_for "tray icon gone" 5 no_tray_icon

# quit_from_tray: right click on the icon, "Quit" in its menu.
find_menu() {
    local w
    for w in $(xdotool search --all --onlyvisible --pid "$GVX_PID" --classname gamvex 2>/dev/null); do
        [ "$w" = "$W" ] || [ "$w" = "$I" ] || { echo "$w"; return 0; }
    done
    return 1
}
quit_from_tray() {
    I=$(tray_icon)
    click "$I" 11 11 3
    wait_for "tray menu" 5 find_menu
    menu=$(find_menu)
    [ -n "${1:-}" ] && shot "$1"
    # "Quit" is the last entry, below "Night light".
    click "$menu" 30 $(($(window_height "$menu") - 11))
    wait_exit "$GVX_PID"
    [ "$EXIT_STATUS" = 0 ] || fail "Quit ended with $EXIT_STATUS"
}

note "Quit from the tray menu"
xdotool windowminimize "$W"
wait_hidden "$W"
quit_from_tray tray-menu
expect_setting minimized 1

note "the next start goes straight to the tray; quitting there keeps minimized=1"
start_gamvex
W=$(main_window "$GVX_PID")
I=$(tray_icon)
sleep 0.5
is_viewable "$W" && fail "window shown although it should start in the tray"
quit_from_tray
expect_setting minimized 1

note "start in the tray, come back with a click"
start_gamvex
W=$(main_window "$GVX_PID")
I=$(tray_icon)
sleep 0.5
is_viewable "$W" && fail "window shown although it should start in the tray"
click "$I" 11 11
wait_viewable "$W"
note "closing the window saves minimized=0"
close_window "$W" "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "close ended with $EXIT_STATUS"
expect_setting minimized 0

note "without a tray host: minimising keeps a way back"
stop_tray
start_gamvex
W=$(main_window "$GVX_PID")
wait_viewable "$W"
xdotool windowminimize "$W"
wait_hidden "$W"
xprop -id "$W" WM_STATE | grep -q Iconic || fail "window not iconified"
sleep 0.3
find_tray_icon "$GVX_PID" >/dev/null && fail "a tray icon without a tray"
xprop -id "$W" _NET_WM_WINDOW_TYPE | grep -q NORMAL || fail "window turned into a tool window"
timeout 10 xdotool windowactivate --sync "$W" 2>/dev/null || true
wait_viewable "$W"
close_window "$W" "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "close ended with $EXIT_STATUS"
pass
