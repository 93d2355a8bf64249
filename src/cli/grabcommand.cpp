#include "cli/commands.h"
#include "cli/exitcodes.h"
#include "cli/monitors.h"
#include "cli/output.h"
#include "base/text.h"
#include "cli/usage.h"
#include "display/gammaops.h"

int runGrab(const Arguments &arguments, StandardOutput &out)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options = commandOptions("grab", arguments, out, exitCode);
    if (!options)
        return exitCode;
    const std::optional<MonitorChoice> choice = monitorOption("grab", *options, false, nullptr, exitCode);
    if (!choice)
        return exitCode;
    if (options->files.size() != 1 || options->files.front().empty())
        return usageError("grab", "expects exactly one FILE.gvx");

    Monitors monitors = connectMonitors();
    if (monitors.count < 0)
        return ExitCode::NoDisplay;
    // An index past the monitors goes on to the grab, whose message for a
    // monitor it cannot grab is the one the window shows too.
    const std::optional<int> index =
        choice->connector.empty() ? std::optional<int>(choice->index) : chosenMonitor(*choice, monitors, exitCode);
    if (!index)
        return exitCode;
    const std::filesystem::path path = argumentPath(options->files.front());
    const MonitorResult result = grabRampToFile(*monitors.backend, *index, path);
    if (result.succeeded())
        return ExitCode::Ok;
    // The window shows the same message in a box; here it goes to stderr as it is.
    printError(grabFailureMessage(result, *index, pathInText(path)));
    if (const std::string why = monitors.backend->hindrance().noReads; !why.empty())
        printError("gamvexctl: " + why);
    // Where the desktop shows ramps, it says itself why it showed none.
    else if (monitors.backend->desktopColour() && result.outcome == MonitorOutcome::ReadRefused)
        printError("gamvexctl: " + result.reason);
    return exitCodeFor(result, *index, monitors.count);
}
