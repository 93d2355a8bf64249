#include "cli/cliutil.h"
#include "cli/commands.h"
#include "display/gammaops.h"

int runReset(const QStringList &arguments)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options = parseOptions("reset", arguments, AllowMonitor, exitCode);
    if (!options)
        return exitCode;
    const std::optional<MonitorChoice> choice = monitorOption("reset", *options, true, "all", exitCode);
    if (!choice)
        return exitCode;
    if (!options->files.isEmpty())
        return usageError("reset", QStringLiteral("takes no FILE"));

    Monitors monitors = connectMonitors();
    if (monitors.count < 0)
        return ExitCode::NoDisplay;
    const std::optional<std::vector<int>> targets = chosenMonitors(*choice, monitors.count, exitCode);
    if (!targets)
        return exitCode;
    // Every monitor is tried; the status tells about the last one that failed.
    for (int index : *targets) {
        MonitorContextPtr context = openMonitorContext(*monitors.backend, index);
        GammaRamp ramp;
        if (!context) {
            exitCode = rampRefused(index);
        } else if (!loadSystemRamp(*context, ramp)) {
            exitCode = fail(ExitCode::NoGammaTable,
                            QStringLiteral("monitor %1: no system profile with a usable gamma table; ramp left as it was")
                                .arg(index));
        } else if (setMonitorRamp(*context, ramp, ApplyMode::Always) == ApplyResult::Failed) {
            exitCode = rampRefused(index);
        }
    }
    return exitCode;
}
