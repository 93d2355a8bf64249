#pragma once

// Publishes or withdraws a monitor's system profile on the X server the way
// colour managers do: the bytes go to the root window property _ICC_PROFILE
// (first monitor) or _ICC_PROFILE_<n> (the n-th), numbered in the RandR
// monitor list's order, primary first, and to the RandR output property
// _ICC_PROFILE of that monitor's first output. 8-bit CARDINAL data both.
// Header-only Xlib, for the test probe and the end-to-end helper alike.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xsystemprofile {

// The root window property that holds the profile of monitor `number`.
inline std::string rootPropertyName(int number)
{
    return number == 0 ? std::string("_ICC_PROFILE") : "_ICC_PROFILE_" + std::to_string(number);
}

// The first output of the `number`-th active RandR monitor; None when the
// server lists fewer.
inline RROutput monitorOutput(Display *display, int number)
{
    struct FreeMonitors {
        void operator()(XRRMonitorInfo *monitors) const { XRRFreeMonitors(monitors); }
    };
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, FreeMonitors> monitors(
        XRRGetMonitors(display, DefaultRootWindow(display), True, &count));
    if (!monitors || number < 0 || number >= count || monitors.get()[number].noutput < 1)
        return None;
    return monitors.get()[number].outputs[0];
}

// False when the server lists no such monitor (nothing is changed then).
inline bool publish(Display *display, int number, const std::vector<std::uint8_t> &bytes)
{
    const RROutput output = monitorOutput(display, number);
    if (output == None)
        return false;
    const Atom atom = XInternAtom(display, "_ICC_PROFILE", False);
    XRRChangeOutputProperty(display, output, atom, XA_CARDINAL, 8, PropModeReplace, bytes.data(),
                            static_cast<int>(bytes.size()));
    XChangeProperty(display, DefaultRootWindow(display),
                    XInternAtom(display, rootPropertyName(number).c_str(), False), XA_CARDINAL, 8,
                    PropModeReplace, bytes.data(), static_cast<int>(bytes.size()));
    XSync(display, False);
    return true;
}

inline bool withdraw(Display *display, int number)
{
    const RROutput output = monitorOutput(display, number);
    if (output == None)
        return false;
    XRRDeleteOutputProperty(display, output, XInternAtom(display, "_ICC_PROFILE", False));
    XDeleteProperty(display, DefaultRootWindow(display),
                    XInternAtom(display, rootPropertyName(number).c_str(), False));
    XSync(display, False);
    return true;
}

}  // namespace xsystemprofile
