/*
 * Runs the apply command: builds one ramp from a file, a colour temperature or both, and writes it
 * to the chosen monitors. Arguments and file are checked first, so a mistake there ends the
 * command before a display is connected. Next the backend may rule the request out, and then the
 * ramp goes to one monitor after another. With --hold, and if all the writes succeeded, control
 * passes to holdUntilInterrupted, whose result becomes the exit status.
 */
#include <charconv>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/exitcodes.h"
#include "cli/hold.h"
#include "cli/monitors.h"
#include "cli/output.h"
#include "cli/rampinput.h"
#include "cli/usage.h"
#include "display/desktopcolour.h"
#include "display/gammaops.h"
#include "nightlight/compose.h"

namespace {

// The kelvin --temperature gives, or nothing (and `problem` says why).
std::optional<double> temperatureArgument(const std::string &text, std::string &problem)
{
    double kelvin = 0;
    // from_chars ignores the locale and skips no blanks. It stops at the first character that does
    // not fit, so "6500K" is caught by comparing `end` with the end of the text.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), kelvin);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        problem = "--temperature expects a number of kelvin, not '" + text + "'";
        return std::nullopt;
    }
    // An empty string means the temperature is acceptable.
    if (const std::string why = temperatureProblem(kelvin); !why.empty()) {
        problem = "--temperature " + text + ": " + why;
        return std::nullopt;
    }
    return kelvin;
}

}  // namespace

int runApply(const Arguments &arguments, StandardOutput &out)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options = commandOptions("apply", arguments, out, exitCode);
    if (!options)
        return exitCode;
    // Without -m the choice is monitor "0"; "all" is allowed.
    const std::optional<MonitorChoice> choice = monitorOption("apply", *options, true, "0", exitCode);
    if (!choice)
        return exitCode;
    std::optional<double> kelvin;
    if (options->temperature) {
        std::string problem;
        kelvin = temperatureArgument(*options->temperature, problem);
        if (!kelvin)
            return usageError("apply", problem);
        // No FILE is fine here: the ramp then stays the identity and the temperature acts alone.
        // An empty file name is refused in both branches.
        if (options->files.size() > 1 || (options->files.size() == 1 && options->files.front().empty()))
            return usageError("apply", "expects at most one FILE with --temperature");
    } else if (options->files.size() != 1 || options->files.front().empty()) {
        return usageError("apply", "expects exactly one FILE (the system's profile: use reset)");
    }

    // Read once, before any monitor (or the display) is touched.
    GammaRamp ramp = identityRamp();
    std::filesystem::path file;
    if (!options->files.empty()) {
        file = argumentPath(options->files.front());
        if (const int status = loadRampArgument(file, ramp); status != ExitCode::Ok)
            return status;
    }
    // Temperature first, calibration last; at 6500 K the calibration as it is.
    const bool composed = kelvin && *kelvin != kNeutralTemperature;
    // At the neutral temperature `composed` is false, so the night light check below does not
    // apply and the file is still passed on as the ramp's source.
    if (kelvin)
        ramp = composeWithTemperature(ramp, *whitePointAt(*kelvin));

    if (options->hold)
        deferQuitSignals();
    // Held, the monitors are followed through every change.
    Monitors monitors = connectMonitors(true, options->hold ? BackendUse::Resident : BackendUse::OneShot);
    if (monitors.count < 0)
        return ExitCode::NoDisplay;
    // Without --hold this process would exit right after writing, and the ramp would be gone with
    // it.
    if (monitors.backend->rampsEndWithProcess() && !options->hold)
        return fail(ExitCode::Usage,
                    "here a ramp lasts only while the program that set it runs: let Gamvex (the "
                    "resident program) hold it with its lock, or keep it with 'gamvexctl apply --hold' "
                    "until interrupted");
    if (composed && monitors.backend->composesOwnNightLight())
        return fail(ExitCode::Usage,
                    "this desktop applies the profile itself, and its own night light composes with it: "
                    "use the desktop's night light");
    const std::optional<std::vector<int>> targets = chosenMonitors(*choice, monitors, exitCode);
    if (!targets)
        return exitCode;
    // A composed ramp is no longer the file's own: it goes out as a ramp alone.
    const std::filesystem::path source = composed ? std::filesystem::path() : file;
    // Every monitor is tried; the status tells about the last one that failed.
    for (int index : *targets) {
        // A failure does not end the loop, so the remaining monitors still get their ramp.
        const MonitorResult result = applyRampToMonitor(*monitors.backend, index, ramp, ApplyMode::AlwaysWrite, source);
        if (!result.succeeded())
            exitCode = fail(exitCodeFor(result, index, monitors.count),
                            monitorMessage(index, result, "its gamma ramp cannot be set"));
    }
    // One refused monitor is enough to skip the hold and return its status.
    if (options->hold && exitCode == ExitCode::Ok) {
        // Followed by identity: others may come and go while it is held.
        const std::vector<MonitorInfo> present = monitors.backend->identifyMonitors();
        // The index was valid when the monitors were counted, but the list is read anew here and
        // may be shorter; such a monitor is held with an empty identity.
        std::vector<MonitorRef> held;
        for (int index : *targets)
            held.push_back(MonitorRef{index, index >= 0 && index < static_cast<int>(present.size())
                                                 ? present[static_cast<std::size_t>(index)].identity
                                                 : std::string()});
        return holdUntilInterrupted(*monitors.backend, held);
    }
    return exitCode;
}
