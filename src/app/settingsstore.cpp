#include "app/settingsstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "ramp/savefile.h"

bool readFlag(const QSettings &settings, const QString &key)
{
    return settings.value(key, QStringLiteral("0")).toString() == QLatin1String("1");
}

void writeFlag(QSettings &settings, const QString &key, bool on)
{
    settings.setValue(key, on ? QStringLiteral("1") : QStringLiteral("0"));
}

QString monitorKey(int slot)
{
    return QStringLiteral("monitor") + QString::number(slot);
}

#ifdef _WIN32

void updateAutostartEntry(bool wanted)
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

void updateAutostartEntry(bool wanted)
{
    const QString path = autostartEntryPath();
    if (!wanted) {
        QFile::remove(path);
        return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(autostartDesktopEntry(QCoreApplication::applicationFilePath()).toUtf8());
    commitWhole(file);
}

#endif
