#pragma once

// An EDID base block as a monitor publishes it, for tests that need monitors
// to name themselves: header, manufacturer, product, serial number, a timing
// in the first descriptor slot, then display descriptors (tag, text).

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

inline std::vector<std::uint8_t> edidBlock(const char manufacturer[3], std::uint16_t product, std::uint32_t serial,
                                           const std::vector<std::pair<std::uint8_t, std::string>> &descriptors)
{
    std::vector<std::uint8_t> block(128, 0);
    const std::uint8_t header[] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    std::copy(std::begin(header), std::end(header), block.begin());
    const unsigned packed = unsigned(manufacturer[0] - 'A' + 1) << 10 |
                            unsigned(manufacturer[1] - 'A' + 1) << 5 | unsigned(manufacturer[2] - 'A' + 1);
    block[8] = std::uint8_t(packed >> 8);
    block[9] = std::uint8_t(packed);
    block[10] = std::uint8_t(product);
    block[11] = std::uint8_t(product >> 8);
    for (int i = 0; i < 4; ++i)
        block[12 + std::size_t(i)] = std::uint8_t(serial >> (8 * i));
    block[54] = 0x01;
    block[55] = 0x1d;
    std::size_t at = 72;
    for (const auto &[tag, text] : descriptors) {
        block[at + 3] = tag;
        std::string padded = text.size() < 13 ? text + "\n" : text;
        padded.resize(13, ' ');
        std::copy(padded.begin(), padded.end(), block.begin() + std::ptrdiff_t(at + 5));
        at += 18;
    }
    // The checksum makes the block's bytes add up to 0, as monitors do.
    unsigned sum = 0;
    for (std::size_t i = 0; i < 127; ++i)
        sum += block[i];
    block[127] = std::uint8_t(-sum);
    return block;
}
