/*
 * Sends assigning, restoring and reading to the desktop's colour interface, once the wrapped
 * display backend has described the monitor meant. Single operations look their monitor up on each
 * call, while a pass over several works from one enumeration taken at its start. A pass gives one
 * result per request, in request order, and a request that fails does not stop those after it.
 */
#include "display/desktopbackend.h"

#include <algorithm>
#include <optional>

#include "display/gammaops.h"
#include "ramp/resample.h"

bool DesktopBackend::describeForDesktop(int index, MonitorInfo &info)
{
    return monitors_.describeMonitor(index < 0 ? 0 : index, info);
}

MonitorResult DesktopBackend::putOnMonitor(int monitor, const ProfileToAssign &request, ApplyMode mode)
{
    MonitorInfo info;
    if (!describeForDesktop(monitor, info))
        return noMonitorContext();
    return colour_->assign(info, request, mode);
}

MonitorResult DesktopBackend::restoreMonitor(int monitor, ApplyMode /*mode*/)
{
    // The system's profile there is the one the desktop had chosen.
    MonitorInfo info;
    if (!describeForDesktop(monitor, info))
        return noMonitorContext();
    return colour_->restore(info);
}

MonitorResult DesktopBackend::readShownRamp(int monitor, DeviceRamp &ramp)
{
    MonitorInfo info;
    if (!describeForDesktop(monitor, info))
        return noMonitorContext();
    GammaRamp shown;
    std::string why;
    if (!colour_->readRamp(info, shown, &why))
        return MonitorResult{MonitorOutcome::ReadRefused, why};
    ramp = resampleToDevice(shown, GammaRamp::kEntries);
    return MonitorResult{MonitorOutcome::Read, {}};
}

// Each request's file is assigned to its monitor, the first request for a
// monitor winning as it does for ramps.
std::vector<MonitorResult> DesktopBackend::putOnMonitors(std::span<const MonitorRampRequest> requests,
                                                         ApplyMode mode,
                                                         std::span<const std::filesystem::path> sources,
                                                         const WriteGate &mayWrite)
{
    // Stays empty until a request has reached a monitor, so the gate is asked at most once, and
    // not at all when no monitor is found.
    std::optional<bool> allowed;
    const std::vector<MonitorInfo> present = identifyMonitors();
    std::vector<MonitorResult> results;
    std::vector<int> reached;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const MonitorRampRequest &request = requests[i];
        const int index = request.identity.empty() ? request.monitor : findMonitor(present, request.identity);
        if (index < 0 || index >= static_cast<int>(present.size())) {
            results.push_back(request.identity.empty() ? noMonitorContext()
                                                       : MonitorResult{MonitorOutcome::NoContext, "not connected"});
            continue;
        }
        if (std::find(reached.begin(), reached.end(), index) != reached.end()) {
            results.push_back(
                MonitorResult{MonitorOutcome::NoContext, "another choice is applied to this monitor"});
            continue;
        }
        // Marked before the gate and the assignment, so a later request for the same monitor is
        // turned away even if this one is held back or fails.
        reached.push_back(index);
        if (mayWrite && !allowed)
            allowed = mayWrite();
        // Without a gate the optional stays empty, which does not compare equal to false, so the
        // assignment goes ahead.
        if (allowed == false) {
            results.push_back(MonitorResult{MonitorOutcome::HeldBack, "its assignment was held back"});
            continue;
        }
        // Sources pair with requests by position and may be fewer: with one source and three
        // requests, the second and third are assigned as ramps alone.
        results.push_back(colour_->assign(present[static_cast<std::size_t>(index)],
                                          ProfileToAssign{i < sources.size() ? sources[i] : std::filesystem::path(),
                                                          request.ramp},
                                          mode));
    }
    return results;
}
