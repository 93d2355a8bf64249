#pragma once

#include <cstdint>
#include <vector>

#include "ramp/gammaramp.h"

// A ramp at the device's own size (a CRTC's gamma size can be anything).
struct DeviceRamp {
    std::vector<std::uint16_t> red, green, blue;
    int size() const { return static_cast<int>(red.size()); }
    friend bool operator==(const DeviceRamp &, const DeviceRamp &) = default;
};

// Linear interpolation from 256 entries to `size` entries. With size 256 the
// entries are copied unchanged; with a multiple of 256 each entry lands
// unchanged on every (size/256)-th device entry and the top entry is held to
// the end; smaller sizes map the two ends to the two ends.
DeviceRamp resampleToDevice(const GammaRamp &ramp, int size);

// Back from the device's size to 256 entries. A ramp that was set from a
// GammaRamp comes back exactly for 256 and its multiples, and within a step
// for other sizes when the curve is smooth.
GammaRamp resampleFromDevice(const DeviceRamp &ramp);
