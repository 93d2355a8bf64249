#!/usr/bin/env bash
# Installs what is missing for building and running Gamvex (`run`, the
# default) or also for its whole test suite (`test`), with apt-get. Quick when
# everything is there; works as root and through sudo.
set -euo pipefail

run_packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev fonts-dejavu-core
    # the X11 backend speaks XCB; the tests' probes beside it use Xlib
    libxcb1-dev libxcb-randr0-dev libx11-dev libxrandr-dev
    # a real X server with 16 gamma-capable outputs, for machines without a display
    xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils xdotool imagemagick
    openbox trayer
    # the Wayland backend: libwayland-client and wayland-scanner for its protocol code
    libwayland-dev libwayland-bin wayland-protocols
    # the system bus (sd-bus): colord on GNOME and KDE Plasma, logind's resume
    # and unlock for the lock; and the profiles Gamvex generates for those
    # desktops, written with LittleCMS
    libsystemd-dev liblcms2-dev
)
test_packages=(
    "${run_packages[@]}"
    libxres-dev liblcms2-dev
    argyll tesseract-ocr tesseract-ocr-eng libglib2.0-bin libxxf86vm1 procps
    clang-14 libclang-rt-14-dev valgrind
    g++-mingw-w64-x86-64 wine wine64 nsis
    libbenchmark-dev hyperfine strace
    # cookies for a test server that lets in only clients that show one
    xauth
    desktop-file-utils appstream dpkg-dev file
    # real compositors for the Wayland tests: sway (wlroots, gamma control),
    # weston with XWayland (none)
    sway weston xwayland
    # GNOME's colour management for its tests: colord and mutter (headless) on
    # private buses; busctl (systemd) to speak to them. mutter's schemas come
    # with it (gsettings-desktop-schemas, gnome-settings-daemon-common). The
    # lock's logind tests use such a bus (dbus-daemon) too.
    colord mutter dbus systemd
)

case "${1:-run}" in
run) wanted=("${run_packages[@]}") ;;
test) wanted=("${test_packages[@]}") ;;
*) echo "usage: $0 [run|test]" >&2; exit 64 ;;
esac

missing=()
for p in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
