#include "nightlight/compose.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

using Channel = std::array<std::uint16_t, GammaRamp::kEntries>;

double clampedFactor(double factor)
{
    // NaN fails the first comparison and becomes 0 with the negatives.
    if (!(factor > 0.0))
        return 0.0;
    return factor < 1.0 ? factor : 1.0;
}

void composeChannel(const Channel &calibration, double factor, Channel &out)
{
    constexpr int kLast = GammaRamp::kEntries - 1;
    for (int i = 0; i <= kLast; ++i) {
        // w * i / 255 in the calibration's own entries is w * i: at w = 1
        // every entry lands on itself with no fraction, so nothing changes.
        const double position = factor * i;
        const int below = static_cast<int>(position);
        const double fraction = position - below;
        const double low = calibration[static_cast<std::size_t>(below)];
        double value = low;
        if (below < kLast && fraction > 0.0)
            value += (calibration[static_cast<std::size_t>(below) + 1] - low) * fraction;
        // Between two levels of 0..65535, so rounding by adding one half
        // stays in range (and needs no maths library).
        out[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(value + 0.5);
    }
}

}  // namespace

GammaRamp composeWithTemperature(const GammaRamp &calibration, WhitePoint whitePoint)
{
    GammaRamp composed;
    composeChannel(calibration.red, clampedFactor(whitePoint.red), composed.red);
    composeChannel(calibration.green, clampedFactor(whitePoint.green), composed.green);
    composeChannel(calibration.blue, clampedFactor(whitePoint.blue), composed.blue);
    return composed;
}
