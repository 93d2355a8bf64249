/*
 * Gives tests a second, independent connection to the X server, so that gamma ramps, properties
 * and client resources can be set up or checked without going through the code under test. The
 * constructor opens the connection, and the other methods work on the handle kept in the private
 * state. Outputs are looked up by name on each call, so a probe follows outputs that are switched
 * on or off between calls. Property changes end with a sync, so the server has handled them before
 * the method returns and other connections can see them.
 */
#include "xprobe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "xcrtc.h"
#include "xsystemprofile.h"

namespace {
// Deleting a property that is not there is an error the tests do not care
// about; the default handler would end the test (and leave its server).
int ignoreError(Display *, XErrorEvent *) { return 0; }
}  // namespace

struct XProbe::State {
    // Owns the connection and closes it on destruction; `display` is a plain copy of the same
    // pointer, null when connecting failed.
    xcrtc::DisplayPtr connection;
    Display *display = nullptr;
    Window root = 0;

    RROutput output(const std::string &name) const { return xcrtc::findOutput(display, name).output; }
    RRCrtc crtc(const std::string &name) const { return xcrtc::crtcOf(display, name); }
};

XProbe::XProbe() : state_(std::make_unique<State>())
{
    // Xlib keeps one error handler per process, so this also silences protocol errors on other
    // Xlib connections in the test program.
    XSetErrorHandler(ignoreError);
    state_->connection = xcrtc::openDisplay();
    state_->display = state_->connection.get();
    if (state_->display)
        state_->root = DefaultRootWindow(state_->display);
}

// Defined here because unique_ptr can only destroy State where that type is complete.
XProbe::~XProbe() = default;

// Must be true before the other methods are called: they pass the display to Xlib without checking
// it for null.
bool XProbe::connected() const { return state_->display != nullptr; }

int XProbe::gammaSize(const std::string &output)
{
    const RRCrtc crtc = state_->crtc(output);
    // An unknown output and one that is switched off both give 0.
    return crtc ? XRRGetCrtcGammaSize(state_->display, crtc) : 0;
}

bool XProbe::readGamma(const std::string &output, DeviceRamp &ramp)
{
    return xcrtc::readCrtcGamma(state_->display, state_->crtc(output), ramp);
}

bool XProbe::writeGamma(const std::string &output, const DeviceRamp &ramp)
{
    return xcrtc::writeCrtcGamma(state_->display, state_->crtc(output), ramp);
}

void XProbe::setOutputProperty(const std::string &output, const std::string &name,
                               const std::vector<std::uint8_t> &bytes)
{
    Atom atom = XInternAtom(state_->display, name.c_str(), False);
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
    // In pieces the server takes whatever its request size limit: a test
    // property can be larger than one request may be.
    constexpr std::size_t kPiece = 4 * 1024 * 1024;
    Atom atom = XInternAtom(state_->display, name.c_str(), False);
    std::size_t done = 0;
    // The body runs at least once, so an empty vector still replaces the property with an empty
    // one. For 9 MiB the pieces are 4, 4 and 1 MiB: the first replaces the old value, the others
    // append.
    do {
        const std::size_t piece = std::min(kPiece, bytes.size() - done);
        XChangeProperty(state_->display, state_->root, atom, XA_CARDINAL, 8,
                        done == 0 ? PropModeReplace : PropModeAppend, bytes.data() + done,
                        static_cast<int>(piece));
        XSync(state_->display, False);
        done += piece;
    } while (done < bytes.size());
}

void XProbe::setOutputProperty32(const std::string &output, const std::string &name,
                                 const std::vector<long> &items)
{
    Atom atom = XInternAtom(state_->display, name.c_str(), False);
    // For format 32 Xlib reads an array of long, even where long has 64 bits, and the length
    // counts items, not bytes.
    XRRChangeOutputProperty(state_->display, state_->output(output), atom, XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char *>(items.data()),
                            static_cast<int>(items.size()));
    XSync(state_->display, False);
}

void XProbe::setRootProperty32(const std::string &name, const std::vector<long> &items)
{
    Atom atom = XInternAtom(state_->display, name.c_str(), False);
    XChangeProperty(state_->display, state_->root, atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(items.data()),
                    static_cast<int>(items.size()));
    XSync(state_->display, False);
}

unsigned long XProbe::crtcOf(const std::string &output) { return state_->crtc(output); }

void XProbe::deleteRootProperty(const std::string &name)
{
    Atom atom = XInternAtom(state_->display, name.c_str(), False);
    XDeleteProperty(state_->display, state_->root, atom);
    XSync(state_->display, False);
}

bool XProbe::publishSystemProfile(int number, const std::vector<std::uint8_t> &bytes)
{
    return xsystemprofile::publish(state_->display, number, bytes);
}

std::vector<unsigned long> XProbe::clients()
{
    int count = 0;
    XResClient *clients = nullptr;
    std::vector<unsigned long> bases;
    // The list includes the probe's own connection; a failed query gives an empty result.
    if (XResQueryClients(state_->display, &count, &clients) && clients) {
        for (int i = 0; i < count; ++i)
            bases.push_back(clients[i].resource_base);
        XFree(clients);
    }
    return bases;
}

long XProbe::clientResources(unsigned long resourceBase)
{
    int count = 0;
    XResType *types = nullptr;
    // Stays -1 if the query fails, which keeps a failure apart from a client holding nothing (0).
    // Otherwise the counts of all types are added: 3 of one type and 2 of another give 5.
    long total = -1;
    if (XResQueryClientResources(state_->display, resourceBase, &count, &types)) {
        total = 0;
        for (int i = 0; i < count; ++i)
            total += types[i].count;
        XFree(types);
    }
    return total;
}
