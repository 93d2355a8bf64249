#pragma once

#include <memory>

#include "display/displaybackend.h"

// Monitors of an X server through XRandR (1.2 or later). A monitor is an
// output that is connected and driven by a CRTC, in the order of the screen
// resources' output list; its context is that CRTC, whose gamma ramp is set at
// the CRTC's own gamma size.
//
// The backend owns one connection to the server named by $DISPLAY; contexts
// borrow it and must not outlive the backend. Without a connection, or
// without RandR 1.2, countMonitors() gives -1 and no context is ever opened.
//
// Change notifications: the backend selects RandR's screen, CRTC and output
// change events from the start (they also tell it when the enumeration it
// remembers is out of date); changeNotifier() returns the connection's
// descriptor. Events that arrive while an operation waits for a server reply
// are queued by Xlib without leaving the descriptor readable, so callers
// should also run processEvents() after their own operations.
class X11Backend final : public DisplayBackend {
public:
    X11Backend();
    ~X11Backend() override;
    X11Backend(const X11Backend &) = delete;
    X11Backend &operator=(const X11Backend &) = delete;

    int countMonitors() override;
    MonitorContextPtr openMonitorContext(int index) override;
    bool describeMonitor(int index, MonitorInfo &info) override;
    int changeNotifier() override;
    bool processEvents() override;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};
