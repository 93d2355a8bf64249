/* The least a whole-process apply on one monitor can cost: reads the
 * profile's vcgt (vcgtread.h), stretches it to the first lit CRTC's gamma
 * size, sets that CRTC's gamma and reads it back once to see that it took.
 * scripts/bench.sh times it beside gamvexctl apply in one hyperfine run. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/randr.h>

#include "vcgtread.h"

/* Linear interpolation between the 256 entries, as a loader must do for a
 * CRTC whose gamma size differs. */
static void stretch(const uint16_t *from, uint16_t *to, int size)
{
    for (int i = 0; i < size; ++i) {
        double at = size > 1 ? (double)i * (kEntries - 1) / (size - 1) : 0.0;
        int low = (int)at;
        int high = low < kEntries - 1 ? low + 1 : low;
        double part = at - low;
        to[i] = (uint16_t)(from[low] + (from[high] - from[low]) * part + 0.5);
    }
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return fprintf(stderr, "usage: gamvex_applyfloor PROFILE\n"), 64;
    uint16_t ramp[3][kEntries];
    if (!readVcgt(argv[1], ramp))
        return fprintf(stderr, "gamvex_applyfloor: %s has no vcgt table\n", argv[1]), 1;

    xcb_connection_t *xcb = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(xcb))
        return fprintf(stderr, "gamvex_applyfloor: no X display\n"), 2;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data->root;
    xcb_randr_get_screen_resources_current_reply_t *resources = xcb_randr_get_screen_resources_current_reply(
        xcb, xcb_randr_get_screen_resources_current(xcb, root), NULL);
    xcb_randr_crtc_t *all = resources ? xcb_randr_get_screen_resources_current_crtcs(resources) : NULL;
    int count = resources ? xcb_randr_get_screen_resources_current_crtcs_length(resources) : 0;
    xcb_randr_crtc_t crtc = XCB_NONE;
    for (int i = 0; i < count && crtc == XCB_NONE; ++i) {
        xcb_randr_get_crtc_info_reply_t *info =
            xcb_randr_get_crtc_info_reply(xcb, xcb_randr_get_crtc_info(xcb, all[i], XCB_CURRENT_TIME), NULL);
        if (info && info->mode != XCB_NONE)
            crtc = all[i];
        free(info);
    }
    free(resources);
    if (crtc == XCB_NONE)
        return fprintf(stderr, "gamvex_applyfloor: no lit CRTC\n"), 2;

    xcb_randr_get_crtc_gamma_size_reply_t *sizeReply =
        xcb_randr_get_crtc_gamma_size_reply(xcb, xcb_randr_get_crtc_gamma_size(xcb, crtc), NULL);
    int size = sizeReply ? sizeReply->size : 0;
    free(sizeReply);
    if (size <= 0)
        return fprintf(stderr, "gamvex_applyfloor: the CRTC has no gamma\n"), 2;
    uint16_t *channels = malloc(3 * (size_t)size * sizeof *channels);
    if (!channels)
        return 1;
    for (int c = 0; c < 3; ++c)
        stretch(ramp[c], channels + c * size, size);
    xcb_randr_set_crtc_gamma(xcb, crtc, (uint16_t)size, channels, channels + size, channels + 2 * size);

    xcb_randr_get_crtc_gamma_reply_t *gamma =
        xcb_randr_get_crtc_gamma_reply(xcb, xcb_randr_get_crtc_gamma(xcb, crtc), NULL);
    int took = gamma && gamma->size == size &&
               memcmp(xcb_randr_get_crtc_gamma_red(gamma), channels, (size_t)size * sizeof *channels) == 0 &&
               memcmp(xcb_randr_get_crtc_gamma_green(gamma), channels + size, (size_t)size * sizeof *channels) == 0 &&
               memcmp(xcb_randr_get_crtc_gamma_blue(gamma), channels + 2 * size, (size_t)size * sizeof *channels) == 0;
    free(gamma);
    free(channels);
    xcb_disconnect(xcb);
    if (!took)
        return fprintf(stderr, "gamvex_applyfloor: the ramp read back differs\n"), 1;
    return 0;
}
