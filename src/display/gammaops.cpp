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

MonitorResult refusal(const MonitorContext &context, const char *what)
{
    const std::string hint = context.refusalHint();
    return failure(MonitorOutcome::DeviceRefused,
                   hint.empty() ? std::string(what) : std::string(what) + " (" + hint + ")");
}

MonitorResult writeResult(WriteVerdict verdict, const MonitorContext &context)
{
    switch (verdict) {
    case WriteVerdict::Held:
        return MonitorResult{MonitorOutcome::Written, {}};
    case WriteVerdict::Unverified:
        // Taken by the device, which cannot show it back: the best there is.
        return MonitorResult{MonitorOutcome::Written, "its ramp cannot be read back to check it"};
    case WriteVerdict::NotHeld:
        return refusal(context, "the driver took its gamma ramp but holds a different one");
    case WriteVerdict::Refused:
        break;
    }
    if (context.withheld())
        return failure(MonitorOutcome::Withheld, "taken by another program or not supported");
    return refusal(context, "the driver refused its gamma ramp");
}


// Reads the monitor's whole ramp; the context is gone when this returns.
MonitorResult readDeviceRamp(DisplayBackend &backend, int monitor, DeviceRamp &ramp)
{
    // Where nothing can be read, a context is not even opened: opening one
    // may take the monitor from the program that holds its ramp.
    if (const std::string why = backend.rampsUnreadable(); !why.empty()) {
        if (monitor < -1 || monitor >= backend.countMonitors())
            return noContext(monitor);
        return failure(MonitorOutcome::ReadRefused, monitorName(monitor) + ": " + why);
    }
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
        if (context.readGamma(current) && context.holds(current, wanted))
            return MonitorResult{MonitorOutcome::Unchanged, {}};
    }
    return writeResult(context.writeVerified(wanted), context);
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
    if (path.empty() && backend.rampsEndWithProcess()) {
        // The system puts its own ramp back as soon as it is let go of.
        if (!backend.releaseMonitor(monitor))
            return noContext(monitor);
        return MonitorResult{MonitorOutcome::Written, {}};
    }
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

namespace {

// A pass's request names its monitor as it was asked for: by identity, else
// by index.
std::string requestName(const MonitorRampRequest &request)
{
    return request.identity.empty() ? monitorName(request.monitor) : "monitor " + request.identity;
}

}  // namespace

std::vector<MonitorResult> applyRampsToMonitors(DisplayBackend &backend,
                                                std::span<const MonitorRampRequest> requests,
                                                ApplyMode mode)
{
    std::vector<MonitorRef> refs;
    refs.reserve(requests.size());
    for (const MonitorRampRequest &request : requests)
        refs.push_back(MonitorRef{request.monitor, request.identity});
    std::vector<OpenedMonitor> opened = backend.openMonitors(refs, mode == ApplyMode::IfChanged);

    // One ramp per device and pass: two requests that reach the same monitor
    // (a choice kept by position and one kept by identity) would fight over
    // it every pass. The one made for this very monitor wins.
    std::vector<bool> outranked(requests.size(), false);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (!opened[i].context || !opened[j].context || opened[i].index < 0 ||
                opened[i].index != opened[j].index || outranked[j])
                continue;
            const bool laterWins = !requests[i].identity.empty() && requests[j].identity.empty();
            outranked[laterWins ? j : i] = true;
        }
    }

    std::vector<MonitorResult> results(requests.size());
    std::vector<DeviceRamp> wanted(requests.size());
    std::vector<MonitorWrite> writes;
    std::vector<std::size_t> writtenRequest;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        MonitorContext *context = opened[i].context.get();
        const std::string name = requestName(requests[i]);
        if (!context) {
            results[i] = requests[i].identity.empty()
                             ? noContext(requests[i].monitor)
                             : failure(MonitorOutcome::NoContext,
                                       name + ": not connected, or it has no gamma ramp");
            continue;
        }
        if (outranked[i]) {
            results[i] = failure(MonitorOutcome::NoContext,
                                 name + ": another choice is applied to this monitor");
            continue;
        }
        wanted[i] = resampleToDevice(requests[i].ramp, context->gammaSize());
        if (mode == ApplyMode::IfChanged && opened[i].readOk && context->holds(opened[i].current, wanted[i])) {
            results[i] = MonitorResult{MonitorOutcome::Unchanged, {}};
            continue;
        }
        writes.push_back(MonitorWrite{context, &wanted[i]});
        writtenRequest.push_back(i);
    }
    if (!writes.empty()) {
        const std::vector<WriteVerdict> verdicts = backend.writeMonitors(writes);
        for (std::size_t w = 0; w < writes.size(); ++w) {
            const std::size_t i = writtenRequest[w];
            MonitorResult result = writeResult(
                w < verdicts.size() ? verdicts[w] : WriteVerdict::Refused, *writes[w].context);
            if (!result.reason.empty())
                result.reason = requestName(requests[i]) + ": " + result.reason;
            results[i] = std::move(result);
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
