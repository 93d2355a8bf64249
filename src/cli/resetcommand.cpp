#include <string>

#include "cli/commands.h"
#include "cli/exitcodes.h"
#include "cli/monitors.h"
#include "cli/output.h"
#include "cli/usage.h"
#include "display/gammaops.h"

int runReset(const Arguments &arguments, StandardOutput &out)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options = commandOptions("reset", arguments, out, exitCode);
    if (!options)
        return exitCode;
    const std::optional<MonitorChoice> choice = monitorOption("reset", *options, true, "all", exitCode);
    if (!choice)
        return exitCode;
    if (!options->files.empty())
        return usageError("reset", "takes no FILE");

    Monitors monitors = connectMonitors();
    if (monitors.count < 0)
        return ExitCode::NoDisplay;
    const std::optional<std::vector<int>> targets = chosenMonitors(*choice, monitors, exitCode);
    if (!targets)
        return exitCode;
    // Every monitor is tried; the status tells about the last one that failed.
    for (int index : *targets) {
        const MonitorResult result = applyProfileToMonitor(*monitors.backend, index, {}, ApplyMode::AlwaysWrite);
        // A monitor without a usable system profile got the linear ramp:
        // done, but the user may have expected a calibration, so it is told.
        if (result.succeeded()) {
            if (!result.reason.empty())
                printError("gamvexctl: note: " + monitorMessage(index, result, {}));
            continue;
        }
        exitCode = fail(exitCodeFor(result, index, monitors.count),
                        monitorMessage(index, result, "its gamma ramp cannot be set"));
    }
    return exitCode;
}
