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

// One run of gamvexctl. `program` is the one the test's build made
// (GAMVEXCTL_PATH) unless a test runs a copy. `display`: none keeps the
// environment; an empty one removes $DISPLAY and the Qt platform choice (no
// display at all); any other is set as $DISPLAY with Qt's X platform asked
// for. `standardOutputFile`: where stdout goes instead of the test (nothing
// is captured then).
struct CliCall {
    QStringList arguments;
    std::optional<QString> display;
    QString program = QStringLiteral(GAMVEXCTL_PATH);
    QString standardOutputFile;
};

inline CliRun runCli(const CliCall &call)
{
    QProcess process;
    if (call.display) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (call.display->isEmpty()) {
            environment.remove(QStringLiteral("DISPLAY"));
            environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        } else {
            environment.insert(QStringLiteral("DISPLAY"), *call.display);
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        }
        process.setProcessEnvironment(environment);
    }
    if (!call.standardOutputFile.isEmpty())
        process.setStandardOutputFile(call.standardOutputFile);
    process.start(call.program, call.arguments);
    CliRun run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Runs gamvexctl with `arguments` (see CliCall for `display`).
inline CliRun runGamvexctl(const QStringList &arguments, const std::optional<QString> &display = std::nullopt)
{
    return runCli({arguments, display, QStringLiteral(GAMVEXCTL_PATH), QString()});
}

// The text `curves` and `get` print for a ramp.
inline QString rampLines(const GammaRamp &ramp)
{
    QString text;
    for (std::size_t i = 0; i < 256; ++i)
        text += QStringLiteral("%1 %2 %3\n").arg(ramp.red[i]).arg(ramp.green[i]).arg(ramp.blue[i]);
    return text;
}
