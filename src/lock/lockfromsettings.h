#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lock/lockloop.h"
#include "lock/slottable.h"
#include "settings/nightsettings.h"
#include "settings/settingsfile.h"

// From the settings file to a running lock, the same for the window and
// for `gamvexctl keep`: which slots the stored choices make, and what the
// lock is given besides (the pause list, the night light, the period and,
// in test builds, the clock).

// A stored path in the file system's form: the file's UTF-8 bytes on
// POSIX, the wide form with the system's separators on Windows.
std::filesystem::path storedProfilePath(const std::string &text);

// What becomes of a stored path whose file is not there now.
enum class MissingProfile {
    // The window: the slot shows no choice, and its key keeps the path for
    // a later start (empty paths are never written).
    LeftOut,
    // The keeper: chosen as stored. It has no row to show the gap in; the
    // lock tells that monitor's file as missing and holds it once it comes
    // (a share mounted after the session started).
    Kept,
};

struct StoredChoices {
    SlotChoices choices;
    // A file written before monitors were told apart has no identity at
    // all: each slot with a path then gets the identity of the monitor now
    // at its index, and these are its keys, to be saved at once (an empty
    // identity too), so that the guess is made only this first time.
    SettingsChanges adopted;
    std::vector<int> missing;  // slots whose stored file is not there, in order
};

// `present`: the identities of the monitors as enumerated now, in index
// order. An identity that two of them share, or that another slot took
// already, is given to no slot: it would give one monitor two slots and
// the other none, so that slot keeps going by its index.
StoredChoices choicesFromSettings(const StoredSettings &stored, const std::vector<std::string> &present,
                                  MissingProfile missing);

// The lock's period: LockLoop::kPeriodMs, or in test builds
// GAMVEX_TEST_LOCK_INTERVAL_MS, which lets tests that are not about the
// period run faster.
int lockPeriodMs();

// The pause list as stored (or the profiling tools without the key).
void givePausePrograms(LockLoop &lock, const StoredSettings &stored);

// The night light as stored; what the lock was given, with its problem
// (empty when every value could be used), for the caller to tell.
NightSettings giveNightLight(LockLoop &lock, const StoredSettings &stored);

// Everything at once, before the lock's first pass: the choices, the pause
// list, the night light, and in test builds the clock from the
// environment. Returns what giveNightLight returns.
NightSettings setUpLock(LockLoop &lock, const StoredSettings &stored, const SlotChoices &choices);
