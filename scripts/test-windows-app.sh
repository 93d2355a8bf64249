#!/usr/bin/env bash
# The Windows program as a user gets it: cross-built, packed into its
# installer, installed silently into a fresh Wine prefix where nothing else
# is on the search path (so the DLLs shipped are all it needs), then driven
# on a test X server with two monitors, and uninstalled.
#
#   installer: files, Start-menu shortcut, Add/Remove Programs entry (HKCU);
#   the window (two rows, "Gamvex"), the settings dialog and About, with
#   screenshots; one instance only; settings.ini in %APPDATA%, the Run value;
#   Apply, grab ("*") and the snapshot applied, Reset to the associated
#   profile, the lock restoring a ramp changed by another program; a ramp
#   the driver refuses, told once and whole in the window's notice, whose
#   "Allow full range..." sets GdiIcmGammaRange through reg.exe after the
#   user's yes (Wine runs it without a prompt), a value removed later told at
#   the next start; gamvexctl's exit 6 with the reason;
#   gamvexctl list/curves/apply/get --json against the Linux build; an
#   update installed over a running Gamvex, which it closes and starts again;
#   the uninstaller, with Gamvex running, leaving nothing behind; the
#   portable zip: the installer's files and the "portable" marker, its
#   settings.ini beside the program (the window's and gamvexctl's) while the
#   one in %APPDATA% stays untouched.
#
#   scripts/test-windows-app.sh [BUILD_DIR]   (default: build-win-test)
#
# Environment (CTest sets it): GAMVEXCTL and E2E_MAKEPROFILE (the Linux
# gamvexctl and the test profile writer), GAMVEX_ARTEFACTS (screenshots).
# Exit 77 when Wine, the X server or the Windows build are not available here,
# unless GAMVEX_SKIP_IS_FAILURE=1 (CI), then that is a failure.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-win-test}
export GAMVEX_SOURCE_DIR=${GAMVEX_SOURCE_DIR:-$repo}
export GAMVEX_ARTEFACTS=${GAMVEX_ARTEFACTS:-$build/artefacts}
export GAMVEX_BIN=gamvex.exe
: "${GAMVEXCTL:?the Linux gamvexctl}" "${E2E_MAKEPROFILE:?the test profile writer}"
profiles=${GAMVEX_TESTDATA_REAL:-$repo/../shared/testdata/icc/real}

# The end-to-end helpers: X server, window manager, clicks, screenshots, OCR.
source "$repo/tests/e2e/e2elib.sh"
E2E_NAME=windows-app
require xdotool openbox import tesseract unzip wine wineboot wineserver winepath c++ x86_64-w64-mingw32-objdump
ldconfig -p | grep 'libXxf86vm\.so\.1 ' >/dev/null || require libXxf86vm.so.1
[ -d "$profiles" ] || require "test profiles in $profiles"

export WINEPREFIX=$E2E_WORK/prefix WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Nothing from this machine on the Windows search path.
unset WINEPATH WINEDLLPATH
export HOME=$E2E_WORK/home
mkdir -p "$HOME"

wine_cleanup() {
    local status=$?
    set +e
    [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null && wineserver -w 2>/dev/null
    (exit "$status")
    cleanup
}
trap wine_cleanup EXIT

note "the Wine prefix (in the background) and the Windows build"
source "$repo/scripts/wineprefix.sh"
wineprefix_start "$E2E_WORK/wineboot.log"
started=$SECONDS
status=0
installer=$(GAMVEX_JOBS=${GAMVEX_JOBS:-$(nproc)} "$repo/scripts/build-windows.sh" "$build" \
    -DGAMVEX_TEST_HOOKS=ON | tail -1) || status=$?
if [ "$status" != 0 ]; then
    wait "$WINEPREFIX_BOOT_PID" || true
    exit "$status"
fi
note "built in $((SECONDS - started)) s: $installer"
c++ -std=c++20 -O2 -I "$repo/src" "$repo/tests/windows/xhelper.cpp" -o "$E2E_WORK/xhelper" \
    -lX11 -l:libXxf86vm.so.1
wineprefix_ready "$E2E_WORK/wineboot.log" || fail "wineboot -i failed"
# Started without a display: a program joining them would see one monitor.
wineserver -k 2>/dev/null || true
wineserver -w

start_x 2
start_wm

# Windows folders, as Unix paths.
winfolder() { winepath -u "$(wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r')" 2>/dev/null; }
APPDATA=$(winfolder APPDATA)
LOCALAPPDATA=$(winfolder LOCALAPPDATA)
PROGRAMS=$LOCALAPPDATA/Programs/Gamvex
SHORTCUT="$APPDATA/Microsoft/Windows/Start Menu/Programs/Gamvex.lnk"
SETTINGS=$APPDATA/Gamvex/settings.ini
UNINSTALL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Gamvex'
RUN_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
winpath() { winepath -w "$1" 2>/dev/null; }

note "silent install"
wine "$installer" /S || fail "the installer ended with $?"
wineserver -w
# The program, and with the Qt it bundles, Qt's notice and licence.
for file in gamvex.exe gamvexctl.exe gamvex-plot.exe Uninstall.exe platforms/qwindows.dll \
    styles/qwindowsvistastyle.dll LICENSE.txt THIRD-PARTY-NOTICES.txt LGPL-3.0.txt GPL-3.0.txt; do
    [ -f "$PROGRAMS/$file" ] || fail "not installed: $file"
done
[ -f "$SHORTCUT" ] || fail "no Start-menu shortcut"
# Each program's manifest declares it aware of paths past MAX_PATH, which
# Windows honours where the long-path policy is on (Wine takes such paths
# anyway, so only the declaration can be checked here).
for program in gamvex.exe gamvexctl.exe gamvex-plot.exe; do
    grep -qaE '<longPathAware[^>]*>true</longPathAware>' "$PROGRAMS/$program" ||
        fail "$program: its manifest does not declare longPathAware"
done
# Debian's Wine finds MinGW's runtime DLLs in its own system folders, so a
# start alone would not show one missing: every DLL an installed program or
# DLL imports must be installed beside it or be part of Windows.
missing=()
while IFS= read -r pe; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$pe" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
        [[ ${dll,,} == api-ms-win-* ]] && continue   # API sets, resolved by the loader
        find "$PROGRAMS" -maxdepth 1 -iname "$dll" | grep -q . && continue
        find "$WINEPREFIX/drive_c/windows/system32" -maxdepth 1 -iname "$dll" | grep -q . && continue
        missing+=("${pe#"$PROGRAMS/"} imports $dll")
    done
done < <(find "$PROGRAMS" -iname '*.exe' -o -iname '*.dll')
((${#missing[@]} == 0)) || fail "not installed: ${missing[*]}"
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z]* *//p"; }
# What the portable zip must hold too.
installed_files=$(cd "$PROGRAMS" && find . -type f ! -name Uninstall.exe | sort)
[ "$(reg_value "$UNINSTALL_KEY" DisplayVersion)" = 0.4 ] || fail "Add/Remove Programs: no version 0.4"
[ "$(reg_value "$UNINSTALL_KEY" DisplayName)" = Gamvex ] || fail "Add/Remove Programs: no name"

ctl() { wine "$PROGRAMS/gamvexctl.exe" "$@" 2>"$E2E_WORK/ctl-stderr" | tr -d '\r'; }
A=$(make_profile a.icc 0 40000)
C=$(make_profile c.icc 0 60000)
R=$(make_profile raised.icc 4096 65535)   # black raised: Wine's driver refuses it
IDENTITY=$(identity_ramp)

# near EXPECTED ACTUAL: two ramps as gamvexctl prints them, within one 8-bit
# step (Wine keeps 8 bits of each entry).
near() {
    paste -d' ' <(printf '%s\n' "$1") <(printf '%s\n' "$2") | awk '
        NF != 6 { bad = 1 }
        { for (i = 1; i <= 3; i++) { d = $i - $(i + 3); if (d < 0) d = -d; if (d > 256) bad = 1 } }
        END { exit bad || NR != 256 }'
}
monitor_holds() { near "$("$GAMVEXCTL" curves "$2")" "$(ctl get -m "$1")"; }
wait_holds() { wait_for "monitor $1 to hold $(basename "$2")" "${3:-10}" monitor_holds "$1" "$2"; }
# What GDI reads back is the X server's ramp (XF86VidMode: Wine keeps one
# ramp for the screen).
server_holds_gdi_ramp() {
    [ "$("$E2E_WORK/xhelper" vidmode-ramp | tr -s ' \n' '\n' | sed '/^$/d')" = \
      "$(ctl get -m 0 | awk '{ r[NR] = $1; g[NR] = $2; b[NR] = $3 }
          END { for (i = 1; i <= NR; i++) print r[i]; for (i = 1; i <= NR; i++) print g[i];
                for (i = 1; i <= NR; i++) print b[i] }')" ]
}
set_gdi_identity() { ctl apply -m all "$IDENTITY" >/dev/null; }

note "gamvexctl.exe against the Linux build"
ctl list >"$E2E_WORK/list"
[ "$(wc -l <"$E2E_WORK/list")" = 2 ] || fail "list: $(cat "$E2E_WORK/list")"
grep -Eq '^0 \S+ 1024x768\+0\+0 gamma=256 profile=(yes|no) id=\S+ name=.+$' "$E2E_WORK/list" ||
    fail "list, first line: $(head -1 "$E2E_WORK/list")"
for profile in "$A" "$profiles/spyder3pro402_dell_u2410.icm"; do
    for json in "" --json; do
        [ "$(ctl curves "$(winpath "$profile")" $json)" = "$("$GAMVEXCTL" curves "$profile" $json)" ] ||
            fail "curves $json $(basename "$profile") differs from Linux"
    done
done
ctl apply -m 0 "$(winpath "$A")" >"$E2E_WORK/apply.out" || fail "apply ended with $?: $(cat "$E2E_WORK/ctl-stderr")"
[ ! -s "$E2E_WORK/apply.out" ] || fail "apply printed: $(cat "$E2E_WORK/apply.out")"
shape() { sed 's/[0-9][0-9]*/N/g'; }
windows_json=$(ctl get -m 0 --json)
linux_json=$("$GAMVEXCTL" curves "$A" --json)
[ "$(shape <<<"$windows_json")" = "$(shape <<<"$linux_json")" ] || fail "get --json: not the form Linux prints"
near "$(ctl get -m 0)" "$("$GAMVEXCTL" curves "$A")" || fail "get after apply: not the profile's ramp"
server_holds_gdi_ramp || fail "the X server does not hold the ramp GDI reports"

note "a profile at a path longer than MAX_PATH, and a snapshot grabbed there"
deep=deep
for level in 1 2 3 4 5 6 7 8 9; do deep="$deep/folder-$level-of-a-deeply-nested-tree"; done
mkdir -p "$E2E_WORK/$deep"
cp "$A" "$E2E_WORK/$deep/a.icc"
# winepath cuts its answers at MAX_PATH: the short part is asked for.
long_path="$(winpath "$E2E_WORK")\\${deep//\//\\}\\a.icc"
((${#long_path} > 300)) || fail "the long path has only ${#long_path} characters"
set_gdi_identity
ctl apply -m 0 "$long_path" >/dev/null || fail "apply from a path of ${#long_path} characters: $(cat "$E2E_WORK/ctl-stderr")"
near "$(ctl get -m 0)" "$("$GAMVEXCTL" curves "$A")" || fail "apply from a long path: not the profile's ramp"
# The snapshot is written through the extended-length path too: a temporary
# file beside it, renamed over it.
long_snapshot="${long_path%\\a.icc}\\grabbed.gvx"
ctl apply -m 0 "$(winpath "$C")" >/dev/null
ctl grab -m 0 "$long_snapshot" >/dev/null || fail "grab to a path of ${#long_snapshot} characters: $(cat "$E2E_WORK/ctl-stderr")"
[ "$(ls "$E2E_WORK/$deep")" = "$(printf 'a.icc\ngrabbed.gvx')" ] || fail "beside the long snapshot: $(ls "$E2E_WORK/$deep")"
set_gdi_identity
ctl apply -m 0 "$long_snapshot" >/dev/null || fail "apply of the long snapshot: $(cat "$E2E_WORK/ctl-stderr")"
monitor_holds 0 "$C" || fail "the long snapshot does not give the grabbed ramp"

note "the window, started from the Start-menu shortcut's target"
set_gdi_identity
mkdir -p "$APPDATA/Gamvex"
printf '[General]\nmonitor0=%s\nlock=0\nstartup_apply=0\n' "$(winpath "$A" | tr '\\' /)" >"$SETTINGS"
# The shortcut's target, as Explorer would start it.
target=$(strings "$SHORTCUT" | grep -o 'C:\\.*\\gamvex\.exe$' | tail -1)
[ "$(winepath -u "$target" 2>/dev/null)" -ef "$PROGRAMS/gamvex.exe" ] ||
    fail "the shortcut's target is '$target', not the installed gamvex.exe"
# A Windows program logs to the debugger (OutputDebugStringW), which Wine
# drops; the test build writes its log where it is told to, and the click
# helpers find the layout there, by the window's process.
GAMVEX_TEST_LOG=$(winpath "$E2E_WORK/first.log") GAMVEX_TEST_LOCK_INTERVAL_MS=300 \
    wine "$target" >"$E2E_WORK/first.out" 2>&1 &
first=$!
E2E_PIDS+=("$first")
# link_log WINDOW LOG: the layout lines of WINDOW's process are in LOG.
link_log() { ln -sf "$2" "$E2E_WORK/output-of-$(xdotool getwindowpid "$1")"; }
# start_logged EXE NAME: the program with its log in $E2E_WORK/NAME.log, until
# its window shows: WIN_PID, W.
start_logged() {
    GAMVEX_TEST_LOG=$(winpath "$E2E_WORK/$2.log") wine "$1" >"$E2E_WORK/$2.out" 2>&1 &
    WIN_PID=$!
    E2E_PIDS+=("$WIN_PID")
    wait_for "the window of $2" 30 find_window
    W=$(find_window)
    link_log "$W" "$E2E_WORK/$2.log"
    wait_viewable "$W"
}
find_window() {
    local w
    for w in $(xdotool search --all --onlyvisible --name '^Gamvex$' 2>/dev/null); do
        xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 366$' && { echo "$w"; return 0; }
    done
    return 1
}
wait_for "the main window" 30 find_window
W=$(find_window)
link_log "$W" "$E2E_WORK/first.log"
wait_viewable "$W"
height=$(xwininfo -id "$W" | sed -n 's/^ *Height: //p')
[ "$height" = 110 ] || fail "main window is 366 x $height, expected 366 x 110 (two rows)"
sleep 0.5
import -window "$W" "$GAMVEX_ARTEFACTS/windows-main-window.png"

note "Apply"
ramp_is_identity() { near "$(ctl get -m 0)" "$("$GAMVEXCTL" curves "$IDENTITY")"; }
ramp_is_identity || fail "the window changed the ramp at start (startup_apply=0)"
click_apply "$W" 2
wait_holds 0 "$A" 5
server_holds_gdi_ramp || fail "after Apply the X server does not hold GDI's ramp"

note "grab (\"*\") and the snapshot applied"
ctl apply -m 0 "$(winpath "$C")" >/dev/null
click_grab "$W" 0
d=$(dialog "Save monitor #0 current gamma ramp as")
sleep 0.5
import -window "$d" "$GAMVEX_ARTEFACTS/windows-grab-dialog.png"
SNAP=$E2E_WORK/grabbed.gvx
# Wine's edit field takes no ctrl+a.
press "$d" End shift+Home Delete
xdotool type --delay 10 "$(winpath "$SNAP")"
xdotool key Return
wait_for "snapshot written" 10 test -s "$SNAP"
[ "$(stat -c %s "$SNAP")" = 1539 ] || fail "snapshot of $(stat -c %s "$SNAP") bytes"
monitor_holds 0 "$C" || fail "a grab changed the ramp"
set_gdi_identity
ctl apply -m 0 "$(winpath "$SNAP")" >/dev/null || fail "the snapshot is refused"
monitor_holds 0 "$C" || fail "the snapshot does not give the grabbed ramp"

note "Reset: the profile associated with the display"
assoc="gamvex test association.icm"
cp "$profiles/hp_argyll_bluish_test.icc" "$WINEPREFIX/drive_c/windows/system32/spool/drivers/color/$assoc"
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\ICM\mntr' /v "$assoc" /t REG_SZ /d "" /f \
    >/dev/null 2>&1
click_reset "$W" 2
wait_holds 0 "$profiles/hp_argyll_bluish_test.icc" 5

note "settings dialog: Save, Start with Windows"
settings_dialog() {
    click_settings "$W" 2
    S=$(dialog settings)
    sleep 0.5
}
save_settings() {
    local h
    h=$(xwininfo -id "$S" | sed -n 's/^ *Height: //p')
    click "$S" 40 $((h - 18))
    wait_hidden "$S"
}
run_value() { reg_value "$RUN_KEY" Gamvex; }
settings_dialog
import -window "$S" "$GAMVEX_ARTEFACTS/windows-settings-dialog.png"
# The three boxes read as one block of text: on the whole dialog, the focus
# frame round the first box's text makes tesseract take that line for a
# picture beside the night light's group.
convert "$GAMVEX_ARTEFACTS/windows-settings-dialog.png" -crop 260x80+0+0 -colorspace Gray -resize 300% \
    "$E2E_WORK/settings-boxes.png"
tesseract "$E2E_WORK/settings-boxes.png" - --psm 6 2>/dev/null | grep -q "Start with Window" ||
    fail "the settings dialog does not read 'Start with Windows'"
click "$S" 18 20
save_settings
expected_run="\"$(winpath "$PROGRAMS/gamvex.exe")\""
[ "$(run_value)" = "$expected_run" ] || fail "Run value '$(run_value)', expected '$expected_run'"
for key in windows_startup=1 startup_apply=0 tray_minimize=0 lock=0; do
    tr -d '\r' <"$SETTINGS" | grep -qx "$key" || fail "settings.ini has no $key: $(cat "$SETTINGS")"
done
settings_dialog
click "$S" 18 20
save_settings
[ -z "$(run_value)" ] || fail "unchecking left the Run value"
tr -d '\r' <"$SETTINGS" | grep -qx windows_startup=0 || fail "settings.ini: windows_startup not 0"

note "About"
click_about "$W" 2
about=$(dialog Gamvex)
sleep 0.5
import -window "$about" "$GAMVEX_ARTEFACTS/windows-about-box.png"
ocr "$about" | grep -q "version 0.4" || fail "About box: no 'version 0.4'"
press "$about" Return
wait_hidden "$about"

note "a second start"
wine "$PROGRAMS/gamvex.exe" >"$E2E_WORK/second.out" 2>&1 &
second=$!
E2E_PIDS+=("$second")
box=$(dialog Gamvex)
sleep 0.5
import -window "$box" "$GAMVEX_ARTEFACTS/windows-second-instance.png"
ocr "$box" | tr -s ' \n' ' ' | grep -q "Gamvex is already running." || fail "the box does not say 'already running'"
press "$box" Return
wait_exit "$second"
[ "$EXIT_STATUS" = 1 ] || fail "the second start ended with $EXIT_STATUS, expected 1"
running "$first" && is_viewable "$W" || fail "the first instance did not survive"

note "closed, then started again with the lock on (300 ms period)"
close_window "$W" "$first"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS"
set_gdi_identity
printf '[General]\nmonitor0=%s\nlock=1\nstartup_apply=1\n' "$(winpath "$A" | tr '\\' /)" >"$SETTINGS"
GAMVEX_TEST_LOG=$(winpath "$E2E_WORK/lock.out") GAMVEX_TEST_LOCK_INTERVAL_MS=300 \
    wine "$PROGRAMS/gamvex.exe" >"$E2E_WORK/lock.stdout" 2>&1 &
locked=$!
E2E_PIDS+=("$locked")
wait_for "the main window" 30 find_window
W=$(find_window)
link_log "$W" "$E2E_WORK/lock.out"
wait_holds 0 "$A" 5
usual_height=$(window_height "$W")
ctl apply -m 0 "$(winpath "$C")" >/dev/null
changed=$(date +%s%3N)
wait_holds 0 "$A" 5
note "restored $(($(date +%s%3N) - changed)) ms after another program set a ramp"

note "a ramp the driver refuses, chosen while the lock holds the monitor: told once"
click_select "$W" 0
d=$(dialog "Choose an ICC profile to use for monitor 0")
press "$d" End shift+Home Delete
xdotool type --delay 10 "$(winpath "$R")"
xdotool key Return
told() { grep -c "refused by the driver" "$E2E_WORK/lock.out" || true; }
wait_for "the refusal told" 10 sh -c "grep -q 'refused by the driver' '$E2E_WORK/lock.out'"
sleep 2   # several lock periods
[ "$(told)" = 1 ] || fail "the refusal was told $(told) times: $(cat "$E2E_WORK/lock.out")"
grep "refused by the driver" "$E2E_WORK/lock.out" | grep -q "GdiIcmGammaRange is 256" ||
    fail "the refusal does not name GdiIcmGammaRange: $(grep refused "$E2E_WORK/lock.out")"
note "told: $(grep "refused by the driver" "$E2E_WORK/lock.out" | tr -d '\r')"
monitor_holds 0 "$A" || fail "the refused ramp changed the monitor"

note "the refusal whole in the window's notice, with the offer to lift Windows' limit"
[ "$(window_height "$W")" -gt "$usual_height" ] ||
    fail "the window did not grow for the notice: $(window_height "$W") px, $usual_height before"
import -window "$W" "$GAMVEX_ARTEFACTS/windows-refused-status.png"
text=$(text_of "$W")
note "the window reads: $text"
for expected in "refused by the driver" "GammaRange is 256" "CurrentVersion" "Allow full range"; do
    reads "$text" "$expected" || fail "the notice does not read '$expected': $text"
done
# Its "OK", framed like the other button, is left to the layout line.
[ -n "$(notice_at "$W" close)" ] || fail "the notice has no OK button"
icm_key='HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ICM'
gamma_range() { wine reg query "$icm_key" /v GdiIcmGammaRange 2>/dev/null | tr -d '\r' | awk '/GdiIcmGammaRange/ { print $3 }'; }
[ -z "$(gamma_range)" ] || fail "a fresh prefix already has GdiIcmGammaRange: $(gamma_range)"
click_notice "$W" action
box=$(dialog Gamvex)
ocr "$box" | tr -s ' \n' ' ' | grep -q "administrator" || fail "the question does not say an administrator is asked"
# "No" is the default: a stray Return changes nothing.
press "$box" Return
sleep 1
[ -z "$(gamma_range)" ] || fail "GdiIcmGammaRange set after 'No'"
click_notice "$W" action
box=$(dialog Gamvex)
press "$box" alt+y
# Wine has no consent prompt: its reg.exe runs at once, as Windows' does
# after the user's yes.
wait_for "GdiIcmGammaRange set by reg.exe" 20 sh -c "wine reg query '$icm_key' /v GdiIcmGammaRange 2>/dev/null | grep -q 0x100"
wait_for "the notice to say so" 10 sh -c "tr -d '\r' <'$SETTINGS' | grep -qx 'full_ramp_range=1'"
sleep 0.5
import -window "$W" "$GAMVEX_ARTEFACTS/windows-full-range-set.png"
text=$(text_of "$W")
reads "$text" "after a restart" || fail "the notice does not say Windows applies it after a restart: $text"
click_notice "$W" close
wait_for "the window back to its size" 5 sh -c "[ \$(xwininfo -id $W | sed -n 's/^ *Height: //p') = $usual_height ]"
close_window "$W" "$locked"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS"
status=0
ctl apply -m 0 "$(winpath "$R")" >/dev/null || status=$?
[ "$status" = 6 ] || fail "gamvexctl apply of a refused ramp ended with $status, expected 6"
# With the value in place the limit is not the reason any more (Wine's own
# driver refused).
! grep -q "GdiIcmGammaRange" "$E2E_WORK/ctl-stderr" || fail "gamvexctl still names the limit: $(cat "$E2E_WORK/ctl-stderr")"

note "a feature update removes GdiIcmGammaRange: the next start says so, with the offer"
wine reg delete "$icm_key" /v GdiIcmGammaRange /f >/dev/null 2>&1
printf '[General]\nmonitor0=%s\nfull_ramp_range=1\n' "$(winpath "$A" | tr '\\' /)" >"$SETTINGS"
status=0
ctl apply -m 0 "$(winpath "$R")" >/dev/null || status=$?
[ "$status" = 6 ] && grep -q "GdiIcmGammaRange is 256" "$E2E_WORK/ctl-stderr" ||
    fail "gamvexctl apply without the value ($status): $(cat "$E2E_WORK/ctl-stderr")"
start_logged "$PROGRAMS/gamvex.exe" update
updated=$WIN_PID
wait_for "the notice" 10 sh -c "grep -q '^gamvex-notice' '$E2E_WORK/update.log'"
sleep 0.5
text=$(text_of "$W")
note "the window reads: $text"
reads "$text" "no longer 256" || fail "the start does not tell the removed value: $text"
[ -n "$(notice_at "$W" action)" ] || fail "the start's notice offers no button to set it again"
tr -d '\r' <"$SETTINGS" | grep -qx 'full_ramp_range=0' || fail "the removal is not remembered as told"
close_window "$W" "$updated"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS"

note "an update installed over a running Gamvex: asked to quit, replaced, started again"
new_build=$(sha256sum <"$PROGRAMS/gamvex.exe")
# The one running is an older build: the same with a mark at its end, which
# Windows' loader ignores.
printf 'an older build' >>"$PROGRAMS/gamvex.exe"
wine "$PROGRAMS/gamvex.exe" >"$E2E_WORK/older.out" 2>&1 &
E2E_PIDS+=("$!")
wait_for "the main window" 30 find_window
older_pid=$(xdotool getwindowpid "$(find_window)")
wine "$installer" /S || fail "the update ended with $?"
wait_for "the update to end the running Gamvex" 5 sh -c "! kill -0 $older_pid"
restarted() { local w; w=$(find_window) && [ "$(xdotool getwindowpid "$w")" != "$older_pid" ]; }
wait_for "Gamvex started again" 30 restarted
W=$(find_window)
restarted_pid=$(xdotool getwindowpid "$W")
[ "$(sha256sum <"$PROGRAMS/gamvex.exe")" = "$new_build" ] || fail "the update did not replace gamvex.exe"
tr '\0' '\n' <"/proc/$restarted_pid/cmdline" | grep -qix '.*\\Programs\\Gamvex\\gamvex\.exe' ||
    fail "started again is not the installed gamvex.exe: $(tr '\0' ' ' <"/proc/$restarted_pid/cmdline")"

note "Start with Windows left on, then the silent uninstall while Gamvex runs"
wine reg add "$RUN_KEY" /v Gamvex /t REG_SZ /d "$expected_run" /f >/dev/null 2>&1
wine "$PROGRAMS/Uninstall.exe" /S || fail "the uninstaller ended with $?"
# It runs from a copy of itself in the temporary folder; wait for that, and
# for Gamvex's end.
timeout 60 wineserver -w || fail "still running 60 s after the uninstall: $(tr '\0' ' ' <"/proc/$restarted_pid/cmdline")"
! running "$restarted_pid" || fail "the uninstaller left Gamvex running"
[ ! -e "$PROGRAMS" ] || fail "left behind: $(find "$PROGRAMS" | head)"
[ ! -e "$SHORTCUT" ] || fail "the Start-menu shortcut is left"
[ -z "$(run_value)" ] || fail "the Run value is left"
wine reg query "$UNINSTALL_KEY" >/dev/null 2>&1 && fail "the Add/Remove Programs entry is left"
# The user's settings stay, as a user's documents would.
[ -f "$SETTINGS" ] || fail "the uninstaller removed the user's settings"
left=$(find "$WINEPREFIX/drive_c" -iname '*gamvex*' ! -path '*/AppData/Roaming/Gamvex*' \
    ! -path '*/spool/drivers/color/*')
[ -z "$left" ] || fail "left behind: $left"
note "the portable zip: the same folder, its settings beside the program"
portable_zip=${installer%.exe}-portable.zip
[ -f "$portable_zip" ] || fail "no portable zip beside the installer ($portable_zip)"
mkdir -p "$WINEPREFIX/drive_c/Portable"
unzip -q "$portable_zip" -d "$WINEPREFIX/drive_c/Portable"
PORTABLE=$WINEPREFIX/drive_c/Portable/Gamvex
[ -f "$PORTABLE/portable" ] || fail "the portable zip has no 'portable' marker beside the programs"
[ "$(cd "$PORTABLE" && find . -type f ! -name portable | sort)" = "$installed_files" ] ||
    fail "the portable zip differs from what the installer installs: $(diff <(echo "$installed_files") \
        <(cd "$PORTABLE" && find . -type f ! -name portable | sort) | head)"
appdata_settings=$(sha256sum <"$SETTINGS")
# gamvexctl keep takes the window's choices from the portable settings, which
# hold none yet (the ones in %APPDATA% name a profile for monitor 0).
status=0
wine "$PORTABLE/gamvexctl.exe" keep >/dev/null 2>"$E2E_WORK/portable-keep.err" || status=$?
[ "$status" != 0 ] && grep -qF 'C:\Portable\Gamvex\settings.ini' "$E2E_WORK/portable-keep.err" ||
    fail "portable gamvexctl keep ($status) did not read the settings beside it: $(cat "$E2E_WORK/portable-keep.err")"
start_logged "$PORTABLE/gamvex.exe" portable
portable_pid=$WIN_PID
settings_dialog
save_settings
wait_for "settings.ini beside the portable program" 10 test -s "$PORTABLE/settings.ini"
tr -d '\r' <"$PORTABLE/settings.ini" | grep -qx 'windows_startup=0' || fail "portable settings.ini: $(cat "$PORTABLE/settings.ini")"
[ "$(sha256sum <"$SETTINGS")" = "$appdata_settings" ] || fail "the portable window changed the settings in %APPDATA%"
close_window "$W" "$portable_pid"
[ "$EXIT_STATUS" = 0 ] || fail "the portable gamvex ended with $EXIT_STATUS"
[ -z "$(run_value)" ] || fail "the portable window set the Run value"

note "Windows part took $((SECONDS - started)) s"
pass
