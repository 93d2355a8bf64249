#pragma once

#include <memory>
#include <string>

// One holder of the monitors per user session: the window, or
// `gamvexctl keep`. Both take this lock for as long as they run, so the two
// never rewrite each other's ramps; the one refused is told which holds it.
//
// Linux: an flock on `gamvex.lock` in the user's runtime folder
// ($XDG_RUNTIME_DIR, else a `gamvex` folder in the user's cache folder). The
// kernel lets go of it when its holder ends, however it ends, so there is
// nothing stale to clean up. The file is never removed (removing it would
// let two processes lock two different files) and names its holder in the
// format earlier versions wrote: "PID\nPROGRAM\nHOST\n".
// Windows: the named file mapping earlier versions created, which the system
// frees with its last holder; its first bytes name the holder.
class InstanceLock {
public:
    enum class Holder { Window, Keeper };
    enum class State {
        Held,           // this process holds it
        HeldByAnother,  // see holderOfOther()
        Unusable,       // see failure()
    };

    explicit InstanceLock(Holder self);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    State acquire();

    // After HeldByAnother: which holds it (a version that does not say
    // counts as the window).
    Holder holderOfOther() const { return other_; }
    // After Unusable: why, for the user.
    const std::string &failure() const { return failure_; }

    // Where the lock lives (Linux: the file), for messages and tests.
    static std::string location();

private:
    Holder self_;
    Holder other_ = Holder::Window;
    std::string failure_;
    struct Handle;
    std::unique_ptr<Handle> handle_;
};
