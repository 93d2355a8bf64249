#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/settingskeys.h"
#include "display/displaybackend.h"

// The 32 slots of chosen profiles: for each, the path chosen and the
// identity of the monitor it was chosen for.
//
// A slot with an identity belongs to that monitor wherever it is attached;
// one without (kept from files written before monitors were told apart, for
// a monitor that was not there when the file was first read) goes by its
// index as it always did.
struct SlotChoice {
    std::filesystem::path path;
    std::string identity;
};
using SlotChoices = std::array<SlotChoice, kMonitorSlots>;

// Which slot each attached monitor shows and gets, decided once from the
// choices and the monitors as enumerated. The rows and the pass both read
// this one table, so a row never shows a slot whose ramp goes elsewhere.
//
// Slots with a path and an identity come first: those whose identity is the
// monitor's own, then the others through findMonitor (a twin's earlier
// name, an identity of an earlier version) among the monitors still free,
// each in slot order. A slot without identity then takes the monitor at its
// index if that is still free. A monitor is never given two slots: of two
// slots that reach it, the later one is outranked and applies nowhere.
class MonitorSlots {
public:
    MonitorSlots() { monitorOfSlot_.fill(-1); }
    MonitorSlots(const SlotChoices &choices, const std::vector<MonitorInfo> &monitors);

    // The slot the monitor at `monitor` shows and gets, or -1.
    int slotOf(int monitor) const;
    // The monitor a slot's path goes to now, or -1.
    int monitorOf(int slot) const;
    // The identity to ask the display for when the slot's ramp goes out (the
    // monitor's own, so the display finds exactly the monitor of the row).
    std::string identityOf(int slot) const;
    // A slot with a path whose monitor is not attached now.
    bool monitorAbsent(int slot) const;

private:
    std::vector<int> slotOfMonitor_;
    std::vector<std::string> identityOfMonitor_;
    std::array<int, kMonitorSlots> monitorOfSlot_{};
    std::array<bool, kMonitorSlots> absent_{};
};

// The slot a new choice for the monitor at `monitor` goes to: the one it
// shows, else its own whose file went missing, else a free slot (its index
// first), else one whose monitor is not attached now, else its index.
int slotToChoose(const SlotChoices &choices, const MonitorSlots &table, int monitor,
                 const std::vector<MonitorInfo> &monitors);
