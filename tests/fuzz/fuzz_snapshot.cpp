// The .gvx snapshot reader, from a real file and from memory. Whatever the
// input, both take it exactly when it is 1539 bytes long; the ramp then is
// the little-endian decode of bytes 3 .. 1538 (the magic is not tested) and
// encodes back to the same bytes; otherwise the ramp is untouched.

#include <filesystem>

#include "fuzzsupport.h"
#include "ramp/rampfile.h"

namespace {

using fuzz::require;

GammaRamp sentinelRamp(std::uint16_t seed)
{
    GammaRamp ramp;
    std::uint16_t v = seed;
    for (auto *channel : {&ramp.red, &ramp.green, &ramp.blue})
        for (std::uint16_t &e : *channel) {
            e = v;
            v = static_cast<std::uint16_t>(v * 31u + 0x3D1Bu);
        }
    return ramp;
}

GammaRamp littleEndianRamp(const std::uint8_t *bytes)
{
    GammaRamp ramp;
    std::size_t at = 3;
    for (auto *channel : {&ramp.red, &ramp.green, &ramp.blue})
        for (std::uint16_t &e : *channel) {
            e = static_cast<std::uint16_t>(bytes[at] + 256u * bytes[at + 1]);
            at += 2;
        }
    return ramp;
}

void requireOutcome(bool accepted, const GammaRamp &ramp, bool expected, const GammaRamp &decoded,
                    std::uint16_t seed, const char *who)
{
    require(accepted == expected, who);
    if (accepted)
        require(ramp == decoded, who);
    else
        require(ramp == sentinelRamp(seed), who);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static fuzz::InputFile file;
    const std::filesystem::path path = file.write(data, size);
    const bool snapshot = size == static_cast<std::size_t>(kRampFileSize);
    const GammaRamp expected = snapshot ? littleEndianRamp(data) : GammaRamp{};

    for (std::uint16_t seed : {fuzz::kSentinelA, fuzz::kSentinelB}) {
        GammaRamp fromFile = sentinelRamp(seed);
        requireOutcome(readRampFile(path, fromFile), fromFile, snapshot, expected, seed,
                       "readRampFile broke its contract");
        GammaRamp fromMemory = sentinelRamp(seed);
        requireOutcome(decodeRampFile(data, size, fromMemory), fromMemory, snapshot, expected, seed,
                       "decodeRampFile broke its contract");
    }

    if (snapshot) {
        unsigned char encoded[kRampFileSize];
        encodeRampFile(expected, encoded);
        require(encoded[0] == 'G' && encoded[1] == 'V' && encoded[2] == 'X', "encoded magic is not GVX");
        require(std::equal(encoded + 3, encoded + kRampFileSize, data + 3),
                "decoding and encoding again changed the ramp bytes");
    }
    return 0;
}
