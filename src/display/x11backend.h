#pragma once

#include <cstdint>
#include <memory>

#include "display/displaybackend.h"

// Monitors of an X server through XRandR (1.2 or later). A monitor is a CRTC
// that drives at least one connected output, in the order of its first such
// output in the screen resources' output list (outputs that clone one picture
// share the CRTC, and so one ramp: one monitor). Its context is that CRTC,
// whose gamma ramp is set at the CRTC's own gamma size. It is known by the
// EDID its first output publishes, else by that output's name. A Resident
// backend reads the EDIDs with the enumeration (the lock needs them); a
// OneShot one only once an identity is asked for (describeMonitor,
// identifyMonitors, a pass by identity), in one more round trip.
//
// The backend owns one connection to the server named by $DISPLAY; contexts
// borrow it and must not outlive the backend. Without a connection, or
// without RandR 1.2, countMonitors() gives -1 and no context is ever opened.
//
// The connection is XCB's alone: requests that can go together are sent
// before any answer is awaited (the enumeration is two round trips however
// many outputs there are), and a short-lived command does not pay for
// loading Xlib.
//
// Change notifications: a Resident backend selects RandR's screen, CRTC and
// output change events from the start (they also tell it when the enumeration
// it remembers is out of date); eventSource() gives the connection's
// descriptor. Events that arrive while an operation waits for a server reply
// are queued by XCB without leaving the descriptor readable, so callers
// should also run processEvents() after their own operations. A OneShot
// backend selects none and keeps its first enumeration without asking
// again; it has no event source.
//
// A server that does not answer within 3 seconds (stopped, hung) is asked
// nothing more until it has caught up: meanwhile every operation fails at
// once, and its reason says so. The connection itself is made by the same
// deadline.
//
// The lock's pass (openMonitors with ramps, then writeMonitors): all gamma
// requests are sent before any answer is awaited, and their answers also
// tell that the remembered enumeration is still good; the writes go out
// together with a read-back of each, answered in one more round trip.
class X11Backend final : public DisplayBackend {
public:
    explicit X11Backend(BackendUse use = BackendUse::Resident);
    ~X11Backend() override;
    X11Backend(const X11Backend &) = delete;
    X11Backend &operator=(const X11Backend &) = delete;

    int countMonitors() override;
    MonitorContextPtr openMonitorContext(int index) override;
    std::vector<OpenedMonitor> openMonitors(std::span<const MonitorRef> monitors,
                                            bool readRamps) override;
    std::vector<MonitorResult> writeMonitors(std::span<const MonitorWrite> writes) override;
    bool describeMonitor(int index, MonitorInfo &info) override;
    std::vector<MonitorInfo> identifyMonitors() override;
    std::vector<MonitorInfo> namedMonitors() override;
    EventSource eventSource() override;
    bool drainEvents(bool sourceWoke) override;
    Hindrance hindrance() override;

    // How many times this backend has waited for the server so far (a wait
    // for the answers to several requests sent together counts once), for
    // tests and the benchmark. Exact for the lock's pass, the enumeration
    // and a context's reads and writes; the listing and the profile lookup
    // are not counted.
    std::uint64_t roundTrips() const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};
