#pragma once

// A connection of the benchmark's own to the X server, beside the one the
// code under measurement uses: it changes ramps behind that code's back,
// reads them back and counts the server resources a client holds.

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <string>
#include <vector>

#include "ramp/resample.h"

class BenchProbe {
public:
    BenchProbe() : display_(XOpenDisplay(nullptr)) {}
    bool connected() const { return display_ != nullptr; }
    Display *display() const { return display_.get(); }

    // The CRTC that drives the named output, or None.
    RRCrtc crtcOf(const std::string &outputName) const
    {
        Display *display = display_.get();
        std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)> resources(
            XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)), XRRFreeScreenResources);
        for (int i = 0; resources && i < resources->noutput; ++i) {
            std::unique_ptr<XRROutputInfo, decltype(&XRRFreeOutputInfo)> info(
                XRRGetOutputInfo(display, resources.get(), resources->outputs[i]), XRRFreeOutputInfo);
            if (info && outputName == std::string(info->name, static_cast<std::size_t>(info->nameLen)))
                return info->crtc;
        }
        return None;
    }

    bool readGamma(RRCrtc crtc, DeviceRamp &ramp) const
    {
        std::unique_ptr<XRRCrtcGamma, decltype(&XRRFreeGamma)> gamma(
            XRRGetCrtcGamma(display_.get(), crtc), XRRFreeGamma);
        if (!gamma || gamma->size <= 0)
            return false;
        const auto size = static_cast<std::size_t>(gamma->size);
        ramp.red.assign(gamma->red, gamma->red + size);
        ramp.green.assign(gamma->green, gamma->green + size);
        ramp.blue.assign(gamma->blue, gamma->blue + size);
        return true;
    }

    // Sets the ramp and waits until the server has done so.
    void writeGamma(RRCrtc crtc, const DeviceRamp &ramp) const
    {
        std::unique_ptr<XRRCrtcGamma, decltype(&XRRFreeGamma)> gamma(XRRAllocGamma(ramp.size()),
                                                                      XRRFreeGamma);
        std::copy(ramp.red.begin(), ramp.red.end(), gamma->red);
        std::copy(ramp.green.begin(), ramp.green.end(), gamma->green);
        std::copy(ramp.blue.begin(), ramp.blue.end(), gamma->blue);
        XRRSetCrtcGamma(display_.get(), crtc, gamma.get());
        XSync(display_.get(), False);
    }

    int gammaSize(RRCrtc crtc) const { return XRRGetCrtcGammaSize(display_.get(), crtc); }

    // Resource bases of every client the server has.
    std::vector<XID> clients() const
    {
        int count = 0;
        XResClient *raw = nullptr;
        std::vector<XID> bases;
        if (!XResQueryClients(display_.get(), &count, &raw))
            return bases;
        for (int i = 0; i < count; ++i)
            bases.push_back(raw[i].resource_base);
        XFree(raw);
        return bases;
    }

    // Server resources (windows, atoms' owners, gamma handles...) the client
    // with this resource base holds; -1 when it is gone.
    long clientResources(XID resourceBase) const
    {
        int count = 0;
        XResType *types = nullptr;
        if (!XResQueryClientResources(display_.get(), resourceBase, &count, &types))
            return -1;
        long total = 0;
        for (int i = 0; i < count; ++i)
            total += static_cast<long>(types[i].count);
        XFree(types);
        return total;
    }

private:
    struct Closer {
        void operator()(Display *display) const { XCloseDisplay(display); }
    };
    std::unique_ptr<Display, Closer> display_;
};
