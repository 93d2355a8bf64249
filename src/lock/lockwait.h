#pragma once

#include <memory>
#include <string>

// What the lock loop waits for, one implementation per platform
// (lockwait_posix.cpp, lockwait_windows.cpp): the lock's period, activity on
// the display connection, a resume from suspend, a short deadline of the
// loop's own (a burst of display events settling, a paused lock looking for
// its program's end) and a request to stop.
//
// POSIX: one poll over a timerfd (the period, on CLOCK_BOOTTIME so a period
// that ran out during a suspend fires at once on resume), the display
// connection's descriptor, an eventfd for stop() and, on Linux, the system
// bus connection of the session module (sessionevents.h) while it is open.
// A resume shows as a jump between CLOCK_BOOTTIME and CLOCK_MONOTONIC, or as
// logind's PrepareForSleep(false); logind's Unlock of this process's session
// counts as one. Without the bus, logind or a session of ours, the jump alone.
// Windows: MsgWaitForMultipleObjects over a waitable timer and a stop event,
// with a hidden top-level window of its own thread for WM_DISPLAYCHANGE,
// WM_POWERBROADCAST (resume) and WM_CLOSE (stop: how the installer and
// `taskkill` ask a program without a console to end).
class LockWait {
public:
    enum class Woken {
        Period,    // the period ran out
        Display,   // the display connection has something to read, or a display change
        Resume,    // back from suspend, the session unlocked, the display on again
        Deadline,  // the deadline given to wait() passed
        Stop,      // stop() was called
    };

    // `displayDescriptor`: the display connection's descriptor to watch, or
    // -1 (Windows: display changes come as window messages).
    explicit LockWait(int displayDescriptor);
    ~LockWait();
    LockWait(const LockWait &) = delete;
    LockWait &operator=(const LockWait &) = delete;

    // Empty when the wait works; otherwise why not (no timer, no event).
    const std::string &failure() const;

    // The period, from now on; 0 stops it.
    void setPeriod(int milliseconds);

    // Waits for the first of the above; `deadlineMs` < 0 means none.
    Woken wait(int deadlineMs);

    // Any thread; on POSIX also from a signal handler.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
