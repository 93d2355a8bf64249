#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "settings/nightsettings.h"
#include "settings/settingskeys.h"

// The window's settings file, read without Qt: what a program below the Qt
// line (gamvexctl) needs to act as the window would. Read only; the window
// stays the one writer. Every text is UTF-8.

// The file is small; anything past this is not a settings file the window
// wrote, and is refused rather than read.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

struct SettingsSlot {
    std::string path;      // as the user chose it; empty: no choice
    std::string identity;  // the monitor it was chosen for; empty: the slot goes by its index
};

struct StoredSettings {
    std::array<SettingsSlot, kMonitorSlots> monitorSlots;
    // Trimmed program names without blanks, in the user's order; without
    // the key, kDefaultPausePrograms.
    std::vector<std::string> pausePrograms;
    // The night light's keys as stored (nightSettingsFromTexts reads them).
    NightTexts nightTexts = defaultNightTexts();

    bool flag(SettingsFlag which) const { return flags_[static_cast<std::size_t>(which)]; }
    void setFlag(SettingsFlag which, bool on) { flags_[static_cast<std::size_t>(which)] = on; }

    // Every flag at its default from the key table, every slot empty.
    StoredSettings();

private:
    std::array<bool, std::size(kSettingsFlags)> flags_{};
};

struct SettingsFileRead {
    StoredSettings settings;  // the defaults when the file could not be read
    // Empty when the file was read or is not there (a first start);
    // otherwise why not, naming the file, for people.
    std::string error;
};

// Where the window keeps its settings: Linux $XDG_CONFIG_HOME (else
// $HOME/.config)/Gamvex/settings.ini; Windows the roaming application data
// folder (%APPDATA%)\Gamvex\settings.ini, or for a portable copy
// (portableSettingsFile) settings.ini beside the program.
std::filesystem::path settingsFilePath();

#ifdef _WIN32
// A copy of Gamvex is portable when a file named "portable" lies beside the
// running program: then its settings are settings.ini in that folder, and
// this is that path. Empty otherwise (and on a program whose own path cannot
// be had).
std::filesystem::path portableSettingsFile();
#endif

SettingsFileRead readSettingsFile(const std::filesystem::path &file);
inline SettingsFileRead readSettingsFile() { return readSettingsFile(settingsFilePath()); }

// The file's text as the window reads it. Lines that mean nothing are
// passed over, as the window passes them over.
StoredSettings parseSettingsText(std::string_view text);
