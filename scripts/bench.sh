#!/usr/bin/env bash
# Measures what the lock costs and how fast it restores, on the test X server
# (16 dummy monitors), and prints one markdown table with every figure, its
# target and whether it is met:
#   1  CPU per lock cycle (1, 4, 16 monitors; nothing changed / one ramp
#      changed) and ramp writes per cycle              (bench/gamvex_bench)
#   2  the resident program locked on 4 monitors: CPU over 60 s, peak RSS
#   3  restore latency after a mode change and after a silent ramp change
#   4  the profile reader against LittleCMS on the real profiles
#   5  whole-process gamvexctl apply against ArgyllCMS dispwin (hyperfine)
#   +  memory, descriptors and X resources over 10,000 lock cycles
#
#   scripts/bench.sh [BUILD_DIR]        default: build-bench in the checkout
#   GAMVEX_BENCH_QUICK=1                10 s resident sample, fewer runs
#
# Needs what scripts/xserver.sh needs (root, Xorg, the dummy driver), plus
# libbenchmark-dev, liblcms2-dev, hyperfine, argyll (dispwin), python3.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
quick=${GAMVEX_BENCH_QUICK:-0}
if [ "$quick" = 1 ]; then
    resident_seconds=10 restore_trials=3 hyperfine_runs=20 min_time=0.1
else
    resident_seconds=60 restore_trials=7 hyperfine_runs=60 min_time=0.5
fi
real=$here/../shared/testdata/icc/real
# One calibration per monitor, and another one to disturb with.
profiles=("$real/argyll_cli_dell_u2412m.icc" "$real/xrite_i1profiler_surface_go.icc"
    "$real/bep_dell_u2417hj.icc" "$real/dcal3871_thinkpad_t480.icc")
other=$real/spyder3pro402_dell_u2410.icm

die() { echo "bench.sh: $*" >&2; exit 1; }
note() { echo "--- $*" >&2; }
[ -f "${profiles[0]}" ] || die "the real profiles are missing ($real)"
"$here/scripts/xserver.sh" check || die "no X server can be started here (see scripts/xserver.sh)"

work=$(mktemp -d /tmp/gamvex-bench.XXXXXX)
display= gamvex_pid=
cleanup() {
    if [ -n "$gamvex_pid" ]; then
        kill "$gamvex_pid" 2>/dev/null || true
        wait "$gamvex_pid" 2>/dev/null || true
    fi
    [ -n "$display" ] && "$here/scripts/xserver.sh" stop "$display" || true
    rm -rf "$work"
}
trap cleanup EXIT

note "build ($build, Release)"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DGAMVEX_TEST_HOOKS=ON >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log" >&2; die "configure failed"; }
cmake --build "$build" -j"${GAMVEX_BENCH_JOBS:-2}" --target gamvex_bench gamvex_rampwait gamvexctl \
    >"$work/build.log" 2>&1 || { tail -30 "$work/build.log" >&2; die "build failed"; }
gamvex_built=1
cmake --build "$build" -j"${GAMVEX_BENCH_JOBS:-2}" --target gamvex >>"$work/build.log" 2>&1 || gamvex_built=0
bench=$build/bench/gamvex_bench
rampwait=$build/bench/gamvex_rampwait
gamvexctl=$build/src/cli/gamvexctl
gamvex=$build/gamvex

out=$("$here/scripts/xserver.sh" start 16)
display=$(sed -n 's/^DISPLAY=//p' <<<"$out")
xserver_pid=$(sed -n 's/^PID=//p' <<<"$out")
export DISPLAY=$display
note "X server $DISPLAY (pid $xserver_pid), 16 monitors"

note "1, 4 and soak: gamvex_bench"
GAMVEX_BENCH_XSERVER_PID=$xserver_pid "$bench" --benchmark_min_time="$min_time" \
    --benchmark_out="$work/bench.json" --benchmark_out_format=json \
    --soak_cycles=10000 --soak_json="$work/soak.json" >"$work/bench.txt" 2>&1 ||
    { cat "$work/bench.txt" >&2; die "gamvex_bench failed"; }
grep -E '^(lock_cycle|profile_read/[a-z]+/all)' "$work/bench.txt" >&2 || true

"$here/scripts/xserver.sh" monitors "$display" 4
for k in 0 1 2 3; do "$gamvexctl" apply -m "$k" "$other" >/dev/null; done

# CPU time of every thread of a process, in nanoseconds.
cpu_ns() {
    local total=0 t
    for t in /proc/"$1"/task/*/schedstat; do
        read -r run _ <"$t" && total=$((total + run))
    done
    echo "$total"
}
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

touch "$work/resident.txt" "$work/mode.txt" "$work/silent.txt"
if [ "$gamvex_built" = 1 ]; then
    note "2: the resident program, locked on 4 monitors, ${resident_seconds}s"
    home=$work/home
    mkdir -p "$home/config/Gamvex" "$home/runtime" "$home/home"
    chmod 700 "$home/runtime"
    {
        echo "[General]"
        for k in 0 1 2 3; do echo "monitor$k=${profiles[k]}"; done
        echo "lock=1"
    } >"$home/config/Gamvex/settings.ini"
    env -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORMTHEME -u XDG_CURRENT_DESKTOP \
        -u GAMVEX_TEST_LOCK_INTERVAL_MS QT_QPA_PLATFORM=xcb HOME="$home/home" \
        XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
        "$gamvex" >"$work/gamvex.log" 2>&1 &
    gamvex_pid=$!
    # The first lock tick comes 3000 ms after start; then every ramp is set.
    for k in 0 1 2 3; do
        "$rampwait" "DUMMY$k" "${profiles[k]}" 10000 >/dev/null ||
            { cat "$work/gamvex.log" >&2; die "gamvex did not set monitor $k"; }
    done
    sleep 1
    cpu0=$(cpu_ns "$gamvex_pid") ticks0=$(ticks "$gamvex_pid") xticks0=$(ticks "$xserver_pid")
    sleep "$resident_seconds"
    cpu1=$(cpu_ns "$gamvex_pid") ticks1=$(ticks "$gamvex_pid") xticks1=$(ticks "$xserver_pid")
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$gamvex_pid/status")
    echo "$resident_seconds $((cpu1 - cpu0)) $((ticks1 - ticks0)) $((xticks1 - xticks0)) $(getconf CLK_TCK) $hwm" \
        >"$work/resident.txt"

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
    kill "$gamvex_pid"
    wait "$gamvex_pid" 2>/dev/null || true
    gamvex_pid=
else
    note "2, 3 skipped: the gamvex target does not build yet (see $work/build.log)"
fi

note "5: whole-process apply (hyperfine)"
p0=${profiles[0]}
commands=(-n "gamvexctl apply -m 0" "$gamvexctl apply -m 0 $p0" -n "dispwin -d 1" "dispwin -d 1 $p0")
hyperfine -N --warmup 5 --runs "$hyperfine_runs" --export-json "$work/apply.json" "${commands[@]}" \
    >"$work/hyperfine.txt" 2>&1 || { cat "$work/hyperfine.txt" >&2; die "hyperfine failed"; }

python3 - "$work" "$gamvex_built" "$restore_trials" <<'PY'
import json, statistics, sys
work, gamvex_built, trials = sys.argv[1], sys.argv[2] == "1", int(sys.argv[3])
bench = {b["name"]: b for b in json.load(open(f"{work}/bench.json"))["benchmarks"]
         if b.get("run_type", "iteration") == "iteration" and "error_occurred" not in b}
soak = json.load(open(f"{work}/soak.json"))
rows = []
def row(figure, measured, target, met):
    rows.append((figure, measured, target, "—" if met is None else ("yes" if met else f"**no**")))
def us(b):  # CPU time per iteration in microseconds
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]
    return b["cpu_time"] * scale

for n in (1, 4, 16):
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
        row(f"1. Lock cycle, {n} monitors, {label}: ramp writes per cycle",
            f"{writes:g} (failures {b['failures_per_cycle']:g}{extra})", f"{want}", writes == want)
b4 = bench.get("lock_cycle/unchanged/monitors:4")
if b4:
    share = us(b4) / 3000e3 * 100
    row("1. Lock, 4 monitors idle: cycle CPU / 3000 ms period", f"{share:.4f} % of one core",
        "< 0.05 %", share < 0.05)

resident = open(f"{work}/resident.txt").read().split()
if resident:
    seconds, cpu_ns, ticks, xticks, hz, hwm = (int(v) for v in resident)
    share = cpu_ns / 1e9 / seconds * 100
    row(f"2. gamvex locked, 4 monitors, {seconds} s: CPU (all threads)",
        f"{cpu_ns / 1e9 * 1e3:.1f} ms = {share:.4f} % of one core (stat: {ticks} ticks of 1/{hz} s)",
        "< 0.05 %", share < 0.05)
    row(f"2. … the X server meanwhile", f"{xticks / hz * 1e3:.0f} ms = {xticks / hz / seconds * 100:.3f} %", "", None)
    row("2. gamvex peak RSS (VmHWM)", f"{hwm / 1024:.1f} MB", "< 40 MB", hwm < 40 * 1024)
else:
    row("2. gamvex locked, 4 monitors", "skipped: GUI target not built", "< 0.05 %, < 40 MB", None)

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
                                    "≤ 3000 ms (next lock tick)", 3000)):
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

ours, lcms = bench.get("profile_read/gamvex/all"), bench.get("profile_read/lcms/all")
if ours and lcms:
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

runs = {r["command"]: r for r in json.load(open(f"{work}/apply.json"))["results"]}
ctl, disp = runs.get("gamvexctl apply -m 0"), runs.get("dispwin -d 1")
# Medians: other work on the machine lands on single runs.
def wall(r): return f"{r['median'] * 1e3:.1f} ms (mean {r['mean'] * 1e3:.1f} ± {r['stddev'] * 1e3:.1f})"
def cpu(r): return (r["user"] + r["system"]) * 1e3
if ctl and disp:
    ratio = ctl["median"] / disp["median"]
    row("5. gamvexctl apply -m 0 vs dispwin -d 1, whole process: wall time (median)",
        f"{wall(ctl)} vs {wall(disp)}: {ratio:.2f}", "≤ 0.5", ratio <= 0.5)
    row("5. … CPU (user + sys)", f"{cpu(ctl):.1f} ms vs {cpu(disp):.1f} ms: {cpu(ctl) / cpu(disp):.2f}", "", None)

growth = soak["rss_kb_after"] - soak["rss_kb_before"]
row(f"Soak, {soak['cycles']} lock cycles on 4 monitors (every other one writes): RSS",
    f"{soak['rss_kb_before']} → {soak['rss_kb_after']} kB ({growth:+d} kB)", "no growth (≤ 64 kB noise)",
    growth <= 64)
row("Soak: X resources of the backend's client, open descriptors",
    f"{soak['x_resources_before']} → {soak['x_resources_after']}, {soak['fds_before']} → {soak['fds_after']} "
    f"(writes {soak['writes']}, failures {soak['failures']})", "no growth",
    soak["x_resources_after"] <= soak["x_resources_before"] and soak["fds_after"] <= soak["fds_before"])

print("| Figure | Measured | Target | Met |")
print("|---|---|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
PY
