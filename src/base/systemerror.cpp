/*
 * Turns a numeric system error into words a user can read, with one implementation per platform
 * behind the same two functions. Windows messages arrive as UTF-16 and are converted and stripped
 * of their ending; elsewhere strerror_r supplies the text. A code without a text becomes "error
 * N", so the result is never empty. lastSystemErrorText reads the thread's current error value, so
 * call it before other calls can overwrite that value.
 */
#include "base/systemerror.h"

#ifdef _WIN32

#include <windows.h>

std::string systemErrorText(unsigned long code)
{
    wchar_t *text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores the address of its own buffer in
    // `text`, hence the cast; LocalFree must release it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string result;
    if (length > 0 && text) {
        // The first call only measures. The explicit length keeps a terminator out of the count.
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr,
                                              0, nullptr, nullptr);
        if (bytes > 0) {
            result.resize(static_cast<std::size_t>(bytes));
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), bytes,
                                nullptr, nullptr);
        }
    }
    if (text)
        LocalFree(text);
    // The system's messages end in ".\r\n"; the reason is embedded in a
    // sentence of ours, like the POSIX texts.
    while (!result.empty() &&
           (result.back() == '\r' || result.back() == '\n' || result.back() == ' ' ||
            result.back() == '.'))
        result.pop_back();
    if (result.empty())
        result = "error " + std::to_string(code);
    return result;
}

std::string lastSystemErrorText() { return systemErrorText(GetLastError()); }

#else

#include <cerrno>
#include <cstring>

namespace {

// strerror_r comes in two shapes; each overload takes the one the C library
// declares.
[[maybe_unused]] const char *chosenText(int result, const char *buffer)
{
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char *chosenText(const char *result, const char *) { return result; }

}  // namespace

std::string systemErrorText(unsigned long code)
{
    char buffer[256] = {};
    const char *text = chosenText(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
    if (!text || !*text)
        return "error " + std::to_string(code);
    return text;
}

std::string lastSystemErrorText() { return systemErrorText(static_cast<unsigned long>(errno)); }

#endif
