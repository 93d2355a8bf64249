#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <memory>
#include <string>

namespace x11 {

struct Disconnect {
    void operator()(xcb_connection_t *xcb) const { xcb_disconnect(xcb); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, Disconnect>;

// The connection to the server $DISPLAY names, made within `limit`:
// xcb_connect would wait for a stopped server's greeting without end, and
// for an authority file that never gives its bytes (a named pipe, a stalled
// network home). Null with `failure` saying why when either let the limit
// pass; otherwise what XCB gave (which may hold an error: no server,
// refused) and `failure` empty.
//
// A local display is reached on this thread, from a socket opened here and
// watched by a timer that shuts it when the limit passes, with the entry of
// the authority file read here too (only a regular file, and on a thread
// the limit abandons). Any other display, and a local one that refuses what
// this tries, is left to xcb_connect on a thread of its own, which is
// abandoned when the limit passes.
XcbConnection connectWithin(std::chrono::milliseconds limit, int &screen, std::string &failure);

}  // namespace x11
