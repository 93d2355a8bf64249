#include "cli/cliutil.h"
#include "cli/commands.h"
#include "display/gammaops.h"

int runGet(const QStringList &arguments)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options =
        parseOptions("get", arguments, AllowMonitor | AllowJson | AllowPlot | AllowSize, exitCode);
    if (!options)
        return exitCode;
    const std::optional<MonitorChoice> choice = monitorOption("get", *options, false, nullptr, exitCode);
    if (!choice)
        return exitCode;
    if (!options->files.isEmpty())
        return usageError("get", QStringLiteral("takes no FILE"));
    if (options->plot && options->json)
        return usageError("get", QStringLiteral("--json and --plot exclude each other"));
    if (options->size && !options->plot)
        return usageError("get", QStringLiteral("--size goes with --plot"));
    const std::optional<QSize> plotSize = plotSizeOption("get", *options, exitCode);
    if (!plotSize)
        return exitCode;

    Monitors monitors = connectMonitors();
    if (monitors.count < 0)
        return ExitCode::NoDisplay;
    if (!chosenMonitors(*choice, monitors.count, exitCode))
        return exitCode;
    GammaRamp ramp;
    if (!readMonitorRamp(*monitors.backend, choice->index, ramp))
        return fail(ExitCode::DeviceRefused,
                    QStringLiteral("monitor %1: its gamma ramp cannot be read").arg(choice->index));
    if (options->plot)
        return writeCurvePlot(ramp, *options->plot, *plotSize);
    printRamp(ramp, options->json);
    return ExitCode::Ok;
}
