#pragma once

// The settings file as the toolkit itself reads and writes it (QSettings,
// IniFormat): the oracle the Qt-free settings module is held to, and the
// way tests leave a file as an older version of the window left it. Each
// function does what the window did through QSettings, key for key.

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "settings/nightsettings.h"
#include "settings/settingsfile.h"
#include "settings/settingskeys.h"

// Where QSettings itself puts the window's file (user scope, "Gamvex",
// "settings").
inline QSettings openSettingsFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Gamvex"), QStringLiteral("settings"));
}

inline QString monitorKey(int slot)
{
    return QString::fromStdString(slotPathKey(slot));
}

inline QString monitorIdentityKey(int slot)
{
    return QString::fromStdString(slotIdentityKey(slot));
}

// A key's text as the window read it: a value with a comma reads as a list,
// joined again with ", ", as it was written.
inline QString readSettingsText(const QSettings &settings, const QString &key, const QString &fallback = {})
{
    const QVariant value = settings.value(key, fallback);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

inline bool readFlag(const QSettings &settings, SettingsFlag flag)
{
    const SettingsKeyEntry &key = settingsKey(flag);
    return readSettingsText(settings, QString::fromLatin1(key.name), QString::fromLatin1(key.defaultText)) ==
           QLatin1String("1");
}

inline void writeFlag(QSettings &settings, SettingsFlag flag, bool on)
{
    settings.setValue(QString::fromLatin1(settingsKey(flag).name), on ? QStringLiteral("1") : QStringLiteral("0"));
}

inline QStringList cleanedProgramNames(const QStringList &names)
{
    QStringList programs;
    for (const QString &name : names)
        if (const QString program = name.trimmed(); !program.isEmpty())
            programs << program;
    return programs;
}

inline QStringList readPausePrograms(const QSettings &settings)
{
    const QString key = QString::fromLatin1(kPauseProgramsKey.name);
    if (!settings.contains(key)) {
        QStringList defaults;
        for (const char *name : kDefaultPausePrograms)
            defaults << QString::fromLatin1(name);
        return defaults;
    }
    // One name reads back as a plain string, several as a list.
    return cleanedProgramNames(settings.value(key).toStringList());
}

inline void writePausePrograms(QSettings &settings, const QStringList &programs)
{
    const QStringList cleaned = cleanedProgramNames(programs);
    const QString key = QString::fromLatin1(kPauseProgramsKey.name);
    if (cleaned.isEmpty())
        settings.setValue(key, QString());
    else
        settings.setValue(key, cleaned);
}

inline NightTexts readNightTexts(const QSettings &settings)
{
    NightTexts texts;
    for (const NightKeyEntry &entry : kNightKeys)
        texts[static_cast<std::size_t>(entry.which)] =
            readSettingsText(settings, QString::fromLatin1(entry.key.name), QString::fromLatin1(entry.key.defaultText))
                .toStdString();
    return texts;
}

inline void writeNightTexts(QSettings &settings, const NightTexts &texts)
{
    for (const NightKeyEntry &entry : kNightKeys)
        settings.setValue(QString::fromLatin1(entry.key.name),
                          QString::fromStdString(texts[static_cast<std::size_t>(entry.which)]));
}
