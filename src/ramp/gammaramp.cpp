/*
 * Builds the ramp whose output is proportional to its input; 255 * 257 = 65535 reaches full scale
 * exactly.
 */
#include "ramp/gammaramp.h"

GammaRamp identityRamp()
{
    GammaRamp ramp;
    for (int i = 0; i < GammaRamp::kEntries; ++i) {
        const auto v = static_cast<std::uint16_t>(i * 257);
        ramp.red[static_cast<std::size_t>(i)] = v;
        ramp.green[static_cast<std::size_t>(i)] = v;
        ramp.blue[static_cast<std::size_t>(i)] = v;
    }
    return ramp;
}
