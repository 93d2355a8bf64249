#include "cli/monitors.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "cli/exitcodes.h"
#include "cli/output.h"
#include "cli/usage.h"

namespace {

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::optional<MonitorChoice> parseMonitor(std::string_view text, bool allowAll)
{
    if (allowAll && text == "all")
        return MonitorChoice{true, 0};
    // A decimal number, blanks around it allowed; "-0" is 0, "+1" is refused.
    if (text.starts_with('+'))
        return std::nullopt;
    std::string_view number = trimmed(text);
    if (number.starts_with('+'))
        number.remove_prefix(1);
    int index = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), index);
    if (error != std::errc() || end != number.data() + number.size() || number.empty() || index < 0)
        return std::nullopt;
    return MonitorChoice{false, index};
}

std::optional<MonitorChoice> monitorOption(const char *command, const Options &options,
                                           bool allowAll, const char *fallback, int &exitCode)
{
    if (!options.monitor && !fallback) {
        exitCode = usageError(command, "needs -m N");
        return std::nullopt;
    }
    const std::string text = options.monitor.value_or(fallback ? fallback : "");
    std::optional<MonitorChoice> choice = parseMonitor(text, allowAll);
    if (!choice)
        exitCode = usageError(command, "bad monitor '" + text + "' (expected " +
                                           (allowAll ? "an index or 'all'" : "an index") + ")");
    return choice;
}

Monitors connectMonitors()
{
    Monitors display{createPlatformBackend(), -1};
    display.count = display.backend->countMonitors();
    if (display.count < 0) {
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

std::optional<std::vector<int>> chosenMonitors(const MonitorChoice &choice, int count,
                                               int &exitCode)
{
    std::vector<int> indices;
    if (choice.all) {
        for (int i = 0; i < count; ++i)
            indices.push_back(i);
        return indices;
    }
    if (choice.index >= count) {
        exitCode = fail(ExitCode::NoSuchMonitor, "no monitor " + std::to_string(choice.index) +
                                                     " (monitors: " + std::to_string(count) + ")");
        return std::nullopt;
    }
    indices.push_back(choice.index);
    return indices;
}

int exitCodeFor(const MonitorResult &result, int monitor, int monitorCount)
{
    switch (result.outcome) {
    case MonitorOutcome::Written:
    case MonitorOutcome::Unchanged:
    case MonitorOutcome::Read:
        return ExitCode::Ok;
    case MonitorOutcome::NoContext:
        return monitor >= monitorCount ? ExitCode::NoSuchMonitor : ExitCode::DeviceRefused;
    case MonitorOutcome::FileUnreadable:
    case MonitorOutcome::FileNotWritten:
        return ExitCode::FileError;
    case MonitorOutcome::NoUsableTable:
        return ExitCode::NoGammaTable;
    case MonitorOutcome::DeviceRefused:
    case MonitorOutcome::ReadRefused:
        return ExitCode::DeviceRefused;
    }
    return ExitCode::DeviceRefused;
}
