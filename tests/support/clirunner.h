#pragma once

#include <optional>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "ramp/gammaramp.h"

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs gamvexctl (GAMVEXCTL_PATH, defined by the test's build) with
// `arguments`. `display`: none keeps the environment; an empty one removes
// $DISPLAY and the Qt platform choice (no display at all); any other is set as
// $DISPLAY with Qt's X platform asked for.
inline CliRun runGamvexctl(const QStringList &arguments, const std::optional<QString> &display = std::nullopt)
{
    QProcess process;
    if (display) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (display->isEmpty()) {
            environment.remove(QStringLiteral("DISPLAY"));
            environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        } else {
            environment.insert(QStringLiteral("DISPLAY"), *display);
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        }
        process.setProcessEnvironment(environment);
    }
    process.start(QStringLiteral(GAMVEXCTL_PATH), arguments);
    CliRun run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The text `curves` and `get` print for a ramp.
inline QString rampLines(const GammaRamp &ramp)
{
    QString text;
    for (std::size_t i = 0; i < 256; ++i)
        text += QStringLiteral("%1 %2 %3\n").arg(ramp.red[i]).arg(ramp.green[i]).arg(ramp.blue[i]);
    return text;
}
