#pragma once

#include "display/displaybackend.h"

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
