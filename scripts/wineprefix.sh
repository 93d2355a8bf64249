# Sourced by the Windows tests: the Wine prefix they run in, made in the
# background while the Windows build runs.
#
#   wineprefix_start LOG    starts `wineboot -i` in $WINEPREFIX
#   wineprefix_ready LOG    waits for it; returns non-zero when no prefix
#                           could be made, with what Wine printed on stderr
#
# Beside a MinGW build on every core, Wine once failed to make a prefix at all
# ("could not load kernel32.dll"): then the prefix is made again, alone, in a
# clean folder, with Wine's errors in the log. Nothing of Gamvex runs yet, so
# a second try hides nothing the tests are about.

wineprefix_start() {
    WINEDEBUG=-all,err+all wineboot -i >"$1" 2>&1 &
    WINEPREFIX_BOOT_PID=$!
}

wineprefix_ready() {
    local log=$1
    wait "$WINEPREFIX_BOOT_PID" && return 0
    echo "wineboot -i failed beside the build; trying again alone. It printed:" >&2
    sed 's/^/    /' "$log" >&2
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    if ! WINEDEBUG=-all,err+all wineboot -i >"$log.again" 2>&1; then
        sed 's/^/    /' "$log.again" >&2
        return 1
    fi
}
