#include "display/x11backend.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "display/x11errortrap.h"
#include "display/x11iccprofile.h"

using x11::ErrorTrap;

namespace {

template <auto Free>
struct Freer {
    template <typename T>
    void operator()(T *pointer) const
    {
        if (pointer)
            Free(pointer);
    }
};
using ScreenResourcesPtr = std::unique_ptr<XRRScreenResources, Freer<XRRFreeScreenResources>>;
using OutputInfoPtr = std::unique_ptr<XRROutputInfo, Freer<XRRFreeOutputInfo>>;
using CrtcInfoPtr = std::unique_ptr<XRRCrtcInfo, Freer<XRRFreeCrtcInfo>>;
using CrtcGammaPtr = std::unique_ptr<XRRCrtcGamma, Freer<XRRFreeGamma>>;
// XCB's replies and errors are plain malloc'ed blocks.
template <typename T>
using XcbPtr = std::unique_ptr<T, Freer<std::free>>;

// XIDs are 29-bit values; Xlib keeps them in an unsigned long, XCB in 32 bits.
xcb_randr_crtc_t xcbCrtc(RRCrtc crtc) { return static_cast<xcb_randr_crtc_t>(crtc); }

struct ActiveOutput {
    RROutput output;
    RRCrtc crtc;
    std::string name;
    int gammaSize = 0;  // asked for at the first use
};

struct Enumeration {
    ScreenResourcesPtr resources;
    std::vector<ActiveOutput> outputs;  // the monitors, in output-list order
    int primary = 0;                    // the position -1 stands for
};

struct ServerFeatures {
    Window root = None;
    bool hasPrimary = false;      // RandR 1.3
    bool hasMonitorList = false;  // RandR 1.5
    int eventBase = 0;
};

class CrtcContext final : public MonitorContext {
public:
    CrtcContext(Display *display, xcb_connection_t *xcb, const x11::ProfileLocation &profile,
                RRCrtc crtc, int gammaSize, std::uint64_t &roundTrips)
        : display_(display), xcb_(xcb), profile_(profile), crtc_(crtc), gammaSize_(gammaSize),
          roundTrips_(roundTrips)
    {
    }

    int gammaSize() const override { return gammaSize_; }
    RRCrtc crtc() const { return crtc_; }

    bool readGamma(DeviceRamp &ramp) override
    {
        ErrorTrap trap(display_);
        ++roundTrips_;
        CrtcGammaPtr gamma(XRRGetCrtcGamma(display_, crtc_));
        if (!gamma || trap.failed() || gamma->size != gammaSize_)
            return false;
        const auto size = static_cast<std::size_t>(gamma->size);
        ramp.red.assign(gamma->red, gamma->red + size);
        ramp.green.assign(gamma->green, gamma->green + size);
        ramp.blue.assign(gamma->blue, gamma->blue + size);
        return true;
    }

    bool writeGamma(const DeviceRamp &ramp) override
    {
        if (!fits(ramp))
            return false;
        const xcb_void_cookie_t cookie = sendGamma(ramp);
        return confirm(cookie);
    }

    // Sends the ramp without waiting for the server's verdict; confirm() gets it.
    bool fits(const DeviceRamp &ramp) const
    {
        return ramp.size() == gammaSize_ && ramp.green.size() == ramp.red.size() &&
               ramp.blue.size() == ramp.red.size();
    }
    xcb_void_cookie_t sendGamma(const DeviceRamp &ramp)
    {
        return xcb_randr_set_crtc_gamma_checked(xcb_, xcbCrtc(crtc_),
                                                static_cast<std::uint16_t>(gammaSize_),
                                                ramp.red.data(), ramp.green.data(), ramp.blue.data());
    }
    // The first confirmation waits for the server (one round trip covers
    // every request sent before it); later ones find their answer known.
    bool confirm(xcb_void_cookie_t cookie, bool countRoundTrip = true)
    {
        if (countRoundTrip)
            ++roundTrips_;
        XcbPtr<xcb_generic_error_t> error(xcb_request_check(xcb_, cookie));
        return !error;
    }

    std::vector<std::uint8_t> systemProfile(std::string *whyNone) override
    {
        return x11::publishedProfile(display_, profile_, x11::PublishedProfileQuery::Bytes,
                                     whyNone);
    }

private:
    Display *display_;
    xcb_connection_t *xcb_;
    x11::ProfileLocation profile_;
    RRCrtc crtc_;
    int gammaSize_;
    std::uint64_t &roundTrips_;
};

}  // namespace

struct X11Backend::Connection {
    struct Closer {
        void operator()(Display *display) const { XCloseDisplay(display); }
    };
    std::unique_ptr<Display, Closer> display;  // null: no server or no RandR 1.2
    xcb_connection_t *xcb = nullptr;           // the same connection, for batched requests
    ServerFeatures features;
    std::uint64_t roundTrips = 0;

    // Enumerating asks the server once per output, which would be most of
    // what a lock cycle costs. The last result stays good for as long as no
    // RandR event has come in since: once the server has answered a request,
    // every event it sent before that answer is in our queue too.
    std::optional<Enumeration> known;
    int queuedWhenKnown = 0;

    // Gamma writes of the lock whose verdict was not waited for. Collected
    // once a later answer has come (then without waiting); a refused one
    // means the CRTC is not what the enumeration says.
    std::vector<xcb_void_cookie_t> pendingWrites;

    // Costs nothing once the server has answered a request sent after
    // them; otherwise it waits.
    void collectPendingWrites()
    {
        if (pendingWrites.empty())
            return;
        bool refused = false;
        for (const xcb_void_cookie_t cookie : pendingWrites) {
            XcbPtr<xcb_generic_error_t> error(xcb_request_check(xcb, cookie));
            refused = refused || error != nullptr;
        }
        pendingWrites.clear();
        if (refused)
            known.reset();
    }

    ~Connection()
    {
        // XCB keeps an unchecked verdict until it is asked for.
        if (display && !pendingWrites.empty()) {
            XSync(display.get(), False);
            collectPendingWrites();
        }
    }

    std::optional<Enumeration> enumerate()
    {
        Display *connection = display.get();
        Enumeration result;
        ++roundTrips;
        result.resources.reset(XRRGetScreenResourcesCurrent(connection, features.root));
        if (!result.resources)
            return std::nullopt;
        const XRRScreenResources &resources = *result.resources;
        for (int i = 0; i < resources.noutput; ++i) {
            ++roundTrips;
            OutputInfoPtr info(
                XRRGetOutputInfo(connection, result.resources.get(), resources.outputs[i]));
            if (info && info->connection == RR_Connected && info->crtc != None)
                result.outputs.push_back(
                    {resources.outputs[i], info->crtc,
                     std::string(info->name,
                                 static_cast<std::size_t>(std::max(info->nameLen, 0)))});
        }
        // A new primary is announced by output change events, so it is
        // remembered with the rest.
        if (features.hasPrimary && !result.outputs.empty()) {
            ++roundTrips;
            const RROutput primary = XRRGetOutputPrimary(connection, features.root);
            for (std::size_t i = 0; i < result.outputs.size(); ++i)
                if (result.outputs[i].output == primary)
                    result.primary = static_cast<int>(i);
        }
        return result;
    }

    // Events that came in with the answers are moved into Xlib's queue
    // without asking the server anything.
    int queuedNow() { return XEventsQueued(display.get(), QueuedAfterReading); }

    // The monitors as they are at this moment; null when the enumeration
    // fails. Valid until the next call.
    Enumeration *current()
    {
        Display *connection = display.get();
        ++roundTrips;
        XSync(connection, False);
        collectPendingWrites();
        const int queued = XEventsQueued(connection, QueuedAlready);
        if (!known || queued != queuedWhenKnown) {
            known = enumerate();
            queuedWhenKnown = XEventsQueued(connection, QueuedAlready);
        }
        return known ? &*known : nullptr;
    }

    // Position in `outputs` of the monitor `index` addresses, or -1.
    static int resolve(const Enumeration &enumeration, int index)
    {
        const auto count = static_cast<int>(enumeration.outputs.size());
        if (index == -1)
            return count > 0 ? enumeration.primary : -1;
        return index >= 0 && index < count ? index : -1;
    }

    x11::ProfileLocation profileLocation(const ActiveOutput &monitor, int position) const
    {
        return x11::ProfileLocation{features.root, monitor.output, features.hasMonitorList,
                                    position};
    }

    MonitorContextPtr context(const ActiveOutput &monitor, int position, int gammaSize)
    {
        return std::make_unique<CrtcContext>(display.get(), xcb, profileLocation(monitor, position),
                                             monitor.crtc, gammaSize, roundTrips);
    }
};

X11Backend::X11Backend() : connection_(std::make_unique<Connection>())
{
    connection_->display.reset(XOpenDisplay(nullptr));
    Display *display = connection_->display.get();
    if (!display)
        return;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) ||
        !XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 2)) {
        connection_->display.reset();
        return;
    }
    connection_->xcb = XGetXCBConnection(display);
    // XCB learns about the extension once, here, rather than in the first
    // lock pass.
    const xcb_query_extension_reply_t *randr =
        xcb_get_extension_data(connection_->xcb, &xcb_randr_id);
    if (!randr || !randr->present) {
        connection_->display.reset();
        return;
    }
    connection_->features = ServerFeatures{DefaultRootWindow(display), major > 1 || minor >= 3,
                                           major > 1 || minor >= 5, eventBase};
    // From the start, so that no change can slip past the remembered
    // enumeration.
    XRRSelectInput(display, connection_->features.root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
}

X11Backend::~X11Backend() = default;

std::uint64_t X11Backend::roundTrips() const { return connection_->roundTrips; }

int X11Backend::countMonitors()
{
    Display *display = connection_->display.get();
    if (!display)
        return -1;
    ErrorTrap trap(display);
    const Enumeration *enumeration = connection_->current();
    return enumeration ? static_cast<int>(enumeration->outputs.size()) : -1;
}

MonitorContextPtr X11Backend::openMonitorContext(int index)
{
    Display *display = connection_->display.get();
    if (!display)
        return nullptr;
    ErrorTrap trap(display);
    Enumeration *enumeration = connection_->current();
    const int position = enumeration ? Connection::resolve(*enumeration, index) : -1;
    if (position < 0)
        return nullptr;
    ActiveOutput &monitor = enumeration->outputs[static_cast<std::size_t>(position)];
    if (monitor.gammaSize <= 0) {
        ++connection_->roundTrips;
        monitor.gammaSize = XRRGetCrtcGammaSize(display, monitor.crtc);
    }
    if (monitor.gammaSize <= 0)
        return nullptr;
    return connection_->context(monitor, position, monitor.gammaSize);
}

// The lock's pass: with the enumeration remembered and nothing changed, the
// gamma of every wanted CRTC is asked for at once and the answers, which
// also prove that no change event came before them, cost one round trip.
std::vector<OpenedMonitor> X11Backend::openMonitors(std::span<const int> indices, bool readRamps)
{
    Connection &connection = *connection_;
    if (!connection.display || !readRamps)
        return DisplayBackend::openMonitors(indices, readRamps);
    if (!connection.known) {
        ErrorTrap trap(connection.display.get());
        if (!connection.current())
            return std::vector<OpenedMonitor>(indices.size());
    }
    std::vector<OpenedMonitor> opened(indices.size());
    // A second try after the enumeration turned out to be stale; a display
    // that keeps changing gets what the second one saw.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Enumeration &enumeration = *connection.known;
        std::vector<int> positions(indices.size());
        std::vector<xcb_randr_get_crtc_gamma_cookie_t> cookies(indices.size());
        bool asked = false;
        for (std::size_t i = 0; i < indices.size(); ++i) {
            positions[i] = Connection::resolve(enumeration, indices[i]);
            if (positions[i] < 0)
                continue;
            cookies[i] = xcb_randr_get_crtc_gamma(
                connection.xcb,
                xcbCrtc(enumeration.outputs[static_cast<std::size_t>(positions[i])].crtc));
            asked = true;
        }
        // Waiting for the answers (or, with nothing asked, for the verdicts
        // of earlier writes) is the one round trip.
        if (asked || !connection.pendingWrites.empty())
            ++connection.roundTrips;
        std::vector<XcbPtr<xcb_randr_get_crtc_gamma_reply_t>> replies(indices.size());
        for (std::size_t i = 0; i < indices.size(); ++i) {
            if (positions[i] < 0)
                continue;
            xcb_generic_error_t *rawError = nullptr;
            replies[i].reset(xcb_randr_get_crtc_gamma_reply(connection.xcb, cookies[i], &rawError));
            XcbPtr<xcb_generic_error_t> error(rawError);
        }
        // A refused write forgets the enumeration, as a change event would.
        connection.collectPendingWrites();
        const bool unchanged =
            connection.known && connection.queuedNow() == connection.queuedWhenKnown;
        if (!unchanged && attempt == 0) {
            ErrorTrap trap(connection.display.get());
            connection.known.reset();
            if (!connection.current())
                return opened;
            continue;
        }
        if (!connection.known)
            return opened;
        for (std::size_t i = 0; i < indices.size(); ++i) {
            if (positions[i] < 0)
                continue;
            ActiveOutput &monitor = enumeration.outputs[static_cast<std::size_t>(positions[i])];
            const xcb_randr_get_crtc_gamma_reply_t *reply = replies[i].get();
            if (reply && reply->size > 0)
                monitor.gammaSize = reply->size;
            if (monitor.gammaSize <= 0)
                continue;
            opened[i].context = connection.context(monitor, positions[i], monitor.gammaSize);
            if (reply && reply->size == monitor.gammaSize) {
                const auto size = static_cast<std::size_t>(reply->size);
                const std::uint16_t *red = xcb_randr_get_crtc_gamma_red(reply);
                const std::uint16_t *green = xcb_randr_get_crtc_gamma_green(reply);
                const std::uint16_t *blue = xcb_randr_get_crtc_gamma_blue(reply);
                opened[i].current.red.assign(red, red + size);
                opened[i].current.green.assign(green, green + size);
                opened[i].current.blue.assign(blue, blue + size);
                opened[i].readOk = true;
            }
        }
        break;
    }
    return opened;
}

// Every write is sent before the first verdict is awaited: one round trip
// for the pass however many monitors changed, or none without `awaitVerdict`.
std::vector<bool> X11Backend::writeMonitors(std::span<const MonitorWrite> writes, bool awaitVerdict)
{
    Connection &connection = *connection_;
    std::vector<bool> written(writes.size(), false);
    std::vector<std::optional<xcb_void_cookie_t>> cookies(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        auto *context = dynamic_cast<CrtcContext *>(writes[i].context);
        if (context && context->fits(*writes[i].ramp))
            cookies[i] = context->sendGamma(*writes[i].ramp);
    }
    if (!awaitVerdict) {
        xcb_flush(connection.xcb);
        for (std::size_t i = 0; i < writes.size(); ++i) {
            if (cookies[i])
                connection.pendingWrites.push_back(*cookies[i]);
            written[i] = cookies[i].has_value();
        }
        return written;
    }
    bool waited = false;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (!cookies[i])
            continue;
        written[i] = static_cast<CrtcContext *>(writes[i].context)->confirm(*cookies[i], !waited);
        waited = true;
    }
    return written;
}

bool X11Backend::describeMonitor(int index, MonitorInfo &info)
{
    Display *display = connection_->display.get();
    if (!display)
        return false;
    ErrorTrap trap(display);
    Enumeration *enumeration = connection_->current();
    const int position = enumeration ? Connection::resolve(*enumeration, index) : -1;
    if (position < 0)
        return false;
    const ActiveOutput &monitor = enumeration->outputs[static_cast<std::size_t>(position)];
    connection_->roundTrips += 2;
    CrtcInfoPtr crtc(XRRGetCrtcInfo(display, enumeration->resources.get(), monitor.crtc));
    if (!crtc)
        return false;
    info.name = monitor.name;
    info.x = crtc->x;
    info.y = crtc->y;
    info.width = static_cast<int>(crtc->width);
    info.height = static_cast<int>(crtc->height);
    info.gammaSize = std::max(XRRGetCrtcGammaSize(display, monitor.crtc), 0);
    // A listing only says whether one is there: nothing is downloaded.
    info.hasSystemProfile =
        !x11::publishedProfile(display, connection_->profileLocation(monitor, position),
                               x11::PublishedProfileQuery::ExistenceOnly, nullptr)
             .empty();
    return true;
}

int X11Backend::changeNotifier()
{
    Display *display = connection_->display.get();
    if (!display)
        return -1;
    XFlush(display);
    return ConnectionNumber(display);
}

bool X11Backend::processEvents()
{
    Display *display = connection_->display.get();
    if (!display)
        return false;
    const int eventBase = connection_->features.eventBase;
    bool changed = false, drained = false;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        drained = true;
        if (event.type == eventBase + RRScreenChangeNotify || event.type == eventBase + RRNotify) {
            XRRUpdateConfiguration(&event);
            changed = true;
        }
    }
    // The queue the remembered enumeration was checked against is gone.
    if (drained)
        connection_->known.reset();
    return changed;
}

std::unique_ptr<DisplayBackend> createPlatformBackend()
{
    return std::make_unique<X11Backend>();
}
