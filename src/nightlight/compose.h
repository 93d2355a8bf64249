#pragma once

#include "nightlight/whitepoint.h"
#include "ramp/gammaramp.h"

// The ramp that shows a colour temperature on a calibrated display:
// temperature first, calibration last, as the hardware pipeline orders them.
// Entry i of a channel is that channel's calibration read at w * i / 255,
// between its 256 entries by linear interpolation, rounded to the nearest
// level. Factors outside 0..1 are taken as their nearer end.
//
// At the neutral white point (1, 1, 1) the result is the calibration bit for
// bit; with no calibration, callers pass identityRamp() and get the
// temperature alone.
GammaRamp composeWithTemperature(const GammaRamp &calibration, WhitePoint whitePoint);
