#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace x11 {

// What a client sends a local X server to be let in: a protocol name and
// its data (a cookie).
struct Authority {
    std::string name, data;
};

inline constexpr std::string_view kCookieAuthority = "MIT-MAGIC-COOKIE-1";
// Its answer is computed from the time and the address: XCB's own work.
inline constexpr std::string_view kXdmAuthority = "XDM-AUTHORIZATION-1";

// The authority file the X libraries read: $XAUTHORITY, else
// $HOME/.Xauthority; empty when neither is set.
std::filesystem::path authorityFilePath();

// The entry of an authority file's contents that a client of local display
// `display` on host `host` sends, as XCB chooses it: an entry for this host
// (or any host) and this display (or any), of the two kinds XCB can answer
// with, the XDM kind before the cookie, else the first. Entries after one
// that is cut short are not read.
std::optional<Authority> chooseAuthority(std::string_view contents, std::string_view host,
                                         int display);

// The authority file's contents, read as every outside file is (a regular
// file only, so a named pipe or a device never blocks or feeds garbage), at
// most the first `kMaxAuthorityFileSize` bytes, into `into`: the count read,
// 0 when it cannot be read, as for XCB, which then connects without. It
// allocates nothing, so the thread that reads it (x11connect.cpp) needs no
// heap of its own.
inline constexpr std::size_t kMaxAuthorityFileSize = 1 << 20;
std::size_t readAuthorityFile(const char *path, std::span<char> into);

}  // namespace x11
