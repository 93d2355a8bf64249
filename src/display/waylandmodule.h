#pragma once

#include "display/displaybackend.h"

// What the Wayland backend module exports, by this name: a backend connected
// to the compositor named by $WAYLAND_DISPLAY, owned by the caller (deleting
// it runs the module's own destructor), or null when there is none to connect
// to (WaylandBackend::connect()).
extern "C" DisplayBackend *gamvexConnectWayland();
inline constexpr char kWaylandModuleEntry[] = "gamvexConnectWayland";
using WaylandModuleEntry = DisplayBackend *(*)();
