#!/usr/bin/env bash
# Measures what the lock costs and how fast it restores, on the test X server
# (16 dummy monitors), and prints one markdown table with every figure, its
# target and whether it is met:
#   1  CPU per lock cycle (1, 4, 16 monitors; nothing changed / one ramp
#      changed) and ramp writes per cycle              (bench/gamvex_bench)
#   2  the resident program locked on 4 monitors, and `gamvexctl keep` on
#      the same 4 (the default pause list and the other night lights
#      watched, nothing changing, 600 idle processes started so the process
#      table looks like a desktop's): CPU over 60 s from the scheduler's
#      nanosecond accounting, beside the floor over the same interval
#      (bench/gammafloor.c: 4 CRTCs' gamma every 3000 ms in one round trip)
#      and the ratio of each; the keeper's file opens per tick (strace -c
#      -f, after the CPU sample); peak RSS; X round trips per lock
#      tick when nothing changed (its blocking waits for a reply, by strace);
#      the same on Wayland holding 4 outputs of the test compositor: CPU,
#      wake-ups (voluntary context switches) and ramps sent meanwhile
#   3  restore latency after a mode change and after a silent ramp change
#   4  the profile reader against LittleCMS on the real profiles; the
#      slowest call on crafted inputs (huge tables, sparse 1 GiB files,
#      devices, a named pipe)
#   5  whole-process gamvexctl apply and curves (hyperfine): wall and CPU
#      time, beside a floor for each in the same run (bench/applyfloor.c:
#      read the profile's vcgt, set one CRTC's gamma, read it back;
#      bench/curvesfloor.c: read the vcgt and print it) and the ratios
#   6  the lock's check for listed programs (the pause list) with 500
#      sleeping processes started for it: CPU per check as the lock runs it,
#      and one look at the whole table         (bench/gamvex_pausebench)
#   7  the night light: one ramp composed with a colour temperature (256
#      entries, and resampled to 4096), the schedule's temperature and next
#      change, one monitor's transition tick     (bench/gamvex_nightbench)
#   +  memory, descriptors and X resources over 10,000 lock cycles
#
#   scripts/bench.sh [BUILD_DIR]        default: build-bench in the checkout
#   GAMVEX_BENCH_QUICK=1                10 s resident sample, fewer runs
#   GAMVEX_BENCH_SECTIONS="2 5"         only these figures ("1 2 3 4 5 6 7" by
#                                       default; 1 and 4 bring the soak along)
#
# Needs what scripts/xserver.sh needs (root, Xorg, the dummy driver), plus
# libbenchmark-dev, liblcms2-dev, hyperfine, python3; strace is installed
# when missing (as root).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
quick=${GAMVEX_BENCH_QUICK:-0}
if [ "$quick" = 1 ]; then
    resident_seconds=10 restore_trials=3 hyperfine_runs=20 min_time=0.1 trace_seconds=5 crafted_budget_ms=50
else
    resident_seconds=60 restore_trials=7 hyperfine_runs=60 min_time=0.5 trace_seconds=20 crafted_budget_ms=200
fi
sections=" ${GAMVEX_BENCH_SECTIONS:-1 2 3 4 5 6 7} "
wanted() { [[ $sections == *" $1 "* ]]; }
# The lock period while round trips are counted: many ticks in a short trace.
trace_interval_ms=100
real=$here/../shared/testdata/icc/real
# One calibration per monitor, and another one to disturb with.
profiles=("$real/argyll_cli_dell_u2412m.icc" "$real/xrite_i1profiler_surface_go.icc"
    "$real/bep_dell_u2417hj.icc" "$real/dcal3871_thinkpad_t480.icc")
other=$real/spyder3pro402_dell_u2410.icm

die() { echo "bench.sh: $*" >&2; exit 1; }
note() { echo "--- $*" >&2; }
[ -f "${profiles[0]}" ] || die "the real profiles are missing ($real)"
"$here/scripts/xserver.sh" check || die "no X server can be started here (see scripts/xserver.sh)"

# The tracer of figure 2 (scripts/install-deps.sh test lists it too).
for tool in strace; do
    command -v "$tool" >/dev/null && continue
    note "installing $tool"
    [ "$(id -u)" = 0 ] || die "$tool is missing (apt-get install $tool)"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$tool"; } \
        >/dev/null || die "cannot install $tool"
done

work=$(mktemp -d /tmp/gamvex-bench.XXXXXX)
display= gamvex_pid=
idle_pids=()
# start_idle N: N sleeping processes, as many as a desktop runs beside the
# lock; stop_idle ends them.
start_idle() {
    local i
    for ((i = 0; i < $1; i++)); do
        sleep 100000 &
        idle_pids+=($!)
    done
}
stop_idle() {
    [ ${#idle_pids[@]} = 0 ] && return 0
    kill "${idle_pids[@]}" 2>/dev/null || true
    wait "${idle_pids[@]}" 2>/dev/null || true
    idle_pids=()
}
cleanup() {
    stop_idle
    if [ -n "$gamvex_pid" ]; then
        kill "$gamvex_pid" 2>/dev/null || true
        wait "$gamvex_pid" 2>/dev/null || true
    fi
    [ -n "$display" ] && "$here/scripts/xserver.sh" stop "$display" || true
    rm -rf "$work"
}
trap cleanup EXIT

note "build ($build, Release)"
# Warnings are scripts/test.sh's business; a build folder reused from there
# must not stop the figures over one that only an optimised build shows.
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DGAMVEX_TEST_HOOKS=ON -DGAMVEX_WERROR=OFF \
    >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log" >&2; die "configure failed"; }
targets=(gamvex_rampwait gamvex_gammafloor gamvex_applyfloor gamvex_curvesfloor gamvexctl)
if wanted 1 || wanted 4; then targets+=(gamvex_bench); fi
if wanted 6; then targets+=(gamvex_pausebench); fi
if wanted 7; then targets+=(gamvex_nightbench); fi
cmake --build "$build" -j"${GAMVEX_BENCH_JOBS:-2}" --target "${targets[@]}" \
    >"$work/build.log" 2>&1 || { tail -30 "$work/build.log" >&2; die "build failed"; }
gamvex_built=1
if wanted 2 || wanted 3; then
    cmake --build "$build" -j"${GAMVEX_BENCH_JOBS:-2}" --target gamvex >>"$work/build.log" 2>&1 || gamvex_built=0
fi
# The Wayland figure's compositor (tests/wayland): where it builds.
cmake --build "$build" -j"${GAMVEX_BENCH_JOBS:-2}" --target wayland_testcompositor >>"$work/build.log" 2>&1 || true
testcompositor=$build/tests/wayland/wayland_testcompositor
bench=$build/bench/gamvex_bench
rampwait=$build/bench/gamvex_rampwait
pausebench=$build/bench/gamvex_pausebench
nightbench=$build/bench/gamvex_nightbench
gammafloor=$build/bench/gamvex_gammafloor
applyfloor=$build/bench/gamvex_applyfloor
curvesfloor=$build/bench/gamvex_curvesfloor
gamvexctl=$build/src/cli/gamvexctl
gamvex=$build/gamvex

out=$("$here/scripts/xserver.sh" start 16)
display=$(sed -n 's/^DISPLAY=//p' <<<"$out")
xserver_pid=$(sed -n 's/^PID=//p' <<<"$out")
export DISPLAY=$display
note "X server $DISPLAY (pid $xserver_pid), 16 monitors"

if wanted 1 || wanted 4; then
note "1, 4 and soak: gamvex_bench"
GAMVEX_BENCH_XSERVER_PID=$xserver_pid "$bench" --benchmark_min_time="$min_time" \
    --benchmark_out="$work/bench.json" --benchmark_out_format=json \
    --crafted_json="$work/crafted.json" --crafted_budget_ms="$crafted_budget_ms" \
    --soak_cycles=10000 --soak_json="$work/soak.json" >"$work/bench.txt" 2>&1 ||
    { cat "$work/bench.txt" >&2; die "gamvex_bench failed"; }
grep -E '^(lock_cycle|profile_read/[a-z]+/all|crafted:)' "$work/bench.txt" >&2 || true
fi

"$here/scripts/xserver.sh" monitors "$display" 4
for k in 0 1 2 3; do "$gamvexctl" apply -m "$k" "$other" >/dev/null; done

# CPU time of every thread of a process, in nanoseconds, from the scheduler's
# own accounting: a process that wakes for well under a clock tick is
# invisible in (or rounded up by) /proc/PID/stat's 10 ms ticks.
cpu_ns() {
    local total=0 t
    for t in /proc/"$1"/task/*/schedstat; do
        read -r run _ <"$t" && total=$((total + run))
    done
    echo "$total"
}

# start_gamvex [VAR=VALUE...]: the program, locked on 4 monitors with a
# profile each, in a home of its own; waits until every ramp is set.
home=$work/home
mkdir -p "$home/config/Gamvex" "$home/runtime" "$home/home"
chmod 700 "$home/runtime"
{
    echo "[General]"
    for k in 0 1 2 3; do echo "monitor$k=${profiles[k]}"; done
    echo "lock=1"
} >"$home/config/Gamvex/settings.ini"
start_gamvex() {
    env -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORMTHEME -u XDG_CURRENT_DESKTOP \
        -u GAMVEX_TEST_LOCK_INTERVAL_MS QT_QPA_PLATFORM=xcb HOME="$home/home" \
        XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
        "$@" "$gamvex" >"$work/gamvex.log" 2>&1 &
    gamvex_pid=$!
    # The first lock tick comes one period after start; then every ramp is set.
    for k in 0 1 2 3; do
        "$rampwait" "DUMMY$k" "${profiles[k]}" 10000 >/dev/null ||
            { cat "$work/gamvex.log" >&2; die "gamvex did not set monitor $k"; }
    done
}
stop_gamvex() {
    kill "$gamvex_pid"
    wait "$gamvex_pid" 2>/dev/null || true
    gamvex_pid=
}

touch "$work/resident.txt" "$work/floor.txt" "$work/mode.txt" "$work/silent.txt" "$work/trace.txt"
touch "$work/gammafloor.txt" "$work/wayland.txt" "$work/keeper.txt" "$work/keeper-opens.txt"
if [ "$gamvex_built" = 1 ] && wanted 2; then
    start_idle 600
    note "2: $(find /proc -maxdepth 1 -name '[0-9]*' | wc -l) processes in the table"
    # Beside it, over the same interval, the least such a lock can cost: a
    # small C program asking the same four CRTCs' gamma every 3000 ms in one
    # round trip (bench/gammafloor.c).
    note "2: the resident program, locked on 4 monitors, and the floor program beside it, ${resident_seconds}s"
    start_gamvex
    "$gammafloor" 2>"$work/gammafloor.log" &
    gammafloor_pid=$!
    # The keeper, on the same settings: a runtime folder of its own, since
    # the window's instance lock would otherwise refuse it. Both find every
    # ramp right and write nothing.
    mkdir -p "$home/runtime-keeper" && chmod 700 "$home/runtime-keeper"
    env -u GAMVEX_TEST_LOCK_INTERVAL_MS HOME="$home/home" XDG_CONFIG_HOME="$home/config" \
        XDG_RUNTIME_DIR="$home/runtime-keeper" "$gamvexctl" keep >"$work/keeper.log" 2>&1 &
    keeper_pid=$!
    sleep 1
    kill -0 "$gammafloor_pid" 2>/dev/null || { cat "$work/gammafloor.log" >&2; die "the floor program ended"; }
    kill -0 "$keeper_pid" 2>/dev/null || { cat "$work/keeper.log" >&2; die "gamvexctl keep ended"; }
    cpu0=$(cpu_ns "$gamvex_pid") xcpu0=$(cpu_ns "$xserver_pid") gf0=$(cpu_ns "$gammafloor_pid")
    k0=$(cpu_ns "$keeper_pid")
    sleep "$resident_seconds"
    cpu1=$(cpu_ns "$gamvex_pid") xcpu1=$(cpu_ns "$xserver_pid") gf1=$(cpu_ns "$gammafloor_pid")
    k1=$(cpu_ns "$keeper_pid")
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$gamvex_pid/status")
    khwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$keeper_pid/status")
    echo "$resident_seconds $((cpu1 - cpu0)) $((xcpu1 - xcpu0)) $hwm" >"$work/resident.txt"
    echo "$resident_seconds $((gf1 - gf0))" >"$work/gammafloor.txt"
    echo "$resident_seconds $((k1 - k0)) $khwm" >"$work/keeper.txt"
    # What the keeper opens while nothing changes: the process table is
    # looked at only when a write is due.
    note "2: gamvexctl keep's system calls, ${trace_seconds}s (strace -c -f)"
    timeout -s INT "$trace_seconds" strace -c -f -e trace=openat,readlinkat,getdents64 -p "$keeper_pid" \
        -o "$work/keeper-strace.txt" 2>"$work/keeper-strace.err" || true
    opens=$(awk '$NF == "openat" {print $4}' "$work/keeper-strace.txt")
    echo "$trace_seconds ${opens:-0}" >"$work/keeper-opens.txt"
    kill "$gammafloor_pid" "$keeper_pid"
    wait "$gammafloor_pid" 2>/dev/null || true
    wait "$keeper_pid" 2>/dev/null || true
    stop_idle
fi
if [ "$gamvex_built" = 1 ] && wanted 3; then
    [ -n "$gamvex_pid" ] || start_gamvex

    note "3: restore latency (gamvex locked)"
    modes=(800x600 1024x768_t)
    for ((trial = 0; trial < restore_trials; trial++)); do
        # The dummy driver keeps the ramp over a mode set; --reset drops it
        # just before, so the mode set finds it lost, as with many real drivers.
        "$rampwait" DUMMY1 "${profiles[1]}" 5000 --reset -- \
            xrandr --output DUMMY1 --mode "${modes[trial % 2]}" >>"$work/mode.txt" || true
        sleep 0.3
        "$rampwait" DUMMY1 "${profiles[1]}" 5000 -- \
            "$gamvexctl" apply -m 1 "$other" >>"$work/silent.txt" || true
        sleep 0.3
    done
fi
[ -z "$gamvex_pid" ] || stop_gamvex
if [ "$gamvex_built" = 1 ] && wanted 2; then
    # The same program locked with nothing chosen: what its 3000 ms wake-up
    # costs by itself on this machine, the floor under the figure above.
    note "2: the wake-up alone (locked, nothing chosen), ${resident_seconds}s"
    floor=$work/floor
    mkdir -p "$floor/config/Gamvex" "$floor/runtime" "$floor/home"
    chmod 700 "$floor/runtime"
    printf '[General]\nlock=1\n' >"$floor/config/Gamvex/settings.ini"
    env -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORMTHEME -u XDG_CURRENT_DESKTOP \
        -u GAMVEX_TEST_LOCK_INTERVAL_MS QT_QPA_PLATFORM=xcb HOME="$floor/home" \
        XDG_CONFIG_HOME="$floor/config" XDG_DATA_HOME="$floor/data" XDG_RUNTIME_DIR="$floor/runtime" \
        "$gamvex" >"$work/floor.log" 2>&1 &
    floor_pid=$!
    sleep 2
    f0=$(cpu_ns "$floor_pid")
    sleep "$resident_seconds"
    f1=$(cpu_ns "$floor_pid")
    kill "$floor_pid"
    wait "$floor_pid" 2>/dev/null || true
    echo "$resident_seconds $((f1 - f0))" >"$work/floor.txt"

    # Wayland: the program holds a gamma control on each of 4 outputs of the
    # test compositor (its window on the X server, its ramps on Wayland); a
    # tick compares with what it last sent and sends nothing.
    if [ -x "$testcompositor" ]; then
        note "2: gamvex on Wayland holding 4 outputs, ${resident_seconds}s"
        wl=$work/wayland
        mkdir -p "$wl/config/Gamvex" "$wl/runtime" "$wl/home" "$wl/record"
        chmod 700 "$wl/runtime"
        {
            echo "[General]"
            for k in 0 1 2 3; do echo "monitor$k=${profiles[k]}"; done
            echo "lock=1"
            echo "startup_apply=1"
        } >"$wl/config/Gamvex/settings.ini"
        mkfifo "$wl/commands"
        sleep 100000 >"$wl/commands" &
        hold_pid=$!
        XDG_RUNTIME_DIR="$wl/runtime" "$testcompositor" --socket wayland-bench --record "$wl/record" O1:1024 O2:1024 O3:4096 O4:256 \
            <"$wl/commands" >"$wl/compositor.out" 2>&1 &
        compositor_pid=$!
        for _ in $(seq 1 50); do grep -qx ready "$wl/record/log" 2>/dev/null && break; sleep 0.1; done
        env -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORMTHEME -u XDG_CURRENT_DESKTOP \
            -u GAMVEX_TEST_LOCK_INTERVAL_MS QT_QPA_PLATFORM=xcb HOME="$wl/home" \
            XDG_CONFIG_HOME="$wl/config" XDG_DATA_HOME="$wl/data" XDG_RUNTIME_DIR="$wl/runtime" \
            WAYLAND_DISPLAY=wayland-bench "$gamvex" >"$work/wayland-gamvex.log" 2>&1 &
        wl_pid=$!
        for _ in $(seq 1 100); do [ "$(grep -c '^set ' "$wl/record/log")" -ge 4 ] && break; sleep 0.1; done
        sleep 1
        sets0=$(grep -c '^set ' "$wl/record/log" || true)
        w0=$(cat /proc/"$wl_pid"/task/*/status | awk '/^voluntary_ctxt_switches/ {n += $2} END {print n}')
        c0=$(cpu_ns "$wl_pid")
        sleep "$resident_seconds"
        c1=$(cpu_ns "$wl_pid")
        w1=$(cat /proc/"$wl_pid"/task/*/status | awk '/^voluntary_ctxt_switches/ {n += $2} END {print n}')
        sets1=$(grep -c '^set ' "$wl/record/log" || true)
        echo "$resident_seconds $((c1 - c0)) $((w1 - w0)) $sets0 $((sets1 - sets0))" >"$work/wayland.txt"
        kill "$wl_pid" "$compositor_pid" "$hold_pid" 2>/dev/null || true
        wait "$wl_pid" "$compositor_pid" "$hold_pid" 2>/dev/null || true
    fi

    # A round trip is the first answer taken after sending to the server:
    # the wait for it (Xlib, XCB and the backend's bounded waits poll the
    # connection's socket alone, for POLLIN), or, when the answer came before
    # any wait (a quick server, a slow tracer), its first read. Further waits
    # and reads before the next send only collect the rest of the same
    # answers. Ticks are told apart by the quiet between them.
    note "2: X round trips per lock tick, 4 monitors, nothing changed (${trace_seconds}s at ${trace_interval_ms} ms)"
    start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS="$trace_interval_ms"
    sleep 1
    timeout -s INT "$trace_seconds" strace -f -qq -ttt -yy -e trace=poll,ppoll,write,writev,sendmsg,read,recvfrom,recvmsg -p "$gamvex_pid" \
        -o "$work/strace.txt" 2>"$work/strace.err" || true
    echo "$trace_seconds $trace_interval_ms" >"$work/trace.txt"
    stop_gamvex
elif [ "$gamvex_built" != 1 ]; then
    note "2, 3 skipped: the gamvex target does not build yet (see $work/build.log)"
fi

if wanted 5; then
note "5: whole-process apply and curves beside their floors (hyperfine)"
p0=${profiles[0]}
# Each floor does the same work from the same profile; the curves floor's
# text is gamvexctl's, byte for byte.
"$applyfloor" "$p0" || die "gamvex_applyfloor failed"
cmp -s <("$gamvexctl" curves "$p0") <("$curvesfloor" "$p0") ||
    die "gamvex_curvesfloor does not print what gamvexctl curves prints"
commands=(-n "gamvexctl apply -m 0" "$gamvexctl apply -m 0 $p0" -n "apply floor" "$applyfloor $p0"
    -n "gamvexctl curves" "$gamvexctl curves $p0" -n "curves floor" "$curvesfloor $p0")
hyperfine -N --warmup 5 --runs "$hyperfine_runs" --export-json "$work/apply.json" "${commands[@]}" \
    >"$work/hyperfine.txt" 2>&1 || { cat "$work/hyperfine.txt" >&2; die "hyperfine failed"; }
fi

if wanted 6; then
note "6: the pause-list check, 500 sleeping processes"
"$pausebench" --processes=500 --benchmark_min_time="$min_time" \
    --benchmark_out="$work/pause.json" --benchmark_out_format=json >"$work/pause.txt" 2>&1 ||
    { cat "$work/pause.txt" >&2; die "gamvex_pausebench failed"; }
grep -E '^pause_check' "$work/pause.txt" >&2 || true
fi

if wanted 7; then
note "7: the night light's ramps and schedule"
"$nightbench" --benchmark_min_time="$min_time" \
    --benchmark_out="$work/night.json" --benchmark_out_format=json >"$work/night.txt" 2>&1 ||
    { cat "$work/night.txt" >&2; die "gamvex_nightbench failed"; }
grep -E '^night/' "$work/night.txt" >&2 || true
# The keeper locked on the 4 monitors while a transition runs at the
# clock's own pace: an evening that began a minute ago (UTC), 30 minutes
# from 6500 K to 3500 K, so a step of 10 K, one write per monitor, comes
# every 6 s; the ticks between find the composed ramp in place.
note "7: the keeper on 4 monitors during a transition, ${resident_seconds}s"
night_home=$work/night-home
mkdir -p "$night_home/config/Gamvex" "$night_home/runtime" "$night_home/home"
chmod 700 "$night_home/runtime"
{
    echo "[General]"
    for k in 0 1 2 3; do echo "monitor$k=${profiles[k]}"; done
    echo "lock=1"
    echo "night_mode=fixed"
    echo "night_start=$(date -u -d '1 minute ago' +%H:%M)"
    echo "night_end=$(date -u -d '12 hours' +%H:%M)"
    echo "night_transition_minutes=30"
    echo "night_temperature=3500"
} >"$night_home/config/Gamvex/settings.ini"
env -u GAMVEX_TEST_LOCK_INTERVAL_MS TZ=UTC HOME="$night_home/home" XDG_CONFIG_HOME="$night_home/config" \
    XDG_RUNTIME_DIR="$night_home/runtime" "$gamvexctl" keep >"$work/night-keeper.log" 2>&1 &
night_keeper=$!
sleep 4
kill -0 "$night_keeper" 2>/dev/null || { cat "$work/night-keeper.log" >&2; die "the keeper ended"; }
nk0=$(cpu_ns "$night_keeper") nx0=$(cpu_ns "$xserver_pid")
sleep "$resident_seconds"
nk1=$(cpu_ns "$night_keeper") nx1=$(cpu_ns "$xserver_pid")
kill "$night_keeper"
wait "$night_keeper" 2>/dev/null || true
echo "$resident_seconds $((nk1 - nk0)) $((nx1 - nx0))" >"$work/night-resident.txt"
fi

python3 - "$work" "$gamvex_built" "$restore_trials" "$sections" <<'PY'
import json, os, re, statistics, sys
work, gamvex_built, trials = sys.argv[1], sys.argv[2] == "1", int(sys.argv[3])
sections = sys.argv[4].split()
def wanted(section): return section in sections
ran_bench = os.path.exists(f"{work}/bench.json")
bench = {b["name"]: b for b in json.load(open(f"{work}/bench.json"))["benchmarks"]
         if b.get("run_type", "iteration") == "iteration" and "error_occurred" not in b} if ran_bench else {}
rows = []
def row(figure, measured, target, met):
    rows.append((figure, measured, target, "—" if met is None else ("yes" if met else f"**no**")))
def us(b):  # CPU time per iteration in microseconds
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]
    return b["cpu_time"] * scale

for n in (1, 4, 16) if wanted("1") else ():
    for kind, label in (("unchanged", "nothing changed"), ("one_changed", "one ramp changed")):
        b = bench.get(f"lock_cycle/{kind}/monitors:{n}")
        if not b:
            row(f"1. Lock cycle, {n} monitors, {label}", "not run", "", False)
            continue
        per_monitor = us(b) / n
        row(f"1. Lock cycle, {n} monitors, {label}: CPU per cycle (per monitor)",
            f"{us(b):.0f} µs ({per_monitor:.0f} µs)", "< 500 µs per monitor", per_monitor < 500)
        writes = b["writes_per_cycle"]
        want = 0 if kind == "unchanged" else 1
        extra = f"; X server {b['xserver_cpu_us_per_cycle']:.0f} µs CPU" if "xserver_cpu_us_per_cycle" in b else ""
        if "round_trips_per_cycle" in b:
            extra += f"; {b['round_trips_per_cycle']:g} round trips, as the backend counts them"
        # A write the probe never saw land (see waitUntilRestored).
        lost = b.get("never_restored", 0)
        if lost:
            extra += f"; {lost:g} writes never seen on the CRTC"
        row(f"1. Lock cycle, {n} monitors, {label}: ramp writes per cycle",
            f"{writes:g} (failures {b['failures_per_cycle']:g}{extra})", f"{want}", writes == want and not lost)
b4 = bench.get("lock_cycle/unchanged/monitors:4")
if b4 and wanted("1"):
    share = us(b4) / 3000e3 * 100
    row("1. Lock, 4 monitors idle: cycle CPU / 3000 ms period", f"{share:.4f} % of one core",
        "< 0.02 %", share < 0.02)

resident = open(f"{work}/resident.txt").read().split()
if resident:
    seconds, cpu_ns, xcpu_ns, hwm = (int(v) for v in resident)
    share = cpu_ns / 1e9 / seconds * 100
    row(f"2. gamvex locked, 4 monitors, {seconds} s: CPU, all threads (schedstat)",
        f"{cpu_ns / 1e6:.2f} ms = {share:.4f} % of one core", "< 0.02 %", share < 0.02)
    row("2. … the X server meanwhile, serving both (schedstat)",
        f"{xcpu_ns / 1e6:.1f} ms = {xcpu_ns / 1e9 / seconds * 100:.4f} %", "", None)
    gammafloor = open(f"{work}/gammafloor.txt").read().split()
    keeper = open(f"{work}/keeper.txt").read().split()
    if gammafloor:
        gseconds, gcpu_ns = (int(v) for v in gammafloor)
        row("2. … the floor over the same interval: a C program asking 4 CRTCs' gamma every 3000 ms "
            "in one round trip (bench/gammafloor.c, schedstat)",
            f"{gcpu_ns / 1e6:.2f} ms = {gcpu_ns / 1e9 / gseconds * 100:.4f} %", "", None)
        ratio = cpu_ns / gcpu_ns if gcpu_ns else float("inf")
        row("2. … gamvex (the window's lock) / floor", f"{ratio:.2f}×", "≤ 3.5×", ratio <= 3.5)
        if keeper:
            kseconds, kcpu_ns, khwm = (int(v) for v in keeper)
            kratio = kcpu_ns / gcpu_ns if gcpu_ns else float("inf")
            row(f"2. gamvexctl keep, the same 4 monitors (default pause list, other night lights watched, "
                f"600 idle processes started), same {kseconds} s: CPU (schedstat); peak RSS",
                f"{kcpu_ns / 1e6:.2f} ms = {kcpu_ns / 1e9 / kseconds * 100:.4f} %; {khwm / 1024:.1f} MB", "", None)
            row("2. … gamvexctl keep / floor", f"{kratio:.2f}×", "≤ 1.3×", kratio <= 1.3)
    opens = open(f"{work}/keeper-opens.txt").read().split()
    if opens:
        oseconds, openat = int(opens[0]), int(opens[1])
        ticks = oseconds / 3
        row(f"2. … gamvexctl keep: files opened per 3000 ms tick, nothing changing ({oseconds} s, strace -c -f)",
            f"{openat / ticks:.2f} ({openat} openat)", "~0", openat / ticks < 1)
    floor = open(f"{work}/floor.txt").read().split()
    if floor:
        fseconds, fcpu_ns = (int(v) for v in floor)
        row("2. … the same program locked with nothing chosen: the wake-up alone (schedstat)",
            f"{fcpu_ns / 1e6:.2f} ms = {fcpu_ns / 1e9 / fseconds * 100:.4f} %", "", None)
    row("2. gamvex peak RSS (VmHWM)", f"{hwm / 1024:.1f} MB", "< 40 MB", hwm < 40 * 1024)
    wayland = open(f"{work}/wayland.txt").read().split()
    if len(wayland) == 5:
        wseconds, wcpu_ns, wakeups, held, sent = (int(v) for v in wayland)
        wshare = wcpu_ns / 1e9 / wseconds * 100
        ticks = wseconds / 3
        row(f"2. gamvex on Wayland holding {held} outputs (test compositor), {wseconds} s: CPU (schedstat)",
            f"{wcpu_ns / 1e6:.2f} ms = {wshare:.4f} % of one core", "< 0.02 %", wshare < 0.02)
        row("2. … wake-ups (voluntary context switches, all threads) per 3000 ms tick; ramps sent meanwhile",
            f"{wakeups / ticks:.1f} per tick; {sent} ramps sent", "no wake-ups beyond the tick's; 0 sent",
            sent == 0 and held == 4 and wakeups / ticks <= 1.5)
    else:
        row("2. gamvex on Wayland holding 4 outputs", "not run (no test compositor built)", "< 0.02 %", None)
elif wanted("2"):
    row("2. gamvex locked, 4 monitors", "skipped: GUI target not built", "< 0.02 %, < 40 MB", None)

def round_trips():
    """Round trips per lock tick in the strace log, or None."""
    setting = open(f"{work}/trace.txt").read().split()
    if not setting:
        return None
    seconds, interval_ms = float(setting[0]), float(setting[1])
    # "TID SECONDS poll([{fd=9<UNIX-STREAM:[…]>, events=POLLIN}], 1, 2999" (or
    # ppoll): a wait on one socket for data, bounded (the backend gives up
    # on a server after 3 s) or not. The event loop's own polls name several
    # descriptors; a flush polls for POLLOUT too.
    socket = r"(\d+)<(?:UNIX|socket).*?>"
    wait = re.compile(r"^\d+\s+([\d.]+)\s+(?:poll\(\[\{fd=" + socket + r", events=POLLIN\}\], 1, -?\d+[) ]"
                      r"|ppoll\(\[\{fd=" + socket + r", events=POLLIN\}\], 1, (?:NULL|\{[^}]*\})[,)])")
    answer = re.compile(r"^\d+\s+([\d.]+)\s+(?:read|recvfrom|recvmsg)\(" + socket + r".*\) = [1-9]\d*$")
    send = re.compile(r"^\d+\s+[\d.]+\s+(?:write|writev|sendmsg)\(" + socket)
    times, fds, sent = [], set(), set()
    for line in open(f"{work}/strace.txt", errors="replace"):
        m = send.match(line)
        if m:
            sent.add(m.group(1))
            continue
        m = wait.match(line) or answer.match(line)
        if m:
            fd = m.group(2) or m.group(3) if m.re is wait else m.group(2)
            if fd in sent:
                sent.discard(fd)
                times.append(float(m.group(1)))
                fds.add(fd)
    ticks, per_tick = 0, []
    for i, t in enumerate(times):
        if i == 0 or t - times[i - 1] > interval_ms / 2e3:
            ticks += 1
            per_tick.append(0)
        per_tick[-1] += 1
    return seconds, interval_ms, len(times), ticks, per_tick, fds
trips = round_trips() if gamvex_built else None
if not wanted("2"):
    pass
elif trips:
    seconds, interval_ms, waits, ticks, per_tick, fds = trips
    expected = seconds * 1e3 / interval_ms
    if ticks:
        mean = waits / ticks
        row("2. X round trips per lock tick, 4 monitors, nothing changed (gamvex under strace)",
            f"{mean:.2f} (max {max(per_tick)}; {waits} round trips in {ticks} ticks, "
            f"~{expected:.0f} expected at {interval_ms:.0f} ms; connections {len(fds)})", "1",
            mean <= 1 and max(per_tick) <= 1)
    else:
        row("2. X round trips per lock tick, 4 monitors, nothing changed", "no reply waits traced (see strace.err)",
            "1", False)
else:
    row("2. X round trips per lock tick, 4 monitors, nothing changed", "skipped: GUI target not built", "1", None)

def latencies(name):
    values, timeouts, other = [], 0, 0
    for line in open(f"{work}/{name}.txt"):
        line = line.strip()
        if line == "timeout": timeouts += 1
        elif line:
            try: values.append(float(line))
            except ValueError: other += 1
    return values, timeouts, other
for name, label, target, limit in (("mode", "3. Restore after a mode change (xrandr --mode)", "< 100 ms", 100),
                                   ("silent", "3. Restore after a silent ramp change (gamvexctl apply)",
                                    "≤ 3000 ms (next lock tick)", 3000)) if wanted("3") else ():
    values, timeouts, undisturbed = latencies(name)
    if not gamvex_built:
        row(label, "skipped: GUI target not built", target, None)
        continue
    if not values:
        row(label, f"never restored within 5 s ({timeouts} of {trials})", target, False)
        continue
    text = (f"median {statistics.median(values):.1f} ms, max {max(values):.1f} ms, "
            f"n={len(values)}" + (f", {timeouts} timed out (5 s)" if timeouts else ""))
    row(label, text, target, timeouts == 0 and max(values) < limit)

crafted = json.load(open(f"{work}/crafted.json")) if wanted("4") and ran_bench else {"inputs": []}
# Met on CPU time, every call counted: what the reader itself does with the
# input. Wall time, which also holds the rest of the machine's work, is shown.
slowest, slowest_wall, stuck, outcomes = None, None, [], {"read": 0, "rejected": 0}
for entry in crafted["inputs"]:
    if entry["timed_out"] or entry.get("crashed"):
        stuck.append(entry["name"] + (" (crashed)" if entry.get("crashed") else f" (> {crafted['timeout_s']} s)"))
        continue
    for reader in ("loadRampFromFile", "loadProfileGammaTable"):
        t = entry.get(reader)
        if not t:
            continue
        if reader == "loadRampFromFile":
            outcomes["read" if t["result"] == 1 else "rejected"] += 1
        if slowest is None or t["max_cpu_ms"] > slowest[0]:
            slowest = (t["max_cpu_ms"], entry["name"], reader)
        if slowest_wall is None or t["median_ms"] > slowest_wall[0]:
            slowest_wall = (t["median_ms"], t["max_ms"], entry["name"])
count = len(crafted["inputs"])
text = (f"max {slowest[0]:.2f} ms CPU per input ({slowest[1]}, {slowest[2]}); slowest wall median "
        f"{slowest_wall[0]:.2f} ms, max {slowest_wall[1]:.2f} ms ({slowest_wall[2]}); "
        f"{outcomes['read']} read, {outcomes['rejected']} rejected" if slowest else "nothing measured")
if stuck:
    text += "; never finished: " + ", ".join(stuck)
if wanted("4") and ran_bench: row(f"4. Crafted inputs ({count}: 1 GiB sparse files, tag count 0xFFFFFFFF, huge vcgt, devices, "
    "a named pipe…): slowest call, first one included",
    text, "< 10 ms", not stuck and slowest is not None and slowest[0] < 10)

ours, lcms = bench.get("profile_read/gamvex/all"), bench.get("profile_read/lcms/all")
if ours and lcms and wanted("4"):
    count = int(ours["profiles"])
    ratio = us(lcms) / us(ours)
    per = []
    for name, b in bench.items():
        if name.startswith("profile_read/gamvex/") and name != "profile_read/gamvex/all":
            l = bench.get(name.replace("/gamvex/", "/lcms/"))
            if l: per.append((us(l) / us(b), name.split("/")[2]))
    worst = min(per) if per else None
    row(f"4. Reader vs LittleCMS open + vcgt, {count} real profiles",
        f"{us(ours) / count:.1f} µs vs {us(lcms) / count:.1f} µs per profile: {ratio:.1f}×"
        + (f" (slowest profile {worst[0]:.1f}×, {worst[1]})" if worst else ""),
        "≥ 3×", ratio >= 3)

runs = {r["command"]: r for r in json.load(open(f"{work}/apply.json"))["results"]} if wanted("5") else {}
# Wall: medians, since other work on the machine lands on single runs.
# CPU: user + sys, hyperfine's means over the same runs. The target is held
# to both.
def wall(r): return r["median"] * 1e3
def cpu(r): return (r["user"] + r["system"]) * 1e3
def figures(r):
    return f"CPU {cpu(r):.2f} ms, wall {wall(r):.2f} ms (mean {r['mean'] * 1e3:.2f} ± {r['stddev'] * 1e3:.2f})"
for name, floor_name, target in (("gamvexctl apply -m 0", "apply floor", 1.1),
                                 ("gamvexctl curves", "curves floor", 1.0)) if wanted("5") else ():
    r, floor = runs.get(name), runs.get(floor_name)
    if not r or not floor:
        row(f"5. {name}, whole process", "not run", f"≤ {target}× its floor", False)
        continue
    cpu_ratio, wall_ratio = cpu(r) / cpu(floor), wall(r) / wall(floor)
    row(f"5. {name}, whole process (hyperfine, {len(r['times'])} runs), beside the {floor_name}",
        f"{figures(r)}; floor {figures(floor)}; × floor: CPU {cpu_ratio:.2f}, wall {wall_ratio:.2f}",
        f"≤ {target}× the floor (CPU and wall)", cpu_ratio <= target and wall_ratio <= target)

pause = {b["name"]: b for b in json.load(open(f"{work}/pause.json"))["benchmarks"]
         if b.get("run_type", "iteration") == "iteration"} if wanted("6") else {}
watch, whole = pause.get("pause_check/watch"), pause.get("pause_check/whole_table")
if watch and "error_occurred" not in watch:
    def wall_us(b):
        return b["real_time"] * {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]
    text = (f"{us(watch):.0f} µs CPU per check (wall {wall_us(watch):.0f} µs), "
            f"{watch['processes']:.0f} processes in the table")
    if whole and "error_occurred" not in whole:
        text += f"; one look at the whole table (a first check): {us(whole):.0f} µs"
    row(f"6. Pause-list check, 5 names listed, {watch['started']:.0f} sleeping processes started",
        text, "< 1 ms per check", us(watch) < 1000)
elif wanted("6"):
    row("6. Pause-list check with 500 processes",
        "not run" + (f": {watch['error_message']}" if watch and "error_message" in watch else ""),
        "< 1 ms per check", False)

night = {b["name"]: b for b in json.load(open(f"{work}/night.json"))["benchmarks"]
         if b.get("run_type", "iteration") == "iteration"} if wanted("7") else {}
for name, label in (("night/compose/256", "one ramp composed with a temperature, 256 entries"),
                    ("night/compose/4096", "… composed and resampled to 4096 entries"),
                    ("night/temperatureAt/fixed/transition", "temperatureAt, fixed times, in a transition"),
                    ("night/temperatureAt/sun/transition", "temperatureAt, sunset to sunrise, in a transition"),
                    ("night/nextChange/sun", "nextChange, sunset to sunrise"),
                    ("night/transition_tick/4096", "a transition tick on one monitor (temperature, "
                     "white point, composed ramp at 4096)")) if wanted("7") else ():
    b = night.get(name)
    row(f"7. Night light: {label}", f"{us(b):.2f} µs CPU" if b and "error_occurred" not in b else "not run",
        "", None)
if os.path.exists(f"{work}/night-resident.txt"):
    seconds, keeper_ns, xserver_ns = (int(v) for v in open(f"{work}/night-resident.txt").read().split())
    row(f"7. keeper locked on 4 monitors during a transition (10 K per step, a step every 6 s), {seconds} s: CPU (schedstat)",
        f"{keeper_ns / 1e6:.2f} ms = {keeper_ns / 1e7 / seconds:.4f} % of one core (X server {xserver_ns / 1e6:.1f} ms)",
        "", None)

soak = json.load(open(f"{work}/soak.json")) if ran_bench else None
growth = soak["rss_kb_after"] - soak["rss_kb_before"] if soak else 0
if soak: row(f"Soak, {soak['cycles']} lock cycles on 4 monitors (every other one writes): RSS",
    f"{soak['rss_kb_before']} → {soak['rss_kb_after']} kB ({growth:+d} kB)", "no growth (≤ 64 kB noise)",
    growth <= 64)
if soak: row("Soak: X resources of the backend's client, open descriptors",
    f"{soak['x_resources_before']} → {soak['x_resources_after']}, {soak['fds_before']} → {soak['fds_after']} "
    f"(writes {soak['writes']}, failures {soak['failures']})", "no growth",
    soak["x_resources_after"] <= soak["x_resources_before"] and soak["fds_after"] <= soak["fds_before"])

print("| Figure | Measured | Target | Met |")
print("|---|---|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
PY
