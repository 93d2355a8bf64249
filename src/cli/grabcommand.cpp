#include "cli/cliutil.h"
#include "cli/commands.h"
#include "display/gammaops.h"

int runGrab(const QStringList &arguments)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options = parseOptions("grab", arguments, AllowMonitor, exitCode);
    if (!options)
        return exitCode;
    const std::optional<MonitorChoice> choice = monitorOption("grab", *options, false, nullptr, exitCode);
    if (!choice)
        return exitCode;
    if (options->files.size() != 1 || options->files.first().isEmpty())
        return usageError("grab", QStringLiteral("expects exactly one FILE.gvx"));

    Monitors monitors = connectMonitors();
    if (monitors.count < 0)
        return ExitCode::NoDisplay;
    // The window shows these messages in a box; here they go to stderr as they are.
    bool writeFailed = false;
    const GrabReporter report = [&writeFailed](const QString &message) {
        writeFailed = message.startsWith(QLatin1String("Couldn't write to "));
        printError(message);
    };
    if (grabRampToFile(*monitors.backend, choice->index, options->files.first(), report))
        return ExitCode::Ok;
    if (writeFailed)
        return ExitCode::FileError;
    return choice->index >= monitors.count ? ExitCode::NoSuchMonitor : ExitCode::DeviceRefused;
}
