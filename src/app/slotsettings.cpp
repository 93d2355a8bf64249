#include "app/slotsettings.h"

#include <QFile>

#include <algorithm>

#include "app/pathtext.h"
#include "app/settingsstore.h"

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
            choice.identity = readSettingsText(file, monitorIdentityKey(slot)).toStdString();
        } else if (!stored.isEmpty()) {
            // The monitor that was at this index when the path was chosen is
            // the best guess there is; one that is not there now leaves the
            // slot going by its index. Written at once (an empty identity
            // too), so the guess is made only this first time. An identity
            // that another slot took already, or that two monitors share,
            // would give one monitor two slots and the other none: that slot
            // keeps going by its index instead.
            QString identity;
            if (slot < static_cast<int>(present.size())) {
                const QString &candidate = present[at(slot)];
                if (!candidate.isEmpty() && std::count(present.begin(), present.end(), candidate) == 1 &&
                    std::find(adopted.begin(), adopted.end(), candidate) == adopted.end())
                    identity = candidate;
            }
            adopted.push_back(identity);
            choice.identity = identity.toStdString();
            file.setValue(monitorIdentityKey(slot), identity);
        }
        if (QFile::exists(stored))
            choice.path = toFilesystemPath(stored);
    }
    const bool written = syncSettings(file);
    if (saved)
        *saved = written;
    return choices;
}

bool saveSlotChoice(int slot, const SlotChoice &choice)
{
    QSettings file = openSettingsFile();
    file.setValue(monitorKey(slot), pathText(choice.path));
    file.setValue(monitorIdentityKey(slot), QString::fromStdString(choice.identity));
    return syncSettings(file);
}

bool saveWindowState(const SlotChoices &choices, bool lock, bool minimized)
{
    QSettings file = openSettingsFile();
    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        const SlotChoice &choice = choices[at(slot)];
        if (choice.path.empty())
            continue;
        file.setValue(monitorKey(slot), pathText(choice.path));
        file.setValue(monitorIdentityKey(slot), QString::fromStdString(choice.identity));
    }
    writeFlag(file, SettingsFlag::Lock, lock);
    writeFlag(file, SettingsFlag::Minimized, minimized);
    return syncSettings(file);
}

