#!/usr/bin/env bash
# Builds the Windows display backend with the MinGW-w64 cross compiler and runs
# its driver (tests/windows/windriver.cpp) under Wine on a test X server:
#
#   1. count, describe, set/read back/restore ramps through every monitor's
#      context and the screen context, a non-ASCII profile path through the
#      wide API, thousands of open/close cycles, and the system
#      profile Wine gives when nothing is associated (its sRGB profile);
#   2. the system profile published as the root window's _ICC_PROFILE (Wine
#      hands it out as a file of its own);
#   3. the system profile associated in the registry under a name that no
#      8-bit code page holds (only the wide query reaches it);
#   4. a ramp set through GDI is the X server's XF86VidMode ramp;
#   5. an associated profile over the 64 MiB cap is refused unread, and one
#      held open by another program still counts as published (describing a
#      monitor asks only whether the file is there);
#   6. an associated profile whose path is longer than MAX_PATH;
#   7. the extended-length form every file call takes, on a table of paths
#      (Wine opens long plain paths anyway; Windows only where the long-path
#      policy is on), and a grab to a snapshot at a path of over 300
#      characters, replaced by a second grab, then applied back;
#   8. the identity rule on fixture EDIDs, then monitors known by the EDIDs
#      the X server's outputs publish (Wine keeps them in the registry as
#      Windows does): twins, and a screen that moved to the other port. The
#      outputs have none before, so runs 1 to 7 show the fallback to the
#      device interface path;
#   9. the lock room (tests/windows/lockdriver.cpp): the wait's period,
#      deadline and stop, the messages its hidden window turns into wakes, a
#      display mode changed by another process, `taskkill` and Ctrl+C
#      stopping another process's wait; the instance lock between
#      processes, and against QSharedMemory("GamvexApp") of the Qt earlier
#      windows were built with (when that Qt is here: ../shared/toolchains,
#      as for scripts/build-windows.sh);
#  10. `gamvexctl.exe keep` (built here without Qt, with the test hooks for
#      a short period): it holds monitor 0's ramp against another program's
#      write through GDI and against a gamma set on the X server's side, a
#      second keeper is refused with 8, and `taskkill` (WM_CLOSE to its
#      hidden window) ends it with 0; a keeper whose period is far off puts
#      its ramp back when another program changes the display mode;
#  11. `gamvexctl.exe apply --temperature`: 3400 K composed with the
#      calibration reaches the X server through GDI (computed here from the
#      published white point), 6500 K leaves the calibration exact, 999 K is
#      a usage error.
#  12. Windows' colour system (tests/windows/colourdriver.cpp): what Wine
#      answers itself (no advanced colour, no calibration loader of its own,
#      WcsGetDefaultColorProfileSize not implemented, so Reset reads the
#      profile GetICMProfileW names), then the decisions through a stand-in
#      for those calls: HDR and automatic colour management per monitor, as
#      the newer and the older query say it, coming and going between
#      passes; MHC2 profiles; Windows' loader on, off, unreadable, and the
#      switch only on request; which default profile Reset reads, in which
#      order, for which device; then the lock over that backend: a monitor
#      the stand-in lets arrive and go, told by a display message, and the
#      lock going on while Windows' consent prompt is left open.
#
#   scripts/test-windows.sh [OUTPUT_DIR]   (default: a temporary folder)
#
# Exit 77 when MinGW-w64, Wine or the X server are not available here, unless
# GAMVEX_SKIP_IS_FAILURE=1 (CI), then that is a failure.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
profiles=${GAMVEX_TESTDATA_REAL:-$repo/../shared/testdata/icc/real}

unavailable() {
    if [ "${GAMVEX_SKIP_IS_FAILURE:-0}" = 1 ]; then
        echo "test-windows.sh: FAIL: $* (GAMVEX_SKIP_IS_FAILURE=1)" >&2
        exit 1
    fi
    echo "test-windows.sh: SKIP: $*" >&2
    exit 77
}

command -v x86_64-w64-mingw32-g++ >/dev/null || unavailable "no MinGW-w64 compiler (g++-mingw-w64-x86-64)"
for tool in wine wineboot wineserver winepath; do
    command -v "$tool" >/dev/null || unavailable "no $tool (wine)"
done
command -v c++ >/dev/null || unavailable "no host C++ compiler"
ldconfig -p | grep 'libXxf86vm\.so\.1 ' >/dev/null || unavailable "no libXxf86vm.so.1 (libxxf86vm1)"
"$repo/scripts/xserver.sh" check || unavailable "cannot start Xorg here (needs root, Xorg and the dummy driver)"
[ -f /usr/include/X11/extensions/Xrandr.h ] || unavailable "no Xrandr header (libxrandr-dev)"
[ -d "$profiles" ] || unavailable "no test profiles in $profiles"

work=$(mktemp -d /tmp/gamvex-wine.XXXXXX)
out=${1:-$work/build}
mkdir -p "$out" "$work/home"
display=""
export WINEPREFIX=$work/prefix HOME=$work/home WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers ask.
export WINEDLLOVERRIDES="mscoree,mshtml="

cleanup() {
    # Ends this prefix's wineserver and whatever still runs in it.
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
    fi
    if [ -n "$display" ]; then "$repo/scripts/xserver.sh" stop "$display" || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== creating the Wine prefix and building (in parallel)"
started=$SECONDS
source "$repo/scripts/wineprefix.sh"
wineprefix_start "$work/wineboot.log"

warnings=(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror)
# The whole Qt-free core: every source of src/base and src/ramp that builds
# everywhere (as their CMakeLists.txt list them) and the display layer with
# the GDI backend.
ramp_sources=()
for room in base ramp; do
    found=0
    for name in $(sed -n "/^add_library(gamvex_$room/,/^)/s/^ *\([a-z0-9_]*\.cpp\)\$/\1/p" \
        "$repo/src/$room/CMakeLists.txt"); do
        ramp_sources+=("$repo/src/$room/$name")
        found=1
    done
    [ $found = 1 ] || { echo "test-windows.sh: no $room sources found" >&2; exit 1; }
done
x86_64-w64-mingw32-g++ -std=c++20 -O2 -static -municode "${warnings[@]}" -DNOMINMAX -DWIN32_LEAN_AND_MEAN \
    -I"$repo/src" \
    "$repo/tests/windows/windriver.cpp" "$repo/src/display/gdibackend.cpp" \
    "$repo/src/display/gammaops.cpp" "$repo/src/display/edid.cpp" "${ramp_sources[@]}" \
    -o "$out/windriver.exe" -lgdi32 -luser32 -lsetupapi
x86_64-w64-mingw32-g++ -std=c++20 -O2 -static -municode "${warnings[@]}" -DNOMINMAX -DWIN32_LEAN_AND_MEAN \
    -I"$repo/src" \
    "$repo/tests/windows/lockdriver.cpp" "$repo/src/lock/lockwait_windows.cpp" \
    "$repo/src/lock/instancelock_windows.cpp" "$repo/src/base/systemerror.cpp" \
    -o "$out/lockdriver.exe" -luser32 -lwtsapi32
# gamvexctl without its toolkit-free parts' libraries: each room's sources as
# its CMakeLists.txt lists them. In the background: it is the longest.
listed() { sed -n "/^$2/,/^)/s/^ *\([a-z_]*\.cpp\)$/\1/p" "$repo/src/$1/CMakeLists.txt"; }
gamvexctl_sources=()
for name in $(listed cli 'add_executable(gamvexctl'); do gamvexctl_sources+=("$repo/src/cli/$name"); done
for name in $(listed lock 'add_library(gamvex_lock') lockwait_windows.cpp instancelock_windows.cpp \
    runningprograms.cpp; do
    gamvexctl_sources+=("$repo/src/lock/$name")
done
for name in $(listed display 'add_library(gamvex_displaycore') gdibackend.cpp; do
    gamvexctl_sources+=("$repo/src/display/$name")
done
for name in $(listed nightlight 'add_library(gamvex_nightlight'); do
    gamvexctl_sources+=("$repo/src/nightlight/$name")
done
# The lock loop's mutex needs the POSIX threads variant of MinGW-w64, as
# scripts/build-windows.sh uses.
gamvexctl_build=""
colourdriver_build=""
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    # The colour system's decisions, and the lock running over the backend
    # that makes them.
    colourdriver_sources=()
    for source in "${gamvexctl_sources[@]}"; do
        case $source in "$repo"/src/cli/*) ;; *) colourdriver_sources+=("$source") ;; esac
    done
    x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -municode "${warnings[@]}" -DNOMINMAX \
        -DWIN32_LEAN_AND_MEAN -I"$repo/src" \
        "$repo/tests/windows/colourdriver.cpp" "${colourdriver_sources[@]}" "$repo/src/settings/inifile.cpp" \
        "$repo/src/settings/settingsfile.cpp" "$repo/src/settings/nightsettings.cpp" "${ramp_sources[@]}" \
        -o "$out/colourdriver.exe" -lgdi32 -luser32 -lwtsapi32 -lsetupapi -lshell32 -lole32 -luuid &
    colourdriver_build=$!
    x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static "${warnings[@]}" -DNOMINMAX -DWIN32_LEAN_AND_MEAN \
        -DGAMVEX_TEST_HOOKS -DGAMVEX_VERSION='"test"' -DGAMVEX_HELPER_DIR_FROM_BIN='"."' -I"$repo/src" \
        "${gamvexctl_sources[@]}" "$repo/src/settings/inifile.cpp" "$repo/src/settings/settingsfile.cpp" \
        "$repo/src/settings/nightsettings.cpp" "${ramp_sources[@]}" \
        -o "$out/gamvexctl.exe" -lgdi32 -luser32 -lwtsapi32 -lsetupapi -lshell32 -lole32 -luuid &
    gamvexctl_build=$!
fi
# An earlier window's lock, made by the Qt it was built with; only its core
# is unpacked.
qt_archive=${GAMVEX_QT_MINGW_ARCHIVE:-$repo/../shared/toolchains/qt6-mingw64-6.4.2.tar.xz}
qtsegment=""
if [ -f "$qt_archive" ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    tar -C "$work" -xJf "$qt_archive" qt6-mingw64/include/QtCore qt6-mingw64/lib/libQt6Core.a \
        qt6-mingw64/bin/Qt6Core.dll
    qt=$work/qt6-mingw64
    mkdir -p "$out/earlier-window"
    x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Werror -I"$qt/include" -I"$qt/include/QtCore" \
        "$repo/tests/windows/qtsegment.cpp" -o "$out/earlier-window/qtsegment.exe" -L"$qt/lib" -lQt6Core
    cp "$qt/bin/Qt6Core.dll" "$out/earlier-window/"
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
        cp "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")" "$out/earlier-window/"
    done
    qtsegment=$out/earlier-window/qtsegment.exe
fi
c++ -std=c++20 -O2 "${warnings[@]}" -I "$repo/src" "$repo/tests/windows/xhelper.cpp" -o "$out/xhelper" \
    -lX11 -l:libXxf86vm.so.1
c++ -std=c++20 -O2 "${warnings[@]}" -I "$repo/tests/support" "$repo/tests/e2e/setedid.cpp" -o "$out/setedid" \
    -lX11 -lXrandr

if [ -n "$gamvexctl_build" ] && ! wait "$gamvexctl_build"; then
    echo "test-windows.sh: FAIL: gamvexctl.exe does not build" >&2
    exit 1
fi
if [ -n "$colourdriver_build" ] && ! wait "$colourdriver_build"; then
    echo "test-windows.sh: FAIL: colourdriver.exe does not build" >&2
    exit 1
fi
if ! wineprefix_ready "$work/wineboot.log"; then
    echo "test-windows.sh: FAIL: wineboot -i failed" >&2
    exit 1
fi
# wineboot leaves the prefix's server and services running, and they were
# started without a display: a program started now would join them and see
# Wine's display-less single monitor instead of the X server's outputs.
wineserver -k 2>/dev/null || true
wineserver -w
echo "   ready after $((SECONDS - started)) s"

server=$("$repo/scripts/xserver.sh" start 2)
display=$(sed -n 's/^DISPLAY=//p' <<<"$server")
export DISPLAY=$display
echo "== X server $DISPLAY with 2 monitors"

# Wine's own messages (a missing 32-bit part) go to stderr; the driver's
# report is stdout.
driver() { wine "$out/windriver.exe" "$@" 2>"$work/wine-stderr.log"; }
winpath() { winepath -w "$1" 2>/dev/null; }
color_dir="$WINEPREFIX/drive_c/windows/system32/spool/drivers/color"
failed=0
# Every line of the report also goes to a file, so that the end can say again
# which checks failed: a runner that shows only the head and the tail of a
# long report would otherwise hide them.
report=$work/report.log
exec 3>&1 > >(tee "$report" >&3)
report_writer=$!

echo "== 1. ramps, contexts, wide profile path, Wine's default system profile"
driver --monitors 2 --expect-identity interface --expect-identity interface \
    --profile "$(winpath "$profiles/spyder3pro402_dell_u2410.icm")" \
    --expect-system-profile 'C:\windows\system32\spool\drivers\color\sRGB Color Space Profile.icm' \
    --cycles 5000 --screen-cycles 5000 || failed=1

echo "== 2. system profile published as the root window's _ICC_PROFILE"
# Wine's X11 driver refuses ramps that do not start at 0 ("low-biased"), so
# calibrations that raise black cannot be set under Wine; this one starts at 0.
root_profile=$profiles/xrite_cmphoto_dell_p2815q.icc
"$out/xhelper" set-root-profile "$root_profile"
driver --monitors 2 --expect-system-profile "$(winpath "$root_profile")" || failed=1

echo "== 3. system profile associated under a non-ASCII name"
# Wine looks in its ICM\mntr key before the root window, and names the file
# there relative to the colour folder.
name="Gamvex Ĝä 校正 ✓.icm"
cp "$profiles/hp_argyll_bluish_test.icc" "$color_dir/$name"
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\ICM\mntr' \
    /v "$name" /t REG_SZ /d "" /f >/dev/null 2>&1
driver --monitors 2 --expect-system-profile "C:\\windows\\system32\\spool\\drivers\\color\\$name" || failed=1

echo "== 4. the ramp set through GDI is the X server's"
if set_ramp=$(driver --hold-ramp) && server_ramp=$("$out/xhelper" vidmode-ramp); then
    if [ "$(tr -s ' \r\n' '\n' <<<"$set_ramp")" = "$(tr -s ' \r\n' '\n' <<<"$server_ramp")" ]; then
        echo "ok   XF86VidMode ramp of the X server equals the ramp set through monitor 0's DC"
    else
        echo "FAIL XF86VidMode ramp of the X server differs from the ramp set through GDI"
        failed=1
    fi
else
    echo "FAIL could not set the ramp through GDI or read the server's ramp"
    failed=1
fi

# associate NAME: NAME (in the colour folder) is the one profile Wine's ICM
# key names.
associate() {
    wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\ICM\mntr' /va /f >/dev/null 2>&1 || true
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\ICM\mntr' \
        /v "$1" /t REG_SZ /d "" /f >/dev/null 2>&1
}

echo "== 5. associated profiles that are not read: over the cap, held open by another program"
oversized="gamvex oversized.icm"
truncate -s 65M "$color_dir/$oversized"   # sparse: nothing is written
associate "$oversized"
driver --oversized-system-profile || failed=1
held="gamvex held.icm"
cp "$profiles/hp_argyll_bluish_test.icc" "$color_dir/$held"
associate "$held"
driver --locked-system-profile "C:\\windows\\system32\\spool\\drivers\\color\\$held" || failed=1

echo "== 6. an associated profile whose path is longer than MAX_PATH"
long_name="gamvex $(printf 'calibrated-%.0s' $(seq 1 21)).icm"   # 40 + 242 characters: past MAX_PATH
cp "$profiles/hp_argyll_bluish_test.icc" "$color_dir/$long_name"
associate "$long_name"
driver --monitors 2 --expect-system-profile "C:\\windows\\system32\\spool\\drivers\\color\\$long_name" || failed=1

echo "== 7. extended-length paths: the conversion, and a snapshot past MAX_PATH"
driver --path-cases || failed=1
deep=gamvex-deep
for level in 1 2 3 4 5 6 7 8 9; do deep="$deep/folder-$level-of-a-deeply-nested-tree"; done
mkdir -p "$WINEPREFIX/drive_c/$deep"
snapshot="C:\\${deep//\//\\}\\grabbed.gvx"
if ((${#snapshot} > 300)); then
    driver --snapshot-at "$snapshot" || failed=1
else
    echo "FAIL the snapshot path has only ${#snapshot} characters"
    failed=1
fi

echo "== 8. monitors known by their EDID"
driver --identity-cases || failed=1
# edids MANUFACTURER,PRODUCT,SERIAL,NAME ...: what DUMMY0, DUMMY1, ...
# publish. Wine reads them into the registry when its server starts.
edids() {
    local output=0 edid
    for edid in "$@"; do
        IFS=, read -r manufacturer product serial name <<<"$edid"
        "$out/setedid" "DUMMY$output" "$manufacturer" "$product" "$serial" "$name"
        output=$((output + 1))
    done
    wineserver -k 2>/dev/null || true
    wineserver -w
}
edids "GVX,0x1001,1111,Twin" "GVX,0x1001,1111,Twin"
driver --monitors 2 --expect-identity 'GVX-1001-00000457@\\.\DISPLAY1' \
    --expect-identity 'GVX-1001-00000457@\\.\DISPLAY2' || failed=1
edids "ABC,0x0042,3333,Right Screen" "GVX,0x1001,1111,Left Screen"
driver --monitors 2 --expect-identity ABC-0042-00000D05 --expect-identity GVX-1001-00000457 || failed=1
edids "GVX,0x1001,1111,Left Screen" "ABC,0x0042,3333,Right Screen"
driver --monitors 2 --expect-identity GVX-1001-00000457 --expect-identity ABC-0042-00000D05 || failed=1

echo "== 9. the lock: the wait and its window, the instance lock between processes"
lockdriver() { wine "$out/lockdriver.exe" "$@" 2>"$work/wine-stderr.log"; }
lockdriver --wait-cases || failed=1
lockdriver --display-change-cases || failed=1
lockdriver --stop-from-outside-cases || failed=1
lockdriver --instance-cases || failed=1
if [ -n "$qtsegment" ]; then
    lockdriver --earlier-window-cases "$(winpath "$qtsegment")" || failed=1
elif [ "${GAMVEX_SKIP_IS_FAILURE:-0}" = 1 ]; then
    echo "FAIL no Qt for MinGW-w64 at $qt_archive: the lock against earlier windows is not tried"
    failed=1
else
    echo "SKIP no Qt for MinGW-w64 at $qt_archive: the lock against earlier windows is not tried"
fi

echo "== 10. gamvexctl keep: holds monitor 0's ramp, one keeper at a time, ends on taskkill"
if [ -z "$gamvexctl_build" ]; then
    if [ "${GAMVEX_SKIP_IS_FAILURE:-0}" = 1 ]; then
        echo "FAIL no POSIX-threads MinGW-w64 (x86_64-w64-mingw32-g++-posix): gamvexctl.exe is not built"
        failed=1
    else
        echo "SKIP no POSIX-threads MinGW-w64 (x86_64-w64-mingw32-g++-posix): gamvexctl.exe is not built"
    fi
else
    # gvx NAME EXPONENT: a snapshot whose three curves are x^EXPONENT from 0 (Wine
    # refuses ramps that do not start at 0), in whole 8-bit steps, which is
    # what the dummy driver's CRTCs keep; prints its path.
    gvx() {
        perl -e 'print "GVX", pack("v*", (map { 257 * int(255 * ($_ / 255) ** $ARGV[0] + 0.5) } 0..255) x 3)' \
            "$2" >"$work/$1"
        echo "$work/$1"
    }
    # The server's ramp as one line, for comparing with `xhelper vidmode-ramp`.
    gvx_line() { perl -e 'local $/; open my $f, "<", $ARGV[0] or die; print join(" ", unpack("v*", substr(<$f>, 3)))' "$1"; }
    server_ramp() { "$out/xhelper" vidmode-ramp | tr -s ' \r\n' ' ' | sed 's/ $//'; }
    # server_holds FILE SECONDS: polls every 0.1 s (0: one look).
    server_holds() {
        local want tries
        want=$(gvx_line "$1")
        [ "$(server_ramp)" = "$want" ] && return 0
        for tries in $(seq 1 $(($2 * 10))); do
            sleep 0.1
            [ "$(server_ramp)" = "$want" ] && return 0
        done
        return 1
    }
    gamvexctl() { wine "$out/gamvexctl.exe" "$@" 2>>"$work/wine-stderr.log"; }
    kept=$(gvx kept.gvx 0.8)
    other=$(gvx other.gvx 1.25)
    keep_out=$work/keep.out
    GAMVEX_TEST_LOCK_INTERVAL_MS=500 wine "$out/gamvexctl.exe" keep -m 0 "$(winpath "$kept")" >"$keep_out" \
        2>>"$work/wine-stderr.log" &
    keeper=$!
    # The keeper tells a monitor's state after its ramp reads back as set, so
    # the line may follow the ramp by a moment.
    said_held() {
        local tries
        for tries in $(seq 1 100); do
            grep -q '^monitor 0 (.*): held' "$keep_out" && return 0
            sleep 0.1
        done
        return 1
    }
    if server_holds "$kept" 20 && said_held; then
        echo "ok   the keeper set monitor 0's ramp and says it holds it"
    else
        echo "FAIL the keeper did not set monitor 0's ramp: $(tr -d '\r' <"$keep_out")"
        failed=1
    fi
    # replaced_after WHAT COMMAND...: the keeper stopped while COMMAND writes
    # another ramp (`wine` runs the program in its own process), so the other
    # ramp is seen on the server before the keeper can answer it; then the
    # keeper's comes back within a period.
    replaced_after() {
        local what=$1 status=0
        shift
        kill -STOP "$keeper"
        "$@" >/dev/null 2>&1 || status=$?
        if [ "$status" != 0 ] || server_holds "$kept" 0; then
            kill -CONT "$keeper"
            echo "FAIL $what (status $status) did not change monitor 0's ramp beside the keeper"
            failed=1
            return
        fi
        kill -CONT "$keeper"
        if server_holds "$kept" 20; then
            echo "ok   $what: the keeper puts its ramp back"
        else
            echo "FAIL $what: the keeper did not put its ramp back"
            failed=1
        fi
    }
    replaced_after "another program's ramp through GDI (apply -m 0)" gamvexctl apply -m 0 "$(winpath "$other")"
    # Through XF86VidMode, which Wine's GDI ramps go through: on the dummy
    # driver the CRTC gamma that `xrandr --gamma` sets is not that ramp.
    if command -v xgamma >/dev/null; then
        replaced_after "a gamma set on the X server's side (xgamma)" xgamma -quiet -gamma 1.3
    else
        echo "SKIP no xgamma: a gamma set on the X server's side is not tried"
    fi
    status=0
    gamvexctl keep -m 0 "$(winpath "$other")" >/dev/null 2>"$work/keep2.err" || status=$?
    if [ "$status" = 8 ]; then
        echo "ok   a second keeper is refused with 8"
    else
        echo "FAIL a second keeper: status $status"
        failed=1
    fi
    wine taskkill /IM gamvexctl.exe >/dev/null 2>&1 || true
    ended=0
    for tries in $(seq 1 300); do kill -0 "$keeper" 2>/dev/null || { ended=1; break; }; sleep 0.1; done
    if [ "$ended" = 1 ]; then
        status=0
        wait "$keeper" || status=$?
        if [ "$status" = 0 ]; then
            echo "ok   taskkill (WM_CLOSE) ends the keeper with 0"
        else
            echo "FAIL taskkill ended the keeper with $status"
            failed=1
        fi
    else
        echo "FAIL the keeper still runs 30 s after taskkill"
        kill "$keeper" 2>/dev/null || true
        failed=1
    fi

    # A display mode changed by another program: Windows (and Wine) tell
    # every top-level window, and the keeper puts its ramp back then, not at
    # its next period, whatever the change did to the ramp. Its period here
    # is far longer than the wait, and the ramp is changed on the server's
    # side first, which GDI is not told of.
    if command -v xgamma >/dev/null; then
        GAMVEX_TEST_LOCK_INTERVAL_MS=600000 wine "$out/gamvexctl.exe" keep -m 0 "$(winpath "$kept")" \
            >"$keep_out" 2>>"$work/wine-stderr.log" &
        keeper=$!
        if ! server_holds "$kept" 20; then
            echo "FAIL the keeper with a 600 s period did not set monitor 0's ramp: $(tr -d '\r' <"$keep_out")"
            failed=1
        else
            xgamma -quiet -gamma 1.3
            started_ns=$(date +%s%N)
            status=0
            lockdriver --change-display-mode >/dev/null || status=$?
            returned_ns=$(date +%s%N)
            back_ns=""
            want=$(gvx_line "$kept")
            for tries in $(seq 1 400); do
                if [ "$(server_ramp)" = "$want" ]; then
                    back_ns=$(date +%s%N)
                    break
                fi
                sleep 0.05
            done
            if [ "$status" != 0 ]; then
                echo "FAIL the other program did not change the display mode (status $status)"
                failed=1
            elif [ -n "$back_ns" ]; then
                echo "ok   a display mode changed by another program: the keeper's ramp is back" \
                    "$(((back_ns - returned_ns) / 1000000)) ms after that program ended" \
                    "($(((back_ns - started_ns) / 1000000)) ms after it started; the period is 600 s)"
            else
                echo "FAIL a display mode changed by another program: the keeper's ramp is not back 20 s later"
                failed=1
            fi
        fi
        wine taskkill /IM gamvexctl.exe >/dev/null 2>&1 || true
        for tries in $(seq 1 100); do kill -0 "$keeper" 2>/dev/null || break; sleep 0.1; done
        kill "$keeper" 2>/dev/null || true
        wait "$keeper" 2>/dev/null || true
    else
        echo "SKIP no xgamma: the ramp after a display mode change is not tried"
    fi

    echo "== 11. gamvexctl apply --temperature: the composed ramp reaches GDI"
    # The calibration composed with the published white point at 3400 K by
    # the tests' own oracle (tests/support/nightoracle.pl); the server keeps
    # 8-bit steps, so each entry may lie one step (257) off.
    composed_line() {
        perl -e 'local $/; open my $f, "<", $ARGV[0] or die; my @v = unpack("v*", substr(<$f>, 3));
            print "$v[$_] $v[256 + $_] $v[512 + $_]\n" for 0 .. 255' "$1" |
            perl "$repo/tests/support/nightoracle.pl" compose 3400 |
            perl -e 'my @c; while (<STDIN>) { my @v = split; push @{$c[$_]}, $v[$_] for 0 .. 2 }
                print join(" ", @{$c[0]}, @{$c[1]}, @{$c[2]})'
    }
    near() { perl -e 'my @a = split " ", $ARGV[0]; my @b = split " ", $ARGV[1]; exit 1 if @a != @b;
        for (0 .. $#a) { exit 1 if abs($a[$_] - $b[$_]) > 257 } exit 0' "$1" "$2"; }
    status=0
    gamvexctl apply -m 0 --temperature 3400 "$(winpath "$kept")" >/dev/null || status=$?
    if [ "$status" = 0 ] && near "$(server_ramp)" "$(composed_line "$kept")" && ! server_holds "$kept" 0; then
        echo "ok   3400 K composed with the calibration is the X server's ramp"
    else
        echo "FAIL apply --temperature 3400 (status $status): the server holds $(server_ramp | cut -c1-200)"
        failed=1
    fi
    status=0
    gamvexctl apply -m 0 --temperature 6500 "$(winpath "$kept")" >/dev/null || status=$?
    if [ "$status" = 0 ] && server_holds "$kept" 2; then
        echo "ok   at 6500 K the calibration itself"
    else
        echo "FAIL apply --temperature 6500 (status $status) did not leave the calibration as it is"
        failed=1
    fi
    status=0
    gamvexctl apply -m 0 --temperature 999 "$(winpath "$kept")" >/dev/null 2>&1 || status=$?
    if [ "$status" = 64 ]; then
        echo "ok   999 K is refused with 64"
    else
        echo "FAIL apply --temperature 999 ended with $status"
        failed=1
    fi
fi

echo "== 12. Windows' colour system: what Wine answers, then the decisions through a stand-in"
if [ -z "$colourdriver_build" ]; then
    if [ "${GAMVEX_SKIP_IS_FAILURE:-0}" = 1 ]; then
        echo "FAIL no POSIX-threads MinGW-w64 (x86_64-w64-mingw32-g++-posix): colourdriver.exe is not built"
        failed=1
    else
        echo "SKIP no POSIX-threads MinGW-w64 (x86_64-w64-mingw32-g++-posix): colourdriver.exe is not built"
    fi
else
    colourdriver() { wine "$out/colourdriver.exe" "$@" 2>"$work/wine-stderr.log"; }
    reset_profile="gamvex reset.icm"
    cp "$profiles/xrite_cmphoto_dell_p2815q.icc" "$color_dir/$reset_profile"
    associate "$reset_profile"
    colourdriver --wine "C:\\windows\\system32\\spool\\drivers\\color\\$reset_profile" || failed=1
    colourdriver --fake-cases || failed=1
fi

echo "== done after $((SECONDS - started)) s"
# The file is whole once the writer has read everything: nothing of Wine may
# still hold its pipe open by then.
exec >&3 3>&-
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
for tries in $(seq 1 50); do kill -0 "$report_writer" 2>/dev/null || break; sleep 0.1; done
if [ "$failed" != 0 ]; then
    echo "test-windows.sh: FAILED:" >&2
    awk '/^== / { section = $0; shown = 0 } /^FAIL/ { if (!shown) print section; shown = 1; print }' "$report" >&2
    echo "(Wine's stderr of the last run:)" >&2
    cat "$work/wine-stderr.log" >&2
    exit 1
fi
echo "test-windows.sh: PASSED"
