// The entry of the Wayland backend module (gamvex-wayland.so), which
// platformbackend.cpp loads only in a Wayland session.
#include "display/waylandbackend.h"
#include "display/waylandmodule.h"

extern "C" __attribute__((visibility("default"))) DisplayBackend *gamvexConnectWayland()
{
    return WaylandBackend::connect().release();
}
