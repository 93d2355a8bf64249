/*
 * Finds, reads and saves the program's settings file. Reading loads the whole file, parses it as
 * INI and fills a StoredSettings that starts from the key table's defaults, so an absent key or
 * file leaves those in place. Saving works from a queue: the setters of SettingsChanges only
 * record keys and values, and saveTo reads the file afresh, applies the queue in order and
 * replaces the whole text. Absent and unreadable files are kept apart throughout, since the first
 * is a normal start and the second must stop a save.
 */
#include "settings/settingsfile.h"

#include <cstdlib>
#include <system_error>

#include "base/atomicfile.h"
#include "base/regularfile.h"
#include "base/text.h"
#include "settings/inifile.h"

#ifndef _WIN32
#include <cerrno>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#endif

// parseSettingsText relies on these defaults: it replaces the pause list only when the file has
// its key.
StoredSettings::StoredSettings()
{
    for (const SettingsFlagEntry &entry : kSettingsFlags)
        setFlag(entry.flag, std::string_view(entry.key.defaultText) == "1");
    pausePrograms.assign(std::begin(kDefaultPausePrograms), std::end(kDefaultPausePrograms));
}

// Slot 3 gives "monitor3", and slotIdentityKey then "monitor3_id". The slot is not checked against
// kMonitorSlots.
std::string slotPathKey(int slot)
{
    return kMonitorPathKey.name + std::to_string(slot);
}

std::string slotIdentityKey(int slot)
{
    return slotPathKey(slot) + kMonitorIdentitySuffix.name;
}

std::vector<std::string> cleanedProgramNames(const std::vector<std::string> &names)
{
    std::vector<std::string> programs;
    // Blankness is judged after trimming, so a name of spaces alone is dropped. Duplicates stay.
    for (const std::string &name : names)
        if (std::string program = trimmedAsToolkit(name); !program.empty())
            programs.push_back(std::move(program));
    return programs;
}

// The default stands in for an absent key only; a key stored with an empty text gives that empty
// text. Before a file is parsed, file_ is empty and each key gives its default.
std::string StoredSettings::text(const SettingsKeyEntry &key) const
{
    return file_.text(key.name, key.defaultText);
}

StoredSettings parseSettingsText(std::string_view text)
{
    StoredSettings settings;
    settings.file_ = IniFile(text);
    const IniFile &keys = settings.file_;
    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        SettingsSlot &stored = settings.monitorSlots[static_cast<std::size_t>(slot)];
        stored.path = keys.text(slotPathKey(slot), kMonitorPathKey.defaultText);
        stored.identity = keys.text(slotIdentityKey(slot), kMonitorIdentitySuffix.defaultText);
        // The text above is empty both for an absent key and for a stored empty one; this flag
        // tells the two apart.
        stored.identityStored = keys.has(slotIdentityKey(slot));
    }
    for (const SettingsFlagEntry &entry : kSettingsFlags)
        settings.setFlag(entry.flag, settings.text(entry.key) == "1");
    // Presence decides, not content: a key with an empty text yields an empty list here, while an
    // absent key keeps the constructor's default programs.
    if (keys.has(kPauseProgramsKey.name))
        settings.pausePrograms = cleanedProgramNames(keys.texts(kPauseProgramsKey.name));
    for (const NightKeyEntry &entry : kNightKeys)
        settings.nightTexts[static_cast<std::size_t>(entry.which)] = settings.text(entry.key);
    return settings;
}

#ifdef _WIN32
std::filesystem::path portableSettingsFile()
{
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0)
            return {};
        // A path that fits returns its length without the terminator, below the buffer's size; a
        // cut one returns the full size. The buffer then doubles from 260 (520, 1040 and so on)
        // until the path fits or the size has passed 32768, about the longest path Windows allows.
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        if (program.size() >= 32768)
            return {};
        program.resize(program.size() * 2);
    }
    const std::filesystem::path folder = std::filesystem::path(program).parent_path();
    std::error_code error;
    // With the error code a failed lookup does not throw and counts as not portable. A folder
    // named "portable" does not count either.
    if (!std::filesystem::is_regular_file(folder / L"portable", error))
        return {};
    return folder / L"settings.ini";
}
#endif

std::filesystem::path settingsFilePath()
{
#ifdef _WIN32
    if (std::filesystem::path portable = portableSettingsFile(); !portable.empty())
        return portable;
    std::filesystem::path folder;
    PWSTR known = nullptr;
    // KF_FLAG_DONT_VERIFY gives the path without checking that the folder exists; saveTo makes
    // missing folders.
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, nullptr, &known)))
        folder = known;
    // The buffer is the caller's to free whether or not the call succeeded, and only after the
    // path has been copied; freeing null does nothing.
    CoTaskMemFree(known);
    if (folder.empty()) {
        if (const wchar_t *appData = _wgetenv(L"APPDATA"))
            folder = appData;
    }
    return folder / L"Gamvex" / L"settings.ini";
#else
    std::filesystem::path folder;
    const char *configHome = std::getenv("XDG_CONFIG_HOME");
    // A variable that is set but empty counts as unset, here and for HOME below.
    if (configHome && *configHome) {
        folder = configHome;
    } else {
        const char *home = std::getenv("HOME");
        folder = std::filesystem::path(home && *home ? home : "/") / ".config";
    }
    return folder / "Gamvex" / "settings.ini";
#endif
}

namespace {

enum class FileText { Absent, Read, Unreadable };

// The file's bytes; `limit` (0: none) refuses a larger one. A link to
// nothing reads as no file, as it does for the window.
FileText readFileText(const std::filesystem::path &file, std::size_t limit, std::string &text, std::string &reason)
{
    std::error_code status;
    // symlink_status looks at the link itself, so a link whose target is gone is not taken for a
    // missing file here; the next check handles it.
    const auto kind = std::filesystem::symlink_status(file, status).type();
    if (kind == std::filesystem::file_type::not_found)
        return FileText::Absent;
    // Only a clear "not there" counts as absent. If the lookup itself fails, for instance for lack
    // of permission, the open below reports the reason.
    if (kind == std::filesystem::file_type::symlink && !std::filesystem::exists(file, status) && !status)
        return FileText::Absent;

    RegularFile source(file);
    if (!source.isOpen()) {
        reason = source.error();
        return FileText::Unreadable;
    }
    // Checked before the buffer is made, so an oversized file costs no memory.
    if (limit && source.size() > limit) {
        reason = "it is larger than " + std::to_string(limit / 1024) + " KiB, far more than settings take";
        return FileText::Unreadable;
    }
    text.assign(static_cast<std::size_t>(source.size()), '\0');
    // An empty file skips the read and still counts as read, with no keys in it.
    if (!text.empty() && !source.readFully(text.data(), text.size(), 0)) {
        reason = "read error";
        return FileText::Unreadable;
    }
    return FileText::Read;
}

// Where a write lands: a link's target, as the toolkit's saving writes it.
std::filesystem::path writtenFile(const std::filesystem::path &file)
{
    std::error_code status;
    if (!std::filesystem::is_symlink(file, status))
        return file;
    const std::filesystem::path target = std::filesystem::read_symlink(file, status);
    if (status)
        return file;
    // A relative target counts from the link's folder, not the working directory: /a/settings.ini
    // linking to b/my.ini gives /a/b/my.ini.
    return target.is_absolute() ? target : file.parent_path() / target;
}

// A file that is there may be written by this user (the toolkit asks the
// same before it writes; root may write any).
bool mayWrite(const std::filesystem::path &file)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(file.c_str());
    // If the attributes cannot be had, as for a file not there, the answer is yes, and the write
    // itself reports what goes wrong.
    return attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY);
#else
    return ::access(file.c_str(), W_OK) == 0 || errno == ENOENT;
#endif
}

}  // namespace

SettingsFileRead readSettingsFile(const std::filesystem::path &file)
{
    // Starts with the defaults and an empty error; only a successful read replaces the settings.
    SettingsFileRead result;
    std::string text, reason;
    switch (readFileText(file, kMaxSettingsFileBytes, text, reason)) {
    case FileText::Absent:
        break;  // a first start: the defaults
    case FileText::Unreadable:
        result.error = "The settings file " + pathInText(file) + " cannot be read: " + reason;
        break;
    case FileText::Read:
        result.settings = parseSettingsText(text);
        break;
    }
    return result;
}

// Only queued: nothing reaches the file before saveTo. A key queued twice ends with the later
// value.
void SettingsChanges::setText(const SettingsKeyEntry &key, std::string text)
{
    changes_.push_back({key.name, false, std::move(text), {}});
}

void SettingsChanges::setFlag(SettingsFlag flag, bool on)
{
    changes_.push_back({settingsKey(flag).name, false, on ? "1" : "0", {}});
}

void SettingsChanges::setSlotPath(int slot, std::string path)
{
    changes_.push_back({slotPathKey(slot), false, std::move(path), {}});
}

// Even an empty identity writes its key, so identityStored is true at the next read.
void SettingsChanges::setSlotIdentity(int slot, std::string identity)
{
    changes_.push_back({slotIdentityKey(slot), false, std::move(identity), {}});
}

void SettingsChanges::setPausePrograms(const std::vector<std::string> &programs)
{
    std::vector<std::string> cleaned = cleanedProgramNames(programs);
    // Emptied on purpose: an empty text, not an absent key, which would
    // bring the defaults back.
    if (cleaned.empty())
        changes_.push_back({kPauseProgramsKey.name, false, {}, {}});
    else
        changes_.push_back({kPauseProgramsKey.name, true, {}, std::move(cleaned)});
}

// Queues the whole night table, empty texts included, so an old switch in the file is overwritten.
void SettingsChanges::setNightTexts(const NightTexts &texts)
{
    for (const NightKeyEntry &entry : kNightKeys)
        setText(entry.key, texts[static_cast<std::size_t>(entry.which)]);
}

bool SettingsChanges::saveTo(const std::filesystem::path &file, std::string *error) const
{
    const auto refuse = [&](const std::string &reason) {
        setWhy(error, "The settings file " + pathInText(file) + " cannot be written: " + reason);
        return false;
    };
    // Read again now, whatever was read before: what another part of the
    // program (or a user) wrote since stays, only these keys change.
    std::string text, reason;
    // No size limit here, unlike in readSettingsFile. An unreadable file ends the save, because
    // writing only the queued keys would lose everything else in it.
    const FileText found = readFileText(file, 0, text, reason);
    if (found == FileText::Unreadable)
        return refuse(reason);
    if (changes_.empty())
        return true;

    const std::filesystem::path target = writtenFile(file);
    // An absent file has no permissions to ask about; its folder is made next if needed.
    if (found == FileText::Read && !mayWrite(target))
        return refuse("this user may not write it");
    std::error_code status;
    std::filesystem::create_directories(target.parent_path(), status);
    if (status)
        return refuse("its folder cannot be made: " + status.message());

    // For an absent file the text is empty, so the result holds just the queued keys.
    IniFile ini(text);
    for (const Change &change : changes_) {
        if (change.isList)
            ini.setTexts(change.key, change.list);
        else
            ini.setText(change.key, change.text);
    }
    const std::string bytes = ini.serialized();
    if (!writeFileAtomically(target, bytes.data(), bytes.size(), &reason))
        return refuse(reason);
    return true;
}
