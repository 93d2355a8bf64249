#pragma once

#include <cstddef>
#include <iterator>

// Every key of the settings file with its default, in one table. Code names
// a key by its enumerator, never by its text, so a misspelt key does not
// compile; the texts below are what users' files already hold and must not
// change.

// The monitor slots: the key "monitor" followed by the slot index in decimal
// (monitor0 … monitor31) holds the path chosen for that slot.
inline constexpr int kMonitorSlots = 32;

// The on/off settings. Stored as "1" and "0"; only "1" reads as on.
enum class SettingsFlag {
    Lock,            // "Lock profile(s)" is checked
    Minimized,       // the window was minimised (or in the tray) when the program ended
    StartupApply,    // "Apply profiles at startup"
    TrayMinimize,    // "Minimize to tray"
    WindowsStartup,  // start with the session ("Start with Windows"), as last saved
    FullRampRange,   // the system took ramps far from linear when last looked (Windows' GdiIcmGammaRange)
};

struct SettingsKeyEntry {
    const char *name;
    const char *defaultText;
};

struct SettingsFlagEntry {
    SettingsFlag flag;
    SettingsKeyEntry key;
};

inline constexpr SettingsKeyEntry kMonitorPathKey = {"monitor", ""};  // followed by the slot
// Beside each path, after "monitor" and the slot: the identity of the monitor
// the path was chosen for ("monitor0_id"). Empty, or absent in files written
// before monitors were told apart: the slot goes by its index.
inline constexpr SettingsKeyEntry kMonitorIdentitySuffix = {"_id", ""};

// The programs the lock gives way to while they run: a list of program
// names, stored as the toolkit's INI string list, so names with commas and
// spaces survive. Absent: kDefaultPausePrograms; a list the user emptied is
// stored as an empty text, and stays empty.
inline constexpr SettingsKeyEntry kPauseProgramsKey = {"pause_programs", ""};

// While a display profiler measures, a lock that rewrites the ramp every
// period spoils the measurement: the profiling tools are listed until the
// user removes them (ArgyllCMS's, GNOME's, X-Rite's).
inline constexpr const char *kDefaultPausePrograms[] = {"dispcal",  "dispread",      "spotread",
                                                        "ccxxmake", "gcm-calibrate", "i1Profiler"};

// The night light: when the screens are warmer and how warm. Times are the
// local clock's "H:MM", degrees decimal with a point, temperatures in
// kelvin. The override is the tray's switch: "on" or "off" until the
// moment in "night_override_until" (seconds since 1970, UTC; empty: until
// switched again, which holds only while the schedule is off); absent or
// empty, the schedule alone counts.
enum class NightKey {
    Mode,  // "off", "fixed" or "sun"
    Start,
    End,
    Latitude,
    Longitude,
    TransitionMinutes,
    NightTemperature,
    DayTemperature,
    Override,
    OverrideUntil,
};

struct NightKeyEntry {
    NightKey which;
    SettingsKeyEntry key;
};

inline constexpr NightKeyEntry kNightKeys[] = {
    {NightKey::Mode, {"night_mode", "off"}},
    {NightKey::Start, {"night_start", "21:00"}},
    {NightKey::End, {"night_end", "7:00"}},
    {NightKey::Latitude, {"night_latitude", "0"}},
    {NightKey::Longitude, {"night_longitude", "0"}},
    {NightKey::TransitionMinutes, {"night_transition_minutes", "30"}},
    {NightKey::NightTemperature, {"night_temperature", "4500"}},
    {NightKey::DayTemperature, {"day_temperature", "6500"}},
    {NightKey::Override, {"night_override", ""}},
    {NightKey::OverrideUntil, {"night_override_until", ""}},
};

inline constexpr SettingsFlagEntry kSettingsFlags[] = {
    {SettingsFlag::Lock, {"lock", "0"}},
    {SettingsFlag::Minimized, {"minimized", "0"}},
    {SettingsFlag::StartupApply, {"startup_apply", "0"}},
    {SettingsFlag::TrayMinimize, {"tray_minimize", "0"}},
    {SettingsFlag::WindowsStartup, {"windows_startup", "0"}},
    {SettingsFlag::FullRampRange, {"full_ramp_range", "0"}},
};

namespace settingskeys_detail {
constexpr bool flagsInEnumOrder()
{
    for (std::size_t i = 0; i < std::size(kSettingsFlags); ++i)
        if (kSettingsFlags[i].flag != static_cast<SettingsFlag>(i))
            return false;
    return std::size(kSettingsFlags) == static_cast<std::size_t>(SettingsFlag::FullRampRange) + 1;
}
}  // namespace settingskeys_detail
static_assert(settingskeys_detail::flagsInEnumOrder(), "one row per flag, in the enum's order");

namespace settingskeys_detail {
constexpr bool nightKeysInEnumOrder()
{
    for (std::size_t i = 0; i < std::size(kNightKeys); ++i)
        if (kNightKeys[i].which != static_cast<NightKey>(i))
            return false;
    return std::size(kNightKeys) == static_cast<std::size_t>(NightKey::OverrideUntil) + 1;
}
}  // namespace settingskeys_detail
static_assert(settingskeys_detail::nightKeysInEnumOrder(), "one row per night key, in the enum's order");

constexpr const SettingsKeyEntry &settingsKey(NightKey which)
{
    return kNightKeys[static_cast<std::size_t>(which)].key;
}

constexpr const SettingsKeyEntry &settingsKey(SettingsFlag flag)
{
    return kSettingsFlags[static_cast<std::size_t>(flag)].key;
}
