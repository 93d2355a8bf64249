#pragma once

// A private home for GUI tests: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME and XDG_RUNTIME_DIR point into one temporary folder. They must be set before
// the application object exists, because the toolkit reads them once.

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

class GuiTestHome {
public:
    GuiTestHome()
    {
        const QString root = dir_.path();
        QDir().mkpath(root + "/home/Documents");
        QDir().mkpath(root + "/config");
        QDir().mkpath(root + "/data");
        QDir().mkpath(root + "/cache");
        QDir().mkpath(root + "/runtime");
        QFile::setPermissions(root + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("HOME", QFile::encodeName(root + "/home"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root + "/cache"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/runtime"));
        qunsetenv("XDG_DOCUMENTS_DIR");
    }

    QString root() const { return dir_.path(); }
    QString settingsPath() const { return dir_.path() + "/config/Gamvex/settings.ini"; }
    QString autostartPath() const { return dir_.path() + "/config/autostart/gamvex.desktop"; }
    QString documentsPath() const { return dir_.path() + "/home/Documents"; }
    QString dataPath() const { return dir_.path() + "/data"; }
    QString cachePath() const { return dir_.path() + "/cache"; }

    // Starts every test from "no settings file, no autostart entry".
    void clear() const
    {
        QDir(dir_.path() + "/config").removeRecursively();
        QDir().mkpath(dir_.path() + "/config");
    }

    // Writes keys the way another run of the program (or the user) left them.
    void store(const QList<QPair<QString, QString>> &values) const
    {
        QSettings file(settingsPath(), QSettings::IniFormat);
        for (const auto &[key, value] : values)
            file.setValue(key, value);
    }

    // The stored text of a key, or a null string when the key is absent.
    QString stored(const QString &key) const
    {
        QSettings file(settingsPath(), QSettings::IniFormat);
        return file.contains(key) ? file.value(key).toString() : QString();
    }

    QByteArray settingsBytes() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir dir_;
};
