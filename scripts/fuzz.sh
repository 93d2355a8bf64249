#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, AddressSanitizer + UBSan) into
# build-fuzz/, replays the kept regression inputs, then fuzzes each target.
#
#   scripts/fuzz.sh [SECONDS]     seconds per target: the argument, else
#                                 $GAMVEX_FUZZ_SECONDS, else 120
#
# A crash or contract violation fails the script; the input that caused it is
# copied to tests/fuzz/regressions/<target>/ to be kept in the repository.
# Without clang-14 and its libFuzzer runtime the script exits 77 (skipped),
# unless GAMVEX_SKIP_IS_FAILURE=1 (CI), where that is a failure.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${GAMVEX_FUZZ_SECONDS:-120}}
build=$here/build-fuzz
targets=(fuzz_profile_memory fuzz_profile_file fuzz_snapshot)

case $seconds in '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 64 ;; esac

unavailable() {
    if [ "${GAMVEX_SKIP_IS_FAILURE:-}" = 1 ]; then
        echo "fuzz: $1 (required here: GAMVEX_SKIP_IS_FAILURE=1)" >&2
        exit 1
    fi
    echo "fuzz: SKIPPED: $1 (install clang-14 and libclang-rt-14-dev)" >&2
    exit 77
}
command -v clang++-14 >/dev/null || unavailable "clang++-14 not found"
[ -f "$(clang++-14 --print-runtime-dir)/libclang_rt.fuzzer-$(uname -m).a" ] ||
    unavailable "the libFuzzer runtime of clang-14 is missing"

# --- build -------------------------------------------------------------------
mkdir -p "$build/bin" "$build/obj"
warnings=(-Wall -Wextra -Wpedantic -Wshadow -Wconversion)
common=(-std=c++20 -g -O1 -ffp-contract=off -fno-omit-frame-pointer -fno-sanitize-recover=undefined "${warnings[@]}"
    -I"$here/src" -I"$here/tests/fuzz")
# Coverage feedback comes from the code under test only; the harness and its
# checks are sanitized but not instrumented, so they do not steer the fuzzer
# (nor slow it down).
# shellcheck disable=SC2054
under_test=(-fsanitize=fuzzer-no-link,address,undefined)
# shellcheck disable=SC2054
harness=(-fsanitize=address,undefined)
ramp=$here/src/ramp
base=$here/src/base

ramp_sources_of() {
    case $1 in
    fuzz_snapshot) echo "$ramp/rampfile.cpp $base/atomicfile.cpp $base/regularfile.cpp $base/systemerror.cpp $ramp/gammaramp.cpp" ;;
    *) echo "$ramp/bytesource.cpp $ramp/profilegamma.cpp $ramp/power.cpp $base/regularfile.cpp $base/systemerror.cpp" ;;
    esac
}

# Rebuilt only when a source or header is newer than the binary.
up_to_date() {
    local out=$1
    [ -x "$out" ] || return 1
    [ -z "$(find "$here/src/ramp" "$here/src/base" "$here/tests/fuzz" "$here/tests/support" "$0" -newer "$out" -type f -print -quit)" ]
}

compile() {  # compile FLAGS... SOURCE -o OBJECT
    clang++-14 -c "$@" || { echo "fuzz: build failed" >&2; exit 1; }
}

for t in "${targets[@]}"; do
    out=$build/bin/$t
    up_to_date "$out" && continue
    echo "== build $t"
    objects=("$build/obj/$t.o")
    compile "${common[@]}" "${harness[@]}" "$here/tests/fuzz/$t.cpp" -o "$build/obj/$t.o"
    for src in $(ramp_sources_of "$t"); do
        obj=$build/obj/$t-$(basename "$src" .cpp).o
        compile "${common[@]}" "${under_test[@]}" "$src" -o "$obj"
        objects+=("$obj")
    done
    clang++-14 -fsanitize=fuzzer,address,undefined "${objects[@]}" -o "$out" ||
        { echo "fuzz: link of $t failed" >&2; exit 1; }
done
if ! up_to_date "$build/bin/makeseeds"; then
    echo "== build makeseeds"
    clang++-14 -std=c++20 -O1 "${warnings[@]}" -I"$here/tests/support" "$here/tests/fuzz/makeseeds.cpp" \
        -o "$build/bin/makeseeds" || { echo "fuzz: build of makeseeds failed" >&2; exit 1; }
fi

# --- seed corpus -------------------------------------------------------------
rm -rf "$build/seeds"
mkdir -p "$build/seeds/profile" "$build/seeds/snapshot"
"$build/bin/makeseeds" "$build/seeds/profile" "$build/seeds/snapshot" || { echo "fuzz: makeseeds failed" >&2; exit 1; }
profile_seeds=("$build/seeds/profile")
for dir in "$here/../shared/testdata/icc/real" "$here/tests/data/icc"; do
    [ -d "$dir" ] && profile_seeds+=("$(cd "$dir" && pwd)")
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
failed=0
summary=()

# Keeps the inputs of a failed run as regression cases.
keep_artifacts() {
    local t=$1 artifacts=$2 kept=$here/tests/fuzz/regressions/$1 f
    mkdir -p "$kept"
    for f in "$artifacts"/*; do
        [ -f "$f" ] || continue
        cp "$f" "$kept/"
        echo "fuzz: $t: kept $(basename "$f") in tests/fuzz/regressions/$t/" >&2
    done
}

# --- regressions -------------------------------------------------------------
for t in "${targets[@]}"; do
    mapfile -t cases < <(find "$here/tests/fuzz/regressions/$t" -type f 2>/dev/null | sort)
    [ ${#cases[@]} -eq 0 ] && continue
    echo "== replay ${#cases[@]} regression case(s) of $t"
    if ! "$build/bin/$t" -error_exitcode=1 -timeout=10 -rss_limit_mb=2048 "${cases[@]}" >"$build/$t.replay.log" 2>&1; then
        tail -n 40 "$build/$t.replay.log" >&2
        echo "fuzz: $t fails on a kept regression case (log: $build/$t.replay.log)" >&2
        failed=1
    fi
done

# --- fuzzing -----------------------------------------------------------------
for t in "${targets[@]}"; do
    corpus=$build/corpus/$t
    artifacts=$build/artifacts/$t
    log=$build/$t.log
    rm -rf "$artifacts"
    mkdir -p "$corpus" "$artifacts"
    seeds=("${profile_seeds[@]}")
    [ "$t" = fuzz_snapshot ] && seeds=("$build/seeds/snapshot")
    echo "== fuzz $t for ${seconds}s"
    start=$(date +%s.%N)
    "$build/bin/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -error_exitcode=1 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" >"$log" 2>&1
    rc=$?
    elapsed=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$')
    status=ok
    if [ $rc -ne 0 ]; then
        status="FAILED ($rc)"
        failed=1
        grep -E -m 1 -A 12 'CONTRACT VIOLATION|ERROR: (AddressSanitizer|libFuzzer)|runtime error' "$log" >&2
        echo "fuzz: $t failed (log: $log)" >&2
        keep_artifacts "$t" "$artifacts"
    fi
    summary+=("$(printf '%-22s %14s %9.1f %10s  %s' "$t" "${execs:-n/a}" "$elapsed" \
        "$([ -n "${execs:-}" ] && awk -v n="$execs" -v s="$elapsed" 'BEGIN { printf "%d", n / s }' || echo n/a)" "$status")")
done

echo
printf '%-22s %14s %9s %10s  %s\n' target executions seconds 'exec/s' result
for line in "${summary[@]}"; do echo "$line"; done
[ $failed -eq 0 ] || { echo "fuzz: FAILED" >&2; exit 1; }
echo "fuzz: no crash and no contract violation"
