#pragma once

#include <cstdint>
#include <vector>

#include "gammaramp.h"

// A ramp at the device's own size (a CRTC's gamma size can be anything).
struct DeviceRamp {
    std::vector<std::uint16_t> red, green, blue;
    int size() const { return static_cast<int>(red.size()); }
    friend bool operator==(const DeviceRamp &, const DeviceRamp &) = default;
};

// Linear interpolation from 256 entries to `size` entries; the ends map to
// the ends. With size 256 the entries are copied unchanged.
DeviceRamp resampleToDevice(const GammaRamp &ramp, int size);

// Back from the device's size to 256 entries. For size 256 this is an exact
// copy; a ramp that was set from a GammaRamp comes back within one step.
GammaRamp resampleFromDevice(const DeviceRamp &ramp);
