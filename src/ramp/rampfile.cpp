#include "ramp/rampfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include "ramp/savefile.h"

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

bool writeRampFile(const QString &path, const GammaRamp &ramp)
{
    unsigned char bytes[kRampFileSize];
    encodeRampFile(ramp, bytes);
    // Written beside the target and renamed over it, so a failed write never
    // leaves a cut-short file where a good snapshot stood.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(reinterpret_cast<const char *>(bytes), kRampFileSize) != kRampFileSize) {
        file.cancelWriting();
        file.commit();
        return false;
    }
    return commitWhole(file);
}

bool readRampFile(const QString &path, GammaRamp &ramp)
{
    if (QFileInfo(path).size() != kRampFileSize)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(kMagicSize))
        return false;
    unsigned char bytes[kRampFileSize] = {};
    qint64 got = 0;
    // The file may have shrunk since its size was taken; only a complete read
    // counts, so no entry is ever left without data from the file.
    while (got < kRampBytes) {
        const qint64 n = file.read(reinterpret_cast<char *>(bytes) + kMagicSize + got, kRampBytes - got);
        if (n <= 0)
            return false;
        got += n;
    }
    return decodeRampFile(bytes, kRampFileSize, ramp);
}
