#!/usr/bin/env bash
# Installs what is missing, builds Gamvex and starts it. Without a display
# (a headless machine) it starts a real X server with two monitors first, runs
# Gamvex there and tells how to look at it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${GAMVEX_BUILD_DIR:-$here/build}

"$here/scripts/install-deps.sh" run
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DGAMVEX_BUILD_TESTS=OFF -DGAMVEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target gamvex gamvexctl
exec "$here/scripts/run-gamvex.sh" "$build"
