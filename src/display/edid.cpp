#include "display/edid.h"

#include <array>

namespace {

constexpr std::size_t kBaseBlockSize = 128;
constexpr std::array<std::uint8_t, 8> kHeader = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
constexpr std::size_t kFirstDescriptor = 54;
constexpr std::size_t kDescriptorSize = 18;
constexpr std::uint8_t kSerialTextTag = 0xff;
constexpr std::uint8_t kModelNameTag = 0xfc;

// A descriptor's text: up to 13 bytes, ended by a line feed and padded with
// spaces. Only printable ASCII is kept, so a settings file never holds a
// control character that came from a monitor.
std::string descriptorText(std::span<const std::uint8_t> text)
{
    std::string result;
    for (const std::uint8_t byte : text) {
        if (byte == '\n' || byte == 0)
            break;
        if (byte >= 0x20 && byte < 0x7f)
            result.push_back(static_cast<char>(byte));
    }
    while (!result.empty() && result.back() == ' ')
        result.pop_back();
    while (!result.empty() && result.front() == ' ')
        result.erase(result.begin());
    return result;
}

std::string hex(std::uint32_t value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
    return text;
}

}  // namespace

std::optional<EdidIdentity> parseEdid(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kBaseBlockSize)
        return std::nullopt;
    for (std::size_t i = 0; i < kHeader.size(); ++i)
        if (bytes[i] != kHeader[i])
            return std::nullopt;
    EdidIdentity edid;
    // Three letters of five bits each, 'A' being 1, big-endian.
    const unsigned packed = static_cast<unsigned>(bytes[8]) << 8 | bytes[9];
    for (const int shift : {10, 5, 0}) {
        const unsigned letter = (packed >> shift) & 0x1f;
        edid.manufacturer.push_back(letter >= 1 && letter <= 26 ? static_cast<char>('A' + letter - 1)
                                                                : '?');
    }
    edid.productCode = static_cast<std::uint16_t>(bytes[10] | bytes[11] << 8);
    edid.serialNumber = static_cast<std::uint32_t>(bytes[12]) |
                        static_cast<std::uint32_t>(bytes[13]) << 8 |
                        static_cast<std::uint32_t>(bytes[14]) << 16 |
                        static_cast<std::uint32_t>(bytes[15]) << 24;
    for (std::size_t at = kFirstDescriptor; at + kDescriptorSize <= kBaseBlockSize;
         at += kDescriptorSize) {
        const std::span<const std::uint8_t> descriptor = bytes.subspan(at, kDescriptorSize);
        // A display descriptor starts with a zero pixel clock.
        if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0)
            continue;
        const std::string text = descriptorText(descriptor.subspan(5));
        if (descriptor[3] == kSerialTextTag && edid.serialText.empty())
            edid.serialText = text;
        else if (descriptor[3] == kModelNameTag && edid.modelName.empty())
            edid.modelName = text;
    }
    return edid;
}

namespace {

// A serial text as one unambiguous word: letters, digits, '.', '_' and '-'
// stand for themselves, every other byte is %XX, so "H4ZN 900" and
// "H4ZN_900" stay apart and no text can pose as a connector ('@'). The
// number before it has a fixed width, so a '-' in the text is no separator.
std::string escapedSerial(const std::string &text)
{
    std::string word;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            byte == '.' || byte == '_' || byte == '-')
            word.push_back(c);
        else
            word.append("%").append(hex(byte, 2));
    }
    return word;
}

}  // namespace

std::string monitorIdentity(const std::optional<EdidIdentity> &edid, const std::string &connector)
{
    if (!edid)
        return "@" + connector;
    std::string identity = edid->manufacturer + "-" + hex(edid->productCode, 4);
    if (edid->serialNumber == 0 && edid->serialText.empty())
        return identity.append("@").append(connector);
    // The number field is always there when a text follows, empty when the
    // monitor gives none: "DEL-A0B4--CN0ABC" is a text, "DEL-A0B4-0012D687" a
    // number.
    identity.append("-");
    if (edid->serialNumber != 0)
        identity.append(hex(edid->serialNumber, 8));
    if (!edid->serialText.empty())
        identity.append("-").append(escapedSerial(edid->serialText));
    return identity;
}

std::string formerMonitorIdentity(const std::optional<EdidIdentity> &edid, const std::string &connector)
{
    if (!edid || (edid->serialNumber == 0 && edid->serialText.empty()))
        return monitorIdentity(edid, connector);
    std::string identity = edid->manufacturer + "-" + hex(edid->productCode, 4);
    if (edid->serialNumber != 0)
        identity.append("-").append(hex(edid->serialNumber, 8));
    if (!edid->serialText.empty()) {
        std::string serial = edid->serialText;
        for (char &c : serial)
            if (c == ' ')
                c = '_';
        identity.append("-").append(serial);
    }
    return identity;
}
