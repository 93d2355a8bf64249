// Writes a small ICC display profile whose vcgt draws every channel as a
// straight line from LOW to HIGH (0..65535): different numbers, different
// ramps. For the end-to-end tests, which need profiles on disk. With a
// DESCRIPTION the profile also carries a 'desc' tag and a display header,
// which a colour manager such as colord asks for before it takes a file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "profilebuilder.h"

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: e2e_makeprofile OUT.icc LOW HIGH [DESCRIPTION]\n");
        return 64;
    }
    const auto low = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto high = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    std::vector<icctest::Tag> tags{{"vcgt",
        icctest::vcgtTable(3, 256, 2, icctest::threeTimes(icctest::linearCurve(256, low, high))), {}, {}}};
    if (argc == 5)
        tags.insert(tags.begin(), icctest::Tag{"desc", icctest::textDescription(argv[4]), {}, {}});
    icctest::Bytes profile = icctest::buildProfile(tags);
    if (argc == 5)
        icctest::markDisplayProfile(profile);
    icctest::writeFile(argv[1], profile);
    return 0;
}
