/*
 * Folds outputs into monitors in one pass: the first output seen on a CRTC supplies the monitor's
 * identity and model, and identities are made unique only once the list is complete.
 */
#include "display/crtcmonitors.h"

#include <algorithm>

#include "display/monitoridentity.h"

std::vector<CrtcMonitor> monitorsFromOutputs(std::span<const ConnectedOutput> outputs)
{
    std::vector<CrtcMonitor> monitors;
    for (const ConnectedOutput &output : outputs) {
        const auto clone = std::find_if(monitors.begin(), monitors.end(),
                                        [&](const CrtcMonitor &m) { return m.crtc == output.crtc; });
        // Outputs A and B on CRTC 5 give one entry with connectors {A, B}; B's EDID is not
        // consulted.
        if (clone != monitors.end()) {
            clone->connectors.push_back(output.name);
            continue;
        }
        monitors.push_back(CrtcMonitor{output.crtc, output.output, {output.name},
                                       monitorIdentity(output.edid, output.name),
                                       formerMonitorIdentity(output.edid, output.name),
                                       output.edid ? output.edid->modelName : std::string()});
    }
    makeIdentitiesUnique(monitors);
    return monitors;
}
