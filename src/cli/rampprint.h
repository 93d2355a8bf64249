#pragma once

#include <string>

#include "ramp/gammaramp.h"

class StandardOutput;

// A ramp as curves and get print it: 256 lines "R G B", or one line with the
// JSON object {"red":[...],"green":[...],"blue":[...]}.
std::string rampText(const GammaRamp &ramp, bool json);
void printRamp(StandardOutput &out, const GammaRamp &ramp, bool json);
