#!/usr/bin/env bash
# The window at Linux's default font and at 150 % (QT_SCALE_FACTOR=1.5),
# three monitors with a profile each: screenshots of both, and checks that
# no text is cut. The window is as wide as the program laid it out (wider
# than the fixed 366 where the font needs it), every label and button reads
# whole, and no row's "Monitor N" runs under its "*" button.
source "$(dirname "$0")/e2elib.sh"
: "${E2E_SETEDID:?}"
require xdotool openbox import tesseract
start_x 3
start_wm
new_home user
"$E2E_SETEDID" DUMMY0 GVX 0x1001 1111 "Left Screen"
"$E2E_SETEDID" DUMMY1 GVX 0x1002 2222 "Middle Screen"
"$E2E_SETEDID" DUMMY2 ABC 0x0042 3333 "Right Screen"
mkdir -p "$E2E_WORK/p"
store "monitor0=$(make_profile p/left.icc 1000 50000)" "monitor1=$(make_profile p/middle.icc 0 30000)" \
    "monitor2=$(make_profile p/right.icc 20000 40000)"

# strip_colours IMAGE GEOMETRY: the distinct colours in that part of the picture.
strip_colours() { convert "$1" -crop "$2" +repage -unique-colors -depth 8 txt:- | sed -n 's/.* \(#[0-9A-F]*\) .*/\1/p' | sort -u | tr '\n' ' '; }

# look NAME [ENV...]: starts gamvex, keeps a picture of its window and checks it.
look() {
    local name=$1
    shift
    start_gamvex "$@"
    W=$(main_window "$GVX_PID")
    wait_viewable "$W"
    sleep 0.5
    local picture="$GAMVEX_ARTEFACTS/$name.png" scale width laid_out
    import -window "$W" "$picture"
    note "screenshot $picture"
    scale=$(window_scale "$W")
    laid_out=$(window_layout "$W" width)
    width=$(window_width "$W")
    note "$name: laid out $(grep '^gamvex-layout' "$GVX_OUT" | tail -n 1), window $width x $(window_height "$W")"
    [ "$width" = "$laid_out" ] || fail "$name: the window is $width wide, laid out $laid_out"
    [ "$(identify -format %w "$picture")" = "$width" ] || fail "$name: the picture is not the whole window"
    (($(grep '^gamvex-layout' "$GVX_OUT" | tail -n 1 | sed 's/.*width=\([0-9]*\).*/\1/') >= 366)) ||
        fail "$name: narrower than the fixed layout"
    [ "$(window_height "$W")" = "$(scaled $((20 + 30 * 3 + 30)) "$scale")" ] || fail "$name: not three rows high"

    local text
    text=$(text_of "$W")
    note "$name reads: $text"
    for expected in "Monitor 0" "Monitor 1" "Monitor 2" "Lock profile(s)" "Apply" "Reset"; do
        reads "$text" "$expected" || fail "$name: '$expected' is not read whole: $text"
    done

    # Between the end of "Monitor N" and its "*" button lies the label's
    # own background: the two columns right before the button are all the
    # window's background colour.
    local background grab_left row top bottom strip
    background=$(strip_colours "$picture" 1x1+2+2)
    grab_left=$(($(window_layout "$W" grab) - $(scaled 8 "$scale")))
    for row in 0 1 2; do
        top=$(scaled $((20 + 30 * row + 1)) "$scale")
        bottom=$(scaled $((20 + 30 * row + 14)) "$scale")
        strip=$(strip_colours "$picture" "2x$((bottom - top))+$((grab_left - 2))+$top")
        [ "$strip" = "$background" ] ||
            fail "$name: row $row's label runs under its \"*\" button (colours $strip, background $background)"
    done
    close_window "$W" "$GVX_PID"
    [ "$EXIT_STATUS" = 0 ] || fail "gamvex ended with $EXIT_STATUS"
}

note "Linux's default font"
look window-default-font
note "150 %"
look window-scale-1.5 QT_SCALE_FACTOR=1.5
pass
