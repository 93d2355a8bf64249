#pragma once

#include <vector>

#include <QString>

#include "lock/slottable.h"

// What the main window keeps in the settings file: for each of the 32 slots
// the path chosen and the identity of the monitor it was chosen for
// (`monitorN`, `monitorN_id`), the lock, and whether the window was
// minimised.

// The stored choices, by the rule the keeper follows too
// (lock/lockfromsettings.h): a path whose file is missing is left out (its
// key keeps it for a later start, since empty paths are never written); its
// identity is kept. A file without any identity yet gives each slot with a
// stored path the identity of the monitor now at its index (`present`, in
// index order), and writes them, once; an identity is given to one slot
// only. `saved` (if given) tells whether that write reached the disk.
SlotChoices loadSlotChoices(const std::vector<QString> &present, bool *saved = nullptr);

// One slot's new choice, written at once so that a logout or a crash does
// not lose it. False when the settings file could not be written.
bool saveSlotChoice(int slot, const SlotChoice &choice);

// The window's state at its end, in this order: the slots that have a path
// (an empty slot leaves its keys as they were), the lock, minimised. False
// when the settings file could not be written.
bool saveWindowState(const SlotChoices &choices, bool lock, bool minimized);

