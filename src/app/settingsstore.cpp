/*
 * Gives the window typed access to the settings file and registers the program for start at logon.
 * Each load goes through loadSettingsFile() and converts its part of the result; nothing is cached
 * here. Each save puts only what it was given into a SettingsChanges and hands that to
 * saveSettingsChanges(). The autostart half leaves the settings file alone: it sets a registry
 * value on Windows, and elsewhere writes a desktop entry whose Exec line desktopExecArgument()
 * quotes.
 */
#include "app/settingsstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#ifdef _WIN32
#include <QSettings>  // the registry's Run key, not the settings file
#endif

#include <filesystem>
#include <string>
#include <system_error>

#include "app/pathtext.h"
#include "base/atomicfile.h"

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

}  // namespace

StoredSettings loadSettingsFile()
{
    return readSettingsFile().settings;
}

bool saveSettingsChanges(const SettingsChanges &changes)
{
    return changes.save();
}

// Walks from the file up through its parent folders and judges the first part that exists. If
// `/home/u/.config` is a plain file, the parts below it do not exist and are passed over, and the
// text says that `/home/u/.config` is not a folder.
QString settingsNotSavedText()
{
    const QString path = pathText(settingsFilePath());
    // Stays when the walk reaches the root, or when the part it stops at shows no obstacle.
    QString reason = QStringLiteral("it cannot be written");
    // Where it goes wrong: the first part of the path that is in the way.
    for (QFileInfo part(path); !part.isRoot() && !part.filePath().isEmpty();
         part = QFileInfo(part.absolutePath())) {
        // A dangling link fails exists() but still occupies the name, so the walk stops at it too.
        if (!part.exists() && !part.isSymLink())
            continue;
        if (part.filePath() == path && part.isDir())
            reason = QStringLiteral("it is a folder");
        else if (part.filePath() != path && !part.isDir())
            reason = QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(part.filePath()));
        else if (!part.isWritable())
            reason = QStringLiteral("%1 may not be written by this user")
                         .arg(QDir::toNativeSeparators(part.filePath()));
        // Parts further up are not looked at: this one exists, so they are not what is missing.
        break;
    }
    // Both texts go into one arg() call, so a "%2" inside the path is not taken for a placeholder.
    return QStringLiteral("The settings cannot be saved in %1: %2. This change lasts only until Gamvex ends.")
        .arg(QDir::toNativeSeparators(path), reason);
}

bool loadFlag(SettingsFlag flag)
{
    return loadSettingsFile().flag(flag);
}

bool saveFlag(SettingsFlag flag, bool on)
{
    SettingsChanges changes;
    changes.setFlag(flag, on);
    return saveSettingsChanges(changes);
}

QStringList loadPausePrograms()
{
    QStringList programs;
    for (const std::string &name : loadSettingsFile().pausePrograms)
        programs << QString::fromStdString(name);
    return programs;
}

// Converts only: names are neither trimmed nor dropped here, and the order stays.
std::vector<std::string> programNames(const QStringList &programs)
{
    std::vector<std::string> names;
    for (const QString &program : programs)
        names.push_back(program.toStdString());
    return names;
}

bool savePausePrograms(const QStringList &programs)
{
    SettingsChanges changes;
    changes.setPausePrograms(programNames(programs));
    return saveSettingsChanges(changes);
}

NightSettings loadNightSettings()
{
    return nightSettingsFromTexts(loadSettingsFile().nightTexts);
}

// Schedule and override go into one set of changes and so are saved by one call.
bool saveNightSettings(const NightSchedule &schedule, const std::optional<NightOverride> &override)
{
    SettingsChanges changes;
    changes.setNightTexts(nightTextsFrom(schedule, override));
    return saveSettingsChanges(changes);
}

#ifdef _WIN32

bool updateAutostartEntry(bool wanted, QString *error)
{
    QSettings run(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"),
                  QSettings::NativeFormat);
    if (wanted) {
        QString path = QCoreApplication::applicationFilePath();
        path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        // The quotes keep a path with spaces together as one program name in the command line.
        run.setValue(QStringLiteral("Gamvex"), QLatin1Char('"') + path + QLatin1Char('"'));
    } else {
        run.remove(QStringLiteral("Gamvex"));
    }
    // QSettings may hold a change back; sync() carries it out now, so that status() below tells
    // how it went.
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

// Two passes, in this order: the first escapes for the Exec quoting, the second for the file's
// strings. A `$` becomes `\$` and then `\\$`; a single backslash becomes two and then four; `50%`
// becomes `50%%`. Swapping the passes would leave the backslashes added for the quoting undoubled.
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
    // The enclosing quotes are added outside both passes, so they stay bare while quotes within
    // the argument are escaped.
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
        // exists() follows links, so a dangling link needs the second test to be removed as well.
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
    // With an error code the call reports failure here instead of throwing; a folder that is
    // already there is no error.
    std::error_code status;
    std::filesystem::create_directories(toFilesystemPath(folder), status);
    if (status) {
        setError(error, QStringLiteral("The folder %1 cannot be made: %2")
                            .arg(QDir::toNativeSeparators(folder), QString::fromStdString(status.message())));
        return false;
    }
    const QByteArray text = autostartDesktopEntry(QCoreApplication::applicationFilePath()).toUtf8();
    std::string reason;
    // The entry is replaced whole or not at all: the text goes to a temporary file that is then
    // renamed over it. On failure `reason` holds the system's text.
    if (writeFileAtomically(toFilesystemPath(path), text.constData(), static_cast<std::size_t>(text.size()),
                            &reason))
        return true;
    setError(error, QStringLiteral("%1 cannot be written: %2")
                        .arg(QDir::toNativeSeparators(path), QString::fromStdString(reason)));
    return false;
}

#endif
