#pragma once

// Xlib beside the code under test (test probes, the benchmark, the fault
// probe, the Wine helper): a connection of their own, the CRTC that drives a
// named output, and that CRTC's gamma ramp. Header-only, so that programs
// built outside CMake (the Wine helper) can use it too. Every handle is RAII.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xcrtc {

template <auto Free>
struct Freer {
    template <typename T>
    void operator()(T *pointer) const
    {
        if (pointer)
            Free(pointer);
    }
};
struct DisplayCloser {
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;
using ScreenResourcesPtr = std::unique_ptr<XRRScreenResources, Freer<XRRFreeScreenResources>>;
using OutputInfoPtr = std::unique_ptr<XRROutputInfo, Freer<XRRFreeOutputInfo>>;
using CrtcGammaPtr = std::unique_ptr<XRRCrtcGamma, Freer<XRRFreeGamma>>;

// The connection named by $DISPLAY, or null.
inline DisplayPtr openDisplay() { return DisplayPtr(XOpenDisplay(nullptr)); }

struct OutputCrtc {
    RROutput output = None;
    RRCrtc crtc = None;  // None: the output is off
};

// The named output ("DUMMY2") and the CRTC driving it; both None when the
// server has no such output.
inline OutputCrtc findOutput(Display *display, const std::string &name)
{
    ScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)));
    for (int i = 0; resources && i < resources->noutput; ++i) {
        OutputInfoPtr info(XRRGetOutputInfo(display, resources.get(), resources->outputs[i]));
        if (info && name == std::string(info->name, static_cast<std::size_t>(info->nameLen)))
            return OutputCrtc{resources->outputs[i], info->crtc};
    }
    return {};
}

inline RRCrtc crtcOf(Display *display, const std::string &outputName)
{
    return findOutput(display, outputName).crtc;
}

// A ramp is any record with red, green and blue vectors of 16-bit entries
// (the program's DeviceRamp, a probe's own).
template <typename Ramp>
bool readCrtcGamma(Display *display, RRCrtc crtc, Ramp &ramp)
{
    if (crtc == None)
        return false;
    CrtcGammaPtr gamma(XRRGetCrtcGamma(display, crtc));
    if (!gamma || gamma->size <= 0)
        return false;
    const auto size = static_cast<std::size_t>(gamma->size);
    ramp.red.assign(gamma->red, gamma->red + size);
    ramp.green.assign(gamma->green, gamma->green + size);
    ramp.blue.assign(gamma->blue, gamma->blue + size);
    return true;
}

// Sets the ramp and waits until the server has done so.
template <typename Ramp>
bool writeCrtcGamma(Display *display, RRCrtc crtc, const Ramp &ramp)
{
    const auto size = ramp.red.size();
    if (crtc == None || size == 0 || ramp.green.size() != size || ramp.blue.size() != size)
        return false;
    CrtcGammaPtr gamma(XRRAllocGamma(static_cast<int>(size)));
    if (!gamma)
        return false;
    std::copy(ramp.red.begin(), ramp.red.end(), gamma->red);
    std::copy(ramp.green.begin(), ramp.green.end(), gamma->green);
    std::copy(ramp.blue.begin(), ramp.blue.end(), gamma->blue);
    XRRSetCrtcGamma(display, crtc, gamma.get());
    XSync(display, False);
    return true;
}

}  // namespace xcrtc
