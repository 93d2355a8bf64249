#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ramp/resample.h"

// What stands for one monitor's display context: the handle through which its
// hardware gamma ramp is read and set and its system profile is queried.
// Destroying the object releases the context (closes the DC, frees the CRTC
// handle); nothing else does.
class MonitorContext {
public:
    virtual ~MonitorContext() = default;

    // Entries per channel of the device's ramp (256 on Windows, the CRTC's
    // gamma size on X11). Never 0: a device without gamma has no context.
    virtual int gammaSize() const = 0;

    // The device's current ramp at its own size. False when the device
    // refuses.
    virtual bool readGamma(DeviceRamp &ramp) = 0;

    // Hands a ramp of gammaSize() entries to the device.
    virtual bool writeGamma(const DeviceRamp &ramp) = 0;

    // The ICC profile that the system associates with this monitor, as its
    // bytes; empty when none is published or the query fails.
    virtual std::vector<std::uint8_t> systemProfile() = 0;
};

using MonitorContextPtr = std::unique_ptr<MonitorContext>;

// Describes one monitor for listings (gamvexctl list).
struct MonitorInfo {
    std::string name;  // output or device name
    int x = 0, y = 0, width = 0, height = 0;
    int gammaSize = 0;
    bool hasSystemProfile = false;
};

// One platform's monitors. Monitor indices are 0-based positions in the
// platform's own enumeration order, stable across calls and runs for the same
// set-up; -1 addresses the whole desktop (the primary monitor).
class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;

    // Number of monitors, or -1 when the enumeration fails.
    virtual int countMonitors() = 0;

    // A context for the monitor at `index` in a fresh enumeration, or null.
    virtual MonitorContextPtr openMonitorContext(int index) = 0;

    // Fills `info` for the monitor at `index`; false when there is none.
    virtual bool describeMonitor(int index, MonitorInfo &info) = 0;

    // A descriptor that becomes readable when the platform reports a display
    // change (mode set, monitor attached or detached), or -1 when the backend
    // has no such notifications. processEvents() drains it and tells whether
    // any of the drained events was a display change.
    virtual int changeNotifier() { return -1; }
    virtual bool processEvents() { return false; }
};

// The names the rest of the program uses for the backend's operations.
inline int countMonitors(DisplayBackend &backend) { return backend.countMonitors(); }
inline MonitorContextPtr openMonitorContext(DisplayBackend &backend, int index)
{
    return backend.openMonitorContext(index);
}
// Releasing is destroying; the index is kept for symmetry with the opener.
inline void closeMonitorContext(int /*index*/, MonitorContextPtr &context) { context.reset(); }

// The platform's backend: X11 on Linux, GDI on Windows. Never null; when the
// display cannot be reached, its countMonitors() gives -1.
std::unique_ptr<DisplayBackend> createPlatformBackend();
