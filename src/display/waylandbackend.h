#pragma once

#include <cstdint>
#include <memory>

#include "display/displaybackend.h"

// Monitors of a Wayland compositor: its outputs (wl_output), in the order its
// registry announced them. An output is known by the description the
// compositor gives it without the connector (make, model, serial on the
// wlroots compositors), or by its connector where it gives none; outputs that
// share a description each add "@connector" (monitoridentity.h), whatever
// else is attached, so unplugging a twin renames nothing. Within a pass an
// output is named by its registry global, never by its place in the list:
// outputs may go during any round trip.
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
// is not a lock pass (an explicit Apply); a lock pass asks only for outputs
// that are new. On wlroots 0.15 a request for an output another client holds
// takes it from that client, so a refusal is never turned into a loop, nor a
// hotplug into a theft.
//
// Every round trip ends within 3 seconds: a compositor that does not answer
// by then, or whose connection breaks, is given up; every write after that is
// refused with the reason, which hindrance() also gives. A gamma size
// beyond what is supported is refused rather than cut (a table of another
// length is a protocol error that ends the connection).
//
// A compositor without the protocol (GNOME, KDE, weston …) still gives its
// outputs for listing, but every write is refused and hindrance() says
// why; XWayland's gamma, which reaches no screen, is never touched.
class WaylandBackend final : public DisplayBackend {
public:
    // Connects to the compositor named by $WAYLAND_DISPLAY and learns its
    // outputs; null when there is none to connect to. One that takes the
    // connection but does not answer gives a backend that has lost it.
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
    EventSource eventSource() override;
    bool drainEvents(bool sourceWoke) override;
    Hindrance hindrance() override;
    // A profile the desktop was given stays; a ramp goes with its holder.
    bool rampsEndWithProcess() override { return true; }
    bool releaseMonitor(int index) override;

    struct Connection;

private:
    explicit WaylandBackend(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};
