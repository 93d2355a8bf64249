#include "settings/inifile.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>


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
// ---- keys and values ----------------------------------------------------------

// "%XX" and "%UXXXX" name a character, '\' stands for '/'.
bool isUnicodeSpace(char16_t c);

// The digits after '%' or "%U", read as the toolkit reads a number in base
// 16: blanks around them, a '+' and a "0x" in front pass.
std::optional<char16_t> escapedUnit(std::u16string_view digits)
{
    while (!digits.empty() && isUnicodeSpace(digits.front()))
        digits.remove_prefix(1);
    while (!digits.empty() && isUnicodeSpace(digits.back()))
        digits.remove_suffix(1);
    if (!digits.empty() && digits.front() == u'+')
        digits.remove_prefix(1);
    if (digits.size() > 2 && digits[0] == u'0' && (digits[1] == u'x' || digits[1] == u'X'))
        digits.remove_prefix(2);
    if (digits.empty())
        return std::nullopt;
    char16_t value = 0;
    for (const char16_t c : digits) {
        const int digit = hexValue(c);
        if (digit < 0)
            return std::nullopt;
        value = static_cast<char16_t>(value * 16 + digit);
    }
    return value;
}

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
        const std::optional<char16_t> value =
            firstDigit + digits <= decoded.size() ? escapedUnit(decoded.substr(firstDigit, digits)) : std::nullopt;
        if (!value) {
            key += u'%';
            ++i;
            continue;
        }
        key += *value;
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

// One section's lines as the toolkit gathers them: every run of lines under
// the same header, joined in the file's order. `prefix` is what its keys get
// in front ("" for [General] and the lines before any header, "S/" for [S]);
// `position` is the toolkit's count for it, by which Windows keeps the
// file's order.
struct SectionText {
    Text prefix;
    std::string data;
    std::size_t position = 0;
};

std::vector<SectionText> sectionTexts(std::string_view data);

// The toolkit's Latin-1 reading of a byte string.
Text fromLatin1(std::string_view bytes)
{
    return Text(bytes.begin(), bytes.end());
}

std::vector<SectionText> sectionTexts(std::string_view data)
{
    std::vector<SectionText> sections;
    std::size_t position = 0, sectionStart = 0, count = 0, sectionCount = 0;
    Text prefix;
    // A byte order mark is passed over when looking for sections, but stays
    // in front of the first line, where it is taken as part of the first key
    // (and dropped from it when that is decoded, blanks after it staying).
    if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF")
        position = 3;

    std::map<Text, std::size_t> byMatch;  // a file may hold many thousands
    const auto flush = [&](std::size_t end) {
        const auto [found, added] = byMatch.try_emplace(matchingForm(prefix), sections.size());
        if (added)
            sections.push_back({prefix, {}, sectionCount});
        else
            sections[found->second].data += '\n';
        sections[found->second].data.append(data.substr(sectionStart, end - sectionStart));
        sectionCount = ++count;
    };

    IniLine line;
    while (readIniLine(data, position, line)) {
        if (data[line.start] == '[') {
            flush(line.start);
            std::string_view name = data.substr(line.start + 1, line.length - 1);
            if (const std::size_t close = name.find(']'); close != std::string_view::npos)
                name = name.substr(0, close);
            name = trimmedBytes(name);
            if (equalsIgnoringAsciiCase(name, "general")) {
                prefix.clear();
            } else {
                prefix = equalsIgnoringAsciiCase(name, "%general") ? fromLatin1(name.substr(1)) : unescapedKey(name);
                prefix += u'/';
            }
            sectionStart = position;
        }
        ++count;
    }
    flush(data.size());
    // The toolkit reads the sections in the order of their names: where two
    // give the same key, the later one in that order wins.
    std::sort(sections.begin(), sections.end(), [](const SectionText &a, const SectionText &b) {
        return matchingForm(a.prefix) < matchingForm(b.prefix);
    });
    return sections;
}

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

// ---- writing ------------------------------------------------------------------

bool isHexDigit(char16_t c)
{
    return hexValue(c) >= 0;
}

void appendHex(std::string &out, unsigned value, bool upper, int width = 0)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex;
    do {
        hex.insert(hex.begin(), digits[value % 16]);
        value /= 16;
    } while (value);
    while (static_cast<int>(hex.size()) < width)
        hex.insert(hex.begin(), '0');
    out += hex;
}

// A key or section name: letters, digits, '_', '-' and '.' as they are, '/'
// as '\', anything else "%XX" or "%UXXXX".
void appendEscapedKey(std::string &out, const Text &key)
{
    for (const char16_t c : key) {
        if (c == u'/')
            out += '\\';
        else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                 c == u'-' || c == u'.')
            out += static_cast<char>(c);
        else if (c <= 0xFF)
            out += '%', appendHex(out, c, true, 2);
        else
            out += "%U", appendHex(out, c, true, 4);
    }
}

// One stored text: C escapes for controls, quotes and backslashes; quotes
// around it when it holds ';', ',' or '=' or starts or ends with a space.
// Text is UTF-8, but inside the byte and serialised forms every character
// past ASCII is an escape.
void appendEscapedText(std::string &out, const Text &text)
{
    const bool plainBytes = startsWith(text, u"@ByteArray(") || startsWith(text, u"@Variant(") ||
                            startsWith(text, u"@DateTime(");
    const std::size_t start = out.size();
    bool needsQuotes = false, escapeNextIfHexDigit = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u';' || c == u',' || c == u'=')
            needsQuotes = true;
        // "\x1" followed by "a" would read as "\x1a".
        if (escapeNextIfHexDigit && isHexDigit(c)) {
            out += "\\x", appendHex(out, c, false);
            continue;
        }
        escapeNextIfHexDigit = false;
        switch (c) {
        case u'\0': out += "\\0", escapeNextIfHexDigit = true; break;
        case u'\a': out += "\\a"; break;
        case u'\b': out += "\\b"; break;
        case u'\f': out += "\\f"; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        case u'\v': out += "\\v"; break;
        case u'"':
        case u'\\': out += '\\', out += static_cast<char>(c); break;
        default:
            if (c <= 0x1F || (c >= 0x7F && plainBytes)) {
                out += "\\x", appendHex(out, c, false);
                escapeNextIfHexDigit = true;
            } else if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                       text[i + 1] <= 0xDFFF) {
                out += toUtf8(text.substr(i, 2));
                ++i;
            } else {
                out += toUtf8(Text(1, c));
            }
        }
    }
    if (needsQuotes || (out.size() > start && (out[start] == ' ' || out.back() == ' '))) {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(start), '"');
        out += '"';
    }
}

// A text as the toolkit stores a string: one holding a NUL in "@String(…)",
// one starting with '@' with a second '@' in front.
Text storedFormOfText(const Text &text)
{
    if (text.find(u'\0') != Text::npos)
        return u"@String(" + text + u")";
    if (startsWith(text, u"@"))
        return u"@" + text;
    return text;
}

// Leading blanks, a sign and digits, as the toolkit reads a number from
// "@Rect(…)"; 0 for anything else.
long long toolkitInteger(const Text &text)
{
    std::size_t i = 0;
    while (i < text.size() && isUnicodeSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    const std::size_t digits = i;
    long long value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && value < (1LL << 40))
        value = value * 10 + (text[i++] - u'0');
    while (i < text.size() && isUnicodeSpace(text[i]))
        ++i;
    if (i == digits || i != text.size() || value > 0x7FFFFFFF + static_cast<long long>(negative))
        return 0;
    return negative ? -value : value;
}

// What a stored text becomes when the toolkit reads it into a value and
// writes that value again: most stay as they were, but "@String(…)" without
// a NUL is plain text, a lone '@' marker that names no type is text that
// starts with '@', and a rectangle, size or point is written with its
// numbers as the toolkit reads them.
Text rewrittenStoredForm(const Text &stored)
{
    if (startsWith(stored, u"@@"))
        return storedFormOfText(stored.substr(1));
    if (!startsWith(stored, u"@"))
        return storedFormOfText(stored);
    const Variant value = variantOf(stored);
    if (value.kind == Variant::Kind::Nothing)
        return stored;
    if (startsWith(stored, u"@ByteArray(") && stored.back() == u')') {
        Text bytes = stored;
        for (std::size_t k = 11; k + 1 < bytes.size(); ++k)
            if (bytes[k] > 0xFF)
                bytes[k] = u'?';
        return bytes;
    }
    if (startsWith(stored, u"@String(") && stored.back() == u')')
        return storedFormOfText(value.text);
    if (value.kind == Variant::Kind::Other) {
        const std::size_t open = stored.find(u'(');
        if (startsWith(stored, u"@Variant(") || startsWith(stored, u"@DateTime("))
            return stored;
        // "@Rect(x y w h)", "@Size(w h)", "@Point(x y)": each argument ends at a blank.
        Text rewritten = stored.substr(0, open + 1);
        Text argument;
        bool first = true;
        for (std::size_t k = open + 1; k < stored.size(); ++k) {
            if (stored[k] != u' ' && stored[k] != u')') {
                argument += stored[k];
                continue;
            }
            if (!first)
                rewritten += u' ';
            first = false;
            const std::string number = std::to_string(toolkitInteger(argument));
            rewritten += fromAscii(number);
            argument.clear();
        }
        return rewritten + u")";
    }
    return storedFormOfText(stored);
}

}  // namespace

IniFile::IniFile(std::string_view fileText)
{
    for (const SectionText &section : sectionTexts(fileText)) {
        const std::string_view data = section.data;
        std::size_t position = 0, keyPosition = section.position;
        IniLine line;
        while (readIniLine(data, position, line)) {
            if (!line.equals)
                continue;
            const std::size_t valueStart = *line.equals + 1;
            const RawValue raw = unescapedValue(data.substr(valueStart, line.start + line.length - valueStart));
            Value value{raw.isList, raw.text, raw.list};
            // Blanks around the key go, line breaks and page breaks too.
            Text key = section.prefix + unescapedKey(trimmedBytes(data.substr(line.start, *line.equals - line.start)));
            const auto [found, added] = index_.try_emplace(matchingForm(key), entries_.size());
            if (added)
                entries_.push_back({std::move(key), std::move(value), keyPosition});
            else
                entries_[found->second].value = std::move(value);
            ++keyPosition;
        }
    }
}

const IniFile::Value *IniFile::find(std::string_view key) const
{
    Text wide;
    appendUtf8Decoded(wide, key, false);
    const auto found = index_.find(matchingForm(wide));
    return found == index_.end() ? nullptr : &entries_[found->second].value;
}

bool IniFile::has(std::string_view key) const
{
    return find(key) != nullptr;
}

std::string IniFile::text(std::string_view key, std::string_view fallback) const
{
    const Value *raw = find(key);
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

std::vector<std::string> IniFile::texts(std::string_view key) const
{
    const Value *raw = find(key);
    if (!raw)
        return {};
    if (!raw->isList) {
        const Variant value = variantOf(raw->text);
        if (value.kind == Variant::Kind::String)
            return {toUtf8(value.text)};
        return {};
    }
    std::vector<std::string> texts;
    for (const Variant &item : listOf(raw->list).items)
        texts.push_back(item.kind == Variant::Kind::String || item.kind == Variant::Kind::Bytes ? toUtf8(item.text)
                                                                                              : std::string());
    return texts;
}

void IniFile::set(std::string_view key, Value value)
{
    Text wide;
    appendUtf8Decoded(wide, key, false);
    const auto [found, added] = index_.try_emplace(matchingForm(wide), entries_.size());
    if (!added) {
        entries_[found->second].value = std::move(value);  // the key keeps its spelling and its place
        return;
    }
    // The toolkit counts keys set from this number on, far past any line of
    // a file: on Windows, where it keeps the file's order, they follow it.
    static constexpr std::size_t kFirstSetPosition = 0x40000000;
    entries_.push_back({std::move(wide), std::move(value), kFirstSetPosition + setCount_++});
}

void IniFile::setText(std::string_view key, std::string_view text)
{
    Text wide;
    appendUtf8Decoded(wide, text, false);
    set(key, Value{false, storedFormOfText(wide), {}});
}

void IniFile::setTexts(std::string_view key, const std::vector<std::string> &texts)
{
    Value value{true, {}, {}};
    for (const std::string &text : texts) {
        Text wide;
        appendUtf8Decoded(wide, text, false);
        value.list.push_back(storedFormOfText(wide));
    }
    set(key, std::move(value));
}

std::string IniFile::serialized() const
{
#ifdef _WIN32
    static constexpr std::string_view kLineEnd = "\r\n";
    // The toolkit keeps the order in which keys were read (and set) there.
    static constexpr bool kFileOrder = true;
#else
    static constexpr std::string_view kLineEnd = "\n";
    static constexpr bool kFileOrder = false;
#endif
    struct Row {
        Text name;
        const Entry *entry;
    };
    struct Section {
        Text name;
        std::size_t position = SIZE_MAX;
        std::vector<Row> rows;
        std::map<Text, std::size_t> rowOf;
    };
    // A key's section is what comes before its first '/'. Taken in the
    // order of the keys, as the toolkit takes them: where two keys come to
    // the same name in the same section ("/a" and "a"), the later is
    // written (on Windows, where their places differ, both are).
    std::vector<const Entry *> inKeyOrder;
    for (const Entry &entry : entries_)
        inKeyOrder.push_back(&entry);
    std::sort(inKeyOrder.begin(), inKeyOrder.end(),
              [](const Entry *a, const Entry *b) { return matchingForm(a->key) < matchingForm(b->key); });
    std::map<Text, Section> byName;
    for (const Entry *entry : inKeyOrder) {
        const std::size_t slash = entry->key.find(u'/');
        const Text sectionName = slash == Text::npos ? Text() : entry->key.substr(0, slash);
        const Text name = slash == Text::npos ? entry->key : entry->key.substr(slash + 1);
        Section &section = byName[sectionName];
        section.name = sectionName;
        section.position = std::min(section.position, entry->position);
        const auto [same, added] = section.rowOf.try_emplace(name, section.rows.size());
        if (!added && !kFileOrder)
            section.rows[same->second].entry = entry;
        else
            section.rows.push_back({name, entry});
    }
    std::vector<Section> sections;
    for (auto &named : byName)
        sections.push_back(std::move(named.second));
    if (kFileOrder)
        std::stable_sort(sections.begin(), sections.end(), [](const Section &a, const Section &b) {
            return std::tie(a.position, a.name) < std::tie(b.position, b.name);
        });

    std::string out;
    for (std::size_t s = 0; s < sections.size(); ++s) {
        Section &section = sections[s];
        std::sort(section.rows.begin(), section.rows.end(), [](const Row &a, const Row &b) {
            if (kFileOrder && a.entry->position != b.entry->position)
                return a.entry->position < b.entry->position;
            return a.name < b.name;
        });
        if (s != 0)
            out += kLineEnd;
        std::string header;
        appendEscapedKey(header, section.name);
        if (header.empty())
            out += "[General]";
        else if (equalsIgnoringAsciiCase(header, "general"))
            out += "[%General]";
        else
            out += '[' + header + ']';
        out += kLineEnd;
        for (const Row &row : section.rows) {
            appendEscapedKey(out, row.name);
            out += '=';
            const Value &value = row.entry->value;
            if (!value.isList) {
                appendEscapedText(out, rewrittenStoredForm(value.text));
            } else if (value.list.empty()) {
                out += "@Invalid()";
            } else {
                for (std::size_t k = 0; k < value.list.size(); ++k) {
                    if (k)
                        out += ", ";
                    appendEscapedText(out, rewrittenStoredForm(value.list[k]));
                }
            }
            out += kLineEnd;
        }
    }
    return out;
}

std::string trimmedAsToolkit(std::string_view text)
{
    Text wide;
    appendUtf8Decoded(wide, text, false);
    return toUtf8(trimmed(wide));
}
