#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "display/displaybackend.h"
#include "display/gdisystemcalls.h"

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
//
// A monitor that Windows shows through its advanced-colour pipeline (HDR, or
// Windows 11's automatic colour management) gets no ramp: its writes are
// refused with that reason, asked afresh at every open. The colour-system
// calls behind that, the loader's state and the system profile go through a
// GdiSystemCalls table: the system's own, or a test's.
class GdiBackend final : public DisplayBackend,
                         public SystemLoaderControl,
                         public RampRangeLimit,
                         public ProfileRefusalRule {
public:
    GdiBackend();
    explicit GdiBackend(const GdiSystemCalls &calls);
    ~GdiBackend() override;

    // Windows tells display changes to the lock's hidden window: its wake
    // is the event that draining reports.
    EventSource eventSource() override { return {EventSource::Kind::WindowMessages, -1}; }
    bool drainEvents(bool sourceWoke) override;

    int countMonitors() override;
    MonitorContextPtr openMonitorContext(int index) override;
    bool describeMonitor(int index, MonitorInfo &info) override;
    std::vector<MonitorInfo> identifyMonitors() override;

    SystemLoaderControl *systemLoader() override { return this; }
    RampRangeLimit *rampRangeLimit() override { return this; }
    ProfileRefusalRule *profileRefusalRule() override { return this; }

    // With Windows' own calibration loader on: that it fights Gamvex's ramp,
    // and where to turn it off.
    std::string systemLoaderNote() override;
    // A profile carrying the MHC2 tag is for Windows' advanced-colour
    // pipeline: its vcgt is not loaded through GDI.
    std::string profileRefusal(const std::filesystem::path &profile) override;

    // "Use Windows display calibration": per user, no administrator needed.
    std::optional<bool> systemLoaderOn() override;
    bool setSystemLoader(bool on, std::string *why) override;

    // GdiIcmGammaRange, and reg.exe run through Windows' consent prompt to
    // set it to 256 (never without the user's click).
    RampRange rampRange() override;
    bool requestFullRampRange(std::string *why) override;

private:
    std::unique_ptr<SystemColourCalls> system_;
    GdiSystemCalls calls_;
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
