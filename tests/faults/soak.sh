#!/usr/bin/env bash
# Ten thousand lock cycles (the test build's lock period cut to 1 ms): after
# a warm-up, the resident memory of gamvex and what its X clients hold on the
# server (resource count, pixmap bytes) stay flat.
#
# A cycle is counted only when it did the whole work: faultprobe overwrites
# monitor 0's ramp and waits until gamvex has read the profile, found the
# device changed and written it back, ten thousand times in a row. The ticks
# in between, which find the ramp right and write nothing, come on top.
source "$(dirname "$0")/faultlib.sh"
require xdotool
CYCLES=${GAMVEX_SOAK_CYCLES:-10000}
SAMPLE_EVERY=$((CYCLES / 10))
WARM_UP=$((2 * SAMPLE_EVERY))
# Flat means: no more growth than allocator noise. A leak of a few bytes per
# cycle shows as tens of kilobytes here, one of a ramp (1.5 KiB) as 13 MiB.
RSS_SLACK_KB=${GAMVEX_SOAK_RSS_SLACK_KB:-512}

start_x 2
new_home user
A=$(make_profile a.icc 1000 50000)
B=$(make_profile b.icc 0 30000)
store "monitor0=$A" "monitor1=$B" lock=1 startup_apply=1
start_gamvex GAMVEX_TEST_LOCK_INTERVAL_MS=1
main_window "$GVX_PID" >/dev/null
wait_ramp 0 "$A"
wait_ramp 1 "$B"

note "$CYCLES lock cycles, a sample every $SAMPLE_EVERY"
SAMPLES=$E2E_WORK/samples.txt
"$FAULTPROBE" soak "$GVX_PID" DUMMY0 "$CYCLES" "$SAMPLE_EVERY" | tee "$SAMPLES" ||
    fail "the lock stopped restoring the ramp (gamvex: $(running "$GVX_PID" && echo running || echo gone))"
expect_running "$GVX_PID"
held 1 "$B"
wait_ramp 0 "$A"

field() { sed -n "s/^restores=$1 .*\\b$2=\\([0-9]*\\).*/\\1/p" "$SAMPLES"; }
for key in rss_kb clients resources pixmap_bytes; do
    declare "first_$key=$(field "$WARM_UP" "$key")" "last_$key=$(field "$CYCLES" "$key")"
done
note "after warm-up ($WARM_UP cycles): rss ${first_rss_kb} kB, ${first_clients} X clients," \
    "${first_resources} resources, ${first_pixmap_bytes} pixmap bytes"
note "after $CYCLES cycles: rss ${last_rss_kb} kB, ${last_clients} X clients," \
    "${last_resources} resources, ${last_pixmap_bytes} pixmap bytes"
((last_rss_kb - first_rss_kb <= RSS_SLACK_KB)) ||
    fail "resident memory grew by $((last_rss_kb - first_rss_kb)) kB over $((CYCLES - WARM_UP)) cycles"
((last_clients == first_clients && last_resources == first_resources &&
    last_pixmap_bytes == first_pixmap_bytes)) || fail "X resources changed"

kill -TERM "$GVX_PID"
wait_exit "$GVX_PID"
[ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS after SIGTERM"
pass
