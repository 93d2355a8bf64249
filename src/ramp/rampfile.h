#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "ramp/gammaramp.h"

class RegularFile;

// The .gvx snapshot: exactly 1539 bytes, the three bytes "GVX" then the red,
// green and blue entries, each entry low byte first on any host.
inline constexpr int kRampFileSize = 1539;

// Writes atomically: on success the file is exactly the snapshot; on any
// failure the result is false, `error` says why, and a file that stood there
// before is untouched.
bool writeRampFile(const std::filesystem::path &path, const GammaRamp &ramp,
                   std::string *error = nullptr);

// True only when the path is a regular file of exactly 1539 bytes and all
// 1536 ramp bytes were read; the ramp is written only then. Never blocks on a
// named pipe. The magic is not tested.
bool readRampFile(const std::filesystem::path &path, GammaRamp &ramp);

// The same from a file already opened (or refused): 1 read, 0 not 1539
// bytes long, -1 not open or a read error. On 0 or -1, `reason` (when given)
// says why, as loadRampFromFile gives it.
int readRampFile(RegularFile &file, GammaRamp &ramp, std::string *reason = nullptr);

// The byte image of a snapshot, and its parse (size must be exactly 1539).
void encodeRampFile(const GammaRamp &ramp, unsigned char (&bytes)[kRampFileSize]);
bool decodeRampFile(const unsigned char *bytes, std::size_t size, GammaRamp &ramp);
