#pragma once

#include <QSettings>
#include <QString>

// The per-user settings file. Every operation opens its own object and drops
// it before returning, so each reader sees what the last writer left.
inline QSettings openSettingsFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Gamvex"),
                     QStringLiteral("settings"));
}

// Flags are stored as "1" and "0"; only "1" reads as on ("true", "2", "" are off).
bool readFlag(const QSettings &settings, const QString &key);
void writeFlag(QSettings &settings, const QString &key, bool on);

// "monitor" followed by the slot index in decimal.
QString monitorKey(int slot);

// Registers the program to start at logon (or removes that registration).
// Linux: $XDG_CONFIG_HOME/autostart/gamvex.desktop, rewritten on every call
// so that it follows the program's current location. Windows: the value
// "Gamvex" under the per-user Run key.
void updateAutostartEntry(bool wanted);

#ifndef _WIN32
QString autostartEntryPath();
// The whole desktop entry that starts `programPath` and nothing else.
QString autostartDesktopEntry(const QString &programPath);
// One argument of an Exec line, quoted and escaped by the Desktop Entry
// rules, including the string-level escaping of the file itself.
QString desktopExecArgument(const QString &argument);
#endif
