#pragma once

#include "display/desktopcolour.h"

// Which desktop applies profiles itself, as its session names it in
// $XDG_CURRENT_DESKTOP.
enum class ColourDesktop { None, Gnome, KdePlasma };

// What the desktop module (gamvex-desktop.so) exports, by this name: how
// Gamvex assigns profiles on `desktop` (owned by the caller), or null where
// this desktop does not apply them after all; then `why` (at most
// `whySize` bytes with its end) says what the user needs, or is empty where
// Gamvex's own ramps are the way (KDE Plasma on X11).
extern "C" DesktopColour *gamvexDesktopColour(ColourDesktop desktop, bool wayland, char *why,
                                              unsigned long whySize);
inline constexpr char kDesktopModuleEntry[] = "gamvexDesktopColour";
using DesktopModuleEntry = DesktopColour *(*)(ColourDesktop, bool, char *, unsigned long);
