#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "display/displaybackend.h"

// Real display profiles are kilobytes; an associated file beyond this (the
// cap a profile published on X11 has) is refused, not read.
inline constexpr std::size_t kMaxAssociatedProfile = 64u * 1024u * 1024u;

// Monitors of the Windows desktop through USER and GDI. A monitor is what
// EnumDisplayMonitors reports, in its order; its context is a device context
// created for the monitor's display device (index -1: the screen context of
// the whole desktop). The ramp is GDI's fixed 256 entries per channel.
//
// A monitor is known by its EDID, which Windows keeps in the registry for
// each monitor device (see identifyGdiMonitor).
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

// A monitor's identity from what Windows keeps for it, `info.name` (the GDI
// device name, "\\.\DISPLAY1") standing for its connector. With an EDID: the
// identity X11 gives the same screen (display/edid.h), so that it follows the
// screen to any port; `formerIdentity` is then the device interface path
// that earlier versions went by (it names the port too), so that choices
// stored under it still find the monitor. Without a usable EDID: that path
// (the device name where Windows gives none). Sets the model to the EDID's
// name where it has one. Unique within an enumeration only after
// makeIdentitiesUnique() (display/monitoridentity.h).
void identifyGdiMonitor(MonitorInfo &info, const std::string &interfacePath, std::span<const std::uint8_t> edid);
