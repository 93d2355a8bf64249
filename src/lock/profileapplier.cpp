/*
 * Loads the ramp file chosen for each slot, tints it with the colour temperature and sends the
 * ramps to the backend as one request. setSlot() and setTemperature() only store what the next
 * applyChosen() uses; nothing reaches a monitor until then. resetToSystemProfiles() goes past both
 * settings and leaves them in place, so a later applyChosen() puts the chosen ramps back.
 */
#include "lock/profileapplier.h"

#include <algorithm>
#include <string>

#include "nightlight/compose.h"

ProfileApplier::ProfileApplier(DisplayBackend &backend) : backend_(backend) {}

void ProfileApplier::setSlot(int slot, const std::filesystem::path &path)
{
    if (slot < 0 || slot >= kSlots)
        return;
    const auto index = static_cast<std::size_t>(slot);
    paths_[index] = path;
    // Dropped even when the path is the same as before, so setting a slot again forces a fresh
    // read.
    files_[index].clear();
}

void ProfileApplier::setTemperature(int kelvin)
{
    const std::optional<WhitePoint> whitePoint = whitePointAt(kelvin);
    // Set together with the white point: applyChosen() looks at the temperature alone to decide
    // whether the white point is used.
    temperature_ = whitePoint ? kelvin : kNeutralTemperature;
    whitePoint_ = whitePoint.value_or(WhitePoint{});
}

std::vector<ProfileApplier::SlotResult> ProfileApplier::applyChosen(ApplyMode mode, const MonitorSlots &table,
                                                                      const WriteGate &mayWrite)
{
    // The lock runs this on every tick: each list is sized once, so that a
    // request's ramp is not moved again as the list grows.
    std::size_t chosen = 0;
    // The same test as in the loop below; the two must agree for the reserved sizes to fit.
    for (int slot = 0; slot < kSlots; ++slot)
        chosen += !paths_[static_cast<std::size_t>(slot)].empty() && table.monitorOf(slot) >= 0;
    std::vector<SlotResult> results;
    std::vector<MonitorRampRequest> requests;
    std::vector<std::size_t> resultOfRequest;
    std::vector<std::filesystem::path> sources;
    results.reserve(chosen);
    requests.reserve(chosen);
    resultOfRequest.reserve(chosen);
    sources.reserve(chosen);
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
        // Composed before the device sees it, so the read-back compares with
        // what is meant: a tick between two steps finds it unchanged.
        if (temperature_ != kNeutralTemperature)
            request.ramp = composeWithTemperature(request.ramp, whitePoint_);
        // Taken before the push, so it is the index of the placeholder added next. With slots 0, 1
        // and 2 chosen and the file of 1 unusable, there are three results but two requests, and
        // this list holds 0 and 2: the second answer lands in results[2].
        resultOfRequest.push_back(results.size());
        results.push_back({slot, {}});
        requests.push_back(std::move(request));
        // A composed ramp is not the file's own any more.
        sources.push_back(temperature_ != kNeutralTemperature ? std::filesystem::path() : paths_[index]);
    }
    if (requests.empty())
        return results;
    std::vector<MonitorResult> applied = applyRampsToMonitors(backend_, requests, mode, sources, mayWrite);
    for (std::size_t i = 0; i < applied.size() && i < resultOfRequest.size(); ++i)
        results[resultOfRequest[i]].result = std::move(applied[i]);
    return results;
}

std::vector<MonitorResult> ProfileApplier::resetToSystemProfiles(int monitorCount)
{
    std::vector<MonitorResult> results;
    // The empty path stands for the system's own profile; a count of zero or less gives an empty
    // list.
    for (int monitor = 0; monitor < monitorCount; ++monitor)
        results.push_back(applyProfileToMonitor(backend_, monitor, {}, ApplyMode::AlwaysWrite));
    return results;
}
