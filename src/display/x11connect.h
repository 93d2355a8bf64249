#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <memory>

namespace x11 {

struct Disconnect {
    void operator()(xcb_connection_t *xcb) const { xcb_disconnect(xcb); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, Disconnect>;

// The connection to the server $DISPLAY names, made within `limit`:
// xcb_connect would wait for a stopped server's greeting without end. Null
// with `answered` false when the server did not greet in time; otherwise
// what XCB gave (which may hold an error: no server, refused).
//
// A local display is reached on this thread, from a socket opened here and
// watched by a timer that shuts it when the limit passes: starting a thread
// costs a short command more than all its requests. Any other display, and
// a local one that refuses what this tries, is left to xcb_connect on a
// thread of its own, which is abandoned when the limit passes.
XcbConnection connectWithin(std::chrono::milliseconds limit, int &screen, bool &answered);

}  // namespace x11
