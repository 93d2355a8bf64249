#pragma once

// The ICC profile a colour manager publishes for an X output: the output's
// own `_ICC_PROFILE` property first; else the root window's `_ICC_PROFILE`
// (first screen) or `_ICC_PROFILE_n`, numbered like the Xinerama screens.
//
// Any client can put anything into those properties. Only 8-bit data is a
// profile, and nothing larger than kMaxProfileBytes is downloaded: the
// length and format are asked for first, with a request for no data.

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "display/xcbreply.h"
#include "ramp/profilesize.h"

namespace x11 {

struct ProfileLocation {
    xcb_window_t root = XCB_NONE;
    xcb_randr_output_t output = XCB_NONE;
    bool hasMonitorList = false;  // RandR 1.5: root profiles follow its order
    int position = 0;             // our own index, the guess without a monitor list
};

enum class PublishedProfileQuery { Bytes, ExistenceOnly };

// The profile's bytes (with ExistenceOnly: one placeholder byte when a usable
// one is published, nothing downloaded). Empty when there is none or it is
// refused; `whyNone` then says which, e.g. "the published _ICC_PROFILE is
// 32-bit data, not a profile", or why the server could not be asked.
std::vector<std::uint8_t> publishedProfile(ServerLink &link, const ProfileLocation &where,
                                           PublishedProfileQuery query, std::string *whyNone);

}  // namespace x11
