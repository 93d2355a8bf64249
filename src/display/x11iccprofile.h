#pragma once

// The ICC profile a colour manager publishes for an X output: the output's
// own `_ICC_PROFILE` property first; else the root window's `_ICC_PROFILE`
// (first screen) or `_ICC_PROFILE_n`, numbered like the Xinerama screens.
//
// Any client can put anything into those properties. Only 8-bit data is a
// profile, and nothing larger than kMaxPublishedProfile is downloaded: the
// length and format are asked for first, with a request for no data.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace x11 {

// Real display profiles are kilobytes; the largest with big 3D tables stay
// well under this.
inline constexpr std::size_t kMaxPublishedProfile = 64u * 1024u * 1024u;

struct ProfileLocation {
    Window root = None;
    RROutput output = None;
    bool hasMonitorList = false;  // RandR 1.5: root profiles follow its order
    int position = 0;             // our own index, the guess without a monitor list
};

enum class PublishedProfileQuery { Bytes, ExistenceOnly };

// The profile's bytes (with ExistenceOnly: one placeholder byte when a usable
// one is published, nothing downloaded). Empty when there is none or it is
// refused; `whyNone` then says which, e.g. "the published _ICC_PROFILE is
// 32-bit data, not a profile".
std::vector<std::uint8_t> publishedProfile(Display *display, const ProfileLocation &where,
                                           PublishedProfileQuery query, std::string *whyNone);

}  // namespace x11
