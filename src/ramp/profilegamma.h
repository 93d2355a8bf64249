#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

class ByteSource;

// Tag table entries looked at, at most. Real display profiles hold well
// under a hundred; the count field itself goes up to 2^32, and a file that
// claims that many (sparse, or a device) must not keep the caller busy for
// minutes.
inline constexpr std::uint32_t kMaxTagEntries = 1024;

// Reads the video-card gamma table (the first 'vcgt' or 'mLUT' tag of the tag
// table) out of an ICC display profile into three curves of `count` entries
// (1 .. 256). Only the first kMaxTagEntries entries of the tag table count.
//
// Returns 1 when red, green and blue hold the curves; 0 when the source holds
// no usable gamma table; -1 when the path is null, the file cannot be opened,
// is not a regular file, or positioning to the tag table fails. The caller's
// arrays are written only on a result of 1. No curve is built from bytes that are not in the source.
int loadProfileGammaTable(ByteSource &source, std::uint16_t *red, std::uint16_t *green,
                          std::uint16_t *blue, std::uint32_t count);

// The same for a profile on disk. Only a regular file is read: a device or a
// named pipe gives -1 without being opened.
int loadProfileGammaTable(const std::filesystem::path &path, std::uint16_t *red,
                          std::uint16_t *green, std::uint16_t *blue, std::uint32_t count);

// The path as the file system's own bytes (on Linux, what Qt's
// QFile::encodeName gives).
int loadProfileGammaTable(const char *path, std::uint16_t *red, std::uint16_t *green,
                          std::uint16_t *blue, std::uint32_t count);

#ifdef _WIN32
// Opened through the wide API, so no name is squeezed through a code page.
int loadProfileGammaTable(const wchar_t *path, std::uint16_t *red, std::uint16_t *green,
                          std::uint16_t *blue, std::uint32_t count);
#endif

// The same for a profile held in memory (the bytes a colour manager publishes
// for a monitor).
int loadProfileGammaTable(const void *data, std::size_t size, std::uint16_t *red,
                          std::uint16_t *green, std::uint16_t *blue, std::uint32_t count);
