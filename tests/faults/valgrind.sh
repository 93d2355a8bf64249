#!/usr/bin/env bash
# valgrind.sh TEST_BINARY [ARGS...]: runs a unit test under valgrind; any
# memory error or definite leak fails it. "Possibly lost" is shown but does
# not fail: QtTest's watchdog thread can still be ending when the process
# exits, and its thread-local block then shows up as possibly lost.
set -euo pipefail
if ! command -v valgrind >/dev/null; then
    if [ "${GAMVEX_SKIP_IS_FAILURE:-0}" = 1 ]; then
        echo "FAIL: valgrind is not installed (GAMVEX_SKIP_IS_FAILURE=1)" >&2
        exit 1
    fi
    echo "SKIP: valgrind is not installed"
    exit 77
fi
exec valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
    --show-leak-kinds=definite,possible --track-origins=yes --num-callers=30 \
    "$@"
