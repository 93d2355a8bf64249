#include "app/slotsettings.h"

#include <QFile>

#include <algorithm>

#include "app/settingsstore.h"

namespace {

bool isPresent(const std::vector<QString> &present, const QString &identity)
{
    return std::find(present.begin(), present.end(), identity) != present.end();
}

}  // namespace

SlotChoices loadSlotChoices(const std::vector<QString> &present)
{
    QSettings file = openSettingsFile();
    const QString noPath = QString::fromLatin1(kMonitorPathKey.defaultText);
    bool anyIdentityStored = false;
    for (int slot = 0; slot < kMonitorSlots && !anyIdentityStored; ++slot)
        anyIdentityStored = file.contains(monitorIdentityKey(slot));

    SlotChoices choices;
    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        SlotChoice &choice = choices[static_cast<std::size_t>(slot)];
        const QString stored = file.value(monitorKey(slot), noPath).toString();
        if (anyIdentityStored) {
            choice.identity = file.value(monitorIdentityKey(slot)).toString();
        } else if (!stored.isEmpty()) {
            // The monitor that was at this index when the path was chosen is
            // the best guess there is; one that is not there now leaves the
            // slot going by its index. Written at once (an empty identity
            // too), so the guess is made only this first time.
            if (slot < static_cast<int>(present.size()))
                choice.identity = present[static_cast<std::size_t>(slot)];
            file.setValue(monitorIdentityKey(slot), choice.identity);
        }
        if (QFile::exists(stored))
            choice.path = stored;
    }
    return choices;
}

void saveSlotChoice(int slot, const SlotChoice &choice)
{
    QSettings file = openSettingsFile();
    file.setValue(monitorKey(slot), choice.path);
    file.setValue(monitorIdentityKey(slot), choice.identity);
}

void saveWindowState(const SlotChoices &choices, bool lock, bool minimized)
{
    QSettings file = openSettingsFile();
    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        const SlotChoice &choice = choices[static_cast<std::size_t>(slot)];
        if (choice.path.isEmpty())
            continue;
        file.setValue(monitorKey(slot), choice.path);
        file.setValue(monitorIdentityKey(slot), choice.identity);
    }
    writeFlag(file, SettingsFlag::Lock, lock);
    writeFlag(file, SettingsFlag::Minimized, minimized);
}

int slotFor(const SlotChoices &choices, const QString &identity, int index)
{
    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        const SlotChoice &choice = choices[static_cast<std::size_t>(slot)];
        if (!identity.isEmpty() && choice.identity == identity && !choice.path.isEmpty())
            return slot;
    }
    if (index >= 0 && index < kMonitorSlots) {
        const SlotChoice &choice = choices[static_cast<std::size_t>(index)];
        if (choice.identity.isEmpty() && !choice.path.isEmpty())
            return index;
    }
    return -1;
}

int slotToChoose(const SlotChoices &choices, const QString &identity, int index,
                 const std::vector<QString> &present)
{
    for (int slot = 0; slot < kMonitorSlots; ++slot)
        if (!identity.isEmpty() && choices[static_cast<std::size_t>(slot)].identity == identity)
            return slot;
    const int shown = slotFor(choices, identity, index);
    if (shown >= 0)
        return shown;
    const auto isFree = [&](int slot) {
        const SlotChoice &choice = choices[static_cast<std::size_t>(slot)];
        return choice.path.isEmpty() && choice.identity.isEmpty();
    };
    if (index >= 0 && index < kMonitorSlots && isFree(index))
        return index;
    for (int slot = 0; slot < kMonitorSlots; ++slot)
        if (isFree(slot))
            return slot;
    for (int slot = 0; slot < kMonitorSlots; ++slot)
        if (!isPresent(present, choices[static_cast<std::size_t>(slot)].identity))
            return slot;
    return std::clamp(index, 0, kMonitorSlots - 1);
}
