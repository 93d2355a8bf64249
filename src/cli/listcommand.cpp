#include "cli/cliutil.h"
#include "cli/commands.h"

int runList(const QStringList &arguments)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options = parseOptions("list", arguments, 0, exitCode);
    if (!options)
        return exitCode;
    if (!options->files.isEmpty())
        return usageError("list", QStringLiteral("takes no arguments"));
    Monitors monitors = connectMonitors();
    if (monitors.count < 0)
        return ExitCode::NoDisplay;
    for (int index = 0; index < monitors.count; ++index) {
        MonitorInfo info;
        if (!monitors.backend->describeMonitor(index, info))
            return fail(ExitCode::NoSuchMonitor,
                        QStringLiteral("monitor %1 went away while listing").arg(index));
        const auto offset = [](int v) {
            return (v < 0 ? QString() : QStringLiteral("+")) + QString::number(v);
        };
        printOut(QString::number(index) + QLatin1Char(' ') + QString::fromStdString(info.name) +
                 QStringLiteral(" %1x%2").arg(info.width).arg(info.height) + offset(info.x) +
                 offset(info.y) + QStringLiteral(" gamma=%1").arg(info.gammaSize) +
                 (info.hasSystemProfile ? QStringLiteral(" profile=yes")
                                        : QStringLiteral(" profile=no")));
    }
    return ExitCode::Ok;
}
