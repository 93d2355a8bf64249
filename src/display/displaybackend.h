#pragma once

#include <cstdint>
#include <memory>
#include <span>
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
    // bytes. Empty when none is published, it is refused (not byte data, too
    // large) or the query fails; then `whyNone` (when given) says which.
    virtual std::vector<std::uint8_t> systemProfile(std::string *whyNone) = 0;
};

using MonitorContextPtr = std::unique_ptr<MonitorContext>;

// Describes one monitor for listings (gamvexctl list).
struct MonitorInfo {
    std::string name;  // output or device name
    int x = 0, y = 0, width = 0, height = 0;
    int gammaSize = 0;
    bool hasSystemProfile = false;  // one is published (its contents are not read)
};

// A monitor opened for a pass over several monitors, with its current ramp
// when that was asked for. `context` is null when the monitor cannot be
// reached; `readOk` is false when its ramp was not asked for or could not be
// read.
struct OpenedMonitor {
    MonitorContextPtr context;
    DeviceRamp current;
    bool readOk = false;
};

// One ramp for one opened context, for writeMonitors().
struct MonitorWrite {
    MonitorContext *context = nullptr;
    const DeviceRamp *ramp = nullptr;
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

    // Contexts (and, with `readRamps`, current ramps) for several monitors at
    // once, one entry per index, in order. The default opens and reads them
    // one by one; a backend that talks to a server asks for all of them
    // before it waits for any answer.
    virtual std::vector<OpenedMonitor> openMonitors(std::span<const int> indices, bool readRamps);

    // Hands each ramp to its context (opened by this backend); one result per
    // write, in order. The default writes one by one. A server backend sends
    // them all and then learns their fate together, or, without
    // `awaitVerdict`, does not wait for it: true then means "sent", and a
    // refusal only shows in what the device holds at the next pass.
    virtual std::vector<bool> writeMonitors(std::span<const MonitorWrite> writes,
                                            bool awaitVerdict);

    // Fills `info` for the monitor at `index`; false when there is none.
    virtual bool describeMonitor(int index, MonitorInfo &info) = 0;

    // A descriptor that becomes readable when the platform reports a display
    // change (mode set, monitor attached or detached), or -1 when the backend
    // has no such notifications. processEvents() drains it and tells whether
    // any of the drained events was a display change.
    virtual int changeNotifier() { return -1; }
    virtual bool processEvents() { return false; }

    // True once the connection to the display server is gone for good (the
    // server ended): nothing will work again, and the notifier stays
    // readable for ever.
    virtual bool connectionLost() { return false; }
};

inline std::vector<OpenedMonitor> DisplayBackend::openMonitors(std::span<const int> indices,
                                                               bool readRamps)
{
    std::vector<OpenedMonitor> opened(indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        opened[i].context = openMonitorContext(indices[i]);
        if (opened[i].context && readRamps)
            opened[i].readOk = opened[i].context->readGamma(opened[i].current);
    }
    return opened;
}

inline std::vector<bool> DisplayBackend::writeMonitors(std::span<const MonitorWrite> writes,
                                                       bool /*awaitVerdict*/)
{
    std::vector<bool> written;
    written.reserve(writes.size());
    for (const MonitorWrite &write : writes)
        written.push_back(write.context->writeGamma(*write.ramp));
    return written;
}

// The platform's backend: X11 on Linux, GDI on Windows. Never null; when the
// display cannot be reached, its countMonitors() gives -1.
std::unique_ptr<DisplayBackend> createPlatformBackend();
