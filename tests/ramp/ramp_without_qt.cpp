// Built without Qt on purpose: the ramp core must link on its own (the
// command line and the Windows build use it without Qt). Writes a snapshot,
// loads it back and checks the round trip.

#include <cstdio>
#include <string>

#include "ramp/rampfile.h"
#include "ramp/rampload.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SNAPSHOT\n", argv[0]);
        return 2;
    }
    GammaRamp written = identityRamp();
    written.red[7] = 12345;
    std::string error;
    if (!writeRampFile(argv[1], written, &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    GammaRamp read;
    if (loadRampFromFile(argv[1], read, &error) != 1 || !(read == written)) {
        std::fprintf(stderr, "%s did not load back: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
