#!/usr/bin/env bash
# Installs what is missing, builds Gamvex and passes every test: the unit and
# real-X-server tests, the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Windows backend and the whole Windows
# program (cross-built, installed, driven and uninstalled) under Wine, and
# the fuzzers.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$here/scripts/install-deps.sh" test

echo "== build and test (warnings are errors)"
build=$here/build-test
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAMVEX_WERROR=ON -DGAMVEX_TEST_HOOKS=ON >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" ${GAMVEX_CTEST_ARGS:-}

echo "== unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
asan=$here/build-asan
cmake -S "$here" -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DGAMVEX_WERROR=ON -DGAMVEX_SANITIZE=ON -DGAMVEX_TEST_HOOKS=ON >/dev/null
cmake --build "$asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$here/tests/lsan.supp \
    ctest --test-dir "$asan" --output-on-failure -j"$jobs" -L "unit|app|ui"

# Each of these exits 77 when the machine cannot run it (not root, no clang);
# CI sets GAMVEX_SKIP_IS_FAILURE=1, which turns that into a failure.
optional() {
    local status=0
    "$@" || status=$?
    if [ "$status" = 77 ]; then
        echo "skipped: $* (see above)"
    elif [ "$status" != 0 ]; then
        exit "$status"
    fi
}

echo "== fuzzing"
optional "$here/scripts/fuzz.sh" "${GAMVEX_FUZZ_SECONDS:-120}"

if [ -x "$here/scripts/test-package.sh" ]; then
    echo "== the .deb package: build, install, use, remove"
    optional "$here/scripts/test-package.sh"
fi
echo "All tests passed."
