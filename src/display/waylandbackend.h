#pragma once

#include <cstdint>
#include <memory>

#include "display/displaybackend.h"

// Monitors of a Wayland compositor: its outputs (wl_output), in the order its
// registry announced them. A monitor is known by the description the
// compositor gives it without the connector (make, model, serial on the
// wlroots compositors) where that tells it from the others, else by its
// connector name.
//
// Ramps go through the wlroots gamma-control protocol: one control object per
// output, which the compositor honours only while it lives. So the backend
// holds every control it created for as long as it exists, remembers the ramp
// it last gave each one (a pass that would give the same ramp again sends
// nothing), and lets go of a control to give the output back its own ramp.
// Nothing can be read from the compositor: readGamma() always refuses.
//
// A control the compositor ends (`failed`: no gamma on that output, another
// client took it, or setting failed) is asked for again only by a write that
// is not a lock pass (an explicit Apply), or after outputs came or went; a
// lock pass never asks again, so a refusal never turns into a loop.
//
// A compositor without the protocol (GNOME, KDE, weston …) still gives its
// outputs for listing, but every write is refused and gammaUnavailable() says
// why; XWayland's gamma, which reaches no screen, is never touched.
class WaylandBackend final : public DisplayBackend {
public:
    // Connects to the compositor named by $WAYLAND_DISPLAY and learns its
    // outputs; null when none answers.
    static std::unique_ptr<WaylandBackend> connect();

    ~WaylandBackend() override;
    WaylandBackend(const WaylandBackend &) = delete;
    WaylandBackend &operator=(const WaylandBackend &) = delete;

    int countMonitors() override;
    MonitorContextPtr openMonitorContext(int index) override;
    std::vector<OpenedMonitor> openMonitors(std::span<const MonitorRef> monitors,
                                            bool readRamps) override;
    std::vector<MonitorResult> writeMonitors(std::span<const MonitorWrite> writes) override;
    bool describeMonitor(int index, MonitorInfo &info) override;
    std::vector<MonitorInfo> identifyMonitors() override;
    int changeNotifier() override;
    bool processEvents() override;
    bool connectionLost() override;
    std::string gammaUnavailable() override;
    std::string rampsUnreadable() override;
    bool rampsEndWithProcess() override { return true; }
    bool releaseMonitor(int index) override;

    struct Connection;

private:
    explicit WaylandBackend(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};
