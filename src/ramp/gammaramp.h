#pragma once

#include <array>
#include <cstdint>

// One hardware gamma ramp: 256 output levels per channel, red then green then
// blue, contiguous. Full scale is 65535; any value is allowed.
struct GammaRamp {
    static constexpr int kEntries = 256;
    std::array<std::uint16_t, kEntries> red{};
    std::array<std::uint16_t, kEntries> green{};
    std::array<std::uint16_t, kEntries> blue{};

    friend bool operator==(const GammaRamp &, const GammaRamp &) = default;
};

static_assert(sizeof(GammaRamp) == 1536, "GammaRamp must be the 1536-byte device block");

// The identity ramp, entry i = i * 257 (0 .. 65535).
GammaRamp identityRamp();
