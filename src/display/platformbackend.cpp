#include <cstdlib>
#include <string>

#include "display/desktopbackend.h"
#include "display/desktopmodule.h"
#include "display/displaybackend.h"
#include "base/moduleload.h"
#include "display/waylandmodule.h"
#include "display/x11module.h"

namespace {

// Where the Wayland backend was wanted but cannot be had: nothing is
// listed and every write is refused with the reason. X11 is no fallback:
// XWayland's gamma reaches no screen.
class UnloadableBackend final : public DisplayBackend {
public:
    explicit UnloadableBackend(std::string why) : why_(std::move(why)) {}
    int countMonitors() override { return -1; }
    MonitorContextPtr openMonitorContext(int) override { return nullptr; }
    bool describeMonitor(int, MonitorInfo &) override { return false; }
    Hindrance hindrance() override
    {
        Hindrance hindrance;
        hindrance.noWrites = why_;
        return hindrance;
    }

private:
    std::string why_;
};

// Null when the compositor cannot be connected to; else the backend, or one
// that says why the module would not load.
std::unique_ptr<DisplayBackend> waylandBackend()
{
    std::string why;
    auto entry = reinterpret_cast<WaylandModuleEntry>(loadModuleEntry(GAMVEX_WAYLAND_MODULE, kWaylandModuleEntry, why));
    if (!entry)
        return std::make_unique<UnloadableBackend>(
            "$WAYLAND_DISPLAY is set, but the Wayland backend cannot be loaded (" + why +
            "); reinstall the package, or unset WAYLAND_DISPLAY to use X11");
    return std::unique_ptr<DisplayBackend>(entry());
}

// The backend for $DISPLAY's server, or one that says why the module would
// not load.
std::unique_ptr<DisplayBackend> x11Backend(BackendUse use)
{
    std::string why;
    auto entry = reinterpret_cast<X11ModuleEntry>(loadModuleEntry(GAMVEX_X11_MODULE, kX11ModuleEntry, why));
    if (!entry)
        return std::make_unique<UnloadableBackend>("the X11 backend cannot be loaded (" + why +
                                                   "); reinstall the package");
    return std::unique_ptr<DisplayBackend>(entry(use));
}

// The desktop that applies profiles itself, from the session's own list of
// names ("ubuntu:GNOME", "KDE").
ColourDesktop colourDesktop()
{
    const char *desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktops)
        return ColourDesktop::None;
    const std::string list = std::string(":") + desktops + ":";
    if (list.find(":GNOME:") != std::string::npos)
        return ColourDesktop::Gnome;
    if (list.find(":KDE:") != std::string::npos)
        return ColourDesktop::KdePlasma;
    return ColourDesktop::None;
}

// Where the desktop applies profiles, its own backend over the session's
// monitors; a desktop that can neither take a profile nor let Gamvex write
// ramps gives a backend that refuses with what the user needs.
std::unique_ptr<DisplayBackend> withDesktopColour(std::unique_ptr<DisplayBackend> backend, bool wayland)
{
    const ColourDesktop desktop = colourDesktop();
    if (desktop == ColourDesktop::None)
        return backend;
    std::string why;
    auto entry = reinterpret_cast<DesktopModuleEntry>(loadModuleEntry(GAMVEX_DESKTOP_MODULE, kDesktopModuleEntry, why));
    if (!entry)
        return std::make_unique<UnloadableBackend>(
            "this desktop applies colour profiles itself, but Gamvex's module for it cannot be loaded (" + why +
            "); reinstall the package");
    char reason[1024] = {};
    DesktopColour *colour = entry(desktop, wayland, reason, sizeof reason);
    if (colour)
        return std::make_unique<DesktopBackend>(std::move(backend), std::unique_ptr<DesktopColour>(colour));
    if (reason[0])
        return std::make_unique<UnloadableBackend>(reason);
    return backend;
}

}  // namespace

// In a Wayland session the compositor owns the screens: XWayland's gamma
// reaches none of them, so it is never used there, even with $DISPLAY set.
// The Wayland code (and libwayland-client) is loaded only then, and the X11
// code (and XCB) only otherwise.
std::unique_ptr<DisplayBackend> createPlatformBackend(BackendUse use)
{
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
        if (std::unique_ptr<DisplayBackend> backend = waylandBackend())
            return withDesktopColour(std::move(backend), true);
    return withDesktopColour(x11Backend(use), false);
}
