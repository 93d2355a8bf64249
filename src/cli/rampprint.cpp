/*
 * Formats a ramp into one string, as plain lines or as JSON, and hands it to StandardOutput in a
 * single write.
 */
#include "cli/rampprint.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "cli/output.h"

namespace {

// Without a string of its own per value: printing the curves is most of what
// `curves` does.
void appendNumber(std::string &text, std::uint16_t value)
{
    // The largest value, 65535, has five digits, so the conversion cannot run out of room. No
    // terminating zero is written; `end` bounds the text.
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

void appendJsonChannel(std::string &text, const char *name,
                       const std::array<std::uint16_t, GammaRamp::kEntries> &values)
{
    text += '"';
    text += name;
    text += "\":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += ',';
        appendNumber(text, values[i]);
    }
    text += ']';
}

}  // namespace

std::string rampText(const GammaRamp &ramp, bool json)
{
    std::string text;
    // Enough for the longest output without growing: 256 lines of three five-digit numbers, two
    // spaces and a newline are 4608 bytes, and the JSON form needs at most 4637.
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
        appendNumber(text, ramp.red[i]);
        text += ' ';
        appendNumber(text, ramp.green[i]);
        text += ' ';
        appendNumber(text, ramp.blue[i]);
        text += '\n';
    }
    return text;
}

void printRamp(StandardOutput &out, const GammaRamp &ramp, bool json) { out.write(rampText(ramp, json)); }
