#include "commands.h"

#include <array>

std::span<const Command> commands()
{
    static constexpr std::array table{
        Command{"curves", "FILE [--json]",
                "print the 256 ramp entries Gamvex would load for a profile or .gvx snapshot",
                runCurves},
        Command{"list", "",
                "one line per monitor: index, output, geometry, gamma size, system profile",
                runList},
        Command{"apply", "[-m N|all] FILE",
                "load the ramp of a profile or .gvx snapshot into monitor N (default 0)",
                runApply},
        Command{"reset", "[-m N|all]",
                "load each monitor's system profile (default: every monitor)", runReset},
        Command{"grab", "-m N FILE.gvx", "save monitor N's current ramp as a .gvx snapshot",
                runGrab},
        Command{"get", "-m N [--json]", "print monitor N's current ramp, as curves does",
                runGet},
    };
    return table;
}
