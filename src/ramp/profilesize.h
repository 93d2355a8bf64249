#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Real display profiles are kilobytes; the largest, with big 3D tables, stay
// well under this, and the desktops' colour managers refuse far less. A
// profile beyond it (published on X11, associated on Windows, put in the
// desktop's store) is refused without being read.
inline constexpr std::size_t kMaxProfileBytes = 64u * 1024u * 1024u;

// A profile's size as a refusal says it, in whole MiB rounded up, so that a
// size over the cap never reads as the cap itself.
inline std::string profileSizeText(std::uint64_t bytes)
{
    constexpr std::uint64_t kMiB = 1024u * 1024u;
    return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB";
}
