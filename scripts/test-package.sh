#!/usr/bin/env bash
# Builds the Debian packages in a Release build folder of its own (build-pkg/):
# gamvex (the window), gamvexctl (the command line, without Qt) and
# gamvex-plot (gamvexctl's picture helper). Validates the desktop entry,
# metainfo and systemd user unit they ship, installs them on this machine
# with apt-get, uses the installed gamvexctl, checks the installed files and
# removes them again.
# Exits 77 (skipped) when not root, unless GAMVEX_SKIP_IS_FAILURE=1 (CI).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-pkg
jobs=$(nproc)

fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" != 0 ]; then
    [ "${GAMVEX_SKIP_IS_FAILURE:-}" = 1 ] && fail "installing the package needs root"
    echo "SKIP: installing the package needs root" >&2
    exit 77
fi
for tool in cmake cpack dpkg-deb dpkg-shlibdeps file desktop-file-validate appstreamcli apt-get; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh test installs it)"
done
packages=(gamvex gamvexctl gamvex-plot)
installed() { [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true) == *"ok installed"* ]]; }
any_installed() {
    local package
    for package in "${packages[@]}"; do installed "$package" && return 0; done
    return 1
}
# A PNG picture of the given size ("W x H")?
png_of_size() { [[ $(file -b "$1") == "PNG image data, $2,"* ]]; }
any_installed && fail "a gamvex package is installed already; this test would replace and remove it"

echo "-- build the packages"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DGAMVEX_BUILD_TESTS=OFF -DGAMVEX_BUILD_BENCH=OFF -DGAMVEX_WERROR=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target gamvex gamvexctl gamvex-plot
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
declare -A deb
for package in "${packages[@]}"; do
    found=("$build/${package}"_*.deb)
    [ ${#found[@]} = 1 ] && [ -f "${found[0]}" ] || fail "cpack made no single ${package}_*.deb"
    deb[$package]=${found[0]}
    echo "${deb[$package]}"
    dpkg-deb --field "${deb[$package]}" Package Version Section Maintainer Depends Recommends
done
# The libraries each package's programs link, and what none of them may need:
# gamvexctl installs without Qt. XCB comes with the X11 backend module, which
# the gamvexctl package carries for both programs.
depends_on() { grep -q "\b$2\b" <<<"$(dpkg-deb --field "${deb[$1]}" Depends)"; }
for library in libqt6core6 libqt6gui6 libqt6widgets6 libc6 gamvexctl; do
    depends_on gamvex "$library" || fail "gamvex does not depend on $library"
done
for library in libxcb1 libxcb-randr0 libc6; do
    depends_on gamvexctl "$library" || fail "gamvexctl does not depend on $library"
done
depends_on gamvex-plot libqt6gui6 || fail "gamvex-plot does not depend on libqt6gui6"
! grep -qi qt <<<"$(dpkg-deb --field "${deb[gamvexctl]}" Depends)" ||
    fail "gamvexctl depends on Qt: $(dpkg-deb --field "${deb[gamvexctl]}" Depends)"

echo "-- validate what the package ships"
unpacked=$(mktemp -d)
installed_by_us=0
cleanup() {
    rm -rf "$unpacked"
    if [ "$installed_by_us" = 1 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "${packages[@]}" >/dev/null 2>&1 || true
    fi
}
trap cleanup EXIT
dpkg-deb -x "${deb[gamvex]}" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/gamvex.desktop"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/org.gamvex.Gamvex.metainfo.xml"

echo "-- install"
installed_by_us=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${deb[@]}" >/dev/null
for package in "${packages[@]}"; do
    installed "$package" || fail "$package is not installed"
done

echo "-- use the installed gamvexctl"
version=$(/usr/bin/gamvexctl --version)
[ "$version" = "gamvexctl $(dpkg-deb --field "${deb[gamvexctl]}" Version)" ] || fail "gamvexctl --version says '$version'"
echo "$version"
profile=$here/tests/data/icc/table16_matebook_xpro.icm
curves=$(/usr/bin/gamvexctl curves "$profile")
[ "$(wc -l <<<"$curves")" = 256 ] || fail "curves printed $(wc -l <<<"$curves") lines, not 256"
[ "$curves" = "$("$build/src/cli/gamvexctl" curves "$profile")" ] ||
    fail "the installed gamvexctl prints other curves than the one built"
echo "curves: 256 lines, last '$(tail -n1 <<<"$curves")'"
# gamvexctl draws through its helper, installed out of $PATH.
helper=/usr/libexec/gamvex/gamvex-plot
[ -x "$helper" ] || fail "no picture helper at $helper"
picture=$unpacked/curves.png
env -u DISPLAY /usr/bin/gamvexctl plot "$profile" -o "$picture" --size 320x200
png_of_size "$picture" "320 x 200" || fail "plot drew no 320x200 PNG: $(file -b "$picture")"
# gamvexctl itself starts without Qt; only the helper loads it.
qt=$(ldd /usr/bin/gamvexctl | grep -i qt || true)
[ -z "$qt" ] || fail "the installed gamvexctl links Qt: $qt"
# The Wayland backend is a module that both programs load only in a Wayland
# session, found from their own folder: with $WAYLAND_DISPLAY naming no
# compositor it loads, finds none and leaves the choice to X11.
module=$(dpkg -L gamvexctl | grep '/gamvex-wayland\.so$' || true)
[ -n "$module" ] || fail "gamvexctl ships no Wayland backend module"
status=0
message=$(env -u DISPLAY WAYLAND_DISPLAY=gamvex-no-compositor /usr/bin/gamvexctl list 2>&1) || status=$?
[ "$status" = 4 ] && [[ $message == *"no X display"* ]] ||
    fail "the installed gamvexctl in a Wayland session: status $status, '$message'"
wayland=$(ldd /usr/bin/gamvexctl | grep -i wayland || true)
[ -z "$wayland" ] || fail "the installed gamvexctl links Wayland: $wayland"
# The X11 backend is a module as well, loaded when a display is first wanted.
x11=$(dpkg -L gamvexctl | grep '/gamvex-x11\.so$' || true)
[ -n "$x11" ] || fail "gamvexctl ships no X11 backend module"
xcb=$(ldd /usr/bin/gamvexctl | grep -i xcb || true)
[ -z "$xcb" ] || fail "the installed gamvexctl links XCB: $xcb"
# The desktop module, loaded only on GNOME and KDE Plasma: found and loaded
# there (a module that would not load says so instead of the missing display).
desktop=$(dpkg -L gamvexctl | grep '/gamvex-desktop\.so$' || true)
[ -n "$desktop" ] || fail "gamvexctl ships no desktop module"
status=0
message=$(env -u DISPLAY XDG_CURRENT_DESKTOP=GNOME DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \
    /usr/bin/gamvexctl list 2>&1) || status=$?
[ "$status" = 4 ] && [[ $message == *"no X display"* ]] ||
    fail "the installed gamvexctl on GNOME: status $status, '$message'"
desktop_libraries=$(ldd /usr/bin/gamvexctl | grep -E -i 'systemd|lcms' || true)
[ -z "$desktop_libraries" ] || fail "the installed gamvexctl links the desktop's libraries: $desktop_libraries"
# The lock's logind watcher, loaded by a lock that runs (src/lock).
logind=$(dpkg -L gamvexctl | grep '/gamvex-logind\.so$' || true)
[ -n "$logind" ] || fail "gamvexctl ships no logind module"
for program in /usr/bin/gamvex /usr/bin/gamvexctl "$helper" "$module" "$x11" "$desktop" "$logind"; do
    missing=$(ldd "$program" | grep "not found" || true)
    [ -z "$missing" ] || fail "$program misses libraries: $missing"
done

echo "-- installed files"
desktop-file-validate /usr/share/applications/gamvex.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.gamvex.Gamvex.metainfo.xml
icon_count=0
for source in "$here"/resources/icons/gamvex-*.png; do
    size=${source##*-}
    size=${size%.png}
    icon=/usr/share/icons/hicolor/${size}x${size}/apps/gamvex.png
    png_of_size "$icon" "$size x $size" || fail "$icon is not a ${size}x${size} PNG"
    icon_count=$((icon_count + 1))
done
echo "icons: $icon_count sizes"
# The keeper's user unit comes with gamvexctl, runs the installed program,
# and is one the user manager would load (checked where systemd-analyze is
# at hand; a user manager of its own in a private runtime folder, none need
# be running).
unit=/usr/lib/systemd/user/gamvex-keep.service
[ -f "$unit" ] || fail "no user unit at $unit"
[[ $(dpkg -S "$unit") == gamvexctl:* ]] || fail "$unit does not come with gamvexctl: $(dpkg -S "$unit")"
grep -qx 'ExecStart=/usr/bin/gamvexctl keep' "$unit" || fail "$unit does not start /usr/bin/gamvexctl keep"
grep -qx 'WantedBy=graphical-session.target' "$unit" || fail "$unit is not wanted by graphical-session.target"
/usr/bin/gamvexctl keep --help >/dev/null || fail "the installed gamvexctl does not know 'keep', which $unit runs"
if command -v systemd-analyze >/dev/null; then
    runtime=$unpacked/runtime
    mkdir -m 700 "$runtime"
    # verify reports unknown settings but still exits 0: any word from it
    # fails. The manual page it would look up is checked below, and may be
    # left out by dpkg here.
    verdict=$(XDG_RUNTIME_DIR=$runtime systemd-analyze --user verify --man=no "$unit" 2>&1) ||
        fail "systemd-analyze verify $unit: $verdict"
    [ -z "$verdict" ] || fail "systemd-analyze verify $unit: $verdict"
    echo "user unit: $unit, verified"
else
    echo "user unit: $unit (systemd-analyze missing: not verified)"
fi
# Minimal Debian images tell dpkg to leave out manual pages; then the
# package must still carry them.
if grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; then
    contents=$(dpkg-deb --contents "${deb[gamvex]}"; dpkg-deb --contents "${deb[gamvexctl]}")
    for page in gamvex.1 gamvexctl.1; do
        grep -q "usr/share/man/man1/$page" <<<"$contents" || fail "the package has no $page"
    done
    echo "man pages: in the packages (dpkg here leaves /usr/share/man out)"
else
    for page in gamvex.1 gamvexctl.1; do
        [ -s "/usr/share/man/man1/$page" ] || [ -s "/usr/share/man/man1/$page.gz" ] || fail "no man page $page"
    done
    echo "man pages: installed"
fi

echo "-- remove the picture helper: gamvexctl stays, and says what plot misses"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq gamvex-plot >/dev/null
installed gamvexctl || fail "removing gamvex-plot removed gamvexctl"
[ "$(/usr/bin/gamvexctl curves "$profile")" = "$curves" ] || fail "gamvexctl curves changed without the helper"
status=0
message=$(env -u DISPLAY /usr/bin/gamvexctl plot "$profile" -o "$unpacked/none.png" 2>&1) || status=$?
[ "$status" = 2 ] && [[ $message == *gamvex-plot*missing* ]] && [ ! -e "$unpacked/none.png" ] ||
    fail "plot without its helper: status $status, '$message'"
echo "$message"

echo "-- remove"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "${packages[@]}" >/dev/null
installed_by_us=0
for gone in /usr/bin/gamvex /usr/bin/gamvexctl /usr/libexec/gamvex /usr/share/applications/gamvex.desktop \
    /usr/share/icons/hicolor/48x48/apps/gamvex.png /usr/lib/systemd/user/gamvex-keep.service; do
    [ ! -e "$gone" ] || fail "$gone is still there after apt-get remove"
done
any_installed && fail "a gamvex package is still installed"
echo "The packages build, install, work and remove cleanly."
