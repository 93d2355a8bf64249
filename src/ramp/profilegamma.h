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

// Why a profile gave no curves (result 0 or -1).
enum class GammaTableProblem {
    BadRequest,            // no arrays to fill, or a count outside 1 .. 256
    NoPath,                // a null path
    FileUnreadable,        // cannot be opened, or not a regular file
    ReadError,             // the file failed while being read
    NotAProfile,           // too short to hold a tag table
    NoTags,                // the tag table's count is 0
    TagTableCutShort,      // the source ends inside the tag table
    NoGammaTag,            // no vcgt or mLUT entry in the tag table
    NoGammaTagInCap,       // none in the first kMaxTagEntries entries
    TableOutsideSource,    // the tag's offset is at or past the end
    TableCutShort,         // the source ends inside the gamma table
    NotVcgtData,           // a vcgt entry whose data is not marked 'vcgt'
    UnknownVcgtType,       // neither a table (0) nor a formula (1)
    NotThreeChannels,      // a table with a channel count other than 3
    UnsupportedEntrySize,  // table entries neither 1 nor 2 bytes wide
    TooFewEntries,         // fewer than 2 entries to stretch to the count
    FormulaOutOfRange,     // gamma above 5.0, minimum 1.0 or more, maximum above 1.0; stays last
};

// A few words for the user, e.g. "no vcgt or mLUT tag", "the gamma table is cut short".
const char *describe(GammaTableProblem problem);

// Reads the video-card gamma table (the first 'vcgt' or 'mLUT' tag of the tag
// table) out of an ICC display profile into three curves of `count` entries
// (1 .. 256). Only the first kMaxTagEntries entries of the tag table count.
//
// Returns 1 when red, green and blue hold the curves; 0 when the source holds
// no usable gamma table; -1 when the path is null, the file cannot be opened,
// is not a regular file, or positioning to the tag table fails. The caller's
// arrays are written only on a result of 1. No curve is built from bytes that are not in the source.
// `why`, when given, is set on 0 or -1 only.
int loadProfileGammaTable(ByteSource &source, std::uint16_t *red, std::uint16_t *green,
                          std::uint16_t *blue, std::uint32_t count,
                          GammaTableProblem *why = nullptr);

// The same for a profile on disk. Only a regular file is read: a device or a
// named pipe gives -1 without being opened.
int loadProfileGammaTable(const std::filesystem::path &path, std::uint16_t *red,
                          std::uint16_t *green, std::uint16_t *blue, std::uint32_t count,
                          GammaTableProblem *why = nullptr);

// The path as the file system's own bytes (on Linux, what Qt's
// QFile::encodeName gives).
int loadProfileGammaTable(const char *path, std::uint16_t *red, std::uint16_t *green,
                          std::uint16_t *blue, std::uint32_t count,
                          GammaTableProblem *why = nullptr);

#ifdef _WIN32
// Opened through the wide API, so no name is squeezed through a code page.
int loadProfileGammaTable(const wchar_t *path, std::uint16_t *red, std::uint16_t *green,
                          std::uint16_t *blue, std::uint32_t count,
                          GammaTableProblem *why = nullptr);
#endif

// The same for a profile held in memory (the bytes a colour manager publishes
// for a monitor).
int loadProfileGammaTable(const void *data, std::size_t size, std::uint16_t *red,
                          std::uint16_t *green, std::uint16_t *blue, std::uint32_t count,
                          GammaTableProblem *why = nullptr);

// Whether the profile's tag table has an entry with this four-character
// signature (compared byte for byte) within its first kMaxTagEntries entries:
// 1 yes, 0 no (also for a source too short to be a profile), -1 the file
// cannot be read. Only the tag table is read, never a tag's data.
int profileHasTag(ByteSource &source, const char (&signature)[5]);
int profileHasTag(const std::filesystem::path &path, const char (&signature)[5]);
