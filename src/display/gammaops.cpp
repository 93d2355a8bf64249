#include "display/gammaops.h"

#include <string>

#include "ramp/profilegamma.h"
#include "ramp/rampfile.h"
#include "ramp/rampload.h"

namespace {

std::string monitorName(int monitor)
{
    return monitor == -1 ? std::string("primary monitor") : "monitor " + std::to_string(monitor);
}

// The path as the reason shows it: the file system's own bytes on POSIX,
// UTF-8 on Windows.
std::string pathForReason(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

MonitorResult failure(MonitorOutcome outcome, std::string reason)
{
    return MonitorResult{outcome, std::move(reason)};
}

MonitorResult noContext(int monitor)
{
    return failure(MonitorOutcome::NoContext,
                   monitorName(monitor) + ": no such monitor, or it has no gamma ramp");
}

// Results of the context-level operations say "its ...": the monitor's name
// is put in front once the caller knows it.
MonitorResult forMonitor(int monitor, MonitorResult result)
{
    if (!result.reason.empty())
        result.reason = monitorName(monitor) + ": " + result.reason;
    return result;
}

// A device ramp that can be resampled: every channel at the device's size.
bool isWholeRamp(const DeviceRamp &ramp, const MonitorContext &context)
{
    const auto size = static_cast<std::size_t>(context.gammaSize());
    return size > 0 && ramp.red.size() == size && ramp.green.size() == size &&
           ramp.blue.size() == size;
}

MonitorResult writeResult(bool written)
{
    return written ? MonitorResult{MonitorOutcome::Written, {}}
                   : failure(MonitorOutcome::DeviceRefused, "its gamma ramp cannot be set");
}

// Reads the monitor's whole ramp; the context is gone when this returns.
MonitorResult readDeviceRamp(DisplayBackend &backend, int monitor, DeviceRamp &ramp)
{
    MonitorContextPtr context = backend.openMonitorContext(monitor);
    if (!context)
        return noContext(monitor);
    if (!context->readGamma(ramp) || !isWholeRamp(ramp, *context))
        return failure(MonitorOutcome::ReadRefused,
                       monitorName(monitor) + ": its gamma ramp cannot be read");
    return MonitorResult{MonitorOutcome::Read, {}};
}

}  // namespace

MonitorResult loadSystemRamp(MonitorContext &context, GammaRamp &ramp)
{
    std::string whyNone;
    const std::vector<std::uint8_t> profile = context.systemProfile(&whyNone);
    if (profile.empty())
        return failure(MonitorOutcome::NoUsableTable,
                       "no system profile with a usable gamma table" +
                           (whyNone.empty() ? std::string() : " (" + whyNone + ")"));
    GammaTableProblem problem{};
    if (loadProfileGammaTable(profile.data(), profile.size(), ramp.red.data(), ramp.green.data(),
                              ramp.blue.data(), GammaRamp::kEntries, &problem) != 1)
        return failure(MonitorOutcome::NoUsableTable,
                       std::string("its system profile has no usable gamma table (") +
                           describe(problem) + ")");
    return MonitorResult{MonitorOutcome::Read, {}};
}

MonitorResult setMonitorRamp(MonitorContext &context, const GammaRamp &ramp, ApplyMode mode)
{
    const DeviceRamp wanted = resampleToDevice(ramp, context.gammaSize());
    if (mode == ApplyMode::IfChanged) {
        DeviceRamp current;
        if (context.readGamma(current) && current == wanted)
            return MonitorResult{MonitorOutcome::Unchanged, {}};
    }
    return writeResult(context.writeGamma(wanted));
}

MonitorResult applyRampToMonitor(DisplayBackend &backend, int monitor, const GammaRamp &ramp,
                                 ApplyMode mode)
{
    MonitorContextPtr context = backend.openMonitorContext(monitor);
    if (!context)
        return noContext(monitor);
    return forMonitor(monitor, setMonitorRamp(*context, ramp, mode));
}

MonitorResult applyProfileToMonitor(DisplayBackend &backend, int monitor,
                                    const std::filesystem::path &path, ApplyMode mode)
{
    GammaRamp ramp;
    if (path.empty()) {
        MonitorContextPtr context = backend.openMonitorContext(monitor);
        if (!context)
            return noContext(monitor);
        MonitorResult loaded = loadSystemRamp(*context, ramp);
        if (loaded.succeeded())
            return forMonitor(monitor, setMonitorRamp(*context, ramp, mode));
        // Without a calibration of its own the system shows the linear ramp,
        // so that is what "the system's profile" means for this monitor; a
        // ramp left from a calibration it no longer has would be wrong.
        MonitorResult written = setMonitorRamp(*context, identityRamp(), mode);
        if (written.succeeded())
            written.reason = loaded.reason + "; the linear ramp was loaded";
        return forMonitor(monitor, std::move(written));
    }
    // The file is read completely before the monitor is touched.
    std::string reason;
    const int loaded = loadRampFromFile(path, ramp, &reason);
    if (loaded != 1)
        return failure(loaded == 0 ? MonitorOutcome::NoUsableTable : MonitorOutcome::FileUnreadable,
                       pathForReason(path) + ": " + reason);
    return applyRampToMonitor(backend, monitor, ramp, mode);
}

std::vector<MonitorResult> applyRampsToMonitors(DisplayBackend &backend,
                                                std::span<const MonitorRampRequest> requests,
                                                ApplyMode mode)
{
    std::vector<int> indices;
    indices.reserve(requests.size());
    for (const MonitorRampRequest &request : requests)
        indices.push_back(request.monitor);
    std::vector<OpenedMonitor> opened =
        backend.openMonitors(indices, mode == ApplyMode::IfChanged);

    std::vector<MonitorResult> results(requests.size());
    std::vector<DeviceRamp> wanted(requests.size());
    std::vector<MonitorWrite> writes;
    std::vector<std::size_t> writtenRequest;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        MonitorContext *context = opened[i].context.get();
        if (!context) {
            results[i] = noContext(requests[i].monitor);
            continue;
        }
        wanted[i] = resampleToDevice(requests[i].ramp, context->gammaSize());
        if (mode == ApplyMode::IfChanged && opened[i].readOk && opened[i].current == wanted[i]) {
            results[i] = MonitorResult{MonitorOutcome::Unchanged, {}};
            continue;
        }
        writes.push_back(MonitorWrite{context, &wanted[i]});
        writtenRequest.push_back(i);
    }
    if (!writes.empty()) {
        // The lock reads every device again at its next pass, which shows a
        // write that did not take; the user's own Apply is told at once.
        const std::vector<bool> written =
            backend.writeMonitors(writes, mode == ApplyMode::AlwaysWrite);
        for (std::size_t w = 0; w < writes.size(); ++w) {
            const std::size_t i = writtenRequest[w];
            results[i] = forMonitor(requests[i].monitor,
                                    writeResult(w < written.size() && written[w]));
        }
    }
    return results;
}

MonitorResult grabRampToFile(DisplayBackend &backend, int monitor,
                             const std::filesystem::path &path)
{
    DeviceRamp current;
    MonitorResult read = readDeviceRamp(backend, monitor, current);
    if (!read.succeeded())
        return read;
    std::string error;
    if (!writeRampFile(path, resampleFromDevice(current), &error))
        return failure(MonitorOutcome::FileNotWritten, pathForReason(path) + ": " + error);
    return MonitorResult{MonitorOutcome::Written, {}};
}

std::string grabFailureMessage(const MonitorResult &result, int monitor,
                               const std::string &pathText)
{
    if (result.outcome == MonitorOutcome::FileNotWritten)
        return "Couldn't write to " + pathText;
    return "Couldn't grab current gamma ramp for monitor " + std::to_string(monitor);
}

MonitorResult readMonitorRamp(DisplayBackend &backend, int monitor, GammaRamp &ramp)
{
    DeviceRamp current;
    MonitorResult read = readDeviceRamp(backend, monitor, current);
    if (read.succeeded())
        ramp = resampleFromDevice(current);
    return read;
}
