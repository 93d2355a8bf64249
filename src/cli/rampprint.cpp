#include "cli/rampprint.h"

#include <array>
#include <cstdint>

#include "cli/output.h"

namespace {

void appendJsonChannel(std::string &text, const char *name,
                       const std::array<std::uint16_t, GammaRamp::kEntries> &values)
{
    text += '"';
    text += name;
    text += "\":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string(values[i]);
    }
    text += ']';
}

}  // namespace

std::string rampText(const GammaRamp &ramp, bool json)
{
    std::string text;
    text.reserve(json ? 5500 : 4700);
    if (json) {
        text += '{';
        appendJsonChannel(text, "red", ramp.red);
        text += ',';
        appendJsonChannel(text, "green", ramp.green);
        text += ',';
        appendJsonChannel(text, "blue", ramp.blue);
        text += "}\n";
        return text;
    }
    for (std::size_t i = 0; i < GammaRamp::kEntries; ++i) {
        text += std::to_string(ramp.red[i]);
        text += ' ';
        text += std::to_string(ramp.green[i]);
        text += ' ';
        text += std::to_string(ramp.blue[i]);
        text += '\n';
    }
    return text;
}

void printRamp(StandardOutput &out, const GammaRamp &ramp, bool json) { out.write(rampText(ramp, json)); }
