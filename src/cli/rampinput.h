#pragma once

#include <filesystem>

#include "ramp/gammaramp.h"

// The ramp of a profile or snapshot a command was given. On failure the one
// line "gamvexctl: PATH: REASON" is printed and the status is FileError (the
// file cannot be read) or NoGammaTable (it holds no usable ramp); Ok when
// `ramp` is filled.
int loadRampArgument(const std::filesystem::path &path, GammaRamp &ramp);
