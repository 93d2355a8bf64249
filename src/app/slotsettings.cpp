#include "app/slotsettings.h"

#include <QFile>

#include <algorithm>

#include "app/settingsstore.h"
#include "display/monitoridentity.h"

namespace {

std::size_t at(int index)
{
    return static_cast<std::size_t>(index);
}

}  // namespace

SlotChoices loadSlotChoices(const std::vector<QString> &present, bool *saved)
{
    QSettings file = openSettingsFile();
    const QString noPath = QString::fromLatin1(kMonitorPathKey.defaultText);
    bool anyIdentityStored = false;
    for (int slot = 0; slot < kMonitorSlots && !anyIdentityStored; ++slot)
        anyIdentityStored = file.contains(monitorIdentityKey(slot));

    SlotChoices choices;
    std::vector<QString> adopted;
    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        SlotChoice &choice = choices[at(slot)];
        const QString stored = readSettingsText(file, monitorKey(slot), noPath);
        if (anyIdentityStored) {
            choice.identity = readSettingsText(file, monitorIdentityKey(slot));
        } else if (!stored.isEmpty()) {
            // The monitor that was at this index when the path was chosen is
            // the best guess there is; one that is not there now leaves the
            // slot going by its index. Written at once (an empty identity
            // too), so the guess is made only this first time. An identity
            // that another slot took already, or that two monitors share,
            // would give one monitor two slots and the other none: that slot
            // keeps going by its index instead.
            if (slot < static_cast<int>(present.size())) {
                const QString &identity = present[at(slot)];
                if (!identity.isEmpty() && std::count(present.begin(), present.end(), identity) == 1 &&
                    std::find(adopted.begin(), adopted.end(), identity) == adopted.end())
                    choice.identity = identity;
            }
            adopted.push_back(choice.identity);
            file.setValue(monitorIdentityKey(slot), choice.identity);
        }
        if (QFile::exists(stored))
            choice.path = stored;
    }
    const bool written = syncSettings(file);
    if (saved)
        *saved = written;
    return choices;
}

bool saveSlotChoice(int slot, const SlotChoice &choice)
{
    QSettings file = openSettingsFile();
    file.setValue(monitorKey(slot), choice.path);
    file.setValue(monitorIdentityKey(slot), choice.identity);
    return syncSettings(file);
}

bool saveWindowState(const SlotChoices &choices, bool lock, bool minimized)
{
    QSettings file = openSettingsFile();
    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        const SlotChoice &choice = choices[at(slot)];
        if (choice.path.isEmpty())
            continue;
        file.setValue(monitorKey(slot), choice.path);
        file.setValue(monitorIdentityKey(slot), choice.identity);
    }
    writeFlag(file, SettingsFlag::Lock, lock);
    writeFlag(file, SettingsFlag::Minimized, minimized);
    return syncSettings(file);
}

MonitorSlots::MonitorSlots(const SlotChoices &choices, const std::vector<MonitorInfo> &monitors)
    : slotOfMonitor_(monitors.size(), -1)
{
    monitorOfSlot_.fill(-1);
    for (const MonitorInfo &monitor : monitors)
        identityOfMonitor_.push_back(monitor.identity);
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
        if (!choice.path.isEmpty() && !choice.identity.isEmpty())
            byIdentity.push_back(slot);
    }

    // A monitor's own identity first: a slot that names it exactly is never
    // pushed aside by one that only reaches it through an earlier name.
    std::vector<int> notExact;
    for (const int slot : byIdentity) {
        const std::string identity = choices[at(slot)].identity.toStdString();
        const int monitor = findMonitor(monitors, identity);
        if (monitor >= 0 && monitors[at(monitor)].identity == identity && give(slot, monitor))
            continue;
        notExact.push_back(slot);
    }
    // The others among the monitors no slot has yet: two slots that both
    // keep a twin's earlier name go to the two twins in turn.
    for (const int slot : notExact) {
        std::vector<MonitorInfo> free;
        std::vector<int> indexOfFree;
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            if (slotOfMonitor_[i] >= 0)
                continue;
            free.push_back(monitors[i]);
            indexOfFree.push_back(static_cast<int>(i));
        }
        const std::string identity = choices[at(slot)].identity.toStdString();
        const int found = findMonitor(free, identity);
        if (found >= 0)
            give(slot, indexOfFree[at(found)]);
        else
            absent_[at(slot)] = findMonitor(monitors, identity) < 0;
    }

    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        const SlotChoice &choice = choices[at(slot)];
        if (!choice.path.isEmpty() && choice.identity.isEmpty() && slot < static_cast<int>(monitors.size()))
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
        return !choice.identity.isEmpty() && findMonitor(monitors, choice.identity.toStdString()) == monitor;
    };
    for (int slot = 0; slot < kMonitorSlots; ++slot)
        if (choices[at(slot)].path.isEmpty() && findsThisMonitor(choices[at(slot)]))
            return slot;
    const auto isFree = [&](int slot) {
        const SlotChoice &choice = choices[at(slot)];
        return choice.path.isEmpty() && choice.identity.isEmpty();
    };
    if (monitor >= 0 && monitor < kMonitorSlots && isFree(monitor))
        return monitor;
    for (int slot = 0; slot < kMonitorSlots; ++slot)
        if (isFree(slot))
            return slot;
    // A slot no attached monitor shows or would take back.
    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        const SlotChoice &choice = choices[at(slot)];
        if (table.monitorOf(slot) < 0 &&
            (choice.identity.isEmpty() || findMonitor(monitors, choice.identity.toStdString()) < 0))
            return slot;
    }
    return std::clamp(monitor, 0, kMonitorSlots - 1);
}
