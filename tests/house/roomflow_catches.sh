#!/usr/bin/env bash
# The include check on a small house of its own: it names every include
# against the flow (upward, and sideways on one level), an included room
# without a row and a room without a row, and lets everything else pass.
set -uo pipefail
here=$(dirname "$0")
fixture=$here/flowfixture
out=$(perl "$here/roomflow.pl" "$fixture/rooms.txt" "$fixture/src" 2>&1)
status=$?
expected="includes against the flow of the rooms:
  cellar/lamp.h: the room cellar has no row in $fixture/rooms.txt
  high/top.h:4: high (level 1) includes side (level 1)
  low/upward.h:4: low (level 0) includes high (level 1)
  main.cpp:2: includes attic/, which has no row in $fixture/rooms.txt"
if [ "$status" != 1 ] || [ "$out" != "$expected" ]; then
    echo "FAIL: the check ended with $status and said:"
    echo "$out"
    echo "expected status 1 and:"
    echo "$expected"
    exit 1
fi
echo "ok: every include against the flow is named, and no other"
