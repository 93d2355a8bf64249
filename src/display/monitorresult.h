#pragma once

#include <string>

// What became of one operation on one monitor, shared by the window and
// gamvexctl: the outcome decides (exit codes, states), the reason is for
// people and is never parsed.
enum class MonitorOutcome {
    Written,         // the ramp was handed to the device
    Unchanged,       // only-if-changed, and the device already held this ramp
    Read,            // a read (of the device's ramp or the system's profile) worked
    NoContext,       // no such monitor now, no gamma on it, or no display
    FileUnreadable,  // the profile or snapshot cannot be read
    NoUsableTable,   // the file or the system profile holds no usable gamma table
    DeviceRefused,   // the device refused to set the ramp
    Withheld,        // the compositor gave the monitor to another program, or has no gamma for it
    DesktopRefused,  // the desktop that applies profiles refused this one, or could not be asked
    ReadRefused,     // the device's ramp cannot be read
    FileNotWritten,  // a grab's snapshot cannot be written
    HeldBack,        // a write was due and the pass's gate held it back (the lock gives way)
};

struct MonitorResult {
    MonitorOutcome outcome = MonitorOutcome::NoContext;
    std::string reason;  // why, in a user's words; on success empty or a note

    bool succeeded() const
    {
        return outcome == MonitorOutcome::Written || outcome == MonitorOutcome::Unchanged ||
               outcome == MonitorOutcome::Read;
    }
};

// How a ramp reaches the device. The user's own "Apply" and "Reset" always
// write; the lock only writes when the device holds something else, so an
// unchanged monitor is never touched (some drivers blank on every write).
// After a resume, an unlock or the display coming on, the lock rewrites
// (Rewrite): some drivers report the ramp they were given while the panel
// lost it, and some skip a reload of the ramp they hold, so every ramp is
// written, after one that differs from it in a single entry.
enum class ApplyMode { AlwaysWrite, IfChanged, Rewrite };
