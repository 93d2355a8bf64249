#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "display/displaybackend.h"
#include "display/waylandmodule.h"
#include "display/x11backend.h"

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
    std::string gammaUnavailable() override { return why_; }

private:
    std::string why_;
};

std::string ownFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    const std::string exe(path, static_cast<std::size_t>(length));
    return exe.substr(0, exe.rfind('/') + 1);
}

// Installed, the module is where the build put it relative to the program;
// a program inside the build folder (tests, benchmarks) takes the one built
// there. Nothing outside those two places is ever loaded.
std::string modulePath()
{
    const std::string folder = ownFolder();
    const std::string installed = folder + GAMVEX_WAYLAND_MODULE_DIR_FROM_BIN + "/" + GAMVEX_WAYLAND_MODULE;
    if (access(installed.c_str(), F_OK) == 0)
        return installed;
    char buildDir[PATH_MAX];
    if (realpath(GAMVEX_BUILD_DIR, buildDir) && folder.starts_with(std::string(buildDir) + "/"))
        return GAMVEX_WAYLAND_MODULE_IN_BUILD;
    return installed;
}

// Null when the compositor cannot be connected to; else the backend, or one
// that says why the module would not load.
std::unique_ptr<DisplayBackend> waylandBackend()
{
    const std::string path = modulePath();
    // Never closed: the backend's code lives in it for as long as the
    // process may use one.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char *error = module ? nullptr : dlerror();
    auto entry = module ? reinterpret_cast<WaylandModuleEntry>(dlsym(module, kWaylandModuleEntry)) : nullptr;
    if (!entry)
        return std::make_unique<UnloadableBackend>(
            "$WAYLAND_DISPLAY is set, but the Wayland backend cannot be loaded (" +
            (error ? std::string(error) : path + ": not a Gamvex Wayland module") +
            "); reinstall the package, or unset WAYLAND_DISPLAY to use X11");
    return std::unique_ptr<DisplayBackend>(entry());
}

}  // namespace

// In a Wayland session the compositor owns the screens: XWayland's gamma
// reaches none of them, so it is never used there, even with $DISPLAY set.
// The Wayland code (and libwayland-client) is loaded only then.
std::unique_ptr<DisplayBackend> createPlatformBackend(BackendUse use)
{
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
        if (std::unique_ptr<DisplayBackend> backend = waylandBackend())
            return backend;
    return std::make_unique<X11Backend>(use);
}
