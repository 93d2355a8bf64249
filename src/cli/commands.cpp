/*
 * Holds the table that ties each command name to its synopsis, its summary and the function that
 * runs it. One function hands out the whole table, which the help and usage messages walk, and the
 * other picks a single entry by name. A new row is therefore enough for both to know a new
 * command.
 */
#include "cli/commands.h"

#include <array>

std::span<const Command> commands()
{
    // Static, because the returned span only points at the rows and must stay valid after the
    // call. The array takes its size from the rows. Summaries with several lines carry their own
    // line breaks and indentation, and are printed as they stand.
    static constexpr std::array table{
        Command{"curves", "FILE [--json]",
                "print the 256 ramp entries Gamvex would load for a profile or .gvx snapshot",
                runCurves},
        Command{"plot", "FILE -o OUT.png [--size WxH]",
                "draw the curves of a profile or .gvx snapshot as a PNG picture (default 640x480)",
                runPlot},
        Command{"list", "",
                "one line per monitor: index, output(s), geometry, gamma size, system profile,\n"
                "      identity (from its EDID, else its connector) and name; on GNOME and\n"
                "      KDE Plasma a second line with the profile the desktop applies to it",
                runList},
        Command{"apply", "[-m N|all] FILE [--temperature K]",
                "load the ramp of a profile or .gvx snapshot into monitor N (default 0);\n"
                "      on GNOME and KDE Plasma, assign it through the desktop instead;\n"
                "      with --temperature, that colour temperature composed with it (night\n"
                "      light; without FILE, the temperature alone)",
                runApply},
        Command{"reset", "[-m N|all]",
                "load each monitor's system profile (default: every monitor); on GNOME\n"
                "      and KDE Plasma, give back the profile it had before Gamvex assigned one",
                runReset},
        Command{"grab", "-m N FILE.gvx", "save monitor N's current ramp as a .gvx snapshot",
                runGrab},
        Command{"get", "-m N [--json] [--plot OUT.png [--size WxH]]",
                "print monitor N's current ramp, as curves does, or draw it as plot does",
                runGet},
        Command{"keep", "[[-m N|all] FILE]...",
                "keep ramps on the monitors as the window's lock does, until interrupted:\n"
                "      the window's choices (its settings file), or each FILE on the monitor of\n"
                "      the -m before it (default 0); reloaded every 3 s, at once after a display\n"
                "      change or a resume; one line per monitor whose state changes",
                runKeep},
    };
    return table;
}

const Command *findCommand(std::string_view name)
{
    // Compares the characters, with case: "List" finds nothing and gives null, so check the
    // result. A pointer that is returned stays valid for the whole run.
    for (const Command &command : commands())
        if (name == command.name)
            return &command;
    return nullptr;
}
