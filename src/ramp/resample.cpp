#include "resample.h"

#include <algorithm>

namespace {

// Linear interpolation of `from` (n entries) at `to.size()` evenly spaced
// points, both ends included, rounded to the nearest step.
void resampleChannel(const std::uint16_t *from, std::size_t n, std::vector<std::uint16_t> &to)
{
    const std::size_t m = to.size();
    if (m == 0 || n == 0)
        return;
    if (n == m) {
        to.assign(from, from + n);
        return;
    }
    if (m == 1 || n == 1) {
        for (std::size_t j = 0; j < m; ++j)
            to[j] = from[0];
        return;
    }
    const std::uint64_t span = m - 1;
    for (std::size_t j = 0; j < m; ++j) {
        const std::uint64_t position = std::uint64_t(j) * (n - 1);
        const std::size_t i = static_cast<std::size_t>(position / span);
        const std::uint64_t frac = position % span;
        if (frac == 0) {
            to[j] = from[i];
            continue;
        }
        const std::uint64_t value = (std::uint64_t(from[i]) * (span - frac) +
                                     std::uint64_t(from[i + 1]) * frac + span / 2) / span;
        to[j] = static_cast<std::uint16_t>(value);
    }
}

}  // namespace

DeviceRamp resampleToDevice(const GammaRamp &ramp, int size)
{
    DeviceRamp out;
    const std::size_t m = size > 0 ? static_cast<std::size_t>(size) : 0;
    out.red.resize(m);
    out.green.resize(m);
    out.blue.resize(m);
    resampleChannel(ramp.red.data(), ramp.red.size(), out.red);
    resampleChannel(ramp.green.data(), ramp.green.size(), out.green);
    resampleChannel(ramp.blue.data(), ramp.blue.size(), out.blue);
    return out;
}

GammaRamp resampleFromDevice(const DeviceRamp &ramp)
{
    GammaRamp out;
    std::vector<std::uint16_t> channel(GammaRamp::kEntries);
    auto convert = [&](const std::vector<std::uint16_t> &from, std::array<std::uint16_t, 256> &to) {
        resampleChannel(from.data(), from.size(), channel);
        std::copy(channel.begin(), channel.end(), to.begin());
    };
    convert(ramp.red, out.red);
    convert(ramp.green, out.green);
    convert(ramp.blue, out.blue);
    return out;
}
