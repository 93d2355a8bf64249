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
// spaces survive. Absent: none.
inline constexpr SettingsKeyEntry kPauseProgramsKey = {"pause_programs", ""};

inline constexpr SettingsFlagEntry kSettingsFlags[] = {
    {SettingsFlag::Lock, {"lock", "0"}},
    {SettingsFlag::Minimized, {"minimized", "0"}},
    {SettingsFlag::StartupApply, {"startup_apply", "0"}},
    {SettingsFlag::TrayMinimize, {"tray_minimize", "0"}},
    {SettingsFlag::WindowsStartup, {"windows_startup", "0"}},
};

namespace settingskeys_detail {
constexpr bool flagsInEnumOrder()
{
    for (std::size_t i = 0; i < std::size(kSettingsFlags); ++i)
        if (kSettingsFlags[i].flag != static_cast<SettingsFlag>(i))
            return false;
    return std::size(kSettingsFlags) == static_cast<std::size_t>(SettingsFlag::WindowsStartup) + 1;
}
}  // namespace settingskeys_detail
static_assert(settingskeys_detail::flagsInEnumOrder(), "one row per flag, in the enum's order");

constexpr const SettingsKeyEntry &settingsKey(SettingsFlag flag)
{
    return kSettingsFlags[static_cast<std::size_t>(flag)].key;
}
