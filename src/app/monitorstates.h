#pragma once

#include <QHash>
#include <QString>

#include <utility>

#include "display/monitorresult.h"

// What the window knows about each monitor's ramp after the last thing it
// did to it, for the tooltips and the once-only announcement of a loss.
enum class MonitorCondition {
    NoChoice,       // no profile chosen for it
    NotApplied,     // chosen, nothing done yet
    Held,           // the lock keeps it, and the device holds it
    Applied,        // applied without the lock, and the device held it then
    SystemProfile,  // Reset: the system's profile (or the linear ramp) is on it
    Refused,        // the driver refused the ramp or kept another
    Withheld,       // the compositor gave it to another program, or has no gamma for it
    Unusable,       // the chosen file gives no ramp
    Absent,         // the monitor is not attached
    Paused,         // the lock gives way to a listed program
};

struct MonitorState {
    MonitorCondition condition = MonitorCondition::NotApplied;
    QString detail;  // the reason, the program that pauses the lock, a note
};

// "held", "refused by the driver (…)", "profile unusable (…)", …
QString describeState(const MonitorState &state);

// The state a pass's result puts a monitor in.
MonitorState stateFromResult(const MonitorResult &result, bool locked);

bool isFailure(MonitorCondition condition);

// The states of all monitors seen, by identity. A monitor that was held (or
// applied) and now fails is to be announced once; the same monitor is not
// announced again until it has been held in between.
class MonitorStateBook {
public:
    // Records a monitor's new state; true when it is to be announced now.
    bool record(const QString &identity, const MonitorState &state);
    MonitorState state(const QString &identity) const;

    // Whether any state differs from what it was at the last call: the
    // tooltips are rebuilt only then, not at every tick of the lock.
    bool takeChanged() { return std::exchange(changed_, false); }

private:
    struct Entry {
        MonitorState state;
        bool heldSinceAnnounced = false;
    };
    QHash<QString, Entry> entries_;
    bool changed_ = true;
};
