// The entry of the desktop module (gamvex-desktop.so): colord and LittleCMS
// behind it are loaded only on a desktop that applies profiles itself.
#include <algorithm>
#include <cstring>
#include <string>

#include "display/colordcolour.h"
#include "display/desktopmodule.h"
#include "display/kscreencolour.h"

extern "C" __attribute__((visibility("default"))) DesktopColour *gamvexDesktopColour(ColourDesktop desktop,
                                                                                    bool wayland, char *why,
                                                                                    unsigned long whySize)
{
    std::string reason;
    DesktopColour *colour = nullptr;
    if (desktop == ColourDesktop::Gnome)
        colour = ColordColour::connect().release();
    // KWin applies a profile's calibration only in its Wayland session; on
    // X11 Gamvex's own ramps reach the screens as anywhere.
    else if (desktop == ColourDesktop::KdePlasma && wayland)
        colour = KScreenColour::detect(&reason).release();
    if (why && whySize > 0) {
        const std::size_t length = std::min<std::size_t>(reason.size(), whySize - 1);
        std::memcpy(why, reason.data(), length);
        why[length] = '\0';
    }
    return colour;
}
