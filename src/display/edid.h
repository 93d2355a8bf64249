#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// What a monitor says about itself in the base block of its EDID: enough to
// tell one physical screen from another across ports and restarts.
struct EdidIdentity {
    std::string manufacturer;  // three letters, e.g. "DEL"
    std::uint16_t productCode = 0;
    std::uint32_t serialNumber = 0;  // 0: none given
    std::string serialText;          // the serial-number descriptor, trimmed
    std::string modelName;           // the monitor-name descriptor, trimmed
};

// Null when the bytes are not an EDID base block (too short, wrong header).
// The checksum is not required: monitors with a wrong one exist and still
// name themselves correctly.
std::optional<EdidIdentity> parseEdid(std::span<const std::uint8_t> bytes);

// The key a monitor's settings are kept under. With an EDID: manufacturer,
// product and serials ("DEL-A0B4-0012D687-CN0ABC"; a text serial alone
// leaves the number empty, "DEL-A0B4--CN0ABC"; a text's bytes other than
// letters, digits, '.', '_' and '-' are %XX); a model without any serial adds its
// connector ("DEL-A0B4@HDMI-1"), so two identical monitors are still told
// apart. Without an EDID: the connector ("@HDMI-1"). Unique within one
// enumeration only after makeIdentitiesUnique() (display/monitoridentity.h).
std::string monitorIdentity(const std::optional<EdidIdentity> &edid, const std::string &connector);

// The key earlier versions kept the same monitor under (a text serial after
// a '-' with spaces as '_'), so that choices stored then still find it.
std::string formerMonitorIdentity(const std::optional<EdidIdentity> &edid, const std::string &connector);
