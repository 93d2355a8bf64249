#pragma once

#include "ramp/gammaramp.h"

class QString;

// The .gvx snapshot: exactly 1539 bytes, the three bytes "GVX" then the red,
// green and blue entries, each entry low byte first on any host.
inline constexpr int kRampFileSize = 1539;

// Writes atomically: on success the file is exactly the snapshot; on any
// failure the result is false and a file that stood there before is untouched.
bool writeRampFile(const QString &path, const GammaRamp &ramp);

// True only when the file is exactly 1539 bytes long and all 1536 ramp bytes
// were read; the ramp is written only then. The magic is not tested.
bool readRampFile(const QString &path, GammaRamp &ramp);

// The byte image of a snapshot, and its parse (size must be exactly 1539).
void encodeRampFile(const GammaRamp &ramp, unsigned char (&bytes)[kRampFileSize]);
bool decodeRampFile(const unsigned char *bytes, std::size_t size, GammaRamp &ramp);
