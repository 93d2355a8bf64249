#include "lock/profileapplier.h"

#include <algorithm>
#include <string>

ProfileApplier::ProfileApplier(DisplayBackend &backend) : backend_(backend) {}

void ProfileApplier::setSlot(int slot, const std::filesystem::path &path)
{
    if (slot < 0 || slot >= kSlots)
        return;
    const auto index = static_cast<std::size_t>(slot);
    paths_[index] = path;
    files_[index].clear();
}

std::vector<ProfileApplier::SlotResult> ProfileApplier::applyChosen(ApplyMode mode, const MonitorSlots &table)
{
    std::vector<SlotResult> results;
    std::vector<MonitorRampRequest> requests;
    std::vector<std::size_t> resultOfRequest;
    std::vector<std::filesystem::path> sources;
    for (int slot = 0; slot < kSlots; ++slot) {
        const auto index = static_cast<std::size_t>(slot);
        if (paths_[index].empty() || table.monitorOf(slot) < 0)
            continue;
        MonitorRampRequest request;
        request.monitor = table.monitorOf(slot);
        request.identity = table.identityOf(slot);
        std::string reason;
        const int loaded = files_[index].load(paths_[index], request.ramp, &reason);
        if (loaded != 1) {
            const MonitorOutcome outcome =
                loaded == 0 ? MonitorOutcome::NoUsableTable : MonitorOutcome::FileUnreadable;
            results.push_back({slot, {outcome, std::move(reason)}});
            continue;
        }
        resultOfRequest.push_back(results.size());
        results.push_back({slot, {}});
        requests.push_back(std::move(request));
        sources.push_back(paths_[index]);
    }
    if (requests.empty())
        return results;
    std::vector<MonitorResult> applied = applyRampsToMonitors(backend_, requests, mode, sources);
    for (std::size_t i = 0; i < applied.size() && i < resultOfRequest.size(); ++i)
        results[resultOfRequest[i]].result = std::move(applied[i]);
    return results;
}

std::vector<MonitorResult> ProfileApplier::resetToSystemProfiles(int monitorCount)
{
    std::vector<MonitorResult> results;
    for (int monitor = 0; monitor < monitorCount; ++monitor)
        results.push_back(applyProfileToMonitor(backend_, monitor, {}, ApplyMode::AlwaysWrite));
    return results;
}
