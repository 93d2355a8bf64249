#include "settings/settingsfile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <system_error>

#include "base/regularfile.h"
#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#endif

// The reading follows the toolkit's INI reader step by step (line ends,
// quotes that span lines, comments, escapes, lists), so that a value reads
// here exactly as the window reads it, odd input included. Text is carried
// as UTF-16 while parsing, as the toolkit carries it: an escape such as
// \x20ac names a UTF-16 unit.

namespace {

using Text = std::u16string;

// ---- UTF-8 <-> UTF-16 -----------------------------------------------------

// Invalid bytes become U+FFFD. The toolkit's decoder drops a byte order mark
// that starts what it is given; `skipOrderMark` does the same. With
// `unfinished`, a sequence cut off at the end is not decoded but left there,
// to be completed by what follows; the count of its bytes is returned.
std::size_t appendUtf8Decoded(Text &out, std::string_view bytes, bool skipOrderMark, bool unfinished = false)
{
    std::size_t i = skipOrderMark && bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t code = 0, least = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, least = 0x10000;
        }
        const std::size_t available = std::min(length, bytes.size() - i);
        bool valid = length != 0;
        for (std::size_t k = 1; valid && k < available; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (valid && available < length && unfinished)
            return bytes.size() - i;
        if (!valid || available < length || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += length;
    }
    return 0;
}

// The toolkit decodes a value's runs of plain bytes with one decoder, which
// drops a byte order mark only at its very start, and carries a sequence cut
// by an escape, a quote or a comma over to the next run (it is lost if none
// comes). When the next run does not finish it, the decoder gives one U+FFFD
// and passes over the first byte of that run too, whatever it is.
class ValueDecoder {
public:
    void append(Text &out, std::string_view bytes)
    {
        if (!pending_.empty() && !bytes.empty()) {
            std::string sequence = pending_;
            const std::size_t length = sequenceLength(static_cast<unsigned char>(pending_[0]));
            std::size_t taken = 0;
            while (sequence.size() < length && taken < bytes.size() &&
                   (static_cast<unsigned char>(bytes[taken]) & 0xC0) == 0x80)
                sequence += bytes[taken++];
            if (sequence.size() < length && taken == bytes.size()) {
                pending_ = sequence;  // still not finished
                return;
            }
            pending_.clear();
            Text decoded;
            if (sequence.size() == length && appendUtf8Decoded(decoded, sequence, false, true) == 0 &&
                decoded.find(u'\uFFFD') == Text::npos) {
                out += decoded;
                bytes.remove_prefix(taken);
            } else {
                out += u'\uFFFD';
                bytes.remove_prefix(1);
            }
            started_ = true;
        }
        pending_.append(bytes);
        const std::size_t left = appendUtf8Decoded(out, pending_, !started_, true);
        started_ = true;
        pending_.erase(0, pending_.size() - left);
    }

private:
    static std::size_t sequenceLength(unsigned char lead)
    {
        return (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
    }

    std::string pending_;
    bool started_ = false;
};

void appendCodePoint(std::string &out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string toUtf8(const Text &text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            appendCodePoint(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendCodePoint(out, 0xFFFD);  // half a pair has no UTF-8 form
        } else {
            appendCodePoint(out, unit);
        }
    }
    return out;
}

Text fromAscii(std::string_view ascii)
{
    return Text(ascii.begin(), ascii.end());
}

bool startsWith(const Text &text, std::u16string_view prefix)
{
    return std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// ---- lines and sections -----------------------------------------------------

bool isIniSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool isIniSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

struct IniLine {
    std::size_t start = 0, length = 0;
    std::optional<std::size_t> equals;  // the first '=' outside quotes
};

// One logical line from `position` on: leading blanks skipped, a comment
// line (';' first) skipped whole with the blanks after it, a line break inside quotes or after a
// backslash kept in the line, a ';' outside quotes ending it.
bool readIniLine(std::string_view data, std::size_t &position, IniLine &line)
{
    bool inQuotes = false;
    line.equals.reset();
    std::size_t start = position;
    while (start < data.size() && isIniSpace(data[start]))
        ++start;

    std::size_t i = start;
    while (i < data.size()) {
        while (i < data.size() && !isIniSpecial(data[i]))
            ++i;
        if (i == data.size())
            break;
        const char c = data[i++];
        if (c == '=') {
            if (!inQuotes && !line.equals)
                line.equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < data.size()) {
                const char escaped = data[i++];
                if (i < data.size()) {
                    const char after = data[i];
                    if ((escaped == '\n' && after == '\r') || (escaped == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else {  // ';'
            if (i == start + 1) {
                while (i < data.size() && data[i] != '\n' && data[i] != '\r')
                    ++i;
                while (i < data.size() && isIniSpace(data[i]))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    position = i;
    line.start = start;
    line.length = i - start;
    return line.length > 0;
}

std::string_view trimmedBytes(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The lines of the keys without a group: those before any section header and
// those of every [General] section, joined in the file's order.
std::string generalSectionText(std::string_view data)
{
    std::string general;
    std::size_t position = 0, sectionStart = 0;
    bool inGeneral = true;
    // A byte order mark is passed over when looking for sections, but stays
    // in front of the first line, where it is taken as part of the first key
    // (and dropped from it when that is decoded, blanks after it staying).
    if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF")
        position = 3;

    const auto flush = [&](std::size_t end) {
        if (!inGeneral)
            return;
        if (!general.empty())
            general += '\n';
        general.append(data.substr(sectionStart, end - sectionStart));
    };

    IniLine line;
    while (readIniLine(data, position, line)) {
        if (data[line.start] != '[')
            continue;
        flush(line.start);
        std::string_view name = data.substr(line.start + 1, line.length - 1);
        if (const std::size_t close = name.find(']'); close != std::string_view::npos)
            name = name.substr(0, close);
        inGeneral = equalsIgnoringAsciiCase(trimmedBytes(name), "general");
        sectionStart = position;
    }
    flush(data.size());
    return general;
}

// ---- keys and values ----------------------------------------------------------

// "%XX" and "%UXXXX" name a character, '\' stands for '/'.
Text unescapedKey(std::string_view bytes)
{
    Text decoded;
    appendUtf8Decoded(decoded, bytes, true);
    Text key;
    std::size_t i = 0;
    while (i < decoded.size()) {
        const char16_t c = decoded[i];
        if (c == u'\\') {
            key += u'/';
            ++i;
            continue;
        }
        if (c != u'%' || i + 1 == decoded.size()) {
            key += c;
            ++i;
            continue;
        }
        std::size_t firstDigit = i + 1, digits = 2;
        if (decoded[i + 1] == u'U')
            ++firstDigit, digits = 4;
        char16_t value = 0;
        bool valid = firstDigit + digits <= decoded.size();
        for (std::size_t k = 0; valid && k < digits; ++k) {
            const int digit = hexValue(decoded[firstDigit + k]);
            valid = digit >= 0;
            value = static_cast<char16_t>(value * 16 + digit);
        }
        if (!valid) {
            key += u'%';
            ++i;
            continue;
        }
        key += value;
        i = firstDigit + digits;
    }
    return key;
}

struct RawValue {
    bool isList = false;
    Text text;
    std::vector<Text> list;
};

void chopTrailingBlanks(Text &text, std::size_t limit)
{
    while (text.size() > limit && (text.back() == u' ' || text.back() == u'\t'))
        text.pop_back();
}

// A value as the toolkit writes it: quotes, backslash escapes, and a comma
// outside quotes making it a list.
RawValue unescapedValue(std::string_view data)
{
    RawValue value;
    Text &current = value.text;
    bool inQuotes = false, currentQuoted = false;
    // The toolkit leaves trailing blanks alone when the value ends in a lone
    // backslash or "\x".
    bool keepTrailingBlanks = false;
    ValueDecoder decoder;
    std::size_t i = 0;

    const auto skipBlanks = [&] {
        while (i < data.size() && (data[i] == ' ' || data[i] == '\t'))
            ++i;
    };
    // Trailing blanks go, but not those an escape or the quotes produced.
    std::size_t chopLimit = 0;
    skipBlanks();

    while (i < data.size()) {
        const char c = data[i];
        if (c == '\\') {
            ++i;
            if (i >= data.size()) {
                keepTrailingBlanks = true;
                break;
            }
            const char escaped = data[i++];
            static constexpr char kSimple[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                                  {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'},
                                                  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            const auto simple = std::find_if(std::begin(kSimple), std::end(kSimple),
                                             [escaped](const char(&pair)[2]) { return pair[0] == escaped; });
            if (simple != std::end(kSimple)) {
                current += static_cast<char16_t>((*simple)[1]);
                chopLimit = current.size();
                continue;
            }
            if (escaped == 'x' || (escaped >= '0' && escaped <= '7')) {
                const bool hex = escaped == 'x';
                if (hex && i >= data.size()) {
                    keepTrailingBlanks = true;
                    break;
                }
                if (hex && hexValue(static_cast<char16_t>(data[i])) < 0) {
                    chopLimit = current.size();  // "\x" without digits is dropped
                    continue;
                }
                char16_t unit = hex ? 0 : static_cast<char16_t>(escaped - '0');
                while (i < data.size()) {
                    const int digit = hex ? hexValue(static_cast<char16_t>(data[i]))
                                          : (data[i] >= '0' && data[i] <= '7' ? data[i] - '0' : -1);
                    if (digit < 0)
                        break;
                    unit = static_cast<char16_t>(unit * (hex ? 16 : 8) + digit);
                    ++i;
                }
                current += unit;
                chopLimit = current.size();
                continue;
            }
            if ((escaped == '\n' || escaped == '\r') && i < data.size()) {
                const char after = data[i];
                if ((after == '\n' || after == '\r') && after != escaped)
                    ++i;
            }
            chopLimit = current.size();  // any other escaped character is dropped
            continue;
        }
        if (c == '"') {
            ++i;
            currentQuoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
                chopLimit = current.size();
            }
            continue;
        }
        if (c == ',' && !inQuotes) {
            if (!currentQuoted)
                chopTrailingBlanks(current, chopLimit);
            if (!value.isList) {
                value.isList = true;
                value.list.clear();
            }
            value.list.push_back(std::move(current));
            current.clear();
            currentQuoted = false;
            ++i;
            skipBlanks();
            chopLimit = 0;
            continue;
        }
        std::size_t end = i + 1;
        while (end < data.size() && data[end] != '\\' && data[end] != '"' && data[end] != ',')
            ++end;
        decoder.append(current, data.substr(i, end - i));
        i = end;
    }
    if (!currentQuoted && !keepTrailingBlanks)
        chopTrailingBlanks(current, chopLimit);
    if (value.isList) {
        value.list.push_back(std::move(current));
        current.clear();
    }
    return value;
}

// What one stored text stands for. The toolkit writes a text that starts
// with '@' as "@@…", a text holding a NUL as "@String(…)", bytes as
// "@ByteArray(…)" and nothing as "@Invalid()"; anything else in "@…(…)" is a
// value of another type, which has no text here.
struct Variant {
    enum class Kind { String, Bytes, Nothing, Other } kind = Kind::String;
    Text text;  // for String, and the bytes' text for Bytes
};

// How many arguments the toolkit finds in "@Rect(1 2 3 4)": each blank ends
// one, and so does each ')', the last one included.
std::size_t argumentCount(const Text &text, std::size_t open)
{
    return static_cast<std::size_t>(std::count_if(text.begin() + static_cast<std::ptrdiff_t>(open), text.end(),
                                                  [](char16_t c) { return c == u' ' || c == u')'; }));
}

Variant variantOf(const Text &text)
{
    if (startsWith(text, u"@")) {
        if (text.back() == u')') {
            if (startsWith(text, u"@ByteArray(")) {
                // Each character is a byte (beyond Latin-1: '?'); the bytes read as UTF-8.
                std::string bytes;
                for (std::size_t k = 11; k + 1 < text.size(); ++k)
                    bytes += text[k] <= 0xFF ? static_cast<char>(text[k]) : '?';
                Variant bytesVariant{Variant::Kind::Bytes, {}};
                appendUtf8Decoded(bytesVariant.text, bytes, true);
                return bytesVariant;
            }
            if (startsWith(text, u"@String("))
                return {Variant::Kind::String, text.substr(8, text.size() - 9)};
            if (startsWith(text, u"@Variant(") || startsWith(text, u"@DateTime("))
                return {Variant::Kind::Other, {}};
            if ((startsWith(text, u"@Rect(") && argumentCount(text, 5) == 4) ||
                (startsWith(text, u"@Size(") && argumentCount(text, 5) == 2) ||
                (startsWith(text, u"@Point(") && argumentCount(text, 6) == 2))
                return {Variant::Kind::Other, {}};
            if (text == u"@Invalid()")
                return {Variant::Kind::Nothing, {}};
        }
        if (startsWith(text, u"@@"))
            return {Variant::Kind::String, text.substr(1)};
    }
    return {Variant::Kind::String, text};
}

// A list stays a list of texts unless one of its items is a value of its own
// ("@…" but not "@@…"); then it is a list of values, which has no single text.
struct ListValue {
    bool ofValues = false;
    std::vector<Variant> items;
};

ListValue listOf(const std::vector<Text> &list)
{
    ListValue result;
    result.ofValues = std::any_of(list.begin(), list.end(), [](const Text &item) {
        return startsWith(item, u"@") && !startsWith(item, u"@@");
    });
    for (const Text &item : list) {
        if (result.ofValues)
            result.items.push_back(variantOf(item));
        else
            result.items.push_back({Variant::Kind::String, startsWith(item, u"@@") ? item.substr(1) : item});
    }
    return result;
}

// Key matching: exact, as the toolkit's INI keys are on Linux; it ignores
// case on Windows.
Text matchingForm(Text key)
{
#ifdef _WIN32
    for (char16_t &c : key)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
#endif
    return key;
}

class GeneralKeys {
public:
    explicit GeneralKeys(std::string_view fileText)
    {
        const std::string section = generalSectionText(fileText);
        const std::string_view data = section;
        std::size_t position = 0;
        IniLine line;
        while (readIniLine(data, position, line)) {
            if (!line.equals)
                continue;
            std::size_t keyEnd = *line.equals;
            while (keyEnd > line.start && (data[keyEnd - 1] == ' ' || data[keyEnd - 1] == '\t'))
                --keyEnd;
            const std::size_t valueStart = *line.equals + 1;
            values_[matchingForm(unescapedKey(data.substr(line.start, keyEnd - line.start)))] =
                unescapedValue(data.substr(valueStart, line.start + line.length - valueStart));
        }
    }

    const RawValue *find(std::string_view key) const
    {
        const auto found = values_.find(matchingForm(fromAscii(key)));
        return found == values_.end() ? nullptr : &found->second;
    }

    // The text as the window reads it (readSettingsText): a list joined
    // again with ", ", as the user wrote it.
    std::string text(std::string_view key, std::string_view fallback) const
    {
        const RawValue *raw = find(key);
        if (!raw)
            return std::string(fallback);
        if (!raw->isList) {
            const Variant value = variantOf(raw->text);
            return value.kind == Variant::Kind::String || value.kind == Variant::Kind::Bytes ? toUtf8(value.text)
                                                                                             : std::string();
        }
        const ListValue list = listOf(raw->list);
        if (list.ofValues)
            return {};
        std::string joined;
        for (std::size_t k = 0; k < list.items.size(); ++k) {
            if (k)
                joined += ", ";
            joined += toUtf8(list.items[k].text);
        }
        return joined;
    }

    bool has(std::string_view key) const { return find(key) != nullptr; }

    // The value as a list of texts: one text is a list of one, a value of
    // another kind none.
    std::vector<Text> texts(std::string_view key) const
    {
        const RawValue *raw = find(key);
        if (!raw)
            return {};
        if (!raw->isList) {
            const Variant value = variantOf(raw->text);
            if (value.kind == Variant::Kind::String)
                return {value.text};
            return {};
        }
        std::vector<Text> texts;
        for (const Variant &item : listOf(raw->list).items)
            texts.push_back(item.kind == Variant::Kind::String || item.kind == Variant::Kind::Bytes ? item.text
                                                                                                  : Text());
        return texts;
    }

private:
    std::map<Text, RawValue> values_;
};

// The toolkit's idea of white space (QChar::isSpace).
bool isUnicodeSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

Text trimmed(const Text &text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && isUnicodeSpace(text[begin]))
        ++begin;
    while (end > begin && isUnicodeSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

}  // namespace

StoredSettings::StoredSettings()
{
    for (const SettingsFlagEntry &entry : kSettingsFlags)
        setFlag(entry.flag, std::string_view(entry.key.defaultText) == "1");
    pausePrograms.assign(std::begin(kDefaultPausePrograms), std::end(kDefaultPausePrograms));
}

StoredSettings parseSettingsText(std::string_view text)
{
    const GeneralKeys keys(text);
    StoredSettings settings;
    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        const std::string pathKey = kMonitorPathKey.name + std::to_string(slot);
        SettingsSlot &stored = settings.monitorSlots[static_cast<std::size_t>(slot)];
        stored.path = keys.text(pathKey, kMonitorPathKey.defaultText);
        stored.identity = keys.text(pathKey + kMonitorIdentitySuffix.name, kMonitorIdentitySuffix.defaultText);
    }
    for (const SettingsFlagEntry &entry : kSettingsFlags)
        settings.setFlag(entry.flag, keys.text(entry.key.name, entry.key.defaultText) == "1");
    if (keys.has(kPauseProgramsKey.name))
        settings.pausePrograms.clear();
    for (const Text &name : keys.texts(kPauseProgramsKey.name)) {
        const Text program = trimmed(name);
        if (!program.empty())
            settings.pausePrograms.push_back(toUtf8(program));
    }
    for (const NightKeyEntry &entry : kNightKeys)
        settings.nightTexts[static_cast<std::size_t>(entry.which)] = keys.text(entry.key.name, entry.key.defaultText);
    return settings;
}

#ifdef _WIN32
std::filesystem::path portableSettingsFile()
{
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0)
            return {};
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        if (program.size() >= 32768)
            return {};
        program.resize(program.size() * 2);
    }
    const std::filesystem::path folder = std::filesystem::path(program).parent_path();
    std::error_code error;
    if (!std::filesystem::is_regular_file(folder / L"portable", error))
        return {};
    return folder / L"settings.ini";
}
#endif

std::filesystem::path settingsFilePath()
{
#ifdef _WIN32
    if (std::filesystem::path portable = portableSettingsFile(); !portable.empty())
        return portable;
    std::filesystem::path folder;
    PWSTR known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, nullptr, &known)))
        folder = known;
    CoTaskMemFree(known);
    if (folder.empty()) {
        if (const wchar_t *appData = _wgetenv(L"APPDATA"))
            folder = appData;
    }
    return folder / L"Gamvex" / L"settings.ini";
#else
    std::filesystem::path folder;
    const char *configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome && *configHome) {
        folder = configHome;
    } else {
        const char *home = std::getenv("HOME");
        folder = std::filesystem::path(home && *home ? home : "/") / ".config";
    }
    return folder / "Gamvex" / "settings.ini";
#endif
}

SettingsFileRead readSettingsFile(const std::filesystem::path &file)
{
    SettingsFileRead result;
    const auto refuse = [&](const std::string &reason) {
        result.error = "The settings file " + pathInText(file) + " cannot be read: " + reason;
        return result;
    };

    std::error_code status;
    const auto kind = std::filesystem::symlink_status(file, status).type();
    if (kind == std::filesystem::file_type::not_found)
        return result;  // a first start: the defaults
    if (kind == std::filesystem::file_type::symlink && !std::filesystem::exists(file, status) && !status)
        return result;  // a link to nothing reads as no file, as it does for the window

    RegularFile source(file);
    if (!source.isOpen())
        return refuse(source.error());
    if (source.size() > kMaxSettingsFileBytes)
        return refuse("it is larger than " + std::to_string(kMaxSettingsFileBytes / 1024) +
                      " KiB, far more than settings take");
    std::string text(static_cast<std::size_t>(source.size()), '\0');
    if (!text.empty() && !source.readFully(text.data(), text.size(), 0))
        return refuse("read error");
    result.settings = parseSettingsText(text);
    return result;
}
