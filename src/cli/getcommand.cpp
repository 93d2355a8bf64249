/*
 * Reads one monitor's gamma ramp and prints or draws it, checking the options before connecting,
 * so that a usage error is reported even where no display can be reached.
 */
#include <string>

#include "cli/commands.h"
#include "cli/exitcodes.h"
#include "cli/monitors.h"
#include "cli/output.h"
#include "cli/picture.h"
#include "cli/rampprint.h"
#include "cli/usage.h"
#include "display/gammaops.h"

int runGet(const Arguments &arguments, StandardOutput &out)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options = commandOptions("get", arguments, out, exitCode);
    if (!options)
        return exitCode;
    // No 'all' and no fallback: one monitor has to be named, since a single ramp is read.
    const std::optional<MonitorChoice> choice = monitorOption("get", *options, false, nullptr, exitCode);
    if (!choice)
        return exitCode;
    if (!options->files.empty())
        return usageError("get", "takes no FILE");
    if (options->plot && options->json)
        return usageError("get", "--json and --plot exclude each other");
    if (options->size && !options->plot)
        return usageError("get", "--size goes with --plot");
    const std::optional<PictureSize> size = pictureSizeOption("get", *options, exitCode);
    if (!size)
        return exitCode;

    Monitors monitors = connectMonitors();
    if (monitors.count < 0)
        return ExitCode::NoDisplay;
    const std::optional<int> index = chosenMonitor(*choice, monitors, exitCode);
    if (!index)
        return exitCode;
    GammaRamp ramp;
    const MonitorResult result = readMonitorRamp(*monitors.backend, *index, ramp);
    // Only ReadRefused passes its own reason on; other failures hand over an empty result, so
    // monitorMessage falls back to the fixed text, while the exit code still follows the real
    // outcome.
    if (!result.succeeded())
        return fail(exitCodeFor(result, *index, monitors.count),
                    monitorMessage(*index, result.outcome == MonitorOutcome::ReadRefused ? result : MonitorResult{},
                                   "its gamma ramp cannot be read"));
    if (options->plot)
        return drawPicture(ramp, argumentPath(*options->plot), *size);
    printRamp(out, ramp, options->json);
    return ExitCode::Ok;
}
