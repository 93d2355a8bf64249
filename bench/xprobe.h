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

#include "../tests/support/xcrtc.h"
#include "ramp/resample.h"

class BenchProbe {
public:
    BenchProbe() : display_(xcrtc::openDisplay()) {}
    bool connected() const { return display_ != nullptr; }
    Display *display() const { return display_.get(); }

    // The CRTC that drives the named output, or None.
    RRCrtc crtcOf(const std::string &outputName) const { return xcrtc::crtcOf(display(), outputName); }

    bool readGamma(RRCrtc crtc, DeviceRamp &ramp) const { return xcrtc::readCrtcGamma(display(), crtc, ramp); }

    // Sets the ramp and waits until the server has done so.
    void writeGamma(RRCrtc crtc, const DeviceRamp &ramp) const
    {
        xcrtc::writeCrtcGamma(display(), crtc, ramp);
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
    xcrtc::DisplayPtr display_;
};
