#include "ramp/rampfile.h"

#include <optional>

#include "base/atomicfile.h"
#include "base/regularfile.h"

namespace {

constexpr char kMagic[3] = {'G', 'V', 'X'};
constexpr int kMagicSize = 3;
constexpr int kRampBytes = kRampFileSize - kMagicSize;

}  // namespace

void encodeRampFile(const GammaRamp &ramp, unsigned char (&bytes)[kRampFileSize])
{
    std::size_t at = 0;
    for (char c : kMagic)
        bytes[at++] = static_cast<unsigned char>(c);
    for (const auto *channel : {&ramp.red, &ramp.green, &ramp.blue}) {
        for (std::uint16_t v : *channel) {
            bytes[at++] = static_cast<unsigned char>(v & 0xFF);
            bytes[at++] = static_cast<unsigned char>(v >> 8);
        }
    }
}

bool decodeRampFile(const unsigned char *bytes, std::size_t size, GammaRamp &ramp)
{
    if (!bytes || size != static_cast<std::size_t>(kRampFileSize))
        return false;
    GammaRamp decoded;
    std::size_t at = kMagicSize;  // the magic is deliberately not checked
    for (auto *channel : {&decoded.red, &decoded.green, &decoded.blue}) {
        for (std::uint16_t &v : *channel) {
            v = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
            at += 2;
        }
    }
    ramp = decoded;
    return true;
}

bool writeRampFile(const std::filesystem::path &path, const GammaRamp &ramp, std::string *error)
{
    unsigned char bytes[kRampFileSize];
    encodeRampFile(ramp, bytes);
    // Written beside the target and renamed over it, so a failed write never
    // leaves a cut-short file where a good snapshot stood.
    return writeFileAtomically(path, bytes, sizeof bytes, error);
}

int readRampFile(RegularFile &file, GammaRamp &ramp, std::string *reason)
{
    const auto notASnapshot = [&](std::uint64_t size) {
        if (reason)
            *reason = "not a ramp snapshot (" + std::to_string(size) + " bytes, a snapshot has " +
                      std::to_string(kRampFileSize) + ")";
        return 0;
    };
    if (!file.isOpen()) {
        if (reason)
            *reason = "cannot read: " + file.error();
        return -1;
    }
    if (file.size() != static_cast<std::uint64_t>(kRampFileSize))
        return notASnapshot(file.size());
    unsigned char bytes[kRampFileSize] = {};
    // The file may have shrunk since its size was taken; only a complete read
    // counts, so no entry is ever left without data from the file.
    if (!file.readFully(bytes + kMagicSize, kRampBytes, kMagicSize)) {
        const std::optional<std::uint64_t> now = file.currentSize();
        if (now && *now != static_cast<std::uint64_t>(kRampFileSize))
            return notASnapshot(*now);
        if (reason)
            *reason = "cannot read: read error";
        return -1;
    }
    return decodeRampFile(bytes, kRampFileSize, ramp) ? 1 : 0;
}

bool readRampFile(const std::filesystem::path &path, GammaRamp &ramp)
{
    RegularFile file(path);
    return readRampFile(file, ramp) == 1;
}
