#pragma once

#include <array>
#include <vector>

#include <QString>

#include "app/settingskeys.h"

// What the main window keeps in the settings file: for each of the 32 slots
// the path chosen and the identity of the monitor it was chosen for, the
// lock, and whether the window was minimised.
//
// A slot with an identity belongs to that monitor wherever it is attached;
// one without (kept from files written before monitors were told apart, for
// a monitor that was not there when the file was first read) goes by its
// index as it always did.
struct SlotChoice {
    QString path;
    QString identity;
};
using SlotChoices = std::array<SlotChoice, kMonitorSlots>;

// The stored choices. A path whose file is missing is left out (its key
// keeps it for a later start, since empty paths are never written); its
// identity is kept. A file without any identity yet gives each slot with a
// stored path the identity of the monitor now at its index (`present`, in
// index order), and writes them, once.
SlotChoices loadSlotChoices(const std::vector<QString> &present);

// One slot's new choice, written at once so that a logout or a crash does
// not lose it.
void saveSlotChoice(int slot, const SlotChoice &choice);

// The window's state at its end, in this order: the slots that have a path
// (an empty slot leaves its keys as they were), the lock, minimised.
void saveWindowState(const SlotChoices &choices, bool lock, bool minimized);

// The slot whose path the monitor with `identity`, now at `index`, shows and
// gets: the one chosen for it, else a slot without identity at its index.
// -1 when none has a path.
int slotFor(const SlotChoices &choices, const QString &identity, int index);

// The slot a new choice for that monitor goes to: its own (even one whose
// file went missing), else the slot without identity it shows, else a free
// slot (its index first), else one whose monitor is not attached now, else
// its index.
int slotToChoose(const SlotChoices &choices, const QString &identity, int index,
                 const std::vector<QString> &present);
