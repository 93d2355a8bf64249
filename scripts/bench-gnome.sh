#!/usr/bin/env bash
# What Gamvex costs where GNOME applies profiles (colord and headless mutter
# on private buses, as tests/gnome runs them), printed as a markdown table:
#   - one `gamvexctl apply` through colord, whole process (hyperfine): wall
#     and CPU time of gamvexctl; and the same apply's work in colord
#   - one lock tick with nothing changed (the keeper asks colord for the
#     monitor's default): CPU per tick in the keeper and in colord, from
#     the scheduler's nanosecond accounting over a run of many ticks
# Figures, not verdicts: nothing here fails on a number.
#
#   scripts/bench-gnome.sh [BUILD_DIR]    default: build-bench in the checkout
# Root (colord's state is kept apart in a mount namespace); colord, mutter,
# dbus and hyperfine (scripts/install-deps.sh test).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
if [ ! -x "$build/src/cli/gamvexctl" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DGAMVEX_TEST_HOOKS=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target gamvexctl e2e_makeprofile >/dev/null

export GAMVEXCTL=$build/src/cli/gamvexctl GAMVEX_BIN=/bin/false
export E2E_MAKEPROFILE=$build/tests/e2e/e2e_makeprofile GAMVEX_SOURCE_DIR=$here
export GAMVEX_ARTEFACTS=$build/artefacts
mkdir -p "$GAMVEX_ARTEFACTS"
source "$here/tests/gnome/gnomelib.sh"
require hyperfine
new_home bench
gnome_start 1024x768
A=$(make_profile a.icc 1000 60000 "Benchmark A")

# cpu_ns PID: the process's CPU time so far, in nanoseconds.
cpu_ns() { cut -d' ' -f1 "/proc/$1/schedstat"; }

runs=30
colord_before=$(cpu_ns "$GNOME_COLORD_PID")
hyperfine --runs "$runs" --warmup 3 --export-json "$E2E_WORK/apply.json" -N \
    "$GAMVEXCTL apply -m 0 $A" >/dev/null
colord_apply=$(( ($(cpu_ns "$GNOME_COLORD_PID") - colord_before) / (runs + 3) ))
read -r wall user system < <(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print(r["mean"] * 1e3, r["user"] * 1e3, r["system"] * 1e3)' "$E2E_WORK/apply.json")

period_ms=100 seconds=10
GAMVEX_TEST_LOCK_INTERVAL_MS=$period_ms "$GAMVEXCTL" keep -m 0 "$A" >"$E2E_WORK/keep.out" 2>&1 &
keeper=$!
E2E_PIDS+=($keeper)
wait_for "the keeper to hold" 10 grep -q ': held$' "$E2E_WORK/keep.out"
sleep 1
keeper_before=$(cpu_ns "$keeper") colord_before=$(cpu_ns "$GNOME_COLORD_PID")
sleep "$seconds"
ticks=$((seconds * 1000 / period_ms))
keeper_tick=$(( ($(cpu_ns "$keeper") - keeper_before) / ticks ))
colord_tick=$(( ($(cpu_ns "$GNOME_COLORD_PID") - colord_before) / ticks ))
kill -TERM "$keeper"
wait "$keeper" || true

us() { awk -v n="$1" 'BEGIN { printf "%.0f µs", n / 1000 }'; }
ms() { awk -v n="$1" 'BEGIN { printf "%.1f ms", n }'; }
echo
version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "?"; }
echo "| GNOME on Wayland (colord $(version colord), mutter $(version mutter)), 1 monitor | figure |"
echo "|---|---|"
echo "| gamvexctl apply through colord, whole process: wall (mean of $runs) | $(ms "$wall") |"
echo "| the same: gamvexctl's CPU (user + system) | $(ms "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')") |"
echo "| the same: colord's CPU per apply | $(us "$colord_apply") |"
echo "| lock tick, nothing changed: the keeper's CPU | $(us "$keeper_tick") |"
echo "| lock tick, nothing changed: colord's CPU | $(us "$colord_tick") |"
