#include <string>

#include "cli/commands.h"
#include "cli/exitcodes.h"
#include "cli/monitors.h"
#include "cli/output.h"
#include "cli/usage.h"

namespace {

// "+0", "+1024", "-1280": a position as in an X geometry.
std::string offset(int value) { return (value < 0 ? "" : "+") + std::to_string(value); }

}  // namespace

int runList(const Arguments &arguments, StandardOutput &out)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options = parseOptions("list", arguments, out, exitCode);
    if (!options)
        return exitCode;
    if (!options->files.empty())
        return usageError("list", "takes no arguments");
    Monitors monitors = connectMonitors();
    if (monitors.count < 0)
        return ExitCode::NoDisplay;
    for (int index = 0; index < monitors.count; ++index) {
        MonitorInfo info;
        if (!monitors.backend->describeMonitor(index, info))
            return fail(ExitCode::NoSuchMonitor, "monitor " + std::to_string(index) + " went away while listing");
        out.line(std::to_string(index) + ' ' + info.name + ' ' + std::to_string(info.width) + 'x' +
                 std::to_string(info.height) + offset(info.x) + offset(info.y) +
                 " gamma=" + std::to_string(info.gammaSize) +
                 (info.hasSystemProfile ? " profile=yes" : " profile=no"));
    }
    return ExitCode::Ok;
}
