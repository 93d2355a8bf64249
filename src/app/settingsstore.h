#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "settings/nightsettings.h"
#include "settings/settingsfile.h"
#include "settings/settingskeys.h"

// The per-user settings file, for the window: the Qt-free settings module
// (settings/settingsfile.h) with the window's text at its face. Every
// operation reads the file anew and writes at once, so each reader sees
// what the last writer left. Where it lies: settingsFilePath(), which on
// Windows is the portable copy's own file while there is one.

// The file as it is now; what it does not hold, and a file that cannot be
// read at all, give the defaults, as at a first start.
StoredSettings loadSettingsFile();

// Puts the changes on the disk now. False when the file could not be
// written (a folder or file that may not be written, a folder that cannot
// be made, a file there that cannot be read): what was set is then gone at
// the next start, and whoever asked for the write tells the user
// (settingsNotSavedText()). Without changes, false only for a file that
// cannot be read.
bool saveSettingsChanges(const SettingsChanges &changes);

// Why the settings file cannot be written, naming it, for people.
QString settingsNotSavedText();

// Flags are stored as "1" and "0"; only "1" reads as on ("true", "2", "" are off).
// False from saveFlag when the write did not reach the disk.
bool loadFlag(SettingsFlag flag);
bool saveFlag(SettingsFlag flag, bool on);

// The programs the lock gives way to ("Pause the lock while these run"),
// trimmed, without blank entries, in the user's order; without the key,
// the profiling tools. Saving an emptied list keeps it empty. False from
// savePausePrograms when the write did not reach the disk.
QStringList loadPausePrograms();
bool savePausePrograms(const QStringList &programs);

// The same at the face: each name as UTF-8.
std::vector<std::string> programNames(const QStringList &programs);

// The night light's keys, as the file holds them (the defaults for absent
// ones), read for what they mean; written all together. False from
// saveNightSettings when the write did not reach the disk.
NightSettings loadNightSettings();
bool saveNightSettings(const NightSchedule &schedule, const std::optional<NightOverride> &override);

// Registers the program to start at logon (or removes that registration).
// Linux: $XDG_CONFIG_HOME/autostart/gamvex.desktop, rewritten on every call
// so that it follows the program's current location. Windows: the value
// "Gamvex" under the per-user Run key. False when the entry could not be
// written (or removed); `error` then says why, naming the entry.
bool updateAutostartEntry(bool wanted, QString *error = nullptr);

#ifndef _WIN32
QString autostartEntryPath();
// The whole desktop entry that starts `programPath` and nothing else.
QString autostartDesktopEntry(const QString &programPath);
// One argument of an Exec line, quoted and escaped by the Desktop Entry
// rules, including the string-level escaping of the file itself.
QString desktopExecArgument(const QString &argument);
#endif
