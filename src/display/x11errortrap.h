#pragma once

// Xlib reports protocol errors through one process-wide callback whose
// default ends the process. While an ErrorTrap lives, errors are only
// counted, so a CRTC or output that vanished under us makes a failed call;
// the handler that was there before comes back when it ends.

#include <X11/Xlib.h>

namespace x11 {

// The callback has no user data, so the count is the one global it forces.
inline int trappedErrorCount = 0;

inline int countTrappedError(Display *, XErrorEvent *)
{
    ++trappedErrorCount;
    return 0;
}

// Waits until the server has handled every request sent so far, so that
// their errors have come in. A round trip only when one is outstanding: after
// a reply (or a previous wait) there is nothing left to hear about. True when
// it had to wait.
inline bool settle(Display *display)
{
    if (LastKnownRequestProcessed(display) == NextRequest(display) - 1)
        return false;
    XSync(display, False);
    return true;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display *display) : display_(display)
    {
        settle(display_);
        errorsBefore_ = trappedErrorCount;
        previous_ = XSetErrorHandler(countTrappedError);
    }
    ~ErrorTrap()
    {
        settle(display_);
        XSetErrorHandler(previous_);
    }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    // Whether any request since the trap was set failed.
    bool failed()
    {
        settle(display_);
        return trappedErrorCount != errorsBefore_;
    }

private:
    Display *display_;
    XErrorHandler previous_;
    int errorsBefore_ = 0;
};

}  // namespace x11
