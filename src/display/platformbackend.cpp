#include <cstdlib>

#include "display/displaybackend.h"
#include "display/waylandbackend.h"
#include "display/x11backend.h"

// In a Wayland session the compositor owns the screens: XWayland's gamma
// reaches none of them, so it is never used there, even with $DISPLAY set.
std::unique_ptr<DisplayBackend> createPlatformBackend()
{
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
        if (std::unique_ptr<WaylandBackend> backend = WaylandBackend::connect())
            return backend;
    return std::make_unique<X11Backend>();
}
