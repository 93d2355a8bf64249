#include <string>

#include "cli/commands.h"
#include "cli/exitcodes.h"
#include "cli/monitors.h"
#include "cli/output.h"
#include "cli/usage.h"

namespace {

// "+0", "+1024", "-1280": a position as in an X geometry.
std::string offset(int value)
{
    std::string text = value < 0 ? "" : "+";
    text += std::to_string(value);
    return text;
}

}  // namespace

int runList(const Arguments &arguments, StandardOutput &out)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options = commandOptions("list", arguments, out, exitCode);
    if (!options)
        return exitCode;
    if (!options->files.empty())
        return usageError("list", "takes no arguments");
    Monitors monitors = connectMonitors(false);
    if (monitors.count < 0)
        return ExitCode::NoDisplay;
    for (int index = 0; index < monitors.count; ++index) {
        MonitorInfo info;
        if (!monitors.backend->describeMonitor(index, info)) {
            std::string message = "monitor ";
            message += std::to_string(index);
            message += " went away while listing";
            return fail(ExitCode::NoSuchMonitor, message);
        }
        // Appended piece by piece: GCC 12 at -O3 takes "text" + temporary
        // for an overlapping copy (-Wrestrict), which it is not.
        std::string line = std::to_string(index);
        line += ' ';
        line += info.name;
        line += ' ';
        line += std::to_string(info.width);
        line += 'x';
        line += std::to_string(info.height);
        line += offset(info.x);
        line += offset(info.y);
        line += " gamma=";
        line += std::to_string(info.gammaSize);
        line += info.hasSystemProfile ? " profile=yes" : " profile=no";
        // The identity the window keeps a choice under, then what a person
        // calls the monitor (last: a model's name may hold spaces).
        line += " id=";
        line += info.identity;
        line += " name=";
        line += info.displayName();
        out.line(line);
        // Where the desktop applies profiles, the one it was given is what
        // is on the screen.
        if (DesktopColour *desktop = monitors.backend->desktopColour()) {
            std::string why;
            const std::string assigned = desktop->assignedProfile(info, &why);
            std::string detail = "  assigned by ";
            detail += desktop->name();
            detail += ": ";
            detail += !assigned.empty() ? assigned : why.empty() ? std::string("none") : "unknown (" + why + ")";
            out.line(detail);
        }
    }
    return ExitCode::Ok;
}
