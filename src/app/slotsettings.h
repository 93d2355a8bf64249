#pragma once

#include <array>

#include <QString>

#include "app/settingskeys.h"

// What the main window keeps in the settings file: the path chosen for each
// monitor slot, the lock, and whether the window was minimised.
using SlotPaths = std::array<QString, kMonitorSlots>;

// The stored paths whose file exists now. A slot whose file is missing stays
// empty; since empty slots are never written, its key keeps the path for a
// later start.
SlotPaths loadSlotPaths();

// One slot's new choice, written at once so that a logout or a crash does
// not lose it.
void saveSlotPath(int slot, const QString &path);

// The window's state at its end, in this order: the paths of the slots that
// have one (an empty slot leaves its key as it was), the lock, minimised.
void saveWindowState(const SlotPaths &paths, bool lock, bool minimized);
