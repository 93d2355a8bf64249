#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

#include "ramp/gammaramp.h"

// A ramp drawn from three curves over 0..1 (each giving 0..1), rounded to
// the nearest step: test fixtures whose shape is plain to see.
inline GammaRamp rampFromCurves(const std::function<double(double)> &red, const std::function<double(double)> &green,
                                const std::function<double(double)> &blue)
{
    GammaRamp ramp;
    for (std::size_t i = 0; i < GammaRamp::kEntries; ++i) {
        const double x = double(i) / (GammaRamp::kEntries - 1);
        ramp.red[i] = static_cast<std::uint16_t>(std::lround(65535.0 * red(x)));
        ramp.green[i] = static_cast<std::uint16_t>(std::lround(65535.0 * green(x)));
        ramp.blue[i] = static_cast<std::uint16_t>(std::lround(65535.0 * blue(x)));
    }
    return ramp;
}
