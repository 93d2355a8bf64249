/* The least a lock on four monitors can cost: wakes every 3000 ms from a
 * timerfd and asks the gamma of the first four lit CRTCs in one round trip
 * (all four requests sent, then the replies awaited). scripts/bench.sh sets
 * the resident program's figure beside this one's. Runs until killed. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <xcb/randr.h>

int main(void)
{
    xcb_connection_t *xcb = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(xcb))
        return fprintf(stderr, "gamvex_gammafloor: no X display\n"), 2;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data->root;
    xcb_randr_get_screen_resources_current_reply_t *resources = xcb_randr_get_screen_resources_current_reply(
        xcb, xcb_randr_get_screen_resources_current(xcb, root), NULL);
    xcb_randr_crtc_t *all = resources ? xcb_randr_get_screen_resources_current_crtcs(resources) : NULL;
    int count = resources ? xcb_randr_get_screen_resources_current_crtcs_length(resources) : 0;
    xcb_randr_crtc_t crtcs[4];
    int lit = 0;
    for (int i = 0; i < count && lit < 4; ++i) {
        xcb_randr_get_crtc_info_reply_t *info =
            xcb_randr_get_crtc_info_reply(xcb, xcb_randr_get_crtc_info(xcb, all[i], XCB_CURRENT_TIME), NULL);
        if (info && info->mode != XCB_NONE)
            crtcs[lit++] = all[i];
        free(info);
    }
    free(resources);
    if (lit < 4)
        return fprintf(stderr, "gamvex_gammafloor: %d lit CRTCs, 4 wanted\n", lit), 2;
    int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    struct itimerspec period = {{3, 0}, {3, 0}};
    timerfd_settime(timer, 0, &period, NULL);
    uint64_t expirations;
    while (read(timer, &expirations, sizeof expirations) == sizeof expirations) {
        xcb_randr_get_crtc_gamma_cookie_t cookies[4];
        for (int i = 0; i < 4; ++i)
            cookies[i] = xcb_randr_get_crtc_gamma(xcb, crtcs[i]);
        for (int i = 0; i < 4; ++i) {
            xcb_randr_get_crtc_gamma_reply_t *gamma = xcb_randr_get_crtc_gamma_reply(xcb, cookies[i], NULL);
            if (!gamma)
                return fprintf(stderr, "gamvex_gammafloor: the X server went\n"), 1;
            free(gamma);
        }
    }
    return 1;
}
