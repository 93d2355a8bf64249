#include "display/gammaops.h"

#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ramp/profilegamma.h"
#include "ramp/rampfile.h"

namespace {

bool isSnapshotPath(const QString &path)
{
    return path.endsWith(QLatin1String(".gvx"), Qt::CaseInsensitive);
}

// readRampFile only says yes or no; the caller needs to tell a file it
// cannot open from one that holds no snapshot.
int loadSnapshot(const QString &path, GammaRamp &ramp)
{
    if (readRampFile(path, ramp))
        return 1;
    // Asked without opening: opening a named pipe would wait for a writer.
    const QFileInfo file(path);
    return file.isFile() && file.isReadable() ? 0 : -1;
}

int loadProfile(const QString &path, GammaRamp &ramp)
{
    if (path.isEmpty())
        return -1;
    // The file system's own form of the name, so every name the user could
    // pick is found: bytes on POSIX, UTF-16 through the wide API on Windows.
#ifdef _WIN32
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    return loadProfileGammaTable(name.c_str(), ramp.red.data(), ramp.green.data(),
                                 ramp.blue.data(), GammaRamp::kEntries);
#else
    const QByteArray name = QFile::encodeName(path);
    return loadProfileGammaTable(name.constData(), ramp.red.data(), ramp.green.data(),
                                 ramp.blue.data(), GammaRamp::kEntries);
#endif
}

// A device ramp that can be resampled: every channel at the device's size.
bool isWholeRamp(const DeviceRamp &ramp, const MonitorContext &context)
{
    const auto size = static_cast<std::size_t>(context.gammaSize());
    return size > 0 && ramp.red.size() == size && ramp.green.size() == size &&
           ramp.blue.size() == size;
}

ApplyResult applyToMonitor(DisplayBackend &backend, int monitor, const GammaRamp &ramp,
                           ApplyMode mode)
{
    MonitorContextPtr context = openMonitorContext(backend, monitor);
    if (!context)
        return ApplyResult::Failed;
    return setMonitorRamp(*context, ramp, mode);
}

}  // namespace

int loadRampFromFile(const QString &path, GammaRamp &ramp)
{
    return isSnapshotPath(path) ? loadSnapshot(path, ramp) : loadProfile(path, ramp);
}

bool loadSystemRamp(MonitorContext &context, GammaRamp &ramp)
{
    const std::vector<std::uint8_t> profile = context.systemProfile();
    if (profile.empty())
        return false;
    return loadProfileGammaTable(profile.data(), profile.size(), ramp.red.data(), ramp.green.data(),
                                 ramp.blue.data(), GammaRamp::kEntries) == 1;
}

ApplyResult setMonitorRamp(MonitorContext &context, const GammaRamp &ramp, ApplyMode mode)
{
    const DeviceRamp wanted = resampleToDevice(ramp, context.gammaSize());
    if (mode == ApplyMode::IfChanged) {
        DeviceRamp current;
        if (context.readGamma(current) && current == wanted)
            return ApplyResult::Unchanged;
    }
    return context.writeGamma(wanted) ? ApplyResult::Written : ApplyResult::Failed;
}

ApplyResult applyProfileToMonitor(DisplayBackend &backend, int monitor, const QString &path,
                                  ApplyMode mode)
{
    GammaRamp ramp;
    if (path.isEmpty()) {
        MonitorContextPtr context = openMonitorContext(backend, monitor);
        if (!context || !loadSystemRamp(*context, ramp))
            return ApplyResult::Failed;
        return setMonitorRamp(*context, ramp, mode);
    }
    // The file is read completely before the monitor is touched.
    if (loadRampFromFile(path, ramp) != 1)
        return ApplyResult::Failed;
    return applyToMonitor(backend, monitor, ramp, mode);
}

bool applyRampFile(DisplayBackend &backend, int monitor, const QString &path, ApplyMode mode)
{
    GammaRamp ramp;
    if (!readRampFile(path, ramp))
        return false;
    return applyToMonitor(backend, monitor, ramp, mode) != ApplyResult::Failed;
}

bool grabRampToFile(DisplayBackend &backend, int monitor, const QString &path,
                    const GrabReporter &report)
{
    const auto tell = [&report](const QString &message) {
        if (report)
            report(message);
    };
    DeviceRamp current;
    bool grabbed = false;
    {
        // Released before anything is reported: the GUI's message box is modal.
        MonitorContextPtr context = openMonitorContext(backend, monitor);
        grabbed = context && context->readGamma(current) && isWholeRamp(current, *context);
    }
    if (!grabbed) {
        tell(QStringLiteral("Couldn't grab current gamma ramp for monitor %1").arg(monitor));
        return false;
    }
    if (!writeRampFile(path, resampleFromDevice(current))) {
        tell(QStringLiteral("Couldn't write to ") + path);
        return false;
    }
    return true;
}

bool readMonitorRamp(DisplayBackend &backend, int monitor, GammaRamp &ramp)
{
    DeviceRamp current;
    {
        MonitorContextPtr context = openMonitorContext(backend, monitor);
        if (!context || !context->readGamma(current) || !isWholeRamp(current, *context))
            return false;
    }
    ramp = resampleFromDevice(current);
    return true;
}
