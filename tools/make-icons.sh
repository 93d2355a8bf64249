#!/usr/bin/env bash
# Regenerates resources/*.png, resources/icons/*.png and resources/gamvex.ico.
# Needs qt6-base-dev and imagemagick; the results are committed, so a normal
# build never runs this.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O1 -fPIC -o "$work/make-icons" "$root/tools/make-icons.cpp" \
    $(pkg-config --cflags --libs Qt6Gui)
mkdir -p "$root/resources/icons"
QT_QPA_PLATFORM=offscreen "$work/make-icons" "$root/resources"
convert $(for s in 16 32 48 64 128 256; do echo "$root/resources/icons/gamvex-$s.png"; done) \
    "$root/resources/gamvex.ico"
echo "pictures written to $root/resources"
