#pragma once

#include <cstddef>

#include "display/displaybackend.h"

// Real display profiles are kilobytes; an associated file beyond this (the
// cap a profile published on X11 has) is refused, not read.
inline constexpr std::size_t kMaxAssociatedProfile = 64u * 1024u * 1024u;

// Monitors of the Windows desktop through USER and GDI. A monitor is what
// EnumDisplayMonitors reports, in its order; its context is a device context
// created for the monitor's display device (index -1: the screen context of
// the whole desktop). The ramp is GDI's fixed 256 entries per channel.
//
// No state lives between calls: every lookup walks the enumeration afresh,
// so a monitor that went away is seen at once.
class GdiBackend final : public DisplayBackend {
public:
    int countMonitors() override;
    MonitorContextPtr openMonitorContext(int index) override;
    bool describeMonitor(int index, MonitorInfo &info) override;
    std::vector<MonitorInfo> identifyMonitors() override;
};
