#include "cli/cliutil.h"
#include "cli/commands.h"
#include "display/gammaops.h"

int runApply(const QStringList &arguments)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options = parseOptions("apply", arguments, AllowMonitor, exitCode);
    if (!options)
        return exitCode;
    const std::optional<MonitorChoice> choice = monitorOption("apply", *options, true, "0", exitCode);
    if (!choice)
        return exitCode;
    if (options->files.size() != 1 || options->files.first().isEmpty())
        return usageError("apply", QStringLiteral("expects exactly one FILE (the system's profile: use reset)"));

    // Read once, before any monitor is touched.
    const QString &path = options->files.first();
    GammaRamp ramp;
    const int loaded = loadRampFromFile(path, ramp);
    if (loaded != 1)
        return reportUnusableFile(path, loaded);

    Monitors monitors = connectMonitors();
    if (monitors.count < 0)
        return ExitCode::NoDisplay;
    const std::optional<std::vector<int>> targets = chosenMonitors(*choice, monitors.count, exitCode);
    if (!targets)
        return exitCode;
    for (int index : *targets) {
        MonitorContextPtr context = openMonitorContext(*monitors.backend, index);
        if (!context || setMonitorRamp(*context, ramp, ApplyMode::Always) == ApplyResult::Failed)
            exitCode = rampRefused(index);
    }
    return exitCode;
}
