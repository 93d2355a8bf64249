#!/usr/bin/env bash
# Installs what is missing, builds Gamvex and starts it. Without a display
# (a headless machine) it starts a real X server with two monitors first, runs
# Gamvex there and tells how to look at it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${GAMVEX_BUILD_DIR:-$here/build}

"$here/scripts/install-deps.sh" run
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DGAMVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target gamvex gamvexctl

if [ -n "${DISPLAY:-}" ]; then
    exec "$build/src/app/gamvex" "$@"
fi

echo "No DISPLAY: starting a test X server with two monitors."
server=$("$here/scripts/xserver.sh" start 2)
display=$(sed -n 's/^DISPLAY=//p' <<<"$server")
cleanup() { "$here/scripts/xserver.sh" stop "$display"; }
trap cleanup EXIT
export DISPLAY=$display
# Settings and lock file of this demo stay apart from the user's own.
demo=$(mktemp -d /tmp/gamvex-demo.XXXXXX)
export XDG_CONFIG_HOME=$demo/config XDG_RUNTIME_DIR=$demo/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$build/src/app/gamvex" "$@" &
app=$!
sleep 2
mkdir -p "$build/artefacts"
shot=$build/artefacts/run-screenshot.png
import -display "$display" -window root -crop 1024x768+0+0 "$shot" 2>/dev/null || true
cat <<TXT
Gamvex runs on the X server $display (two monitors, DUMMY0 and DUMMY1).
  Look at it:       $shot  (a screenshot of the first monitor)
  Another picture:  DISPLAY=$display import -window root -crop 1024x768+0+0 shot.png
  Read a ramp:      DISPLAY=$display $build/src/cli/gamvexctl get -m 0
  Drive it:         DISPLAY=$display xdotool ...
Stop with Ctrl+C.
TXT
wait "$app"
