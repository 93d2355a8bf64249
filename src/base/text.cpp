/*
 * Text helpers shared by other code; trimmed copies nothing and returns a view into its argument,
 * so that text must outlive the result.
 */
#include "base/text.h"

#include <utility>

std::string pathInText(const std::filesystem::path &path)
{
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.native();
#endif
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    // For " ab " first is 1 and the last is 2: 2 - 1 + 1 = 2 characters.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

void setWhy(std::string *why, std::string text)
{
    if (why)
        *why = std::move(text);
}
