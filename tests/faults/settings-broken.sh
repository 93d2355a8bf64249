#!/usr/bin/env bash
# A settings file gamvex cannot use: garbage of several kinds, or a file or
# folder it may not read or write. Each time gamvex starts with the defaults
# (nothing applied, lock off, window shown), runs, and ends normally; what it
# could read but not write is left as it was.
#
# The unreadable and read-only cases run gamvex as an unprivileged user: root
# reads and writes whatever the modes say. A file in the settings folder's
# place stops root too. Where a change the user makes cannot be saved, the
# window says so (a box after the click) instead of losing it silently.
source "$(dirname "$0")/faultlib.sh"
require xdotool head tr
require_unprivileged
start_x 2
A=$(make_profile a.icc 1000 50000)
chmod 644 "$A"
# Settings that, if read, change what gamvex does at once.
STORED=("monitor0=$A" "monitor1=$A" lock=1 startup_apply=1 minimized=1)

# run_with_defaults [RUNNER...]: gamvex starts, shows its window, applies
# nothing and holds nothing, and ends with 0 on SIGTERM.
run_with_defaults() {
    set_identity 0
    set_identity 1
    start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=50 "$@"
    local w
    w=$(main_window "$GVX_PID")
    wait_viewable "$w"   # not minimised
    sleep 0.3
    expect_ramp 0 "$(identity_ramp)"  # no start-up apply
    "$GAMVEXCTL" apply -m 1 "$(disturbing_profile)" >/dev/null
    ramp_stays 1 "$(disturbing_profile)" 3  # no lock
    end_gamvex
}
end_gamvex() {
    expect_running "$GVX_PID"
    kill -TERM "$GVX_PID"
    wait_exit "$GVX_PID"
    expect_no_crash "$EXIT_STATUS" gamvex
    [ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS: $(tail -3 "$GVX_OUT")"
}

# garbage NAME: writes that kind of garbage as the settings file.
garbage() {
    case $1 in
    random) head -c 65536 /dev/urandom ;;
    nul-bytes) head -c 4096 /dev/zero; printf '[General]\0\0\n\0=\0\n' ;;
    one-16MiB-line) head -c $((16 << 20)) /dev/zero | tr '\0' 'x' ;;
    huge-values)
        printf '[General]\nlock='; head -c $((1 << 20)) /dev/zero | tr '\0' '1'
        printf '\nmonitor0=/'; head -c $((1 << 20)) /dev/zero | tr '\0' 'a'
        printf '\n' ;;
    broken-syntax)
        printf '[General\n\\\n=\n==\n[[[]]]\n%%%%\n%%U\nlock\\\n=1\n\xff\xfe\xc0\x80\n'
        seq -f '[section%g]' 1 200000 ;;
    esac
}

for kind in random nul-bytes one-16MiB-line huge-values broken-syntax; do
    note "settings file: $kind"
    new_home "$kind"
    mkdir -p "$(dirname "$SETTINGS")"
    garbage "$kind" >"$SETTINGS"
    run_with_defaults
done

note "settings folder read-only, no file in it"
new_nobody_home ro-empty
mkdir -p "$(dirname "$SETTINGS")"
chown nobody:nogroup "$(dirname "$SETTINGS")"
chmod 555 "$(dirname "$SETTINGS")"
run_with_defaults "${UNPRIVILEGED[@]}"
[ ! -e "$SETTINGS" ] || fail "a settings file appeared in a read-only folder"

note "settings folder read-only, with a readable file: used, left as it was"
new_nobody_home ro-file
store "${STORED[@]}" startup_apply=1 minimized=0
cp "$SETTINGS" "$E2E_WORK/ro-file.ini"
chown -R nobody:nogroup "$XDG_CONFIG_HOME"
chmod 444 "$SETTINGS"
chmod 555 "$(dirname "$SETTINGS")"
set_identity 0
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=50 "${UNPRIVILEGED[@]}"
main_window "$GVX_PID" >/dev/null
wait_ramp 0 "$A"
held 1 "$A"
end_gamvex
cmp -s "$SETTINGS" "$E2E_WORK/ro-file.ini" || fail "the read-only settings file changed"

note "settings file read-only in a writable folder: left as it was"
new_nobody_home ro-only-file
store "${STORED[@]}" minimized=0
cp "$SETTINGS" "$E2E_WORK/ro-only-file.ini"
chown -R nobody:nogroup "$XDG_CONFIG_HOME"
chmod 444 "$SETTINGS"
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=50 "${UNPRIVILEGED[@]}"
main_window "$GVX_PID" >/dev/null
wait_ramp 0 "$A"
end_gamvex
cmp -s "$SETTINGS" "$E2E_WORK/ro-only-file.ini" || fail "the read-only settings file changed: $(cat "$SETTINGS")"

# lock_click_not_saved: the user clicks the lock; it cannot be saved, and
# the window says so in a box and in the log, naming the file.
lock_click_not_saved() {
    local w
    w=$(main_window "$GVX_PID")
    wait_viewable "$w"
    click_lock "$w" 2
    dialog Gamvex "$GVX_PID" >/dev/null
    wait_for "the log to tell" 5 grep -q "The settings cannot be saved in $SETTINGS" "$GVX_OUT"
}

note "settings folder and file owned by root (as after 'sudo gamvex'): read, a change is told unsaved"
new_nobody_home root-owned
store "${STORED[@]}" minimized=0
chown -R root:root "$XDG_CONFIG_HOME"
chmod 755 "$(dirname "$SETTINGS")"
chmod 644 "$SETTINGS"
cp "$SETTINGS" "$E2E_WORK/root-owned.ini"
set_identity 0
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=50 "${UNPRIVILEGED[@]}"
wait_ramp 0 "$A"
lock_click_not_saved
end_gamvex
cmp -s "$SETTINGS" "$E2E_WORK/root-owned.ini" || fail "the root-owned settings file changed"

note "a file where the settings folder belongs (stops root too): defaults, a change is told unsaved"
new_home folder-is-a-file
touch "$(dirname "$SETTINGS")"
set_identity 0
set_identity 1
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=50
lock_click_not_saved
end_gamvex
[ -f "$(dirname "$SETTINGS")" ] || fail "the file in the settings folder's place was replaced"

note "settings file unreadable (mode 000)"
new_nobody_home unreadable-file
store "${STORED[@]}"
chown -R nobody:nogroup "$XDG_CONFIG_HOME"
chmod 000 "$SETTINGS"
run_with_defaults "${UNPRIVILEGED[@]}"

note "settings folder unreadable (mode 000)"
new_nobody_home unreadable-folder
store "${STORED[@]}"
chown -R nobody:nogroup "$XDG_CONFIG_HOME"
chmod 000 "$(dirname "$SETTINGS")"
run_with_defaults "${UNPRIVILEGED[@]}"
pass
