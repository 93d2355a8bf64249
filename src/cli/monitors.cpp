/*
 * Turns a monitor argument into an index on the connected display, and the outcome of a ramp
 * operation into an exit status and a message. A command first parses the text without touching
 * the display, then connects, then resolves the choice against the monitors found, since only then
 * can an index or a connector be checked. Apart from parseMonitor, which just refuses, the steps
 * report a failure where they find it; callers get an empty optional with exitCode set, or a count
 * below zero, and return.
 */
#include "cli/monitors.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "cli/exitcodes.h"
#include "cli/output.h"
#include "cli/usage.h"
#include "base/text.h"

namespace {

// An output's name as servers give them: "HDMI-1", "DP-2-1", "eDP1",
// "DUMMY0". Not a number, not an option, nothing a shell would split.
bool looksLikeConnector(std::string_view text)
{
    // Requiring a letter first leaves digits, signs and blanks to the number parser, so "2" is an
    // index and "DP-2" a connector.
    if (text.empty() || !((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
        return false;
    for (const char c : text)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

}  // namespace

std::optional<MonitorChoice> parseMonitor(std::string_view text, bool allowAll)
{
    // Handled first, because "all" would otherwise pass as a connector name below.
    if (text == "all") {
        if (allowAll)
            return MonitorChoice{true, 0, {}};
        return std::nullopt;
    }
    if (looksLikeConnector(text))
        return MonitorChoice{false, 0, std::string(text)};
    // A decimal number, blanks around it allowed; "-0" is 0, "+1" is refused.
    if (text.starts_with('+'))
        return std::nullopt;
    std::string_view number = trimmed(text);
    if (number.starts_with('+'))
        number.remove_prefix(1);
    int index = 0;
    // from_chars stops at the first character it cannot use, so "2x" leaves end short of the text
    // and is refused; a number too large for int comes back as an error.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), index);
    if (error != std::errc() || end != number.data() + number.size() || number.empty() || index < 0)
        return std::nullopt;
    return MonitorChoice{false, index, {}};
}

std::optional<MonitorChoice> monitorOption(const char *command, const Options &options,
                                           bool allowAll, const char *fallback, int &exitCode)
{
    // A null fallback makes -m mandatory; a given one is parsed just like typed text.
    if (!options.monitor && !fallback) {
        exitCode = usageError(command, "needs -m N");
        return std::nullopt;
    }
    const std::string text = options.monitor.value_or(fallback ? fallback : "");
    std::optional<MonitorChoice> choice = parseMonitor(text, allowAll);
    if (!choice)
        exitCode = usageError(command, "bad monitor '" + text + "' (expected " +
                                           (allowAll ? "an index, a connector or 'all'" : "an index or a connector") + ")");
    return choice;
}

// A count below zero means failure with its message already reported; the status from fail is
// dropped here, so callers return NoDisplay themselves.
Monitors connectMonitors(bool touchesRamps, BackendUse use)
{
    Monitors display{createPlatformBackend(use), -1};
    display.count = display.backend->countMonitors();
    const Hindrance hindrance = display.backend->hindrance();
    // A display whose ramps cannot be written is a failure for commands that touch ramps, even if
    // its monitors were counted; the count of -1 tells them so. Others, such as list, carry on.
    if (const std::string &why = hindrance.noWrites; touchesRamps && !why.empty()) {
        display.count = -1;
        fail(ExitCode::NoDisplay, why);
        return display;
    }
    if (display.count < 0) {
        // A display that was reached but broke off or stopped answering.
        if (const std::string &why = hindrance.noWrites; !why.empty()) {
            fail(ExitCode::NoDisplay, why);
            return display;
        }
        if (const std::string &why = hindrance.noAnswer; !why.empty()) {
            fail(ExitCode::NoDisplay, "cannot enumerate monitors (" + why + ")");
            return display;
        }
#ifdef _WIN32
        fail(ExitCode::NoDisplay, "cannot enumerate monitors");
#else
        const char *name = std::getenv("DISPLAY");
        fail(ExitCode::NoDisplay, std::string("cannot enumerate monitors (no X display at \"") +
                                      (name ? name : "") + "\", or no RandR 1.2)");
#endif
    }
    return display;
}

std::optional<std::vector<int>> chosenMonitors(const MonitorChoice &choice, Monitors &monitors,
                                               int &exitCode)
{
    std::vector<int> indices;
    if (choice.all) {
        for (int i = 0; i < monitors.count; ++i)
            indices.push_back(i);
        return indices;
    }
    const std::optional<int> index = chosenMonitor(choice, monitors, exitCode);
    if (!index)
        return std::nullopt;
    indices.push_back(*index);
    return indices;
}

// For a connector the result is the position in namedMonitors of the monitor that carries it, and
// one monitor may have several. Names passed on the way are collected for the error message.
std::optional<int> chosenMonitor(const MonitorChoice &choice, Monitors &monitors, int &exitCode)
{
    if (choice.connector.empty()) {
        if (choice.index < monitors.count)
            return choice.index;
        exitCode = fail(ExitCode::NoSuchMonitor, "no monitor " + std::to_string(choice.index) +
                                                     " (monitors: " + std::to_string(monitors.count) +
                                                     ")");
        return std::nullopt;
    }
    // Connectors are all it takes: no identity is read for them.
    const std::vector<MonitorInfo> present = monitors.backend->namedMonitors();
    std::string names;
    for (std::size_t i = 0; i < present.size(); ++i) {
        for (const std::string &connector : present[i].connectors) {
            if (connector == choice.connector)
                return static_cast<int>(i);
            names += names.empty() ? "" : ", ";
            names += connector;
        }
    }
    exitCode = fail(ExitCode::NoSuchMonitor, "no monitor on connector " + choice.connector +
                                                 " (connected: " + (names.empty() ? "none" : names) + ")");
    return std::nullopt;
}

int exitCodeFor(const MonitorResult &result, int monitor, int monitorCount)
{
    switch (result.outcome) {
    case MonitorOutcome::Written:
    case MonitorOutcome::Unchanged:
    case MonitorOutcome::Read:
        return ExitCode::Ok;
    case MonitorOutcome::NoContext:
        // The index tells two cases apart: with two monitors, index 5 is past the end and gives
        // NoSuchMonitor, while index 1 is within the count and gives DeviceRefused.
        return monitor >= monitorCount ? ExitCode::NoSuchMonitor : ExitCode::DeviceRefused;
    case MonitorOutcome::FileUnreadable:
    case MonitorOutcome::FileNotWritten:
        return ExitCode::FileError;
    case MonitorOutcome::NoUsableTable:
        return ExitCode::NoGammaTable;
    case MonitorOutcome::DeviceRefused:
    case MonitorOutcome::DesktopRefused:
    case MonitorOutcome::Withheld:
    case MonitorOutcome::ReadRefused:
    case MonitorOutcome::HeldBack:
        return ExitCode::DeviceRefused;
    }
    // Reached only by a value outside the cases above, which counts as a failure.
    return ExitCode::DeviceRefused;
}

// A reason carried by the result wins over the caller's general wording.
std::string monitorMessage(int monitor, const MonitorResult &result, const std::string &otherwise)
{
    const std::string name = monitor == -1 ? std::string("primary monitor") : "monitor " + std::to_string(monitor);
    return name + ": " + (result.reason.empty() ? otherwise : result.reason);
}
