// e2e_setprofile MONITOR [FILE]
//
// Publishes FILE as the system profile of MONITOR on the X server in DISPLAY,
// as a colour manager does at login (see xsystemprofile.h); without FILE,
// withdraws it. MONITOR counts from 0 in the RandR monitor list's order,
// primary first, which is how the root window's profiles are numbered.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "xcrtc.h"
#include "xsystemprofile.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: e2e_setprofile MONITOR [FILE]\n");
    return 64;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3)
        return usage();
    char *end = nullptr;
    const long monitor = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || monitor < 0 || monitor > 63)
        return usage();
    std::vector<std::uint8_t> bytes;
    if (argc == 3) {
        std::ifstream file(argv[2], std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (bytes.empty()) {
            std::fprintf(stderr, "e2e_setprofile: cannot read %s, or it is empty\n", argv[2]);
            return 1;
        }
    }
    const xcrtc::DisplayPtr display = xcrtc::openDisplay();
    if (!display) {
        std::fprintf(stderr, "e2e_setprofile: cannot open the display\n");
        return 1;
    }
    const int number = static_cast<int>(monitor);
    const bool done = argc == 3 ? xsystemprofile::publish(display.get(), number, bytes)
                                : xsystemprofile::withdraw(display.get(), number);
    if (!done) {
        std::fprintf(stderr, "e2e_setprofile: the server lists no monitor %d\n", number);
        return 1;
    }
    return 0;
}
