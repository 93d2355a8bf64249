#include "ramp/resample.h"

#include <algorithm>

namespace {

// Value of the piecewise-linear curve `from` (n points at 0, 1, … n−1) at the
// position num/den, held flat past the last point; rounded to the nearest step.
std::uint16_t valueAt(const std::uint16_t *from, std::size_t n, std::uint64_t num, std::uint64_t den)
{
    const std::size_t i = static_cast<std::size_t>(num / den);
    const std::uint64_t frac = num % den;
    if (i >= n - 1)
        return from[n - 1];
    if (frac == 0)
        return from[i];
    return static_cast<std::uint16_t>(
        (std::uint64_t(from[i]) * (den - frac) + std::uint64_t(from[i + 1]) * frac + den / 2) / den);
}

// Entry j of a device ramp of m entries stands where entry j·256/m of the
// 256-entry ramp stands. For the usual sizes (multiples of 256: 1024, 4096)
// every entry of the 256-entry ramp then lands unchanged on the device, the
// ones between lie on straight lines, and the last ones hold the top entry, so
// reading back gives the ramp that was set exactly. Smaller devices take the
// two ends to the two ends instead.
void toDevice(const std::array<std::uint16_t, 256> &from, std::vector<std::uint16_t> &to)
{
    const std::size_t m = to.size();
    const std::size_t n = from.size();
    // The common device size: the lock asks this on every tick for every
    // monitor, and the entries are the ramp's own.
    if (m == n) {
        std::copy(from.begin(), from.end(), to.begin());
        return;
    }
    if (m < n) {
        for (std::size_t j = 0; j < m; ++j)
            to[j] = valueAt(from.data(), n, std::uint64_t(j) * (n - 1), m > 1 ? m - 1 : 1);
        return;
    }
    // The lock resamples every held ramp on every tick: the position j·n/m
    // is stepped instead of divided out, and the blend between two entries
    // fits 32 bits for any size a device reports (at most 65536), which
    // divides several times faster than 64. The values are valueAt's.
    std::size_t i = 0;
    std::size_t frac = 0;
    for (std::size_t j = 0; j < m; ++j) {
        if (i >= n - 1)
            to[j] = from[n - 1];
        else if (frac == 0)
            to[j] = from[i];
        else if (m <= 65536)
            to[j] = static_cast<std::uint16_t>((std::uint32_t(from[i]) * std::uint32_t(m - frac) +
                                                std::uint32_t(from[i + 1]) * std::uint32_t(frac) +
                                                std::uint32_t(m / 2)) /
                                               std::uint32_t(m));
        else
            to[j] = valueAt(from.data(), n, std::uint64_t(j) * n, m);
        frac += n;
        while (frac >= m) {
            frac -= m;
            ++i;
        }
    }
}

// The inverse of toDevice: entry i of the 256-entry ramp is read where toDevice
// put it.
void fromDevice(const std::vector<std::uint16_t> &from, std::array<std::uint16_t, 256> &to)
{
    const std::size_t m = from.size();
    const std::size_t n = to.size();
    if (m == 0)
        return;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == n - 1)
            to[i] = from[m - 1];  // toDevice holds the top entry to the end
        else if (m >= n)
            to[i] = valueAt(from.data(), m, std::uint64_t(i) * m, n);
        else
            to[i] = valueAt(from.data(), m, std::uint64_t(i) * (m - 1), n - 1);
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
    toDevice(ramp.red, out.red);
    toDevice(ramp.green, out.green);
    toDevice(ramp.blue, out.blue);
    return out;
}

GammaRamp resampleFromDevice(const DeviceRamp &ramp)
{
    GammaRamp out;
    fromDevice(ramp.red, out.red);
    fromDevice(ramp.green, out.green);
    fromDevice(ramp.blue, out.blue);
    return out;
}
