#!/usr/bin/env bash
# A real X server for tests and for trying Gamvex on a headless machine: Xorg
# with the dummy video driver, whose outputs DUMMY0..DUMMY15 each have a CRTC
# with a working 256-entry gamma ramp.
#
#   scripts/xserver.sh start [MONITORS]   starts a server on a free display,
#                                         brings up MONITORS outputs (default 2)
#                                         and prints "DISPLAY=:N" and "PID=..."
#   scripts/xserver.sh monitors :N COUNT  attaches/detaches so that exactly
#                                         DUMMY0..DUMMY{COUNT-1} are active
#   scripts/xserver.sh stop :N            stops the server started for :N
#   scripts/xserver.sh check              exit 0 when a server can be started here
#
# With GAMVEX_XSERVER_AUTH naming an authority file, start makes a cookie for
# the server's display in that file (xauth), and the server lets in only
# clients that show it.
#
# Needs root (Xorg with a config file of our own) or a setuid Xorg wrapper.
set -euo pipefail

state_dir=${GAMVEX_XSERVER_STATE:-/tmp/gamvex-xserver}
mkdir -p "$state_dir"

die() { echo "xserver.sh: $*" >&2; exit 1; }

server_auth=()
if [ -n "${GAMVEX_XSERVER_AUTH:-}" ]; then
    server_auth=(-auth "$GAMVEX_XSERVER_AUTH")
    export XAUTHORITY=$GAMVEX_XSERVER_AUTH
fi

can_start() {
    command -v Xorg >/dev/null 2>&1 || return 1
    [ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ] || return 1
    [ "$(id -u)" = 0 ] || return 1
}

write_config() {
    cat >"$1" <<'CONF'
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 4096 2160
    EndSubSection
EndSection
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
CONF
}

# Makes DUMMY0..DUMMY{n-1} active (1024x768 each, side by side) and the rest off.
set_monitors() {
    local display=$1 count=$2 k
    export DISPLAY=$display
    xrandr --newmode "1024x768_t" 63.50 1024 1072 1176 1328 768 771 775 798 -hsync +vsync 2>/dev/null || true
    for ((k = 0; k < 16; k++)); do
        if ((k < count)); then
            xrandr --addmode "DUMMY$k" 1024x768_t 2>/dev/null || true
            if ((k == 0)); then
                xrandr --output DUMMY0 --mode 1024x768_t --pos 0x0
            else
                xrandr --output "DUMMY$k" --mode 1024x768_t --right-of "DUMMY$((k - 1))"
            fi
        else
            xrandr --output "DUMMY$k" --off 2>/dev/null || true
        fi
    done
    # The dummy driver reports a newly enabled output as connected only after a
    # full probe, which a plain query triggers.
    xrandr >/dev/null
}

cmd=${1:-}
case "$cmd" in
check)
    can_start
    ;;
start)
    count=${2:-2}
    can_start || die "cannot start Xorg here (needs root, Xorg and xserver-xorg-video-dummy)"
    # A free display number: no lock file and no socket.
    n=20
    exec 9>"$state_dir/alloc.lock"
    flock 9
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || [ -e "$state_dir/:$n.reserved" ]; do
        n=$((n + 1))
    done
    : >"$state_dir/:$n.reserved"
    flock -u 9
    conf="$state_dir/xorg-$n.conf"
    log="$state_dir/xorg-$n.log"
    write_config "$conf"
    if [ -n "${GAMVEX_XSERVER_AUTH:-}" ]; then
        : >>"$GAMVEX_XSERVER_AUTH"
        xauth -q -f "$GAMVEX_XSERVER_AUTH" add ":$n" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    fi
    Xorg ":$n" -noreset -nolisten tcp "${server_auth[@]}" -config "$conf" -logfile "$log" >/dev/null 2>&1 &
    pid=$!
    echo "$pid" >"$state_dir/:$n.pid"
    for _ in $(seq 1 100); do
        if DISPLAY=":$n" xrandr >/dev/null 2>&1; then break; fi
        kill -0 "$pid" 2>/dev/null || die "Xorg :$n exited; see $log"
        sleep 0.1
    done
    DISPLAY=":$n" xrandr >/dev/null 2>&1 || die "Xorg :$n did not answer; see $log"
    set_monitors ":$n" "$count" >/dev/null
    echo "DISPLAY=:$n"
    echo "PID=$pid"
    ;;
monitors)
    [ $# -eq 3 ] || die "usage: xserver.sh monitors :N COUNT"
    set_monitors "$2" "$3" >/dev/null
    ;;
stop)
    [ $# -eq 2 ] || die "usage: xserver.sh stop :N"
    display=$2
    pidfile="$state_dir/$display.pid"
    if [ -f "$pidfile" ]; then
        pid=$(cat "$pidfile")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
        rm -f "$pidfile"
    fi
    rm -f "$state_dir/$display.reserved"
    ;;
*)
    sed -n '2,18p' "$0" >&2
    exit 64
    ;;
esac
