#!/usr/bin/env bash
# Runs Gamvex from a build folder (default: build).
#   scripts/run-gamvex.sh [BUILD_DIR]
# With a display: starts the program there. Without one (a headless machine):
# starts the test X server with two monitors, a window manager and a tray when
# they are installed, runs Gamvex there, takes a screenshot and tells how to
# look at it again and how to stop everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
gamvex="$build/gamvex"
[ -x "$gamvex" ] || { echo "no $gamvex: build first (cmake --build $build)" >&2; exit 1; }

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    exec "$gamvex"
fi

out=$("$root/scripts/xserver.sh" start 2)
export DISPLAY=$(sed -n 's/^DISPLAY=//p' <<<"$out")
pids=()
if command -v openbox >/dev/null; then openbox --sm-disable >/dev/null 2>&1 & pids+=($!); sleep 0.5; fi
if command -v trayer >/dev/null; then
    trayer --edge bottom --align right --widthtype request --height 24 --transparent false >/dev/null 2>&1 &
    pids+=($!)
fi
env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=xcb "$gamvex" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do
    xdotool search --name '^Gamvex$' >/dev/null 2>&1 && break
    sleep 0.1
done
sleep 1
shot="$build/artefacts/run-gamvex.png"
mkdir -p "$(dirname "$shot")"
import -window root "$shot"
cat <<TEXT
Gamvex runs on the test X server $DISPLAY (two monitors, DUMMY0 and DUMMY1).
  Screenshot:         $shot
  Another screenshot: DISPLAY=$DISPLAY import -window root shot.png
  Ramps:              DISPLAY=$DISPLAY $build/src/cli/gamvexctl get -m 0
  Stop:               kill ${pids[*]}; $root/scripts/xserver.sh stop $DISPLAY
TEXT
