/*
 * Builds the help texts and handles what commands share when reading their options. The general
 * text is put together from commands() and optionsHelp(), so a new command or option shows up
 * without a change here. commandOptions parses, then either returns the options or settles the
 * exit status itself, by way of usageError or commandHelp.
 */
#include "cli/usage.h"

#include "cli/commands.h"
#include "cli/exitcodes.h"
#include "cli/options.h"
#include "cli/output.h"

namespace {

// "grab -m N FILE.gvx", "list".
std::string nameAndSynopsis(const Command &command)
{
    std::string line = command.name;
    // `synopsis` must not be null; an empty one adds no space after the name.
    if (*command.synopsis)
        line = line + ' ' + command.synopsis;
    return line;
}

}  // namespace

std::string usageText()
{
    std::string text =
        "Usage: gamvexctl COMMAND [OPTIONS]\n"
        "\n"
        "Loads the video-card gamma table (vcgt or mLUT) of ICC display profiles, or a\n"
        ".gvx ramp snapshot, into a monitor's hardware gamma ramp; grabs and prints ramps.\n"
        "A FILE ending in .gvx (any case), or of 1539 bytes starting with \"GVX\", is a\n"
        "snapshot; anything else an ICC profile.\n"
        "Monitors are numbered from 0, in the order 'gamvexctl list' shows; -m also\n"
        "takes a connector's name (-m HDMI-1). Outputs that show one picture (clones)\n"
        "are one monitor with one ramp.\n"
        "\n"
        "Commands:\n";
    for (const Command &command : commands())
        text += "  " + nameAndSynopsis(command) + "\n      " + command.summary + '\n';
    text += "\nOptions:\n" + optionsHelp();
    // These numbers are written out rather than taken from ExitCode, so a changed status has to be
    // changed here too. The text ends without a newline, unlike the option list before it.
    text +=
        "\n"
        "Exit status:\n"
        "  0   success\n"
        "  2   a file cannot be opened, read or written\n"
        "  3   a file holds no usable gamma table (reset: a monitor whose system\n"
        "      profile has none gets the linear ramp, with a note; that is success)\n"
        "  4   no display, the monitors cannot be enumerated, or the desktop neither\n"
        "      lets a program set gamma ramps nor applies a profile Gamvex assigns\n"
        "      (Wayland desktops other than wlroots', GNOME and KDE Plasma 6)\n"
        "  5   no such monitor\n"
        "  6   the monitor's gamma ramp cannot be read or set, or the desktop refused\n"
        "      the profile (colord's reason is given); apply --hold: the\n"
        "      monitor or the compositor that held its ramp went away; keep: the\n"
        "      display went away\n"
        "  7   standard output cannot be written (a full disk, a closed output)\n"
        "  8   keep: the Gamvex window or another keeper already holds the monitors\n"
        "  64  usage error";
    return text;
}

std::string commandHelp(const char *command)
{
    // An unknown name gives an empty text, not an error.
    const Command *found = findCommand(command);
    if (!found)
        return {};
    // Unlike the other usage lines this one keeps the space before an empty
    // synopsis ("Usage: gamvexctl list "): the text is kept byte for byte.
    return std::string("Usage: gamvexctl ") + found->name + ' ' + found->synopsis + '\n' + found->summary;
}

int usageError(const char *command, const std::string &text)
{
    printError(std::string("gamvexctl ") + command + ": " + text);
    // The synopsis is left out for a name that is not in the command list; the other two lines are
    // printed regardless.
    if (const Command *found = findCommand(command))
        printError("Usage: gamvexctl " + nameAndSynopsis(*found));
    printError("Try 'gamvexctl --help' for more information.");
    return ExitCode::Usage;
}

std::optional<Options> commandOptions(const char *command, const Arguments &arguments, StandardOutput &out,
                                      int &exitCode)
{
    std::string error;
    std::optional<Options> options = parseOptions(command, arguments, error);
    // An empty result means "stop and exit with `exitCode`", which covers both a usage error and
    // help that was shown.
    if (!options) {
        exitCode = usageError(command, error);
        return std::nullopt;
    }
    // Help is looked at after the whole parse, so "--help" beside an unknown option is still a
    // usage error. It goes through `out`, where a failed write is remembered.
    if (options->help) {
        out.line(commandHelp(command));
        exitCode = 0;
        return std::nullopt;
    }
    return options;
}
