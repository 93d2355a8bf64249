#include "base/widepath.h"

#ifdef _WIN32

#include <windows.h>

namespace {

constexpr wchar_t kExtended[] = L"\\\\?\\";
constexpr wchar_t kDevice[] = L"\\\\.\\";

bool startsWith(const std::wstring &text, const wchar_t *prefix) { return text.rfind(prefix, 0) == 0; }

bool isPrefixed(const std::wstring &path) { return startsWith(path, kExtended) || startsWith(path, kDevice); }

}  // namespace

std::wstring extendedLengthPath(const std::wstring &path)
{
    if (isPrefixed(path))
        return path;
    // Separators, "." and ".." are not interpreted behind the prefix: the
    // full path is made first.
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return path;
    full.resize(length);
    // A reserved name ("NUL", "COM1") or "//./" comes back as a device
    // path, which is no share on a server.
    if (isPrefixed(full))
        return full;
    if (startsWith(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
        return kExtended + full;
    return path;
}

#endif
