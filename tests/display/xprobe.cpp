/*
 * Looks at and changes the state of an X server over a connection of its own: gamma ramps and
 * properties of outputs, properties of the root window, and what clients hold there. Calls that
 * take an output name look it up again through State::output(), so no RandR id is kept between
 * them. Calls that change something end with XSync, so the server has handled the request when
 * they return. The connection may fail to open, and the other methods use it unchecked, so
 * connected() comes first.
 */
#include "xprobe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xrandr.h>

namespace {
// Deleting a property that is not there is an error the tests do not care
// about; the default handler would end the test (and leave its server).
int ignoreError(Display *, XErrorEvent *) { return 0; }
}  // namespace

struct XProbe::State {
    Display *display = nullptr;
    Window root = 0;

    // Returns 0 when no output has that name, and then leaves *crtc as it was. A found output that
    // is switched off gives a crtc of 0, which is why the gamma methods test both.
    RROutput output(const std::string &name, RRCrtc *crtc = nullptr) const
    {
        // The "Current" call returns the configuration the server already knows, without making it
        // probe the hardware for changes.
        XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, root);
        RROutput found = 0;
        for (int i = 0; resources && i < resources->noutput && !found; ++i) {
            XRROutputInfo *info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
            // The name is built from its stated length and must match in full.
            if (info && name == std::string(info->name, static_cast<std::size_t>(info->nameLen))) {
                found = resources->outputs[i];
                if (crtc)
                    *crtc = info->crtc;
            }
            if (info)
                XRRFreeOutputInfo(info);
        }
        if (resources)
            XRRFreeScreenResources(resources);
        return found;
    }
};

XProbe::XProbe() : state_(std::make_unique<State>())
{
    // The handler belongs to the whole process, not to this connection, so it also receives the
    // errors of other Xlib connections in the test.
    XSetErrorHandler(ignoreError);
    // A null name makes Xlib take the server from DISPLAY.
    state_->display = XOpenDisplay(nullptr);
    if (state_->display)
        state_->root = DefaultRootWindow(state_->display);
}

XProbe::~XProbe()
{
    if (state_->display)
        XCloseDisplay(state_->display);
}

bool XProbe::connected() const { return state_->display != nullptr; }

int XProbe::gammaSize(const std::string &output)
{
    RRCrtc crtc = 0;
    if (!state_->output(output, &crtc) || !crtc)
        return 0;
    return XRRGetCrtcGammaSize(state_->display, crtc);
}

bool XProbe::readGamma(const std::string &output, DeviceRamp &ramp)
{
    RRCrtc crtc = 0;
    if (!state_->output(output, &crtc) || !crtc)
        return false;
    XRRCrtcGamma *gamma = XRRGetCrtcGamma(state_->display, crtc);
    if (!gamma)
        return false;
    const auto size = static_cast<std::size_t>(gamma->size);
    // The three channels are copied out before XRRFreeGamma releases them. On the failures above,
    // the caller's ramp stays unchanged.
    ramp.red.assign(gamma->red, gamma->red + size);
    ramp.green.assign(gamma->green, gamma->green + size);
    ramp.blue.assign(gamma->blue, gamma->blue + size);
    XRRFreeGamma(gamma);
    return size > 0;
}

// The ramp must have the length gammaSize() reports, with all three channels equally long, since
// the loop counts by red alone. True means that the request was sent; an error from the server
// goes to ignoreError and does not show in the result.
bool XProbe::writeGamma(const std::string &output, const DeviceRamp &ramp)
{
    RRCrtc crtc = 0;
    if (!state_->output(output, &crtc) || !crtc)
        return false;
    XRRCrtcGamma *gamma = XRRAllocGamma(ramp.size());
    for (std::size_t i = 0; i < ramp.red.size(); ++i) {
        gamma->red[i] = ramp.red[i];
        gamma->green[i] = ramp.green[i];
        gamma->blue[i] = ramp.blue[i];
    }
    XRRSetCrtcGamma(state_->display, crtc, gamma);
    XRRFreeGamma(gamma);
    // Without this the request could still sit in Xlib's buffer when the test goes on to look for
    // its effect.
    XSync(state_->display, False);
    return true;
}

void XProbe::setOutputProperty(const std::string &output, const std::string &name,
                               const std::vector<std::uint8_t> &bytes)
{
    Atom atom = XInternAtom(state_->display, name.c_str(), False);
    // With 8-bit items the item count equals the byte count. An unknown output is passed as 0, and
    // the server's error for it is ignored.
    XRRChangeOutputProperty(state_->display, state_->output(output), atom, XA_CARDINAL, 8,
                            PropModeReplace, bytes.data(), static_cast<int>(bytes.size()));
    XSync(state_->display, False);
}

void XProbe::deleteOutputProperty(const std::string &output, const std::string &name)
{
    Atom atom = XInternAtom(state_->display, name.c_str(), False);
    XRRDeleteOutputProperty(state_->display, state_->output(output), atom);
    XSync(state_->display, False);
}

void XProbe::setRootProperty(const std::string &name, const std::vector<std::uint8_t> &bytes)
{
    Atom atom = XInternAtom(state_->display, name.c_str(), False);
    // Replacing drops the old value entirely, so a shorter one leaves no tail of it.
    XChangeProperty(state_->display, state_->root, atom, XA_CARDINAL, 8, PropModeReplace,
                    bytes.data(), static_cast<int>(bytes.size()));
    XSync(state_->display, False);
}

void XProbe::deleteRootProperty(const std::string &name)
{
    Atom atom = XInternAtom(state_->display, name.c_str(), False);
    XDeleteProperty(state_->display, state_->root, atom);
    XSync(state_->display, False);
}

// Returns the resource base of each connected client, this probe's own included; clientResources()
// takes such a base. The list is empty when the query fails.
std::vector<unsigned long> XProbe::clients()
{
    int count = 0;
    XResClient *clients = nullptr;
    std::vector<unsigned long> bases;
    if (XResQueryClients(state_->display, &count, &clients) && clients) {
        for (int i = 0; i < count; ++i)
            bases.push_back(clients[i].resource_base);
        XFree(clients);
    }
    return bases;
}

// Adds up the counts of all resource types: 3 of one and 4 of another give 7. A failed query gives
// -1, which keeps it apart from a client that holds nothing.
long XProbe::clientResources(unsigned long resourceBase)
{
    int count = 0;
    XResType *types = nullptr;
    long total = -1;
    if (XResQueryClientResources(state_->display, resourceBase, &count, &types)) {
        total = 0;
        for (int i = 0; i < count; ++i)
            total += types[i].count;
        XFree(types);
    }
    return total;
}
