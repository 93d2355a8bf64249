#include "cliutil.h"
#include "commands.h"
#include "gammaops.h"

int runGet(const QStringList &arguments)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options =
        parseOptions("get", arguments, AllowMonitor | AllowJson, exitCode);
    if (!options)
        return exitCode;
    if (options->help) {
        printCommandHelp("get");
        return ExitCode::Ok;
    }
    const std::optional<MonitorChoice> choice = monitorOption("get", *options, false, nullptr, exitCode);
    if (!choice)
        return exitCode;
    if (!options->files.isEmpty())
        return usageError("get", QStringLiteral("takes no FILE"));

    Monitors monitors = connectMonitors();
    if (monitors.count < 0)
        return ExitCode::NoDisplay;
    if (!chosenMonitors(*choice, monitors.count, exitCode))
        return exitCode;
    GammaRamp ramp;
    if (!readMonitorRamp(*monitors.backend, choice->index, ramp))
        return fail(ExitCode::DeviceRefused,
                    QStringLiteral("monitor %1: its gamma ramp cannot be read").arg(choice->index));
    printRamp(ramp, options->json);
    return ExitCode::Ok;
}
