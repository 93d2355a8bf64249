/*
 * Builds the expected gamma curves for a profile held in memory. read() walks the tag table until
 * the first mLUT or vcgt entry, and that entry alone decides the outcome: mlut(), formula() or
 * table() decodes it, and a failure there is final. The decoders fetch through Bytes and return an
 * empty Outcome, result 0, as soon as a value is missing or out of range, so no partial curves
 * come back.
 */
#pragma once

// An independent, deliberately plain model of the gamma table reader, written
// straight from the profile layout: every field is fetched by its absolute
// offset and bounds-checked against the input, so it can only ever produce a
// curve from bytes that are in the input. The fuzz target requires the real
// reader to agree with it on every input: same result, and with result 1 the
// same entries. An entry that the reader left at a default, took from its
// caller's arrays or from past the end would disagree.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace reference {

struct Outcome {
    int result = 0;
    std::array<std::vector<std::uint16_t>, 3> curves;  // red, green, blue
};

// Borrows the input without owning it, so the buffer must outlive this object. Numbers are
// big-endian; a read that does not fit gives nullopt.
class Bytes {
public:
    Bytes(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    // The sum is 64-bit, so a 32-bit file offset near its maximum cannot wrap round and pass.
    bool has(std::uint64_t at, std::uint64_t width) const { return at + width <= size_; }
    std::optional<std::uint32_t> u8(std::uint64_t at) const
    {
        return has(at, 1) ? std::optional<std::uint32_t>(data_[at]) : std::nullopt;
    }
    std::optional<std::uint32_t> u16(std::uint64_t at) const
    {
        return has(at, 2) ? std::optional<std::uint32_t>(data_[at] * 256u + data_[at + 1]) : std::nullopt;
    }
    std::optional<std::uint32_t> u32(std::uint64_t at) const
    {
        if (!has(at, 4))
            return std::nullopt;
        return (std::uint32_t(data_[at]) << 24) | (std::uint32_t(data_[at + 1]) << 16) |
               (std::uint32_t(data_[at + 2]) << 8) | std::uint32_t(data_[at + 3]);
    }
    bool signatureIs(std::uint64_t at, const char *signature) const
    {
        return has(at, 4) && std::memcmp(data_ + at, signature, 4) == 0;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
};

using Table = std::vector<std::uint32_t>;

// `entry` is a plain function pointer, so the lambdas passed in cannot capture: whatever they need
// comes from the table or from n.
inline Outcome success(const std::array<Table, 3> &tables, std::uint32_t n,
                       std::uint32_t (*entry)(const Table &, std::uint32_t k, std::uint32_t n))
{
    Outcome out;
    out.result = 1;
    for (int c = 0; c < 3; ++c)
        for (std::uint32_t k = 0; k < n; ++k)
            out.curves[static_cast<std::size_t>(c)].push_back(
                static_cast<std::uint16_t>(entry(tables[static_cast<std::size_t>(c)], k, n)));
    return out;
}

inline Outcome mlut(const Bytes &in, std::uint64_t at, std::uint32_t n)
{
    if (!in.has(at, 3 * 512))
        return {};
    std::array<Table, 3> tables;
    for (std::uint64_t c = 0; c < 3; ++c)
        for (std::uint64_t i = 0; i < 256; ++i)
            tables[c].push_back(*in.u16(at + 512 * c + 2 * i));
    // One check above covered all 1536 bytes, hence the unchecked dereferences. With n = 128 the
    // step is 2, so entry 127 is t[254].
    return success(tables, n, [](const Table &t, std::uint32_t k, std::uint32_t count) {
        return t[k * (256 / count)];
    });
}

inline Outcome formula(const Bytes &in, std::uint64_t at, std::uint32_t n)
{
    std::array<std::uint32_t, 9> u{};
    for (std::uint64_t i = 0; i < 9; ++i) {
        const auto v = in.u32(at + 12 + 4 * i);
        if (!v)
            return {};
        u[i] = *v;
    }
    // Per channel: exponent, low end, high end, in 1/65536 units. Being unsigned, a value with its
    // top bit set is refused as too large.
    for (std::size_t c = 0; c < 3; ++c)
        if (u[3 * c] > 5 * 65536u || u[3 * c + 1] >= 65536u || u[3 * c + 2] > 65536u)
            return {};
    Outcome out;
    out.result = 1;
    for (std::size_t c = 0; c < 3; ++c)
        for (std::uint32_t i = 0; i < n; ++i) {
            // Divides by n, not n - 1, so x stays below 1: a straight line with n = 256 ends at
            // 65280.
            const double x = double(i) / double(n);
            const double gamma = u[3 * c] / 65536.0, lo = u[3 * c + 1] / 65536.0, hi = u[3 * c + 2] / 65536.0;
            const double v = (std::pow(x, gamma) * (hi - lo) + lo) * 65536.0;
            // Truncates. Exponent 0 with high end 1.0 gives 65536, which would become 0 in 16 bits
            // without the cap.
            const auto whole = static_cast<std::int64_t>(v);
            out.curves[c].push_back(static_cast<std::uint16_t>(whole > 65535 ? 65535 : whole));
        }
    return out;
}

inline Outcome table(const Bytes &in, std::uint64_t at, std::uint32_t tagSize, std::uint32_t n)
{
    const auto channels = in.u16(at + 12), fieldCount = in.u16(at + 14), fieldSize = in.u16(at + 16);
    if (!channels || !fieldCount || !fieldSize)
        return {};
    // A tag of exactly 1584 bytes is read as 256 two-byte entries whatever its header says, though
    // the header must still be present.
    const bool padded = tagSize == 1584;
    if (!padded && *channels != 3)
        return {};
    const std::uint32_t f = padded ? 256 : *fieldCount, size = padded ? 2 : *fieldSize;
    // Stretching a shorter table needs two entries, because the extrapolation below reads t[f -
    // 2].
    if ((size != 1 && size != 2) || (f < n && f < 2))
        return {};
    std::array<Table, 3> tables;
    for (std::uint64_t c = 0; c < 3; ++c)
        for (std::uint64_t i = 0; i < f; ++i) {
            // Channels lie one after another, not interleaved.
            const std::uint64_t where = at + 18 + size * (c * f + i);
            const auto v = size == 1 ? in.u8(where) : in.u16(where);
            if (!v)
                return {};
            tables[c].push_back(size == 1 ? *v * 256 : *v);
        }
    if (f >= n)
        return success(tables, n, [](const Table &t, std::uint32_t k, std::uint32_t count) {
            return t[k * (static_cast<std::uint32_t>(t.size()) / count)];
        });
    for (Table &t : tables) {
        // Continues the last step by one entry; adding 65536 keeps the unsigned sum from going
        // negative. 65024, 65280 gives 65536, which wraps to 0 and so becomes 65535.
        std::uint32_t next = (2 * t[f - 1] + 65536 - t[f - 2]) % 65536;
        t.push_back(next < 16384 ? 65535 : next);
    }
    return success(tables, n, [](const Table &t, std::uint32_t k, std::uint32_t count) {
        const std::uint32_t entries = static_cast<std::uint32_t>(t.size()) - 1;
        // Leaves out the added entry, so i + 1 is at most its index. From 128 entries to 256, k =
        // 3 gives i = 1, r = 128: halfway between t[1] and t[2].
        const std::uint32_t i = k * entries / count, r = k * entries % count;
        return (t[i] * (count - r) + t[i + 1] * r) / count;
    });
}

inline Outcome read(const std::uint8_t *data, std::size_t size, std::uint32_t n)
{
    const Bytes in(data, size);
    const auto tagCount = in.u32(128);
    if (!tagCount)
        return {};
    // Only the first 1024 entries of the tag table are looked at, whatever
    // the count claims.
    const std::uint64_t looked = *tagCount < 1024u ? *tagCount : 1024u;
    for (std::uint64_t i = 0; i < looked; ++i) {
        const std::uint64_t entry = 132 + 12 * i;
        const auto offset = in.u32(entry + 4), tagSize = in.u32(entry + 8);
        if (!offset || !tagSize)
            return {};
        if (in.signatureIs(entry, "mLUT"))
            return mlut(in, *offset, n);
        if (in.signatureIs(entry, "vcgt")) {
            // The signature must be repeated at the tag's offset.
            if (!in.signatureIs(*offset, "vcgt") || !in.has(*offset + 4, 4))
                return {};
            const auto type = in.u32(*offset + 8);
            if (type == 1u)
                return formula(in, *offset, n);
            if (type == 0u)
                return table(in, *offset, *tagSize, n);
            return {};
        }
    }
    return {};
}

}  // namespace reference
