#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "display/displaybackend.h"

// An in-process backend for what no real server reaches: an enumeration that
// fails, no monitor at all, 33 monitors, a context refused, a monitor that
// goes away. Monitors are plain records; tests read and change them directly.
class FakeBackend final : public DisplayBackend, public SystemLoaderControl, public RampRangeLimit {
public:
    struct Monitor {
        std::string name;
        DeviceRamp ramp;                   // the "hardware" ramp
        std::vector<std::uint8_t> profile;  // the system profile's bytes
        bool refuseContext = false;        // openMonitorContext gives null
        bool refuseRead = false;           // readGamma fails
        int writes = 0;                    // ramps handed to this monitor
        bool refuseWrite = false;          // writeGamma fails
        bool ignoreWrite = false;          // writeGamma says yes and keeps the old ramp
        std::string identity;              // empty: "FAKE-<name>"
        std::string model;                 // the name the monitor gives itself (EDID), or empty
        std::string refusalHint;           // what the platform adds to a refusal
    };

    explicit FakeBackend(int monitors = 0, int gammaSize = 256);
    ~FakeBackend() override;
    FakeBackend(const FakeBackend &) = delete;
    FakeBackend &operator=(const FakeBackend &) = delete;

    // Reports a display change through eventSource(), as a mode set would.
    void signalDisplayChange();

    std::vector<Monitor> monitors;
    bool enumerationFails = false;
    bool connectionGone = false;  // hindrance().ended: the server ended
    std::string unreachable;      // hindrance().noAnswer
    int openContexts = 0;  // contexts alive right now
    int opened = 0;        // contexts ever opened

    // The system's own calibration loader (none: nullopt) and what it says.
    std::optional<bool> loader;
    std::string loaderNote;
    std::vector<bool> loaderSwitches;  // as the user asked, in order
    // The system's limit on a ramp's range, and the requests to lift it:
    // each sets the range to Full unless `rangeRequestFails` says why not.
    RampRange range = RampRange::Unrestricted;
    int rangeRequests = 0;
    std::string rangeRequestFails;

    // The loader is offered only where there is one; the range limit always.
    SystemLoaderControl *systemLoader() override { return loader.has_value() ? this : nullptr; }
    RampRangeLimit *rampRangeLimit() override { return this; }
    std::string systemLoaderNote() override { return loader.value_or(false) ? loaderNote : std::string(); }
    std::optional<bool> systemLoaderOn() override { return loader; }
    bool setSystemLoader(bool on, std::string *why) override;
    RampRange rampRange() override { return range; }
    bool requestFullRampRange(std::string *why) override;

    int countMonitors() override;
    MonitorContextPtr openMonitorContext(int index) override;
    bool describeMonitor(int index, MonitorInfo &info) override;
    EventSource eventSource() override;
    bool drainEvents(bool sourceWoke) override;
    Hindrance hindrance() override
    {
        Hindrance hindrance;
        hindrance.noAnswer = unreachable;
        hindrance.ended = connectionGone;
        return hindrance;
    }

private:
    int changePipe_[2] = {-1, -1};
};
