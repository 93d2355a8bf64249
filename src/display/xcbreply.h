#pragma once

// XCB hands out replies and errors as plain malloc'ed blocks. An error that
// nobody asks for goes into the event queue instead; these take it where it
// belongs, so that a refused request is only a missing reply.
//
// XCB would wait for an answer for as long as it takes: a server that is
// stopped (a debugger, a hung driver) would hold every client that asks it
// anything. Here a wait ends at a deadline, and a server that let one pass is
// asked nothing more: every later wait fails at once, with the reason.

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace x11 {

struct XcbFree {
    void operator()(void *block) const { std::free(block); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

// A live server answers in milliseconds; one that is busy with a mode set
// may take a second.
inline constexpr std::chrono::milliseconds kAnswerTime{3000};
inline constexpr char kNoAnswer[] = "the X server did not answer within 3 seconds";
inline constexpr char kConnectionLost[] = "the connection to the X server was lost";

using Deadline = std::chrono::steady_clock::time_point;

// One connection's waits for its server. Requests that go together share
// one deadline: send them all, take expectAnswers(), then await each.
class ServerLink {
public:
    explicit ServerLink(xcb_connection_t *connection = nullptr) : connection_(connection) {}

    xcb_connection_t *get() const { return connection_; }

    // Empty while the server can be asked; else why not.
    std::string failure() const
    {
        if (!stalled_.empty())
            return stalled_;
        if (connection_ && xcb_connection_has_error(connection_))
            return kConnectionLost;
        return {};
    }
    bool usable() const { return connection_ && failure().empty(); }

    // Sends what was asked so far; its answers are due by the deadline this
    // gives.
    Deadline expectAnswers()
    {
        if (usable())
            xcb_flush(connection_);
        return std::chrono::steady_clock::now() + kAnswerTime;
    }

    // The answer to `cookie` (`replyOf` names its type); null when the server
    // refused the request, did not answer by `deadline`, or cannot be asked.
    template <typename Reply, typename Cookie>
    XcbPtr<Reply> await(Reply *(*replyOf)(xcb_connection_t *, Cookie, xcb_generic_error_t **),
                        Cookie cookie, Deadline deadline)
    {
        (void)replyOf;
        return XcbPtr<Reply>(static_cast<Reply *>(awaitSequence(cookie.sequence, deadline)));
    }
    // The same for a request that goes alone.
    template <typename Reply, typename Cookie>
    XcbPtr<Reply> await(Reply *(*replyOf)(xcb_connection_t *, Cookie, xcb_generic_error_t **),
                        Cookie cookie)
    {
        return await(replyOf, cookie, expectAnswers());
    }

    // Whether the server took a checked request without an error. Only once
    // a later request was answered: the server handles requests in order, so
    // the verdict is then here and needs no wait.
    bool accepted(xcb_void_cookie_t cookie)
    {
        if (!usable())
            return false;
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        const bool known = xcb_poll_for_reply(connection_, cookie.sequence, &reply, &error) != 0;
        std::free(reply);
        const bool refused = error != nullptr;
        std::free(error);
        return known && !refused && usable();
    }

    // Waits until the server has handled everything sent so far.
    bool sync()
    {
        return await(xcb_get_input_focus_reply, xcb_get_input_focus(connection_)) != nullptr;
    }

private:
    void *awaitSequence(unsigned int sequence, Deadline deadline)
    {
        using namespace std::chrono;
        if (usable())
            xcb_flush(connection_);
        while (usable()) {
            void *reply = nullptr;
            xcb_generic_error_t *error = nullptr;
            // Reads whatever has come in without blocking.
            if (xcb_poll_for_reply(connection_, sequence, &reply, &error)) {
                std::free(error);
                return reply;
            }
            const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
            if (left <= 0) {
                stalled_ = kNoAnswer;
                break;
            }
            pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
                stalled_ = kConnectionLost;
                break;
            }
        }
        return nullptr;
    }

    xcb_connection_t *connection_;
    std::string stalled_;  // set once a wait failed without XCB noticing
};

}  // namespace x11
