#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include "settings/settingsfile.h"
#include "settings/nightsettings.h"
#include "settings/settingskeys.h"

// The per-user settings file. Every operation opens its own object and drops
// it before returning, so each reader sees what the last writer left.
inline QSettings openSettingsFile()
{
#ifdef Q_OS_WIN
    // A portable copy keeps them beside the program (settings/settingsfile.h).
    if (const std::filesystem::path portable = portableSettingsFile(); !portable.empty())
        return QSettings(QString::fromStdWString(portable.wstring()), QSettings::IniFormat);
#endif
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Gamvex"),
                     QStringLiteral("settings"));
}

// Puts what `settings` was given on the disk now. False when the file could
// not be written (a folder or file that may not be written, a folder that
// cannot be made): what was set is then gone at the next start, and whoever
// asked for the write tells the user (settingsNotSavedText()).
bool syncSettings(QSettings &settings);

// Why the settings file cannot be written, naming it, for people.
QString settingsNotSavedText();

// A key's stored text as the user wrote it. The file's format reads a value
// with a comma as a list ("/home/u/Dell, calibrated.icc" as two items); that
// list is joined again with ", ", as it was written.
QString readSettingsText(const QSettings &settings, const QString &key, const QString &fallback = {});

// Flags are stored as "1" and "0"; only "1" reads as on ("true", "2", "" are off).
bool readFlag(const QSettings &settings, SettingsFlag flag);
void writeFlag(QSettings &settings, SettingsFlag flag, bool on);

// The same for one flag, through a settings object of its own; false when
// the write did not reach the disk.
bool loadFlag(SettingsFlag flag);
bool saveFlag(SettingsFlag flag, bool on);

// "monitor" followed by the slot index in decimal.
QString monitorKey(int slot);
// The same followed by "_id": the identity of the monitor the slot is for.
QString monitorIdentityKey(int slot);

// The programs the lock gives way to ("Pause the lock while these run"),
// trimmed, without blank entries, in the user's order. Writing an empty list
// removes the key.
QStringList readPausePrograms(const QSettings &settings);
void writePausePrograms(QSettings &settings, const QStringList &programs);

// The same through a settings object of its own; false when the write did
// not reach the disk.
QStringList loadPausePrograms();
bool savePausePrograms(const QStringList &programs);

// The night light's keys, as the file holds them (the defaults for absent
// ones); nightSettingsFromTexts says what they mean. Written all together.
NightTexts readNightTexts(const QSettings &settings);
void writeNightTexts(QSettings &settings, const NightTexts &texts);

// The same through a settings object of its own; false when the write did
// not reach the disk.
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
