#!/usr/bin/env bash
# Builds the Debian package in a Release build folder of its own (build-pkg/),
# validates the desktop entry and metainfo it ships, installs it on this
# machine with apt-get, uses the installed gamvexctl, checks the installed
# files and removes the package again.
# Exits 77 (skipped) when not root, unless GAMVEX_REQUIRE_XSERVER=1 (CI).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-pkg
jobs=$(nproc)

fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" != 0 ]; then
    [ "${GAMVEX_REQUIRE_XSERVER:-}" = 1 ] && fail "installing the package needs root"
    echo "SKIP: installing the package needs root" >&2
    exit 77
fi
for tool in cmake cpack dpkg-deb dpkg-shlibdeps file desktop-file-validate appstreamcli apt-get; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh test installs it)"
done
installed() { [[ $(dpkg-query -W -f='${Status}' gamvex 2>/dev/null || true) == *"ok installed"* ]]; }
# A PNG picture of the given size ("W x H")?
png_of_size() { [[ $(file -b "$1") == "PNG image data, $2,"* ]]; }
installed && fail "a gamvex package is installed already; this test would replace and remove it"

echo "-- build the package"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DGAMVEX_BUILD_TESTS=OFF -DGAMVEX_BUILD_BENCH=OFF -DGAMVEX_WERROR=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target gamvex gamvexctl
rm -f "$build"/gamvex_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/gamvex_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single gamvex_*.deb"
deb=${debs[0]}
echo "$deb"
dpkg-deb --field "$deb" Package Version Section Maintainer Depends

depends=$(dpkg-deb --field "$deb" Depends)
for library in libqt6core6 libqt6gui6 libqt6widgets6 libx11-6 libxrandr2 libc6; do
    grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done

echo "-- validate what the package ships"
unpacked=$(mktemp -d)
installed_by_us=0
cleanup() {
    rm -rf "$unpacked"
    if [ "$installed_by_us" = 1 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq gamvex >/dev/null 2>&1 || true
    fi
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/gamvex.desktop"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/org.gamvex.Gamvex.metainfo.xml"

echo "-- install"
installed_by_us=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
installed || fail "gamvex is not installed"

echo "-- use the installed gamvexctl"
version=$(/usr/bin/gamvexctl --version)
[ "$version" = "gamvexctl $(dpkg-deb --field "$deb" Version)" ] || fail "gamvexctl --version says '$version'"
echo "$version"
profile=$here/tests/data/icc/table16_matebook_xpro.icm
curves=$(/usr/bin/gamvexctl curves "$profile")
[ "$(wc -l <<<"$curves")" = 256 ] || fail "curves printed $(wc -l <<<"$curves") lines, not 256"
[ "$curves" = "$("$build/src/cli/gamvexctl" curves "$profile")" ] ||
    fail "the installed gamvexctl prints other curves than the one built"
echo "curves: 256 lines, last '$(tail -n1 <<<"$curves")'"
picture=$unpacked/curves.png
env -u DISPLAY /usr/bin/gamvexctl plot "$profile" -o "$picture" --size 320x200
png_of_size "$picture" "320 x 200" || fail "plot drew no 320x200 PNG: $(file -b "$picture")"
for program in /usr/bin/gamvex /usr/bin/gamvexctl; do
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
# Minimal Debian images tell dpkg to leave out manual pages; then the
# package must still carry them.
if grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; then
    contents=$(dpkg-deb --contents "$deb")
    for page in gamvex.1 gamvexctl.1; do
        grep -q "usr/share/man/man1/$page" <<<"$contents" || fail "the package has no $page"
    done
    echo "man pages: in the package (dpkg here leaves /usr/share/man out)"
else
    for page in gamvex.1 gamvexctl.1; do
        [ -s "/usr/share/man/man1/$page" ] || [ -s "/usr/share/man/man1/$page.gz" ] || fail "no man page $page"
    done
    echo "man pages: installed"
fi

echo "-- remove"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq gamvex >/dev/null
installed_by_us=0
for gone in /usr/bin/gamvex /usr/bin/gamvexctl /usr/share/applications/gamvex.desktop \
    /usr/share/icons/hicolor/48x48/apps/gamvex.png; do
    [ ! -e "$gone" ] || fail "$gone is still there after apt-get remove"
done
installed && fail "gamvex is still installed"
echo "The package builds, installs, works and removes cleanly."
