#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "display/edid.h"

// From connected outputs to monitors, on servers where a monitor's ramp
// belongs to the CRTC: outputs that clone one picture through one CRTC have
// one ramp between them, so they are one monitor. Kept apart from the
// server code so that this can be shown without a driver able to clone.

struct ConnectedOutput {
    std::uint32_t output = 0;
    std::uint32_t crtc = 0;
    std::string name;
    std::optional<EdidIdentity> edid;
};

struct CrtcMonitor {
    std::uint32_t crtc = 0;
    std::uint32_t output = 0;             // its first output: its identity and system profile
    std::vector<std::string> connectors;  // every output on the CRTC, in the given order
    std::string identity;
    std::string formerIdentity;
    std::string model;
};

// One monitor per CRTC, in the order of each CRTC's first output, with
// identities unique among them.
std::vector<CrtcMonitor> monitorsFromOutputs(std::span<const ConnectedOutput> outputs);
