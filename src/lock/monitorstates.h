#pragma once

#include <map>
#include <string>
#include <utility>

#include "base/text.h"
#include "display/monitorresult.h"

// What the lock knows about each monitor's ramp after the last thing done to
// it, for the window's tooltips, the keeper's lines and the once-only
// announcement of a loss.
enum class MonitorCondition {
    NoChoice,       // no profile chosen for it
    NotApplied,     // chosen, nothing done yet
    Held,           // the lock keeps it, and the device holds it
    Applied,        // applied without the lock, and the device held it then
    SystemProfile,  // Reset: the system's profile (or the linear ramp) is on it
    Refused,        // the driver refused the ramp or kept another
    Withheld,       // the compositor gave it to another program, or has no gamma for it
    NotAssigned,    // the desktop that applies profiles did not take it
    Unusable,       // the chosen file gives no ramp
    Absent,         // the monitor is not attached
    Paused,         // the lock gives way to a listed program
    OtherNightLight,  // the lock gives way to another night-light program (the detail names it)
};

struct MonitorState {
    MonitorCondition condition = MonitorCondition::NotApplied;
    std::string detail;  // the reason, the program that pauses the lock, a note

    bool operator==(const MonitorState &) const = default;
};

// "held", "refused by the driver (…)", "profile unusable (…)", …; a detail
// from outside is cut to one short line.
std::string describeState(const MonitorState &state);

// What the lock says while another night-light program runs.
inline constexpr const char *kOtherNightLightText =
    "another program changes this monitor's colours: use Gamvex's night light instead";

// The state a pass's result puts a monitor in.
MonitorState stateFromResult(const MonitorResult &result, bool locked);

bool isFailure(MonitorCondition condition);

// Text from outside (a reason a system gave, a program's or a monitor's
// name) as one line of at most kOutsideTextLimit (base/text.h) characters:
// control characters and line separators become spaces, a longer text is
// cut, never inside a character, and ends with an ellipsis. UTF-8 in, UTF-8
// out.
std::string outsideLine(const std::string &text);

// The states of all monitors seen, by identity. A monitor that was held (or
// applied) and now fails is to be announced once; the same monitor is not
// announced again until it has been held in between.
class MonitorStateBook {
public:
    struct Recorded {
        bool changed = false;   // differs from the state it had
        bool announce = false;  // to be said now
        MonitorState state;     // as recorded (a note said before is not kept again)
    };
    // A held monitor that fails is announced once, until it has been held
    // again; a profile of the desktop's that the lock replaced, once per
    // monitor.
    Recorded record(const std::string &identity, const MonitorState &state);
    MonitorState state(const std::string &identity) const;

    // Whether any state differs from what it was at the last call.
    bool takeChanged() { return std::exchange(changed_, false); }

private:
    struct Entry {
        MonitorState state;
        bool heldSinceAnnounced = false;
        bool replacementAnnounced = false;
    };
    std::map<std::string, Entry> entries_;
    bool changed_ = true;
};
