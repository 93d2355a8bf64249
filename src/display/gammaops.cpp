#include "display/gammaops.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/text.h"
#include "ramp/profilegamma.h"
#include "ramp/rampfile.h"
#include "ramp/rampload.h"

namespace {

MonitorResult failure(MonitorOutcome outcome, std::string reason)
{
    return MonitorResult{outcome, std::move(reason)};
}

// Why the platform will not load `profile` as a ramp; empty where it would.
std::string profileRefusal(DisplayBackend &backend, const std::filesystem::path &profile)
{
    ProfileRefusalRule *rule = backend.profileRefusalRule();
    return rule ? rule->profileRefusal(profile) : std::string();
}

MonitorResult noContext()
{
    return noMonitorContext();
}

// A device ramp that can be resampled: every channel at the device's size.
bool isWholeRamp(const DeviceRamp &ramp, const MonitorContext &context)
{
    const auto size = static_cast<std::size_t>(context.gammaSize());
    return size > 0 && ramp.red.size() == size && ramp.green.size() == size &&
           ramp.blue.size() == size;
}

// The ramp with its middle red entry one step off: a ramp a driver that
// skips reloading the one it holds must load.
DeviceRamp nudgedRamp(const DeviceRamp &ramp)
{
    DeviceRamp nudged = ramp;
    if (!nudged.red.empty()) {
        std::uint16_t &entry = nudged.red[nudged.red.size() / 2];
        entry = entry == 0xFFFF ? entry - 1 : entry + 1;
    }
    return nudged;
}

}  // namespace

MonitorResult noMonitorContext()
{
    return MonitorResult{MonitorOutcome::NoContext, "no such monitor, or it has no gamma ramp"};
}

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
    if (mode == ApplyMode::Rewrite)
        context.writeGamma(nudgedRamp(wanted));
    if (mode == ApplyMode::IfChanged) {
        DeviceRamp current;
        if (context.readGamma(current) && context.holds(current, wanted))
            return MonitorResult{MonitorOutcome::Unchanged, {}};
    }
    return context.writeVerified(wanted);
}

MonitorResult applyRampToMonitor(DisplayBackend &backend, int monitor, const GammaRamp &ramp,
                                 ApplyMode mode, const std::filesystem::path &source)
{
    if (ProfilePlacement *own = backend.ownPlacement())
        return own->putOnMonitor(monitor, ProfileToAssign{source, ramp}, mode);
    MonitorContextPtr context = backend.openMonitorContext(monitor);
    if (!context)
        return noContext();
    return setMonitorRamp(*context, ramp, mode);
}

namespace {

// Reads the monitor's whole ramp; the context is gone when this returns.
MonitorResult readDeviceRamp(DisplayBackend &backend, int monitor, DeviceRamp &ramp)
{
    if (ProfilePlacement *own = backend.ownPlacement())
        return own->readShownRamp(monitor, ramp);
    // Where nothing can be read, a context is not even opened: opening one
    // may take the monitor from the program that holds its ramp.
    if (const std::string why = backend.hindrance().noReads; !why.empty()) {
        if (monitor < -1 || monitor >= backend.countMonitors())
            return noContext();
        return failure(MonitorOutcome::ReadRefused, why);
    }
    MonitorContextPtr context = backend.openMonitorContext(monitor);
    if (!context)
        return noContext();
    if (!context->readGamma(ramp) || !isWholeRamp(ramp, *context))
        return failure(MonitorOutcome::ReadRefused, "its gamma ramp cannot be read");
    return MonitorResult{MonitorOutcome::Read, {}};
}

// Reset: the system's own profile, or what the desktop had.
MonitorResult restoreMonitor(DisplayBackend &backend, int monitor, ApplyMode mode)
{
    if (ProfilePlacement *own = backend.ownPlacement())
        return own->restoreMonitor(monitor, mode);
    if (backend.rampsEndWithProcess()) {
        // The system puts its own ramp back as soon as it is let go of.
        if (!backend.releaseMonitor(monitor))
            return noContext();
        return MonitorResult{MonitorOutcome::Written, {}};
    }
    MonitorContextPtr context = backend.openMonitorContext(monitor);
    if (!context)
        return noContext();
    GammaRamp ramp;
    MonitorResult loaded = loadSystemRamp(*context, ramp);
    if (loaded.succeeded())
        return setMonitorRamp(*context, ramp, mode);
    // Without a calibration of its own the system shows the linear ramp,
    // so that is what "the system's profile" means for this monitor; a
    // ramp left from a calibration it no longer has would be wrong.
    MonitorResult written = setMonitorRamp(*context, identityRamp(), mode);
    if (written.succeeded())
        written.reason = loaded.reason + "; the linear ramp was loaded";
    return written;
}

}  // namespace

MonitorResult applyProfileToMonitor(DisplayBackend &backend, int monitor,
                                    const std::filesystem::path &path, ApplyMode mode)
{
    if (path.empty())
        return restoreMonitor(backend, monitor, mode);
    GammaRamp ramp;
    if (std::string refusal = profileRefusal(backend, path); !refusal.empty())
        return failure(MonitorOutcome::DeviceRefused, pathInText(path) + ": " + refusal);
    // The file is read completely before the monitor is touched.
    std::string reason;
    const int loaded = loadRampFromFile(path, ramp, &reason);
    if (loaded != 1)
        return failure(loaded == 0 ? MonitorOutcome::NoUsableTable : MonitorOutcome::FileUnreadable,
                       pathInText(path) + ": " + reason);
    return applyRampToMonitor(backend, monitor, ramp, mode, path);
}

namespace {

// What a pass will do, decided before anything is written: a result for
// each request that needs no write (absent, outranked, unchanged), and the
// writes for the others.
struct PassPlan {
    std::vector<MonitorResult> results;
    std::vector<DeviceRamp> wanted;  // per request, at its device's size
    std::vector<MonitorWrite> writes;
    std::vector<std::size_t> writtenRequest;  // the request each write is for
};

// One ramp per device and pass: two requests that reach the same monitor
// (a choice kept by position and one kept by identity) would fight over it
// every pass. The one made for this very monitor wins, else the first.
std::vector<bool> outrankedRequests(std::span<const MonitorRampRequest> requests,
                                    const std::vector<OpenedMonitor> &opened)
{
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
    return outranked;
}

PassPlan planPass(std::span<const MonitorRampRequest> requests, const std::vector<OpenedMonitor> &opened,
                  ApplyMode mode)
{
    PassPlan plan;
    plan.results.resize(requests.size());
    plan.wanted.resize(requests.size());
    const std::vector<bool> outranked = outrankedRequests(requests, opened);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        MonitorContext *context = opened[i].context.get();
        if (!context) {
            plan.results[i] = requests[i].identity.empty()
                                  ? noContext()
                                  : failure(MonitorOutcome::NoContext, "not connected, or it has no gamma ramp");
            continue;
        }
        if (outranked[i]) {
            plan.results[i] = failure(MonitorOutcome::NoContext, "another choice is applied to this monitor");
            continue;
        }
        plan.wanted[i] = resampleToDevice(requests[i].ramp, context->gammaSize());
        if (mode == ApplyMode::IfChanged && opened[i].readOk && context->holds(opened[i].current, plan.wanted[i])) {
            plan.results[i] = MonitorResult{MonitorOutcome::Unchanged, {}};
            continue;
        }
        plan.writes.push_back(MonitorWrite{context, &plan.wanted[i]});
        plan.writtenRequest.push_back(i);
    }
    return plan;
}

// The writes of a plan, all handed to the backend at once; each request's
// result is its write's.
std::vector<MonitorResult> executePass(DisplayBackend &backend, PassPlan plan, ApplyMode mode,
                                       const WriteGate &mayWrite)
{
    if (plan.writes.empty())
        return std::move(plan.results);
    if (mayWrite && !mayWrite()) {
        for (const std::size_t request : plan.writtenRequest)
            plan.results[request] = failure(MonitorOutcome::HeldBack, "its write was held back");
        return std::move(plan.results);
    }
    if (mode == ApplyMode::Rewrite) {
        // Whatever becomes of the nudge, the real ramp follows and is what
        // is read back.
        std::vector<DeviceRamp> nudged;
        nudged.reserve(plan.writes.size());
        std::vector<MonitorWrite> nudges;
        for (const MonitorWrite &write : plan.writes) {
            nudged.push_back(nudgedRamp(*write.ramp));
            nudges.push_back(MonitorWrite{write.context, &nudged.back()});
        }
        backend.writeMonitors(nudges);
    }
    std::vector<MonitorResult> written = backend.writeMonitors(plan.writes);
    for (std::size_t w = 0; w < plan.writes.size(); ++w)
        plan.results[plan.writtenRequest[w]] =
            w < written.size() ? std::move(written[w]) : plan.writes[w].context->refusedWrite();
    return std::move(plan.results);
}

}  // namespace

std::vector<MonitorResult> applyRampsToMonitors(DisplayBackend &backend,
                                                std::span<const MonitorRampRequest> requests,
                                                ApplyMode mode, std::span<const std::filesystem::path> sources,
                                                const WriteGate &mayWrite)
{
    if (ProfilePlacement *own = backend.ownPlacement())
        return own->putOnMonitors(requests, mode, sources, mayWrite);
    // A file the platform will not load as a ramp keeps its monitor out of
    // the pass, with the reason; the others go on as one pass.
    std::vector<MonitorResult> refused(requests.size());
    std::vector<std::size_t> passing;
    std::vector<MonitorRampRequest> passed;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        std::string refusal = i < sources.size() && !sources[i].empty() ? profileRefusal(backend, sources[i]) : std::string();
        if (!refusal.empty()) {
            refused[i] = failure(MonitorOutcome::DeviceRefused, pathInText(sources[i]) + ": " + refusal);
            continue;
        }
        passing.push_back(i);
        passed.push_back(requests[i]);
    }
    std::vector<MonitorRef> refs;
    refs.reserve(passed.size());
    for (const MonitorRampRequest &request : passed)
        refs.push_back(MonitorRef{request.monitor, request.identity});
    const std::vector<OpenedMonitor> opened = backend.openMonitors(refs, mode == ApplyMode::IfChanged);
    std::vector<MonitorResult> results = executePass(backend, planPass(passed, opened, mode), mode, mayWrite);
    for (std::size_t k = 0; k < passing.size() && k < results.size(); ++k)
        refused[passing[k]] = std::move(results[k]);
    return refused;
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
        return failure(MonitorOutcome::FileNotWritten, pathInText(path) + ": " + error);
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
