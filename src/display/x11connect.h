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
// A local display is reached on this thread, from a socket opened here,
// with the cookie found in the authority file here too (only a regular file
// is read). One thread of its own reads that file and then shuts the socket if the
// greeting has not come when the limit passes; it is abandoned when the
// read itself outlasts the limit. Any other display, and a local one that
// refuses what this tries, is left to xcb_connect on a thread of its own,
// which is abandoned when the limit passes.
XcbConnection connectWithin(std::chrono::milliseconds limit, int &screen, std::string &failure);

}  // namespace x11
