// Built without Qt on purpose: the settings reader must link on its own, as
// gamvexctl links it. Reads a file the way a user may have left it.

#include <cstdio>
#include <fstream>

#include "settings/settingsfile.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::ofstream(argv[1], std::ios::binary) << "[General]\r\nmonitor3=/home/u/Dell, calibrated.icc\r\n"
                                                "monitor3_id=DEL-1\r\nlock=1\r\npause_programs=a, \"b,c\"\r\n";
    const SettingsFileRead read = readSettingsFile(argv[1]);
    const bool right = read.error.empty() && read.settings.monitorSlots[3].path == "/home/u/Dell, calibrated.icc" &&
                       read.settings.monitorSlots[3].identity == "DEL-1" && read.settings.flag(SettingsFlag::Lock) &&
                       read.settings.pausePrograms == std::vector<std::string>{"a", "b,c"};
    if (!right) {
        std::fprintf(stderr, "settings read wrongly: %s\n", read.error.c_str());
        return 1;
    }
    return 0;
}
