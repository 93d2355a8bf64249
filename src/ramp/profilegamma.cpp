/*
 * Finds the gamma table in a profile and resamples it to the number of entries the caller wants
 * per channel. The loadProfileGammaTable overloads wrap a path or a memory block in a ByteSource
 * and end in readGammaTable, which walks the tag table and passes the first matching tag to
 * readMlut or readVcgt; the latter goes on to readFormula or readTable. These share the source's
 * single position, so the order of the reads is the file layout. Failures travel back as a result
 * code plus a GammaTableProblem. profileHasTag walks the same tag table but only looks for a
 * signature.
 */
#include "ramp/profilegamma.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ramp/bytesource.h"
#include "ramp/power.h"

namespace {

constexpr std::uint32_t kTagTableOffset = 128;
constexpr std::uint32_t kMlutEntries = 256;
// Some writers pad a 256-entry 16-bit table to this size and leave its
// entry-count and entry-size fields unreliable; the size alone decides then.
constexpr std::uint32_t kPaddedTableTagSize = 1584;

// The caller's arrays, borrowed for one call; each needs room for count entries.
struct Curves {
    std::uint16_t *red, *green, *blue;
};

// Working tables for the three channels, `stride` entries each.
struct Tables {
    // One zeroed block holds all three channels: with 256 entries, channel 2 starts at data[512].
    // Pointers from channel() last only as long as the Tables object and its unresized vector.
    explicit Tables(std::size_t entries) : stride(entries), data(3 * entries, 0) {}
    std::uint16_t *channel(int c) { return data.data() + static_cast<std::size_t>(c) * stride; }
    std::size_t stride;
    std::vector<std::uint16_t> data;
};

// Copies from the working tables into the caller's arrays; only ever called
// once the whole result is known, so a failure never leaves them half-written.
void deliver(const Curves &out, const std::uint16_t *r, const std::uint16_t *g,
             const std::uint16_t *b, std::uint32_t count)
{
    std::memcpy(out.red, r, count * sizeof(std::uint16_t));
    std::memcpy(out.green, g, count * sizeof(std::uint16_t));
    std::memcpy(out.blue, b, count * sizeof(std::uint16_t));
}

int fail(GammaTableProblem &why, GammaTableProblem problem)
{
    // Returns the 0 that means no usable table, so a caller can record the reason and leave in one
    // statement.
    why = problem;
    return 0;
}

// The first bytes of a tag's data: nothing there means the tag table pointed
// past the end, which says more than "cut short".
bool readTagStart(ByteSource &source, void *buffer, std::size_t size, GammaTableProblem &why)
{
    // Seeking past the end succeeds, so this first read is where a bad offset shows. Later reads
    // of the same tag can only report it as cut short.
    const std::size_t delivered = source.read(buffer, size);
    if (delivered == size)
        return true;
    why = delivered == 0 ? GammaTableProblem::TableOutsideSource : GammaTableProblem::TableCutShort;
    return false;
}

int readMlut(ByteSource &source, std::uint32_t offset, const Curves &out, std::uint32_t count,
             GammaTableProblem &why)
{
    if (!source.seek(offset))
        return fail(why, GammaTableProblem::TableOutsideSource);
    // This tag has no header of its own: 3 * 256 big-endian 16-bit entries start right at the
    // offset, red first.
    Tables tables(kMlutEntries);
    std::uint8_t first[2];
    if (!readTagStart(source, first, sizeof first, why))
        return 0;
    // The two bytes used to probe the offset are already entry 0 of red, which is why the loop
    // below starts at 1 for that channel only.
    tables.channel(0)[0] = static_cast<std::uint16_t>((first[0] << 8) | first[1]);
    for (int c = 0; c < 3; ++c)
        for (std::uint32_t i = c == 0 ? 1 : 0; i < kMlutEntries; ++i)
            if (!source.readU16(tables.channel(c)[i]))
                return fail(why, GammaTableProblem::TableCutShort);
    // Picks entries at a fixed distance without averaging: a count of 16 gives step 16 and entries
    // 0, 16, ... 240. As count is 1 to 256, the step is at least 1 and k * step stays below 256.
    const std::uint32_t step = kMlutEntries / count;
    Tables result(count);
    for (int c = 0; c < 3; ++c)
        for (std::uint32_t k = 0; k < count; ++k)
            result.channel(c)[k] = tables.channel(c)[k * step];
    deliver(out, result.channel(0), result.channel(1), result.channel(2), count);
    return 1;
}

int readFormula(ByteSource &source, const Curves &out, std::uint32_t count, GammaTableProblem &why)
{
    // Gamma, minimum and maximum for red, then green, then blue, each in 16.16 fixed point: 65536
    // stands for 1.0. The source already stands right after the type field.
    std::uint32_t numbers[9];
    for (std::uint32_t &n : numbers)
        if (!source.readU32(n))
            return fail(why, GammaTableProblem::TableCutShort);
    constexpr std::uint32_t kMaxGamma = 5 * 65536;  // 5.0 passes
    constexpr std::uint32_t kOne = 65536;
    // All channels are checked before any value is computed. The numbers are unsigned, so one with
    // its top bit set is huge and fails here. Minimum may exceed maximum; the curve then falls,
    // still within 0 to 65536.
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t gamma = numbers[3 * c], minimum = numbers[3 * c + 1],
                            maximum = numbers[3 * c + 2];
        if (gamma > kMaxGamma || minimum >= kOne || maximum > kOne)
            return fail(why, GammaTableProblem::FormulaOutOfRange);
    }
    Tables result(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Divides by count, not count - 1, so x never reaches 1. With 256 entries, gamma 1,
        // minimum 0 and maximum 1, the last entry is 255 / 256 * 65536 = 65280.
        const double x = static_cast<double>(i) / static_cast<double>(count);
        for (int c = 0; c < 3; ++c) {
            const double gamma = numbers[3 * c] / 65536.0;
            const double minimum = numbers[3 * c + 1] / 65536.0;
            const double maximum = numbers[3 * c + 2] / 65536.0;
            const double p = power(x, gamma);
            // Entry 128 of 256 with gamma 2.0, minimum 0 and maximum 1 gives 0.25 * 65536 = 16384.
            // As p lies in 0 to 1, v lies between the two limits and fits the cast below.
            const double v = (p * (maximum - minimum) + minimum) * 65536.0;
            // Gamma 0 with maximum 1.0 reaches full scale exactly; saturate
            // rather than let it wrap to black.
            const auto truncated = static_cast<std::int32_t>(v);
            result.channel(c)[i] =
                truncated >= 65535 ? std::uint16_t(65535) : static_cast<std::uint16_t>(truncated);
        }
    }
    deliver(out, result.channel(0), result.channel(1), result.channel(2), count);
    return 1;
}

int readTable(ByteSource &source, std::uint32_t tagSize, const Curves &out, std::uint32_t count,
              GammaTableProblem &why)
{
    std::uint16_t channels = 0, entries = 0, entrySize = 0;
    if (!source.readU16(channels) || !source.readU16(entries) || !source.readU16(entrySize))
        return fail(why, GammaTableProblem::TableCutShort);
    // The channel count is not checked in this case either: three channels are read whatever the
    // field says.
    if (tagSize == kPaddedTableTagSize) {
        entrySize = 2;
        entries = 256;
    } else if (channels != 3) {
        return fail(why, GammaTableProblem::NotThreeChannels);
    }
    if (entrySize != 1 && entrySize != 2)
        return fail(why, GammaTableProblem::UnsupportedEntrySize);
    const std::uint32_t f = entries;
    // With count at least 1, an empty table fails here too. A single entry passes only when count
    // is 1, and is then copied without interpolation.
    if (f < count && f < 2)
        return fail(why, GammaTableProblem::TooFewEntries);  // nothing to interpolate between

    // One spare slot per channel for the extrapolated entry.
    Tables tables(f + 1);
    // Read a block of entries at a time: entry by entry, the reads cost more
    // than the rest of a short command that prints or applies the curves.
    constexpr std::uint32_t kBlockEntries = 512;
    // Sized for the wider entries; blocks of one-byte entries fill only half of it.
    std::uint8_t block[kBlockEntries * 2];
    for (int c = 0; c < 3; ++c) {
        std::uint16_t *table = tables.channel(c);
        // The inner loop advances i, and a block never crosses into the next channel because n is
        // limited to the entries left in this one.
        for (std::uint32_t i = 0; i < f;) {
            const std::uint32_t n = std::min(f - i, kBlockEntries);
            if (!source.readExact(block, std::size_t(n) * entrySize))
                return fail(why, GammaTableProblem::TableCutShort);
            // A one-byte entry becomes the high byte of the result, so 0xFF is stored as 0xFF00
            // (65280).
            for (std::uint32_t k = 0; k < n; ++k, ++i)
                table[i] = entrySize == 1 ? static_cast<std::uint16_t>(block[k] << 8)
                                          : static_cast<std::uint16_t>((block[2 * k] << 8) | block[2 * k + 1]);
        }
    }

    Tables result(count);
    for (int c = 0; c < 3; ++c) {
        std::uint16_t *table = tables.channel(c);
        std::uint16_t *curve = result.channel(c);
        // With at least as many entries as asked for, entries are picked and not averaged: 1024
        // entries for a count of 256 use 0, 4, ... 1020. The spare slot stays unused.
        if (f >= count) {
            const std::uint32_t step = f / count;
            for (std::uint32_t k = 0; k < count; ++k)
                curve[k] = table[k * step];
            continue;
        }
        // Extrapolate one entry past the end, 16-bit wrap-around; a rising
        // curve that would pass full scale wraps low and is pinned to 65535.
        std::uint32_t next = (2u * table[f - 1] - table[f - 2]) & 0xFFFFu;
        // A curve ending in 65000, 65400 continues to 65800, which wraps to 264 and becomes 65535.
        // One ending in 40000, 40100 continues to 40200 and is kept.
        if (next < 0x4000u)
            next = 0xFFFFu;
        table[f] = static_cast<std::uint16_t>(next);
        // Straight lines between source entries. Each source entry lands
        // unchanged on the output; when count is a multiple of f this is the
        // classic (t[n]·(K−j) + t[n+1]·j) / K with K = count / f.
        for (std::uint32_t k = 0; k < count; ++k) {
            // With f = 100 and count = 256, k = 10 gives 1000 / 256 = 3, remainder 232, so the
            // result is (t[3] * 24 + t[4] * 232) / 256. The largest i is f - 1, so table[i + 1]
            // reaches at most the spare slot. The weights add up to count, at most 256, so the sum
            // fits 32 bits.
            const std::uint32_t i = (k * f) / count;
            const std::uint32_t r = (k * f) % count;
            curve[k] = static_cast<std::uint16_t>(
                (std::uint32_t(table[i]) * (count - r) + std::uint32_t(table[i + 1]) * r) / count);
        }
    }
    deliver(out, result.channel(0), result.channel(1), result.channel(2), count);
    return 1;
}

int readVcgt(ByteSource &source, std::uint32_t offset, std::uint32_t tagSize, const Curves &out,
             std::uint32_t count, GammaTableProblem &why)
{
    // Gives up the place in the tag table for good; the caller returns this result and reads no
    // further entries.
    if (!source.seek(offset))
        return fail(why, GammaTableProblem::TableOutsideSource);
    char signature[4];
    std::uint32_t reserved = 0, gammaType = 0;
    if (!readTagStart(source, signature, sizeof signature, why))
        return 0;
    // The data must repeat the signature from the tag table, which catches an offset that points
    // at something else.
    if (std::memcmp(signature, "vcgt", 4) != 0)
        return fail(why, GammaTableProblem::NotVcgtData);
    // The reserved field is read only to step over it; its value is ignored.
    if (!source.readU32(reserved) || !source.readU32(gammaType))
        return fail(why, GammaTableProblem::TableCutShort);
    if (gammaType == 1)
        return readFormula(source, out, count, why);
    // Only this branch needs the tag's size, to recognise the padded layout.
    if (gammaType == 0)
        return readTable(source, tagSize, out, count, why);
    return fail(why, GammaTableProblem::UnknownVcgtType);
}

int readGammaTable(ByteSource &source, std::uint16_t *red, std::uint16_t *green,
                   std::uint16_t *blue, std::uint32_t count, GammaTableProblem &why)
{
    // The readers rely on this range: they divide by count, and readMlut needs a step of at least
    // 1.
    if (!red || !green || !blue || count < 1 || count > 256)
        return fail(why, GammaTableProblem::BadRequest);
    // The only -1 from this function; every other failure is a 0, meaning the source was reached
    // but gave no table.
    if (!source.seek(kTagTableOffset)) {
        why = GammaTableProblem::FileUnreadable;
        return -1;
    }
    std::uint32_t tagCount = 0;
    // Fails for a source shorter than 132 bytes, the table's offset plus its four-byte count.
    if (!source.readU32(tagCount))
        return fail(why, GammaTableProblem::NotAProfile);
    if (tagCount == 0)
        return fail(why, GammaTableProblem::NoTags);
    const Curves out{red, green, blue};
    // The first mLUT or vcgt entry in table order decides; later entries are
    // never looked at. A count larger than the file holds ends at its end,
    // and a count beyond the cap is read as the cap.
    const std::uint32_t entries = tagCount < kMaxTagEntries ? tagCount : kMaxTagEntries;
    for (std::uint32_t i = 0; i < entries; ++i) {
        char signature[4];
        std::uint32_t offset = 0, size = 0;
        // Each entry is 12 bytes: signature, offset, size. All three are read even for tags of no
        // interest, which leaves the source at the next entry.
        if (!source.readExact(signature, 4) || !source.readU32(offset) || !source.readU32(size))
            return fail(why, GammaTableProblem::TagTableCutShort);
        if (std::memcmp(signature, "mLUT", 4) == 0)
            return readMlut(source, offset, out, count, why);
        if (std::memcmp(signature, "vcgt", 4) == 0)
            return readVcgt(source, offset, size, out, count, why);
    }
    // When the cap ended the search, a matching tag may still lie beyond it, so the reason says
    // so.
    return fail(why, tagCount > kMaxTagEntries ? GammaTableProblem::NoGammaTagInCap
                                               : GammaTableProblem::NoGammaTag);
}

// The caller's `why` hears of a problem only when there is one.
int report(int result, GammaTableProblem problem, GammaTableProblem *why)
{
    if (result != 1 && why)
        *why = problem;
    return result;
}

}  // namespace

// Returns string literals, which the caller must not free. The switch has no default; the last
// return serves a value that matches none of the cases.
const char *describe(GammaTableProblem problem)
{
    static_assert(kMaxTagEntries == 1024, "the words below name the cap");
    switch (problem) {
    case GammaTableProblem::BadRequest:
        return "no curves asked for (no arrays, or a length outside 1 to 256)";
    case GammaTableProblem::NoPath:
        return "no file name given";
    case GammaTableProblem::FileUnreadable:
        return "the file cannot be read";
    case GammaTableProblem::ReadError:
        return "a read error";
    case GammaTableProblem::NotAProfile:
        return "not a profile: too short for a tag table";
    case GammaTableProblem::NoTags:
        return "the profile has no tags";
    case GammaTableProblem::TagTableCutShort:
        return "the tag table is cut short";
    case GammaTableProblem::NoGammaTag:
        return "no vcgt or mLUT tag";
    case GammaTableProblem::NoGammaTagInCap:
        return "no vcgt or mLUT tag in the first 1024 entries";
    case GammaTableProblem::TableOutsideSource:
        return "the gamma table lies past the end of the file";
    case GammaTableProblem::TableCutShort:
        return "the gamma table is cut short";
    case GammaTableProblem::NotVcgtData:
        return "the vcgt tag's data is not a vcgt table";
    case GammaTableProblem::UnknownVcgtType:
        return "unknown vcgt type (neither a table nor a formula)";
    case GammaTableProblem::NotThreeChannels:
        return "the gamma table does not have three channels";
    case GammaTableProblem::UnsupportedEntrySize:
        return "unsupported entry size (not 1 or 2 bytes)";
    case GammaTableProblem::TooFewEntries:
        return "the gamma table has fewer than two entries";
    case GammaTableProblem::FormulaOutOfRange:
        return "a formula value out of range";
    }
    return "no usable gamma table";
}

int loadProfileGammaTable(ByteSource &source, std::uint16_t *red, std::uint16_t *green,
                          std::uint16_t *blue, std::uint32_t count, GammaTableProblem *why)
{
    // A local problem lets the readers set a reason freely, while only report has to deal with a
    // null why.
    GammaTableProblem problem{};
    const int result = readGammaTable(source, red, green, blue, count, problem);
    return report(result, problem, why);
}

namespace {

// Adds to the plain reader what only a file can tell. A read error changes the reason but not the
// result, which stays 0. Success needs every read in full, so a result of 1 rules out a failed
// read.
int loadFromFile(FileByteSource &source, std::uint16_t *red, std::uint16_t *green,
                 std::uint16_t *blue, std::uint32_t count, GammaTableProblem *why)
{
    if (!source.isOpen())
        return report(-1, GammaTableProblem::FileUnreadable, why);
    GammaTableProblem problem{};
    const int result = readGammaTable(source, red, green, blue, count, problem);
    // After a failed read the bytes were not the file's: whatever the
    // reader made of them, the read error is the reason.
    if (result != 1 && source.readFailed())
        problem = GammaTableProblem::ReadError;
    return report(result, problem, why);
}

}  // namespace

int loadProfileGammaTable(const std::filesystem::path &path, std::uint16_t *red,
                          std::uint16_t *green, std::uint16_t *blue, std::uint32_t count,
                          GammaTableProblem *why)
{
    FileByteSource source(path);
    return loadFromFile(source, red, green, blue, count, why);
}

int loadProfileGammaTable(const char *path, std::uint16_t *red, std::uint16_t *green,
                          std::uint16_t *blue, std::uint32_t count, GammaTableProblem *why)
{
    // FileByteSource would take null as an empty path, and the reason would be an unreadable file
    // instead of a missing name.
    if (!path)
        return report(-1, GammaTableProblem::NoPath, why);
    FileByteSource source(path);
    return loadFromFile(source, red, green, blue, count, why);
}

#ifdef _WIN32
int loadProfileGammaTable(const wchar_t *path, std::uint16_t *red, std::uint16_t *green,
                          std::uint16_t *blue, std::uint32_t count, GammaTableProblem *why)
{
    if (!path)
        return report(-1, GammaTableProblem::NoPath, why);
    FileByteSource source(path);
    return loadFromFile(source, red, green, blue, count, why);
}
#endif

int loadProfileGammaTable(const void *data, std::size_t size, std::uint16_t *red,
                          std::uint16_t *green, std::uint16_t *blue, std::uint32_t count,
                          GammaTableProblem *why)
{
    // Null data makes an empty source, so a valid request then ends in 0 with NotAProfile, not in
    // -1.
    MemoryByteSource source(data, size);
    return loadProfileGammaTable(source, red, green, blue, count, why);
}

// The array of 5 takes a four-letter literal with its terminator; only the four letters are
// compared. A 1 means the tag is listed, not that its data is present or valid. A source too short
// for the count or for an entry gives 0.
int profileHasTag(ByteSource &source, const char (&signature)[5])
{
    std::uint32_t tagCount = 0;
    if (!source.seek(kTagTableOffset) || !source.readU32(tagCount))
        return 0;
    const std::uint32_t entries = tagCount < kMaxTagEntries ? tagCount : kMaxTagEntries;
    for (std::uint32_t i = 0; i < entries; ++i) {
        // The signature comes first; the offset and size after it are read only to reach the next
        // entry.
        char entry[12];
        if (!source.readExact(entry, sizeof entry))
            return 0;
        if (std::memcmp(entry, signature, 4) == 0)
            return 1;
    }
    return 0;
}

int profileHasTag(const std::filesystem::path &path, const char (&signature)[5])
{
    FileByteSource source(path);
    if (!source.isOpen())
        return -1;
    const int found = profileHasTag(source, signature);
    // A failed read ends the search with 0, the same as an absent tag, so it is turned into -1
    // here. Callers of the ByteSource overload get no such distinction.
    return source.readFailed() ? -1 : found;
}
