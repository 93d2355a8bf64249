/*
 * Matches saved profile slots to the attached monitors and picks the slot a new choice is stored
 * in. The constructor settles the matching in three passes, exact identity, looser identity, then
 * bare index, and a monitor taken in one pass is closed to the next. The lookups afterwards only
 * read that result, so a table describes the choices and monitors it was built from and must be
 * rebuilt when either changes.
 */
#include "lock/slottable.h"

#include <algorithm>

#include "display/monitoridentity.h"

namespace {

// A negative index would become a huge one here, so callers rule out -1 first.
std::size_t at(int index)
{
    return static_cast<std::size_t>(index);
}

}  // namespace

MonitorSlots::MonitorSlots(const SlotChoices &choices, const std::vector<MonitorInfo> &monitors)
    : slotOfMonitor_(monitors.size(), -1)
{
    monitorOfSlot_.fill(-1);
    for (const MonitorInfo &monitor : monitors)
        identityOfMonitor_.push_back(monitor.identity);
    // Records both directions together, so the two arrays stay each other's inverse. It refuses a
    // negative or taken monitor but does not check the upper bound; callers do.
    const auto give = [&](int slot, int monitor) {
        if (monitor < 0 || slotOfMonitor_[at(monitor)] >= 0)
            return false;
        slotOfMonitor_[at(monitor)] = slot;
        monitorOfSlot_[at(slot)] = monitor;
        return true;
    };
    std::vector<int> byIdentity;
    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        const SlotChoice &choice = choices[at(slot)];
        if (!choice.path.empty() && !choice.identity.empty())
            byIdentity.push_back(slot);
    }

    // A monitor's own identity first: a slot that names it exactly is never
    // pushed aside by one that only reaches it through an earlier name.
    std::vector<int> notExact;
    for (const int slot : byIdentity) {
        const std::string identity = choices[at(slot)].identity;
        const int monitor = findMonitor(monitors, identity);
        if (monitor >= 0 && monitors[at(monitor)].identity == identity && give(slot, monitor))
            continue;
        notExact.push_back(slot);
    }
    // The others among the monitors no slot has yet: two slots that both
    // keep a twin's earlier name go to the two twins in turn.
    for (const int slot : notExact) {
        // Rebuilt for each slot, since the previous turn may have taken a monitor. Positions in
        // the reduced list need translating back: with monitors 0 and 2 free, found 1 means
        // monitor 2.
        std::vector<MonitorInfo> free;
        std::vector<int> indexOfFree;
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            if (slotOfMonitor_[i] >= 0)
                continue;
            free.push_back(monitors[i]);
            indexOfFree.push_back(static_cast<int>(i));
        }
        const std::string identity = choices[at(slot)].identity;
        const int found = findMonitor(free, identity);
        // Absent means that no attached monitor matches at all; a slot whose monitor went to
        // another slot is not absent.
        if (found >= 0)
            give(slot, indexOfFree[at(found)]);
        else
            absent_[at(slot)] = findMonitor(monitors, identity) < 0;
    }

    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        const SlotChoice &choice = choices[at(slot)];
        // The size check keeps give() inside its vector: with two monitors, slot 5 is left without
        // one.
        if (!choice.path.empty() && choice.identity.empty() && slot < static_cast<int>(monitors.size()))
            give(slot, slot);
    }
}

int MonitorSlots::slotOf(int monitor) const
{
    return monitor >= 0 && monitor < static_cast<int>(slotOfMonitor_.size()) ? slotOfMonitor_[at(monitor)] : -1;
}

int MonitorSlots::monitorOf(int slot) const
{
    return slot >= 0 && slot < kMonitorSlots ? monitorOfSlot_[at(slot)] : -1;
}

std::string MonitorSlots::identityOf(int slot) const
{
    const int monitor = monitorOf(slot);
    return monitor < 0 ? std::string() : identityOfMonitor_[at(monitor)];
}

bool MonitorSlots::monitorAbsent(int slot) const
{
    return slot >= 0 && slot < kMonitorSlots && absent_[at(slot)];
}

int slotToChoose(const SlotChoices &choices, const MonitorSlots &table, int monitor,
                 const std::vector<MonitorInfo> &monitors)
{
    const int shown = table.slotOf(monitor);
    if (shown >= 0)
        return shown;
    const auto findsThisMonitor = [&](const SlotChoice &choice) {
        return !choice.identity.empty() && findMonitor(monitors, choice.identity) == monitor;
    };
    // An empty path with an identity still marks the slot as this monitor's, so reusing it avoids
    // a second slot for the same monitor.
    for (int slot = 0; slot < kMonitorSlots; ++slot)
        if (choices[at(slot)].path.empty() && findsThisMonitor(choices[at(slot)]))
            return slot;
    const auto isFree = [&](int slot) {
        const SlotChoice &choice = choices[at(slot)];
        return choice.path.empty() && choice.identity.empty();
    };
    if (monitor >= 0 && monitor < kMonitorSlots && isFree(monitor))
        return monitor;
    for (int slot = 0; slot < kMonitorSlots; ++slot)
        if (isFree(slot))
            return slot;
    // A slot no attached monitor shows or would take back.
    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        const SlotChoice &choice = choices[at(slot)];
        // Both tests are needed: a slot may show nowhere because it was outranked, while its
        // identity still finds an attached monitor.
        if (table.monitorOf(slot) < 0 &&
            (choice.identity.empty() || findMonitor(monitors, choice.identity) < 0))
            return slot;
    }
    // Overwrites a slot in use as the last resort; monitor 40 lands on the last slot, -1 on slot
    // 0.
    return std::clamp(monitor, 0, kMonitorSlots - 1);
}
