#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settingskeys.h"
#include "display/gammaops.h"
#include "ramp/rampload.h"

class DisplayBackend;

// Puts the chosen profiles on the monitors: "Apply", every lock tick, the
// lock's switching-on, a display change and the start-up apply all run the
// same pass. Holds the path chosen for each of the 32 slots with the
// identity of its monitor and, per slot, the ramp its file gave, so that an
// unchanged file costs one stat per pass.
class ProfileApplier {
public:
    static constexpr int kSlots = kMonitorSlots;

    explicit ProfileApplier(DisplayBackend &backend);

    // The file chosen for a slot and the monitor it is for (empty: the
    // monitor at the slot's index); an empty path means none. A new path is
    // read afresh at the next pass.
    void setSlot(int slot, const std::filesystem::path &path, const std::string &identity = {});

    struct SlotResult {
        int slot = 0;
        MonitorResult result;
    };

    // One pass over the slots that have a path, in slot order: each file's
    // ramp goes to its monitor wherever that is now (nowhere, NoContext, when
    // it is absent), all in one request to the backend. A file that cannot
    // be used leaves its monitor as it was (FileUnreadable / NoUsableTable).
    // One result per slot with a path.
    std::vector<SlotResult> applyChosen(ApplyMode mode);

    // Every monitor below `monitorCount`, also those past the 32 slots, gets
    // the ramp of the profile the system associates with it; always written.
    std::vector<MonitorResult> resetToSystemProfiles(int monitorCount);

private:
    DisplayBackend &backend_;
    std::array<std::filesystem::path, kSlots> paths_;
    std::array<std::string, kSlots> identities_;
    std::array<CachedRampFile, kSlots> files_;
};
