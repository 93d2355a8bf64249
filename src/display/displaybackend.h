#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "display/backendabilities.h"
#include "display/desktopcolour.h"
#include "display/monitoridentity.h"
#include "display/monitorresult.h"
#include "ramp/resample.h"

// What stands for one monitor's display context: the handle through which its
// hardware gamma ramp is read and set and its system profile is queried.
// Destroying the object releases the context (closes the DC, frees the CRTC
// handle); nothing else does.
class MonitorContext {
public:
    static constexpr const char *kWithheldReason = "taken by another program or not supported";

    virtual ~MonitorContext() = default;

    // Entries per channel of the device's ramp (256 on Windows, the CRTC's
    // gamma size on X11). Never 0: a device without gamma has no context.
    virtual int gammaSize() const = 0;

    // The device's current ramp at its own size. False when the device
    // refuses.
    virtual bool readGamma(DeviceRamp &ramp) = 0;

    // Hands a ramp of gammaSize() entries to the device.
    virtual bool writeGamma(const DeviceRamp &ramp) = 0;

    // Hands the ramp to the device and reads back what it then holds:
    // Written only when the read-back shows it. The default writes, then
    // reads; a server backend sends both before it waits, so that another
    // client's write can hardly come in between.
    virtual MonitorResult writeVerified(const DeviceRamp &ramp)
    {
        if (!writeGamma(ramp))
            return refusedWrite();
        DeviceRamp held;
        if (!readGamma(held))
            // Taken by a device that cannot show it back: the best there is.
            // A server backend whose read-back went missing says otherwise.
            return MonitorResult{MonitorOutcome::Written, "its ramp cannot be read back to check it"};
        return checkedWrite(held, ramp);
    }

    // Whether what the device reports holds `wanted`. Exact unless the
    // device is known to report its ramps at a lower precision than it is
    // given them.
    virtual bool holds(const DeviceRamp &reported, const DeviceRamp &wanted) const
    {
        return reported == wanted;
    }

    // What commonly makes this platform refuse a ramp and how a user gets
    // past it, told with every refusal; empty when there is nothing to add.
    virtual std::string refusalHint() const { return {}; }

    // The ICC profile that the system associates with this monitor, as its
    // bytes. Empty when none is published, it is refused (not byte data, too
    // large) or the query fails; then `whyNone` (when given) says which.
    virtual std::vector<std::uint8_t> systemProfile(std::string *whyNone) = 0;

    // After a refused write: the compositor gave the monitor to another
    // program or has no gamma for it, rather than a driver refusing the ramp.
    virtual bool withheld() const { return false; }
    // What else may keep the monitor from Gamvex there, told with it.
    virtual std::string withheldHint() const { return {}; }

    // A write that did not end with the ramp on the device: Withheld where
    // the compositor gave the monitor away, else DeviceRefused with `why`
    // and the platform's hint.
    MonitorResult refusedWrite(const std::string &why = "the driver refused its gamma ramp") const
    {
        if (withheld()) {
            const std::string hint = withheldHint();
            return MonitorResult{MonitorOutcome::Withheld, std::string(kWithheldReason) + (hint.empty() ? "" : "; " + hint)};
        }
        const std::string hint = refusalHint();
        return MonitorResult{MonitorOutcome::DeviceRefused, hint.empty() ? why : why + " (" + hint + ")"};
    }

    // A write whose read-back showed `reported`.
    MonitorResult checkedWrite(const DeviceRamp &reported, const DeviceRamp &wanted) const
    {
        if (holds(reported, wanted))
            return MonitorResult{MonitorOutcome::Written, {}};
        return refusedWrite("the driver took its gamma ramp but holds a different one");
    }
};

using MonitorContextPtr = std::unique_ptr<MonitorContext>;

// Describes one monitor: which physical screen it is (for the settings and
// for people) and where it sits.
struct MonitorInfo {
    std::string name;                     // output or device name; "A+B" for a cloned pair
    std::vector<std::string> connectors;  // every output name it drives (X11), or the device
    std::string identity;                 // the same screen gives the same text on any port
    std::string formerIdentity;           // what earlier versions called it, where that differs
    std::string model;                    // its own name (EDID), or empty
    int x = 0, y = 0, width = 0, height = 0;
    int gammaSize = 0;
    bool hasSystemProfile = false;  // one is published (its contents are not read)

    // What a person calls it: the model's name, else the connector.
    const std::string &displayName() const { return model.empty() ? name : model; }
};

// Which monitor an operation of a pass is for: the one with `identity` when
// that is set (wherever it is now, or none when it is absent), else the one
// at `index`.
struct MonitorRef {
    int index = 0;
    std::string identity;
};


// A monitor opened for a pass over several monitors, with its current ramp
// when that was asked for. `context` is null when the monitor cannot be
// reached; `readOk` is false when its ramp was not asked for or could not be
// read. `index` is where the monitor was found (-1: not found), so that a
// pass can tell two references to the same device apart.
struct OpenedMonitor {
    MonitorContextPtr context;
    DeviceRamp current;
    bool readOk = false;
    int index = -1;
};

// One ramp for one opened context, for writeMonitors().
struct MonitorWrite {
    MonitorContext *context = nullptr;
    const DeviceRamp *ramp = nullptr;
};

// Where a backend's display events reach the program that waits for them:
// the lock waits on it the same way on every platform.
struct EventSource {
    enum class Kind {
        None,            // no word of display changes
        Descriptor,      // `descriptor` becomes readable (a server connection)
        WindowMessages,  // the waiting thread's own window hears them (Windows:
                         // WM_DISPLAYCHANGE, a device-node change)
    };
    Kind kind = Kind::None;
    int descriptor = -1;
};

// Why a backend cannot do what is asked of it, as one answer that every
// caller reads the same way. Several may hold at once (a compositor that
// offers neither reading nor setting ramps); each text is what people are
// told. `noWrites` and `noReads` last as long as the session; `noAnswer`
// may pass (a server that stopped answering) unless `ended`, which is for
// good: the connection is gone, nothing will work again, and the event
// source stays readable for ever.
struct Hindrance {
    std::string noWrites;  // this session lets no program set gamma ramps here: why, and what instead
    std::string noReads;   // no ramp can be read from any monitor: why
    std::string noAnswer;  // the display server is there but cannot be asked: why
    bool ended = false;    // the connection to the display server is gone for good

    // Why the display is of no more use: empty until it ended, then the
    // most telling reason there is.
    std::string endedWhy() const
    {
        if (!ended)
            return {};
        if (!noWrites.empty())
            return noWrites;
        if (!noAnswer.empty())
            return noAnswer;
        return "the display went away";
    }
};

// One request of a pass: a ramp for the monitor with `identity` when that is
// set, else for the one at index `monitor` (display/gammaops.h).
struct MonitorRampRequest {
    int monitor = 0;
    GammaRamp ramp;
    std::string identity;
};
// Asked once before a pass writes anything: false holds back its writes.
using WriteGate = std::function<bool()>;

// Where a backend of ramps and a desktop that applies profiles itself
// differ: putting a request (a file and its ramp) on a monitor, a pass of
// them, restoring what the system had, and what the monitor shows. Reached
// through display/gammaops.h, whose functions callers use.
class ProfilePlacement {
public:
    virtual ~ProfilePlacement() = default;
    virtual MonitorResult putOnMonitor(int monitor, const ProfileToAssign &request, ApplyMode mode) = 0;
    virtual std::vector<MonitorResult> putOnMonitors(std::span<const MonitorRampRequest> requests, ApplyMode mode,
                                                     std::span<const std::filesystem::path> sources,
                                                     const WriteGate &mayWrite) = 0;
    virtual MonitorResult restoreMonitor(int monitor, ApplyMode mode) = 0;
    virtual MonitorResult readShownRamp(int monitor, DeviceRamp &ramp) = 0;
};

// One platform's monitors. Monitor indices are 0-based positions in the
// platform's own enumeration order, stable across calls and runs for the same
// set-up; -1 addresses the whole desktop (the primary monitor).
class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;

    // Number of monitors, or -1 when the enumeration fails.
    virtual int countMonitors() = 0;

    // A context for the monitor at `index` in a fresh enumeration, or null.
    virtual MonitorContextPtr openMonitorContext(int index) = 0;

    // Contexts (and, with `readRamps`, current ramps) for several monitors at
    // once, one entry per reference, in order. The default opens and reads
    // them one by one; a backend that talks to a server asks for all of them
    // before it waits for any answer.
    virtual std::vector<OpenedMonitor> openMonitors(std::span<const MonitorRef> monitors,
                                                    bool readRamps);

    // Hands each ramp to its context (opened by this backend) and reads it
    // back; one result per write, in order. The default goes one by one; a
    // server backend sends every write and every read-back before it waits.
    virtual std::vector<MonitorResult> writeMonitors(std::span<const MonitorWrite> writes);

    // Fills `info` for the monitor at `index`; false when there is none.
    virtual bool describeMonitor(int index, MonitorInfo &info) = 0;

    // Every monitor, in index order, without `hasSystemProfile` (nothing is
    // asked beyond the enumeration where the backend can help it). Empty when
    // the enumeration fails or there is no monitor.
    virtual std::vector<MonitorInfo> identifyMonitors();

    // The same, where identity, formerIdentity and model may be left empty:
    // for finding a monitor by its connector, which a backend may tell for
    // less (X11 reads no EDID for it).
    virtual std::vector<MonitorInfo> namedMonitors() { return identifyMonitors(); }

    // Where this backend's display events (mode set, monitor attached or
    // detached) reach the program that waits for them; none by default.
    virtual EventSource eventSource() { return {}; }

    // Drain the event source and tell whether any of the drained events was
    // a display change: after the waiter's wait woke for the source, and
    // after the waiter's own operations (events that came while a reply was
    // awaited sit in a connection's queue without making its descriptor
    // readable again).
    bool processEventsAfterWake() { return drainEvents(true); }
    bool processEvents() { return drainEvents(false); }

    // What keeps this backend from its work now; nothing by default.
    virtual Hindrance hindrance() { return {}; }

    // True where a ramp lasts only while the process that set it runs: the
    // system puts its own back when that process lets go or ends.
    virtual bool rampsEndWithProcess() { return false; }

    // Where the backend puts requests on monitors a way of its own rather
    // than as ramps through contexts (a desktop that applies profiles):
    // that way. Null for a backend of ramps, whose way is gammaops' own and
    // runs in the caller, not in a backend's module.
    virtual ProfilePlacement *ownPlacement() { return nullptr; }

    // Abilities of some platforms only (display/backendabilities.h): null
    // where this one has none.
    virtual SystemLoaderControl *systemLoader() { return nullptr; }
    virtual RampRangeLimit *rampRangeLimit() { return nullptr; }
    virtual ProfileRefusalRule *profileRefusalRule() { return nullptr; }

    // Where the desktop applies profiles itself (display/desktopbackend.h):
    // how Gamvex assigns them there. Null for a backend of ramps. Apply,
    // Reset and the lock go through it, and no ramp is written.
    virtual DesktopColour *desktopColour() const { return nullptr; }
    // Whether what is put on the monitors is composed with a night light of
    // the system's own (a desktop that applies profiles): Gamvex's then
    // stays neutral, and another night-light program is the system's
    // business.
    virtual bool composesOwnNightLight() const { return false; }

    // What the two calls above do. `sourceWoke`: the waiter's wait woke for
    // the source; where the source is the waiter's own window messages, that
    // wake is the change itself.
    virtual bool drainEvents(bool sourceWoke)
    {
        (void)sourceWoke;
        return false;
    }

    // Where rampsEndWithProcess(): lets go of the monitor at `index`, so that
    // the system's own ramp is in force again. False when there is no such
    // monitor, and on platforms where the system's ramp has to be written.
    virtual bool releaseMonitor(int index)
    {
        (void)index;
        return false;
    }
};

inline std::vector<MonitorInfo> DisplayBackend::identifyMonitors()
{
    std::vector<MonitorInfo> monitors;
    const int count = countMonitors();
    for (int index = 0; index < count; ++index) {
        MonitorInfo info;
        if (!describeMonitor(index, info))
            return {};
        monitors.push_back(std::move(info));
    }
    return monitors;
}

inline std::vector<OpenedMonitor> DisplayBackend::openMonitors(std::span<const MonitorRef> monitors,
                                                               bool readRamps)
{
    std::vector<OpenedMonitor> opened(monitors.size());
    bool identified = false;
    std::vector<MonitorInfo> present;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        int index = monitors[i].index;
        if (!monitors[i].identity.empty()) {
            if (!identified)
                present = identifyMonitors();
            identified = true;
            index = findMonitor(present, monitors[i].identity);
            if (index < 0)
                continue;
        }
        opened[i].context = openMonitorContext(index);
        if (!opened[i].context)
            continue;
        opened[i].index = index;
        if (readRamps)
            opened[i].readOk = opened[i].context->readGamma(opened[i].current);
    }
    return opened;
}

inline std::vector<MonitorResult> DisplayBackend::writeMonitors(std::span<const MonitorWrite> writes)
{
    std::vector<MonitorResult> results;
    results.reserve(writes.size());
    for (const MonitorWrite &write : writes)
        results.push_back(write.context->writeVerified(*write.ramp));
    return results;
}

// Who holds a backend. A program that stays (Resident) follows every display
// change. A short command (OneShot) takes the monitors it finds at its start
// for its whole run and needs no word of changes, which a server backend can
// spare (X11 then asks for no change events, and never asks again whether
// any came).
enum class BackendUse { Resident, OneShot };

// The platform's backend: on Linux Wayland when $WAYLAND_DISPLAY names a
// compositor that accepts the connection (even one that then stops answering:
// it still owns the screens), else X11; GDI on Windows. Never null; when the
// display cannot be reached, its countMonitors() gives -1.
std::unique_ptr<DisplayBackend> createPlatformBackend(BackendUse use = BackendUse::Resident);
