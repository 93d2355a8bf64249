#pragma once

// XCB hands out replies and errors as plain malloc'ed blocks. An error that
// nobody asks for goes into the event queue instead; these take it where it
// belongs, so that a refused request is only a missing reply.
//
// XCB would wait for an answer for as long as it takes: a server that is
// stopped (a debugger, a hung driver) would hold every client that asks it
// anything. Here a wait ends at a deadline, and a server that let one pass is
// asked nothing more until it has answered what it was asked before: until
// then every wait fails at once, with the reason.

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/peerwait.h"

namespace x11 {

struct XcbFree {
    void operator()(void *block) const { std::free(block); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

static_assert(kPeerAnswerTime == std::chrono::seconds(3), "kNoAnswer names the wait");
inline constexpr char kNoAnswer[] = "the X server did not answer within 3 seconds";
inline constexpr char kConnectionLost[] = "the connection to the X server was lost";

using Deadline = std::chrono::steady_clock::time_point;

// One connection's waits for its server. Requests that go together share
// one deadline: send them all, take expectAnswers(), then await each.
class ServerLink {
public:
    explicit ServerLink(xcb_connection_t *connection = nullptr) : connection_(connection) {}

    xcb_connection_t *get() const { return connection_; }

    // Why usable() last said no; empty while the connection is sound.
    std::string failure() const
    {
        if (connection_ && xcb_connection_has_error(connection_))
            return kConnectionLost;
        return stalled_ ? kNoAnswer : std::string();
    }

    // Whether the server can be asked now. After it let a deadline pass,
    // again once it has answered everything it was asked before, which is
    // looked for without waiting.
    bool usable()
    {
        if (!connection_ || xcb_connection_has_error(connection_))
            return false;
        if (stalled_ && pollSequence(probe_))
            stalled_ = false;
        return !stalled_;
    }

    // Sends what was asked so far; its answers are due by the deadline this
    // gives.
    Deadline expectAnswers()
    {
        if (usable())
            xcb_flush(connection_);
        return std::chrono::steady_clock::now() + kPeerAnswerTime;
    }

    // The answer to `cookie`, whose type XCB's reply function for it names
    // (it is not called: it would wait without end); null when the server
    // refused the request, did not answer by `deadline`, or cannot be asked.
    template <typename Reply, typename Cookie>
    XcbPtr<Reply> await(Reply *(*)(xcb_connection_t *, Cookie, xcb_generic_error_t **), Cookie cookie,
                        Deadline deadline)
    {
        return XcbPtr<Reply>(static_cast<Reply *>(awaitSequence(cookie.sequence, deadline)));
    }
    // The same for a request that goes alone.
    template <typename Reply, typename Cookie>
    XcbPtr<Reply> await(Reply *(*replyOf)(xcb_connection_t *, Cookie, xcb_generic_error_t **),
                        Cookie cookie)
    {
        return await(replyOf, cookie, expectAnswers());
    }

    // Whether the server took a checked request without an error. Known once
    // a later request was answered (the server handles requests in order),
    // so this never waits; false when it is not known, and on a lost
    // connection, whose server is gone with whatever it took.
    bool accepted(xcb_void_cookie_t cookie)
    {
        if (!connection_ || xcb_connection_has_error(connection_))
            return false;
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        if (!xcb_poll_for_reply(connection_, cookie.sequence, &reply, &error)) {
            abandon(cookie.sequence);
            return false;
        }
        std::free(reply);
        const bool refused = error != nullptr;
        std::free(error);
        return !refused && !xcb_connection_has_error(connection_);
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
                stall();
                break;
            }
            pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&readable, 1, static_cast<int>(left));
        }
        abandon(sequence);
        return nullptr;
    }

    // From now on nothing is asked until the answer to one more request
    // shows that the server has caught up.
    void stall()
    {
        stalled_ = true;
        probe_ = xcb_get_input_focus(connection_).sequence;
        xcb_flush(connection_);
    }

    // An answer nobody waits for any more is dropped when it comes.
    void abandon(unsigned int sequence)
    {
        if (connection_ && !xcb_connection_has_error(connection_))
            xcb_discard_reply(connection_, sequence);
    }

    // Whether the answer to `sequence` is in; it is dropped.
    bool pollSequence(unsigned int sequence)
    {
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        const bool in = xcb_poll_for_reply(connection_, sequence, &reply, &error) != 0;
        std::free(reply);
        std::free(error);
        return in && !xcb_connection_has_error(connection_);
    }

    xcb_connection_t *connection_;
    bool stalled_ = false;     // a deadline passed
    unsigned int probe_ = 0;   // asked when it did
};

}  // namespace x11
