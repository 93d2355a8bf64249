#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/settingskeys.h"
#include "lock/slottable.h"
#include "display/gammaops.h"
#include "nightlight/whitepoint.h"
#include "ramp/rampload.h"

class DisplayBackend;

// Puts the chosen profiles on the monitors: "Apply", every lock tick, the
// lock's switching-on, a display change and the start-up apply all run the
// same pass. Holds the path chosen for each of the 32 slots and, per slot,
// the ramp its file gave, so that an unchanged file costs one stat per pass.
// Which monitor a slot's ramp goes to is the one MonitorSlots table (the window
// shows the same in its rows).
class ProfileApplier {
public:
    static constexpr int kSlots = kMonitorSlots;

    explicit ProfileApplier(DisplayBackend &backend);

    // The file chosen for a slot; an empty path means none. A new path is
    // read afresh at the next pass.
    void setSlot(int slot, const std::filesystem::path &path);

    // The colour temperature the ramps show, composed with each calibration
    // before it goes out (temperature first, calibration last). At the
    // neutral temperature, the default, each ramp goes out as its file gives
    // it, bit for bit. A temperature outside the table is taken as neutral:
    // callers check it first.
    void setTemperature(int kelvin);
    int temperature() const { return temperature_; }

    struct SlotResult {
        int slot = 0;
        MonitorResult result;
    };

    // One pass over the slots that have a path and a monitor in `table`, in
    // slot order: each file's ramp goes to that monitor (asked for by its
    // identity, so a monitor that went since gets nothing: NoContext), all
    // in one request to the backend. A file that cannot be used leaves its
    // monitor as it was (FileUnreadable / NoUsableTable). One result per
    // such slot; a slot whose monitor is absent or outranked is not read.
    // `mayWrite` is the pass's gate (see applyRampsToMonitors).
    std::vector<SlotResult> applyChosen(ApplyMode mode, const MonitorSlots &table, const WriteGate &mayWrite = {});

    // Every monitor below `monitorCount`, also those past the 32 slots, gets
    // the ramp of the profile the system associates with it; always written.
    std::vector<MonitorResult> resetToSystemProfiles(int monitorCount);

private:
    DisplayBackend &backend_;
    std::array<std::filesystem::path, kSlots> paths_;
    std::array<CachedRampFile, kSlots> files_;
    int temperature_ = kNeutralTemperature;
    WhitePoint whitePoint_;
};
