#include "app/settingsstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <string>
#include <system_error>

#include "app/pathtext.h"
#include "base/atomicfile.h"

namespace {

QString keyName(const SettingsKeyEntry &key)
{
    return QString::fromLatin1(key.name);
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QStringList cleanedProgramNames(const QStringList &names)
{
    QStringList programs;
    for (const QString &name : names) {
        const QString program = name.trimmed();
        if (!program.isEmpty())
            programs << program;
    }
    return programs;
}

}  // namespace

bool syncSettings(QSettings &settings)
{
    settings.sync();
    // A file that could be read only in part (FormatError) is still written
    // whole; only a write that failed loses what was set.
    return settings.status() != QSettings::AccessError;
}

QString settingsNotSavedText()
{
    const QString path = openSettingsFile().fileName();
    QString reason = QStringLiteral("it cannot be written");
    // Where it goes wrong: the first part of the path that is in the way.
    for (QFileInfo part(path); !part.isRoot() && !part.filePath().isEmpty();
         part = QFileInfo(part.absolutePath())) {
        if (!part.exists() && !part.isSymLink())
            continue;
        if (part.filePath() == path && part.isDir())
            reason = QStringLiteral("it is a folder");
        else if (part.filePath() != path && !part.isDir())
            reason = QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(part.filePath()));
        else if (!part.isWritable())
            reason = QStringLiteral("%1 may not be written by this user")
                         .arg(QDir::toNativeSeparators(part.filePath()));
        break;
    }
    return QStringLiteral("The settings cannot be saved in %1: %2. This change lasts only until Gamvex ends.")
        .arg(QDir::toNativeSeparators(path), reason);
}

QString readSettingsText(const QSettings &settings, const QString &key, const QString &fallback)
{
    const QVariant value = settings.value(key, fallback);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

bool readFlag(const QSettings &settings, SettingsFlag flag)
{
    const SettingsKeyEntry &key = settingsKey(flag);
    return readSettingsText(settings, keyName(key), QString::fromLatin1(key.defaultText)) == QLatin1String("1");
}

void writeFlag(QSettings &settings, SettingsFlag flag, bool on)
{
    settings.setValue(keyName(settingsKey(flag)), on ? QStringLiteral("1") : QStringLiteral("0"));
}

bool loadFlag(SettingsFlag flag)
{
    return readFlag(openSettingsFile(), flag);
}

bool saveFlag(SettingsFlag flag, bool on)
{
    QSettings file = openSettingsFile();
    writeFlag(file, flag, on);
    return syncSettings(file);
}

QString monitorKey(int slot)
{
    return keyName(kMonitorPathKey) + QString::number(slot);
}

QString monitorIdentityKey(int slot)
{
    return monitorKey(slot) + keyName(kMonitorIdentitySuffix);
}

QStringList readPausePrograms(const QSettings &settings)
{
    if (!settings.contains(keyName(kPauseProgramsKey))) {
        QStringList defaults;
        for (const char *name : kDefaultPausePrograms)
            defaults << QString::fromLatin1(name);
        return defaults;
    }
    // One name reads back as a plain string, several as a list.
    return cleanedProgramNames(settings.value(keyName(kPauseProgramsKey)).toStringList());
}

void writePausePrograms(QSettings &settings, const QStringList &programs)
{
    const QStringList cleaned = cleanedProgramNames(programs);
    // Emptied on purpose: an empty text, not an absent key, which would
    // bring the defaults back.
    if (cleaned.isEmpty())
        settings.setValue(keyName(kPauseProgramsKey), QString());
    else
        settings.setValue(keyName(kPauseProgramsKey), cleaned);
}

QStringList loadPausePrograms()
{
    return readPausePrograms(openSettingsFile());
}

bool savePausePrograms(const QStringList &programs)
{
    QSettings file = openSettingsFile();
    writePausePrograms(file, programs);
    return syncSettings(file);
}

NightTexts readNightTexts(const QSettings &settings)
{
    NightTexts texts;
    for (const NightKeyEntry &entry : kNightKeys)
        texts[static_cast<std::size_t>(entry.which)] =
            readSettingsText(settings, keyName(entry.key), QString::fromLatin1(entry.key.defaultText)).toStdString();
    return texts;
}

void writeNightTexts(QSettings &settings, const NightTexts &texts)
{
    for (const NightKeyEntry &entry : kNightKeys)
        settings.setValue(keyName(entry.key), QString::fromStdString(texts[static_cast<std::size_t>(entry.which)]));
}

NightSettings loadNightSettings()
{
    return nightSettingsFromTexts(readNightTexts(openSettingsFile()));
}

bool saveNightSettings(const NightSchedule &schedule, const std::optional<NightOverride> &override)
{
    QSettings file = openSettingsFile();
    writeNightTexts(file, nightTextsFrom(schedule, override));
    return syncSettings(file);
}

#ifdef _WIN32

bool updateAutostartEntry(bool wanted, QString *error)
{
    QSettings run(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"),
                  QSettings::NativeFormat);
    if (wanted) {
        QString path = QCoreApplication::applicationFilePath();
        path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        run.setValue(QStringLiteral("Gamvex"), QLatin1Char('"') + path + QLatin1Char('"'));
    } else {
        run.remove(QStringLiteral("Gamvex"));
    }
    run.sync();
    if (run.status() == QSettings::NoError)
        return true;
    setError(error, QStringLiteral("The value \"Gamvex\" under HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\"
                                   "Windows\\CurrentVersion\\Run cannot be %1: the registry refused it")
                        .arg(wanted ? QStringLiteral("written") : QStringLiteral("removed")));
    return false;
}

#else

QString autostartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/gamvex.desktop");
}

QString desktopExecArgument(const QString &argument)
{
    // Inside double quotes, ", `, $ and \ take a backslash; % is a field code
    // unless doubled. The file's string escaping then doubles every backslash
    // and spells out control characters.
    QString quoted;
    for (QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    QString escaped = QStringLiteral("\"");
    for (QChar c : quoted) {
        switch (c.unicode()) {
        case '\\': escaped += QStringLiteral("\\\\"); break;
        case '\n': escaped += QStringLiteral("\\n"); break;
        case '\t': escaped += QStringLiteral("\\t"); break;
        case '\r': escaped += QStringLiteral("\\r"); break;
        default: escaped += c;
        }
    }
    return escaped + QLatin1Char('"');
}

QString autostartDesktopEntry(const QString &programPath)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Gamvex\n"
                          "Comment=Keeps the monitors' calibration loaded\n"
                          "Exec=%1\n"
                          "Icon=gamvex\n"
                          "Terminal=false\n")
        .arg(desktopExecArgument(programPath));
}

bool updateAutostartEntry(bool wanted, QString *error)
{
    const QString path = autostartEntryPath();
    if (!wanted) {
        const QFileInfo entry(path);
        if (!entry.exists() && !entry.isSymLink())
            return true;  // nothing registered: nothing to undo
        QFile file(path);
        if (file.remove())
            return true;
        setError(error, QStringLiteral("%1 cannot be removed: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }

    const QString folder = QFileInfo(path).absolutePath();
    std::error_code status;
    std::filesystem::create_directories(toFilesystemPath(folder), status);
    if (status) {
        setError(error, QStringLiteral("The folder %1 cannot be made: %2")
                            .arg(QDir::toNativeSeparators(folder), QString::fromStdString(status.message())));
        return false;
    }
    const QByteArray text = autostartDesktopEntry(QCoreApplication::applicationFilePath()).toUtf8();
    std::string reason;
    if (writeFileAtomically(toFilesystemPath(path), text.constData(), static_cast<std::size_t>(text.size()),
                            &reason))
        return true;
    setError(error, QStringLiteral("%1 cannot be written: %2")
                        .arg(QDir::toNativeSeparators(path), QString::fromStdString(reason)));
    return false;
}

#endif
