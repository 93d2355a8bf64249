#pragma once

// XCB hands out replies and errors as plain malloc'ed blocks. An error that
// nobody asks for goes into the event queue instead; these take it where it
// belongs, so that a refused request is only a missing reply.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace x11 {

struct XcbFree {
    void operator()(void *block) const { std::free(block); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

// The answer to `cookie`, waiting for it if it has not come yet; null when
// the server refused the request or the connection is gone.
template <typename Reply, typename Cookie>
XcbPtr<Reply> awaitReply(Reply *(*replyOf)(xcb_connection_t *, Cookie, xcb_generic_error_t **),
                         xcb_connection_t *connection, Cookie cookie)
{
    xcb_generic_error_t *error = nullptr;
    XcbPtr<Reply> reply(replyOf(connection, cookie, &error));
    std::free(error);
    return reply;
}

}  // namespace x11
