#pragma once

#include <filesystem>
#include <string>

#include "display/monitorresult.h"
#include "ramp/gammaramp.h"

struct MonitorInfo;

// What is to be put on a monitor where the desktop does it: the chosen file
// and the ramp Gamvex read from it (or a ramp alone).
struct ProfileToAssign {
    // The profile or snapshot as the user gave it; empty for a ramp alone.
    // An ICC profile whose vcgt gives `ramp` is assigned as it is, with its
    // characterisation, which colour-managed programs then use too.
    std::filesystem::path file;
    // Anything else (a snapshot, a profile whose table is an mLUT) becomes a
    // generated display profile whose vcgt is this ramp.
    GammaRamp ramp;
};

// Where the desktop puts a profile's calibration on screen itself (GNOME's
// compositor through colord, KDE Plasma's KWin through its output
// configuration): it loads the vcgt of the profile assigned to a monitor,
// composed with its own night light, and rewrites the hardware whenever it
// likes. A ramp written beside it would be undone, so there Gamvex writes
// none: Apply, Reset and the lock assign profiles through the desktop.
class DesktopColour {
public:
    virtual ~DesktopColour() = default;

    // Who applies the profiles, for messages: "GNOME (colord)", "KDE Plasma".
    virtual std::string name() const = 0;

    // Makes the profile the monitor's own. With IfChanged nothing is done
    // while the monitor still has the profile Gamvex assigned: Unchanged.
    // Written once the desktop shows it assigned; when another profile had
    // taken its place, the reason says so (kReplacedNote). A failure is
    // DeviceRefused or NoContext with the desktop's reason.
    virtual MonitorResult assign(const MonitorInfo &monitor, const ProfileToAssign &profile,
                                 ApplyMode mode) = 0;

    // Reset: gives the monitor back what it had before Gamvex assigned a
    // profile (remembered across runs), or nothing when it had nothing.
    virtual MonitorResult restore(const MonitorInfo &monitor) = 0;

    // The file of the profile now assigned to the monitor; empty when there
    // is none (then `why`, when given, is empty) or it cannot be told (then
    // `why` says why).
    virtual std::string assignedProfile(const MonitorInfo &monitor, std::string *why) = 0;

    // The ramp now on the monitor, where the desktop can show it; false with
    // `why` where it cannot.
    virtual bool readRamp(const MonitorInfo &monitor, GammaRamp &ramp, std::string *why) = 0;

    // The reason of a Written result whose profile had been replaced by
    // another (the lock put it back).
    static constexpr const char *kReplacedNote = "the desktop's colour settings assigned another profile";
};
