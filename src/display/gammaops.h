#pragma once

#include <functional>

#include <QString>

#include "display/displaybackend.h"
#include "ramp/gammaramp.h"

// How a ramp reaches the device. The user's own "Apply" and "Reset" always
// write; the lock only writes when the device holds something else, so an
// unchanged monitor is never touched (some drivers blank on every write).
enum class ApplyMode { Always, IfChanged };

enum class ApplyResult {
    Failed,     // nothing usable, or no context: the ramp stays as it was
    Unchanged,  // IfChanged, and the device already held this ramp
    Written,    // the ramp was handed to the device
};

// Where grab failures are told: the GUI shows an information box, gamvexctl
// prints to stderr. The text is the whole message.
using GrabReporter = std::function<void(const QString &message)>;

// The ramp a profile or snapshot file gives: a path ending in ".gvx" (any
// case) is a snapshot, anything else an ICC profile. Same results as the
// profile reader: 1 ramp filled, 0 nothing usable in the file, -1 the file
// cannot be opened. `ramp` is written only on 1.
int loadRampFromFile(const QString &path, GammaRamp &ramp);

// The ramp of the profile the system associates with the monitor behind
// `context`; false when none is published or it has no usable gamma table.
bool loadSystemRamp(MonitorContext &context, GammaRamp &ramp);

// Resamples to the device's size and sets it (or, with IfChanged, first reads
// the device and sets only when it differs).
ApplyResult setMonitorRamp(MonitorContext &context, const GammaRamp &ramp, ApplyMode mode);

// Applies a profile or snapshot file to a monitor; an empty path applies the
// system's profile for that monitor. Silent: a failure leaves the ramp as it
// was.
ApplyResult applyProfileToMonitor(DisplayBackend &backend, int monitor, const QString &path,
                                  ApplyMode mode = ApplyMode::Always);

// Applies a snapshot file; true once a ramp from the file reached the device.
// The file is read completely before any monitor is touched.
bool applyRampFile(DisplayBackend &backend, int monitor, const QString &path,
                   ApplyMode mode = ApplyMode::Always);

// Grabs the monitor's current ramp into a snapshot file; failures are told
// through `report` with the exact message texts. Never changes the ramp.
bool grabRampToFile(DisplayBackend &backend, int monitor, const QString &path,
                    const GrabReporter &report);

// The monitor's current ramp, resampled to 256 entries.
bool readMonitorRamp(DisplayBackend &backend, int monitor, GammaRamp &ramp);
