#pragma once

#include "display/displaybackend.h"

// What the X11 backend module (gamvex-x11.so) exports, by this name: a
// backend for the server $DISPLAY names, owned by the caller (deleting it
// runs the module's own destructor). A backend that could not connect says
// why in hindrance(), as X11Backend does.
extern "C" DisplayBackend *gamvexConnectX11(BackendUse use);
inline constexpr char kX11ModuleEntry[] = "gamvexConnectX11";
using X11ModuleEntry = DisplayBackend *(*)(BackendUse);
