/*
 * Translates between the window's slot choices and the settings file. Loading applies the shared
 * rule in choicesFromSettings() and saves what that adopted; saving gathers the changes first and
 * writes them with one call.
 */
#include "app/slotsettings.h"

#include "app/pathtext.h"
#include "app/settingsstore.h"
#include "lock/lockfromsettings.h"

namespace {

// Path and identity are set together, so that a stored path is not left beside another monitor's
// identity.
void setSlot(SettingsChanges &changes, int slot, const SlotChoice &choice)
{
    changes.setSlotPath(slot, pathText(choice.path).toStdString());
    changes.setSlotIdentity(slot, choice.identity);
}

}  // namespace

SlotChoices loadSlotChoices(const std::vector<QString> &present, bool *saved)
{
    std::vector<std::string> identities;
    for (const QString &identity : present)
        identities.push_back(identity.toStdString());
    const StoredChoices stored = choicesFromSettings(loadSettingsFile(), identities, MissingProfile::LeftOut);
    // Called even when nothing was adopted; a failed write changes only `saved`, and the choices
    // are returned regardless.
    const bool written = saveSettingsChanges(stored.adopted);
    if (saved)
        *saved = written;
    return stored.choices;
}

bool saveSlotChoice(int slot, const SlotChoice &choice)
{
    SettingsChanges changes;
    setSlot(changes, slot, choice);
    return saveSettingsChanges(changes);
}

bool saveWindowState(const SlotChoices &choices, bool lock, bool minimized)
{
    SettingsChanges changes;
    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        const SlotChoice &choice = choices[static_cast<std::size_t>(slot)];
        if (!choice.path.empty())
            setSlot(changes, slot, choice);
    }
    changes.setFlag(SettingsFlag::Lock, lock);
    changes.setFlag(SettingsFlag::Minimized, minimized);
    return saveSettingsChanges(changes);
}
