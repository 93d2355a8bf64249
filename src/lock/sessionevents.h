#pragma once

#include <cstdint>

// The session's own word that the ramps may be gone: logind's
// PrepareForSleep(false) after a resume and the Unlock of this process's
// session (a lock screen or a switch to another user's session may leave
// other ramps behind). Watched over the system bus by the session module
// (gamvex-logind.so), which LockWait loads on Linux: libsystemd is loaded
// only by a lock that runs, never by a short gamvexctl command.
//
// Never blocking: nothing here waits for the bus. The owner polls
// descriptor() for pollEvents() until dueAtUs() and then calls process().
class SessionEvents {
public:
    virtual ~SessionEvents() = default;

    // The connection's descriptor and the poll events it waits for now
    // (POLLOUT too while something is still to be written).
    virtual int descriptor() = 0;
    virtual short pollEvents() = 0;
    // When process() is due even without activity (a call unanswered for too
    // long, the connection's handshake), in CLOCK_MONOTONIC microseconds;
    // UINT64_MAX for never.
    virtual std::uint64_t dueAtUs() = 0;
    // Handles all that came; false once the connection is gone for good.
    virtual bool process() = 0;
    // Whether a resume or an unlock of this session came since last asked.
    virtual bool takeWake() = 0;
};

// What the session module exports, by this name: a watcher on the system
// bus, or null where there is none to be had (no bus); never an error.
extern "C" SessionEvents *gamvexWatchLogind();
inline constexpr char kLogindModuleEntry[] = "gamvexWatchLogind";
using LogindModuleEntry = SessionEvents *(*)();
