// The entry of the X11 backend module (gamvex-x11.so), which
// platformbackend.cpp loads only when a command reaches for a display.
#include "display/x11backend.h"
#include "display/x11module.h"

extern "C" __attribute__((visibility("default"))) DisplayBackend *gamvexConnectX11(BackendUse use)
{
    return new X11Backend(use);
}
