#pragma once

// Ramps, profiles and snapshot files with known contents for the display and
// command-line tests.

#include <filesystem>
#include <string>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "display/gammaops.h"
#include "ramp/gammaramp.h"
#include "profilebuilder.h"
#include "ramp/rampfile.h"
#include "ramp/resample.h"

namespace fixtures {

// Three different curves, so a swapped or shifted channel shows. `seed`
// gives different ramps for different monitors.
inline GammaRamp distinctRamp(int seed = 0)
{
    GammaRamp ramp;
    for (std::size_t i = 0; i < 256; ++i) {
        ramp.red[i] = static_cast<std::uint16_t>((i * 257 * (7 - seed % 3)) / 8);
        ramp.green[i] = static_cast<std::uint16_t>(65535 - i * (257 - static_cast<std::size_t>(seed % 200)));
        ramp.blue[i] = static_cast<std::uint16_t>(((i * i * 65535) / (255 * 255)) ^ static_cast<std::size_t>(seed));
    }
    return ramp;
}

// Smooth curves like a real calibration's: a ramp resampled to another gamma
// size and back comes home within one step only when its curves are smooth.
inline GammaRamp smoothRamp()
{
    GammaRamp ramp;
    for (std::size_t i = 0; i < 256; ++i) {
        ramp.red[i] = static_cast<std::uint16_t>((i * 257 * 7) / 8);
        ramp.green[i] = static_cast<std::uint16_t>(65535 - i * 257);
        ramp.blue[i] = static_cast<std::uint16_t>((i * i * 65535) / (255 * 255));
    }
    return ramp;
}

inline DeviceRamp deviceRamp(const GammaRamp &ramp)
{
    return DeviceRamp{{ramp.red.begin(), ramp.red.end()},
                      {ramp.green.begin(), ramp.green.end()},
                      {ramp.blue.begin(), ramp.blue.end()}};
}

// What "Reset" loads into a monitor without a usable system profile.
inline DeviceRamp linearDeviceRamp(int size = 256)
{
    return resampleToDevice(identityRamp(), size);
}

inline DeviceRamp flatDeviceRamp(std::uint16_t value, int size = 256)
{
    const std::vector<std::uint16_t> channel(static_cast<std::size_t>(size), value);
    return DeviceRamp{channel, channel, channel};
}

// An ICC profile whose vcgt is a 256-entry 16-bit table of `ramp`.
inline icctest::Bytes profileFor(const GammaRamp &ramp)
{
    std::vector<std::uint32_t> entries;
    for (const auto *channel : {&ramp.red, &ramp.green, &ramp.blue})
        entries.insert(entries.end(), channel->begin(), channel->end());
    return icctest::buildProfile({{"vcgt", icctest::vcgtTable(3, 256, 2, entries), {}, {}}});
}

// A well-formed profile with no gamma table at all.
inline icctest::Bytes profileWithoutTable()
{
    return icctest::buildProfile({{"desc", icctest::Bytes(40, 'x'), {}, {}}});
}

// The snapshot image written here, independently of the code under test:
// "GVX" then every entry low byte first. `size` cuts or pads it.
inline QByteArray snapshotBytes(const GammaRamp &ramp, int size = 1539, const char *magic = "GVX")
{
    QByteArray bytes(magic, 3);
    for (const auto *channel : {&ramp.red, &ramp.green, &ramp.blue})
        for (std::uint16_t v : *channel) {
            bytes.append(static_cast<char>(v & 0xFF));
            bytes.append(static_cast<char>(v >> 8));
        }
    bytes.resize(size, '\0');
    return bytes;
}

// The file system's own name for a test path (bytes on POSIX).
inline std::filesystem::path fsPath(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    return std::filesystem::path(std::string(name.constData(), static_cast<std::size_t>(name.size())));
}

// Applies a file as a snapshot whatever its name ends in (what the window's
// "load snapshot" used to do): true once its ramp reached the monitor.
template <typename Backend>
bool applySnapshotFile(Backend &backend, int monitor, const QString &path,
                       ApplyMode mode = ApplyMode::AlwaysWrite)
{
    GammaRamp ramp;
    return readRampFile(fsPath(path), ramp) &&
           applyRampToMonitor(backend, monitor, ramp, mode).succeeded();
}

// The outcome as the old tri-state: failed, unchanged or written.
enum class ApplyResult { Failed, Unchanged, Written };
inline ApplyResult applied(const MonitorResult &result)
{
    if (!result.succeeded())
        return ApplyResult::Failed;
    return result.outcome == MonitorOutcome::Unchanged ? ApplyResult::Unchanged : ApplyResult::Written;
}
inline ApplyResult applyFile(DisplayBackend &backend, int monitor, const QString &file,
                      ApplyMode mode = ApplyMode::AlwaysWrite)
{
    return applied(applyProfileToMonitor(backend, monitor, fsPath(file), mode));
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline bool writeBytes(const QString &path, const icctest::Bytes &bytes)
{
    return writeBytes(path, QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                       static_cast<qsizetype>(bytes.size())));
}

}  // namespace fixtures
