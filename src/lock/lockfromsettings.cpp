/*
 * Turns stored settings into what a LockLoop runs with. choicesFromSettings works out an identity
 * and a path for each slot and records which files are absent; setUpLock then hands such choices
 * to the lock, together with the pause list and the night light. The two setters it calls also
 * work alone, so one part can be given again without touching the choices.
 */
#include "lock/lockfromsettings.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "lock/testclock.h"

std::filesystem::path storedProfilePath(const std::string &text)
{
#ifdef _WIN32
    // The u8string makes the path constructor read the bytes as UTF-8; a plain std::string would
    // be read in the system's narrow encoding.
    return std::filesystem::path(std::u8string(text.begin(), text.end())).make_preferred();
#else
    return std::filesystem::path(text);
#endif
}

StoredChoices choicesFromSettings(const StoredSettings &stored, const std::vector<std::string> &present,
                                  MissingProfile missing)
{
    // One slot with a stored identity, even an empty one, turns the guessing off for all slots.
    const bool anyIdentityStored = std::any_of(stored.monitorSlots.begin(), stored.monitorSlots.end(),
                                               [](const SettingsSlot &slot) { return slot.identityStored; });
    StoredChoices result;
    std::vector<std::string> adopted;
    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        const SettingsSlot &kept = stored.monitorSlots[static_cast<std::size_t>(slot)];
        SlotChoice &choice = result.choices[static_cast<std::size_t>(slot)];
        if (anyIdentityStored) {
            choice.identity = kept.identity;
        } else if (!kept.path.empty()) {
            // The monitor that was at this index when the path was chosen is
            // the best guess there is; one that is not there now leaves the
            // slot going by its index.
            std::string identity;
            if (slot < static_cast<int>(present.size())) {
                const std::string &candidate = present[static_cast<std::size_t>(slot)];
                // With present = {A, B, B} and a path in each of slots 0 to 2, slot 0 gets A and
                // the others an empty identity, as B counts twice.
                if (!candidate.empty() && std::count(present.begin(), present.end(), candidate) == 1 &&
                    std::find(adopted.begin(), adopted.end(), candidate) == adopted.end())
                    identity = candidate;
            }
            adopted.push_back(identity);
            choice.identity = identity;
            result.adopted.setSlotIdentity(slot, identity);
        }
        if (kept.path.empty())
            continue;
        const std::filesystem::path path = storedProfilePath(kept.path);
        std::error_code status;
        // With the error code this does not throw: a path that cannot be examined counts as
        // missing.
        if (std::filesystem::exists(path, status)) {
            choice.path = path;
            continue;
        }
        result.missing.push_back(slot);
        if (missing == MissingProfile::Kept)
            choice.path = path;
    }
    return result;
}

int lockPeriodMs()
{
#ifdef GAMVEX_TEST_HOOKS
    // Text that is not a number reads as 0 and so leaves the normal period.
    if (const char *text = std::getenv("GAMVEX_TEST_LOCK_INTERVAL_MS"); text && std::atoi(text) > 0)
        return std::atoi(text);
#endif
    return LockLoop::kPeriodMs;
}

void givePausePrograms(LockLoop &lock, const StoredSettings &stored)
{
    lock.setPausePrograms(stored.pausePrograms);
}

NightSettings giveNightLight(LockLoop &lock, const StoredSettings &stored)
{
    NightSettings night = nightSettingsFromTexts(stored.nightTexts);
    lock.setNightLight(night.schedule, night.override);
    return night;
}

NightSettings setUpLock(LockLoop &lock, const StoredSettings &stored, const SlotChoices &choices)
{
    lock.setChoices(choices);
    givePausePrograms(lock, stored);
#ifdef GAMVEX_TEST_HOOKS
    lock.setClock(testClockFromEnvironment());
#endif
    return giveNightLight(lock, stored);
}
