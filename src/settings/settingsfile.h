#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "settings/inifile.h"
#include "settings/nightsettings.h"
#include "settings/settingskeys.h"

// The settings file, read and written without Qt, by the window and by
// gamvexctl alike. The file stays what the window's toolkit (QSettings)
// wrote and reads (settings/inifile.h). Every text is UTF-8.

// The file is small; anything past this is not a settings file the window
// wrote, and is refused rather than read.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

struct SettingsSlot {
    std::string path;      // as the user chose it; empty: no choice
    std::string identity;  // the monitor it was chosen for; empty: the slot goes by its index
    bool identityStored = false;  // the file has the identity's key, empty or not
};

// "monitor" followed by the slot index in decimal, and the same followed by
// "_id": the keys of a slot's path and of its monitor's identity.
std::string slotPathKey(int slot);
std::string slotIdentityKey(int slot);

struct StoredSettings {
    std::array<SettingsSlot, kMonitorSlots> monitorSlots;
    // Trimmed program names without blanks, in the user's order; without
    // the key, kDefaultPausePrograms.
    std::vector<std::string> pausePrograms;
    // The night light's keys as stored (nightSettingsFromTexts reads them).
    NightTexts nightTexts = defaultNightTexts();

    bool flag(SettingsFlag which) const { return flags_[static_cast<std::size_t>(which)]; }
    void setFlag(SettingsFlag which, bool on) { flags_[static_cast<std::size_t>(which)] = on; }

    // Any key of the table as the window reads it, its default when absent:
    // a setting needs its row in settingskeys.h and nothing more here.
    std::string text(const SettingsKeyEntry &key) const;

    // Every flag at its default from the key table, every slot empty.
    StoredSettings();

private:
    friend StoredSettings parseSettingsText(std::string_view text);
    std::array<bool, std::size(kSettingsFlags)> flags_{};
    IniFile file_;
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

// Program names as the lock takes them: trimmed, blank ones dropped, in
// the user's order.
std::vector<std::string> cleanedProgramNames(const std::vector<std::string> &names);

// Changes to the settings file, saved as the toolkit saves them: the file
// is read again, these keys are set in it in this order, every other key
// and section (another version's, a user's) stays, and the whole is
// written back at once, atomically, or not at all.
class SettingsChanges {
public:
    void setFlag(SettingsFlag flag, bool on);
    void setSlotPath(int slot, std::string path);
    void setSlotIdentity(int slot, std::string identity);
    // Cleaned (cleanedProgramNames); an emptied list is stored as an empty
    // text, which keeps it empty, not removed, which would bring the
    // defaults back.
    void setPausePrograms(const std::vector<std::string> &programs);
    void setNightTexts(const NightTexts &texts);
    // Any key of the table, as text.
    void setText(const SettingsKeyEntry &key, std::string text);

    bool empty() const { return changes_.empty(); }

    // False when the file could not be written (or, being there, not read
    // first: it is then left as it is); `error` says why, naming the file.
    // Without changes nothing is written, and only a file that cannot be
    // read fails.
    bool saveTo(const std::filesystem::path &file, std::string *error = nullptr) const;
    bool save(std::string *error = nullptr) const { return saveTo(settingsFilePath(), error); }

private:
    struct Change {
        std::string key;
        bool isList = false;
        std::string text;
        std::vector<std::string> list;
    };
    std::vector<Change> changes_;
};
