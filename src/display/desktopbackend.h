#pragma once

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "display/desktopcolour.h"
#include "display/displaybackend.h"

// A desktop that applies profiles itself (GNOME through colord, KDE Plasma
// through KWin), as a backend of its own: the session's display backend
// lists the monitors and hears their changes, and the desktop puts profiles
// on them. No ramp of Gamvex's is wanted there, so none is missed: the
// session's want of gamma control or of read-back is no hindrance, and a
// profile outlives the program.
class DesktopBackend final : public DisplayBackend, public ProfilePlacement {
public:
    DesktopBackend(std::unique_ptr<DisplayBackend> monitors, std::unique_ptr<DesktopColour> colour)
        : owned_(std::move(monitors)), monitors_(*owned_), colour_(std::move(colour))
    {
    }
    // Over monitors that the caller keeps (a test's).
    DesktopBackend(DisplayBackend &monitors, std::unique_ptr<DesktopColour> colour)
        : monitors_(monitors), colour_(std::move(colour))
    {
    }

    DesktopColour *desktopColour() const override { return colour_.get(); }
    bool composesOwnNightLight() const override { return true; }
    ProfilePlacement *ownPlacement() override { return this; }

    int countMonitors() override { return monitors_.countMonitors(); }
    MonitorContextPtr openMonitorContext(int index) override { return monitors_.openMonitorContext(index); }
    bool describeMonitor(int index, MonitorInfo &info) override { return monitors_.describeMonitor(index, info); }
    std::vector<MonitorInfo> identifyMonitors() override { return monitors_.identifyMonitors(); }
    std::vector<MonitorInfo> namedMonitors() override { return monitors_.namedMonitors(); }
    std::vector<OpenedMonitor> openMonitors(std::span<const MonitorRef> monitors, bool readRamps) override
    {
        return monitors_.openMonitors(monitors, readRamps);
    }
    std::vector<MonitorResult> writeMonitors(std::span<const MonitorWrite> writes) override
    {
        return monitors_.writeMonitors(writes);
    }
    SystemLoaderControl *systemLoader() override { return monitors_.systemLoader(); }
    RampRangeLimit *rampRangeLimit() override { return monitors_.rampRangeLimit(); }
    ProfileRefusalRule *profileRefusalRule() override { return monitors_.profileRefusalRule(); }
    EventSource eventSource() override { return monitors_.eventSource(); }
    bool drainEvents(bool sourceWoke) override { return monitors_.drainEvents(sourceWoke); }

    // The profile goes to the desktop instead of a ramp to the device.
    MonitorResult putOnMonitor(int monitor, const ProfileToAssign &request, ApplyMode mode) override;
    std::vector<MonitorResult> putOnMonitors(std::span<const MonitorRampRequest> requests, ApplyMode mode,
                                             std::span<const std::filesystem::path> sources,
                                             const WriteGate &mayWrite) override;
    // Reset: what the monitor had before Gamvex assigned a profile.
    MonitorResult restoreMonitor(int monitor, ApplyMode mode) override;
    // The ramp the desktop shows, where it can.
    MonitorResult readShownRamp(int monitor, DeviceRamp &ramp) override;

    // Only a connection that ended keeps the desktop's monitors from Gamvex.
    Hindrance hindrance() override
    {
        Hindrance hindrance = monitors_.hindrance();
        if (!hindrance.ended)
            hindrance.noWrites.clear();
        hindrance.noReads.clear();
        return hindrance;
    }

private:
    // The monitor at `index` (-1, the whole desktop, is the first) as the
    // desktop's colour management is told about it.
    bool describeForDesktop(int index, MonitorInfo &info);

    std::unique_ptr<DisplayBackend> owned_;
    DisplayBackend &monitors_;
    std::unique_ptr<DesktopColour> colour_;
};
