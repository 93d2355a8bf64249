#include <string>

#include "cli/commands.h"
#include "cli/exitcodes.h"
#include "cli/hold.h"
#include "cli/monitors.h"
#include "cli/output.h"
#include "cli/rampinput.h"
#include "cli/usage.h"
#include "display/gammaops.h"

int runApply(const Arguments &arguments, StandardOutput &out)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options = commandOptions("apply", arguments, out, exitCode);
    if (!options)
        return exitCode;
    const std::optional<MonitorChoice> choice = monitorOption("apply", *options, true, "0", exitCode);
    if (!choice)
        return exitCode;
    if (options->files.size() != 1 || options->files.front().empty())
        return usageError("apply", "expects exactly one FILE (the system's profile: use reset)");

    // Read once, before any monitor (or the display) is touched.
    GammaRamp ramp;
    const std::filesystem::path file = argumentPath(options->files.front());
    if (const int status = loadRampArgument(file, ramp); status != ExitCode::Ok)
        return status;

    if (options->hold)
        deferQuitSignals();
    // Held, the monitors are followed through every change.
    Monitors monitors = connectMonitors(true, options->hold ? BackendUse::Resident : BackendUse::OneShot);
    if (monitors.count < 0)
        return ExitCode::NoDisplay;
    if (monitors.backend->rampsEndWithProcess() && !options->hold)
        return fail(ExitCode::Usage,
                    "here a ramp lasts only while the program that set it runs: let Gamvex (the "
                    "resident program) hold it with its lock, or keep it with 'gamvexctl apply --hold' "
                    "until interrupted");
    const std::optional<std::vector<int>> targets = chosenMonitors(*choice, monitors, exitCode);
    if (!targets)
        return exitCode;
    // Every monitor is tried; the status tells about the last one that failed.
    for (int index : *targets) {
        const MonitorResult result = applyRampToMonitor(*monitors.backend, index, ramp, ApplyMode::AlwaysWrite, file);
        if (!result.succeeded())
            exitCode = fail(exitCodeFor(result, index, monitors.count),
                            monitorMessage(index, result, "its gamma ramp cannot be set"));
    }
    if (options->hold && exitCode == ExitCode::Ok) {
        // Followed by identity: others may come and go while it is held.
        const std::vector<MonitorInfo> present = monitors.backend->identifyMonitors();
        std::vector<MonitorRef> held;
        for (int index : *targets)
            held.push_back(MonitorRef{index, index >= 0 && index < static_cast<int>(present.size())
                                                 ? present[static_cast<std::size_t>(index)].identity
                                                 : std::string()});
        return holdUntilInterrupted(*monitors.backend, held);
    }
    return exitCode;
}
