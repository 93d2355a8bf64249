#pragma once

// Builds small ICC profiles for tests: a 128-byte header, a tag table and the
// tags' data, with every field under the test's control (wrong sizes, offsets
// past the end, truncation).

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace icctest {

using Bytes = std::vector<std::uint8_t>;

inline void putU16(Bytes &b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
inline void putU32(Bytes &b, std::uint32_t v)
{
    putU16(b, v >> 16);
    putU16(b, v & 0xFFFF);
}

struct Tag {
    std::string signature;                   // four characters
    Bytes data;                              // the tag's data
    std::optional<std::uint32_t> sizeField;  // tag table size field (default: data size)
    std::optional<std::uint32_t> offsetField;  // tag table offset field (default: real offset)
};

// Header of 128 bytes (size field filled in, 'acsp' at 36), tag count, the
// tag table, then each tag's data in order (4-byte aligned).
inline Bytes buildProfile(const std::vector<Tag> &tags, std::optional<std::uint32_t> countField = {})
{
    Bytes b(128, 0);
    b[36] = 'a'; b[37] = 'c'; b[38] = 's'; b[39] = 'p';
    b[12] = 'm'; b[13] = 'n'; b[14] = 't'; b[15] = 'r';
    putU32(b, countField.value_or(static_cast<std::uint32_t>(tags.size())));
    std::size_t dataStart = 132 + 12 * tags.size();
    std::vector<std::uint32_t> offsets;
    std::size_t at = dataStart;
    for (const Tag &t : tags) {
        offsets.push_back(static_cast<std::uint32_t>(at));
        at += (t.data.size() + 3) & ~std::size_t(3);
    }
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const Tag &t = tags[i];
        for (int k = 0; k < 4; ++k)
            b.push_back(k < static_cast<int>(t.signature.size()) ? static_cast<std::uint8_t>(t.signature[static_cast<std::size_t>(k)]) : ' ');
        putU32(b, tags[i].offsetField.value_or(offsets[i]));
        putU32(b, tags[i].sizeField.value_or(static_cast<std::uint32_t>(t.data.size())));
    }
    for (const Tag &t : tags) {
        b.insert(b.end(), t.data.begin(), t.data.end());
        while (b.size() % 4)
            b.push_back(0);
    }
    std::uint32_t total = static_cast<std::uint32_t>(b.size());
    b[0] = static_cast<std::uint8_t>(total >> 24);
    b[1] = static_cast<std::uint8_t>(total >> 16);
    b[2] = static_cast<std::uint8_t>(total >> 8);
    b[3] = static_cast<std::uint8_t>(total);
    return b;
}

// vcgt table form: entries holds all red, then green, then blue values (3·F).
// With entrySize 1 each value is stored as one byte (its low 8 bits).
inline Bytes vcgtTable(std::uint16_t channels, std::uint16_t entryCount, std::uint16_t entrySize,
                       const std::vector<std::uint32_t> &entries)
{
    Bytes b{'v', 'c', 'g', 't', 0, 0, 0, 0};
    putU32(b, 0);
    putU16(b, channels);
    putU16(b, entryCount);
    putU16(b, entrySize);
    for (std::uint32_t v : entries) {
        if (entrySize == 1)
            b.push_back(static_cast<std::uint8_t>(v));
        else
            putU16(b, v);
    }
    return b;
}

// The same curve for all three channels.
inline std::vector<std::uint32_t> threeTimes(const std::vector<std::uint32_t> &curve)
{
    std::vector<std::uint32_t> all;
    for (int c = 0; c < 3; ++c)
        all.insert(all.end(), curve.begin(), curve.end());
    return all;
}

// vcgt formula form: gamma, min, max for red, green, blue, as 16.16 numbers.
inline Bytes vcgtFormula(const std::array<std::uint32_t, 9> &numbers)
{
    Bytes b{'v', 'c', 'g', 't', 0, 0, 0, 0};
    putU32(b, 1);
    for (std::uint32_t n : numbers)
        putU32(b, n);
    return b;
}

// textDescriptionType (ICC v2 'desc'): the ASCII text, no Unicode or
// ScriptCode forms. Colour managers (colord) refuse a profile without one.
inline Bytes textDescription(const std::string &text)
{
    Bytes b{'d', 'e', 's', 'c', 0, 0, 0, 0};
    putU32(b, static_cast<std::uint32_t>(text.size() + 1));
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    putU32(b, 0);  // Unicode language
    putU32(b, 0);  // Unicode count
    putU16(b, 0);  // ScriptCode code
    b.push_back(0);  // ScriptCode count
    b.insert(b.end(), 67, 0);
    return b;
}

// Marks a built profile as an ICC 2.1 RGB display profile over XYZ, as a
// colour manager expects to find in the header.
inline void markDisplayProfile(Bytes &profile)
{
    const std::uint8_t fields[16] = {2, 0x10, 0, 0, 'm', 'n', 't', 'r', 'R', 'G', 'B', ' ', 'X', 'Y', 'Z', ' '};
    for (std::size_t i = 0; i < 16; ++i)
        profile[8 + i] = fields[i];
}

inline constexpr std::uint32_t fixed16(double v) { return static_cast<std::uint32_t>(v * 65536.0 + 0.5); }

// The private mLUT tag: three big-endian curves of 256 entries, no header.
inline Bytes mlut(const std::vector<std::uint32_t> &red, const std::vector<std::uint32_t> &green,
                  const std::vector<std::uint32_t> &blue)
{
    Bytes b;
    for (const auto *curve : {&red, &green, &blue})
        for (std::uint32_t v : *curve)
            putU16(b, v);
    return b;
}

inline std::vector<std::uint32_t> linearCurve(std::size_t n, std::uint32_t from = 0, std::uint32_t to = 65535)
{
    std::vector<std::uint32_t> c(n);
    for (std::size_t i = 0; i < n; ++i)
        c[i] = n > 1 ? static_cast<std::uint32_t>(from + (std::uint64_t(to - from) * i) / (n - 1)) : from;
    return c;
}

inline void writeFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace icctest
