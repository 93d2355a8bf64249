#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "display/displaybackend.h"
#include "display/monitorresult.h"
#include "ramp/gammaramp.h"

// NoContext: there is no such monitor, or it has no gamma ramp.
MonitorResult noMonitorContext();

// The ramp of the profile the system associates with the monitor behind
// `context`; NoUsableTable (with the reason) when none is published or it has
// no usable gamma table.
MonitorResult loadSystemRamp(MonitorContext &context, GammaRamp &ramp);

// Resamples to the device's size and sets it (or, with IfChanged, first reads
// the device and sets only when it differs). Written only when the device is
// read back holding exactly that ramp; otherwise DeviceRefused.
MonitorResult setMonitorRamp(MonitorContext &context, const GammaRamp &ramp, ApplyMode mode);

// Applies a ramp that is already loaded to a monitor. Where the desktop
// applies profiles itself, `source` (the file the ramp came from, if any) is
// what it is given; else the ramp alone.
MonitorResult applyRampToMonitor(DisplayBackend &backend, int monitor, const GammaRamp &ramp,
                                 ApplyMode mode = ApplyMode::AlwaysWrite,
                                 const std::filesystem::path &source = {});

// Applies a profile or snapshot file to a monitor; an empty path applies the
// system's profile for that monitor, and where the system has none with a
// usable gamma table, the linear ramp (a success whose reason says so). The
// file is read completely before the monitor is touched; a failure leaves
// the ramp as it was.
MonitorResult applyProfileToMonitor(DisplayBackend &backend, int monitor,
                                    const std::filesystem::path &path,
                                    ApplyMode mode = ApplyMode::AlwaysWrite);

// One pass of the lock (or of "Apply") over several monitors: each request's
// ramp goes to its monitor, the one with `identity` when that is set (none,
// NoContext, when it is absent), else the one at index `monitor`. A device
// gets at most one ramp per pass: of two requests that reach it, one made by
// identity wins over one by index, else the first. Every write is read back.
// The backend reads and writes in as few round trips as it can. One result
// per request, in order (MonitorRampRequest, WriteGate: displaybackend.h).
// Where the desktop applies profiles itself, each request's file (from
// `sources`, in the same order, where given) is assigned instead.
//
// `mayWrite`, when given, is asked at most once, after every ramp has been
// read back and before anything is written, and only when something is to be
// written: false holds back every write of the pass (those requests are
// HeldBack, the others keep their results). Where the desktop assigns the
// profiles, no read-back tells beforehand whether an assignment changes
// anything: it is asked before the first one.
std::vector<MonitorResult> applyRampsToMonitors(DisplayBackend &backend,
                                                std::span<const MonitorRampRequest> requests,
                                                ApplyMode mode,
                                                std::span<const std::filesystem::path> sources = {},
                                                const WriteGate &mayWrite = {});

// Grabs the monitor's current ramp into a snapshot file. Never changes the
// ramp. A failure is ReadRefused/NoContext (nothing to grab) or
// FileNotWritten; grabFailureMessage() gives the text the user is shown.
MonitorResult grabRampToFile(DisplayBackend &backend, int monitor,
                             const std::filesystem::path &path);

// "Couldn't grab current gamma ramp for monitor N" or "Couldn't write to PATH"
// (PATH as the caller shows it), for a failed grab.
std::string grabFailureMessage(const MonitorResult &result, int monitor, const std::string &pathText);

// The monitor's current ramp, resampled to 256 entries.
MonitorResult readMonitorRamp(DisplayBackend &backend, int monitor, GammaRamp &ramp);
