// Writes a small ICC display profile whose vcgt draws every channel as a
// straight line from LOW to HIGH (0..65535): different numbers, different
// ramps. For the end-to-end tests, which need profiles on disk.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "profilebuilder.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: e2e_makeprofile OUT.icc LOW HIGH\n");
        return 64;
    }
    const auto low = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto high = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    icctest::writeFile(argv[1], icctest::buildProfile({{"vcgt",
        icctest::vcgtTable(3, 256, 2, icctest::threeTimes(icctest::linearCurve(256, low, high))), {}, {}}}));
    return 0;
}
