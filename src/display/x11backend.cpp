#include "display/x11backend.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

// Xlib reports protocol errors through one process-wide callback whose
// default ends the process. While one of our requests runs, errors are only
// counted, so a CRTC or output that vanished under us makes a failed call.
int trappedErrors = 0;

int countTrappedError(Display *, XErrorEvent *)
{
    ++trappedErrors;
    return 0;
}

// Waits until the server has handled every request sent so far, so that
// their errors have come in. A round trip only when one is outstanding: after
// a reply (or a previous wait) there is nothing left to hear about, and the
// lock runs this several times per monitor.
void settle(Display *display)
{
    if (LastKnownRequestProcessed(display) != NextRequest(display) - 1)
        XSync(display, False);
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display *display) : display_(display)
    {
        settle(display_);
        errorsBefore_ = trappedErrors;
        previous_ = XSetErrorHandler(countTrappedError);
    }
    ~ErrorTrap()
    {
        settle(display_);
        XSetErrorHandler(previous_);
    }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    bool failed()
    {
        settle(display_);
        return trappedErrors != errorsBefore_;
    }

private:
    Display *display_;
    XErrorHandler previous_;
    int errorsBefore_;
};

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
using MonitorListPtr = std::unique_ptr<XRRMonitorInfo, Freer<XRRFreeMonitors>>;
using PropertyDataPtr = std::unique_ptr<unsigned char, Freer<XFree>>;

// Property lengths are given in 4-byte units; this asks for all of it.
constexpr long kWholeProperty = 0x1FFFFFFF;

struct ActiveOutput {
    RROutput output;
    RRCrtc crtc;
    std::string name;
    int gammaSize = 0;  // asked for at the first use
};

struct Enumeration {
    ScreenResourcesPtr resources;
    std::vector<ActiveOutput> outputs;  // the monitors, in output-list order
};

std::optional<Enumeration> enumerateOutputs(Display *display, Window root)
{
    Enumeration result;
    result.resources.reset(XRRGetScreenResourcesCurrent(display, root));
    if (!result.resources)
        return std::nullopt;
    const XRRScreenResources &resources = *result.resources;
    for (int i = 0; i < resources.noutput; ++i) {
        OutputInfoPtr info(XRRGetOutputInfo(display, result.resources.get(), resources.outputs[i]));
        if (info && info->connection == RR_Connected && info->crtc != None)
            result.outputs.push_back(
                {resources.outputs[i], info->crtc,
                 std::string(info->name, static_cast<std::size_t>(std::max(info->nameLen, 0)))});
    }
    return result;
}

std::vector<std::uint8_t> byteProperty(int format, unsigned long count, const unsigned char *data)
{
    if (format != 8 || !data || count == 0)
        return {};
    return std::vector<std::uint8_t>(data, data + count);
}

std::vector<std::uint8_t> outputProperty(Display *display, RROutput output, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char *raw = nullptr;
    int status = XRRGetOutputProperty(display, output, property, 0, kWholeProperty, False, False,
                                      AnyPropertyType, &type, &format, &count, &remaining, &raw);
    PropertyDataPtr data(raw);
    return status == Success ? byteProperty(format, count, data.get()) : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> windowProperty(Display *display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char *raw = nullptr;
    int status = XGetWindowProperty(display, window, property, 0, kWholeProperty, False,
                                    AnyPropertyType, &type, &format, &count, &remaining, &raw);
    PropertyDataPtr data(raw);
    return status == Success ? byteProperty(format, count, data.get()) : std::vector<std::uint8_t>{};
}

// Root-window profiles are numbered like the Xinerama screens: the position
// in the RandR monitor list, primary first. That is not our monitor index
// (the output-list order), so the output decides. Without a monitor list
// (RandR before 1.5) our own position is the best guess.
int rootProfileNumber(Display *display, Window root, RROutput output, bool hasMonitorList,
                      int position)
{
    if (!hasMonitorList)
        return position;
    int count = 0;
    MonitorListPtr monitors(XRRGetMonitors(display, root, True, &count));
    for (int i = 0; monitors && i < count; ++i) {
        const XRRMonitorInfo &monitor = monitors.get()[i];
        if (std::find(monitor.outputs, monitor.outputs + monitor.noutput, output) !=
            monitor.outputs + monitor.noutput)
            return i;
    }
    return -1;
}

std::vector<std::uint8_t> publishedProfile(Display *display, Window root, RROutput output,
                                           bool hasMonitorList, int position)
{
    Atom outputAtom = XInternAtom(display, "_ICC_PROFILE", True);
    if (outputAtom != None) {
        std::vector<std::uint8_t> bytes = outputProperty(display, output, outputAtom);
        if (!bytes.empty())
            return bytes;
    }
    int number = rootProfileNumber(display, root, output, hasMonitorList, position);
    if (number < 0)
        return {};
    std::string name = number == 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(number);
    Atom rootAtom = XInternAtom(display, name.c_str(), True);
    return rootAtom == None ? std::vector<std::uint8_t>{} : windowProperty(display, root, rootAtom);
}

struct ServerFeatures {
    Window root = None;
    bool hasPrimary = false;      // RandR 1.3
    bool hasMonitorList = false;  // RandR 1.5
    int eventBase = 0;
};

class CrtcContext final : public MonitorContext {
public:
    CrtcContext(Display *display, const ServerFeatures &features, const ActiveOutput &monitor,
                int position, int gammaSize)
        : display_(display), features_(features), output_(monitor.output), crtc_(monitor.crtc),
          position_(position), gammaSize_(gammaSize)
    {
    }

    int gammaSize() const override { return gammaSize_; }

    bool readGamma(DeviceRamp &ramp) override
    {
        ErrorTrap trap(display_);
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
        if (ramp.size() != gammaSize_ || ramp.green.size() != ramp.red.size() ||
            ramp.blue.size() != ramp.red.size())
            return false;
        CrtcGammaPtr gamma(XRRAllocGamma(gammaSize_));
        if (!gamma)
            return false;
        std::copy(ramp.red.begin(), ramp.red.end(), gamma->red);
        std::copy(ramp.green.begin(), ramp.green.end(), gamma->green);
        std::copy(ramp.blue.begin(), ramp.blue.end(), gamma->blue);
        ErrorTrap trap(display_);
        XRRSetCrtcGamma(display_, crtc_, gamma.get());
        return !trap.failed();
    }

    std::vector<std::uint8_t> systemProfile() override
    {
        ErrorTrap trap(display_);
        return publishedProfile(display_, features_.root, output_, features_.hasMonitorList,
                                position_);
    }

private:
    Display *display_;
    ServerFeatures features_;
    RROutput output_;
    RRCrtc crtc_;
    int position_;
    int gammaSize_;
};

}  // namespace

struct X11Backend::Connection {
    struct Closer {
        void operator()(Display *display) const { XCloseDisplay(display); }
    };
    std::unique_ptr<Display, Closer> display;  // null: no server or no RandR 1.2
    ServerFeatures features;

    // Enumerating asks the server once per output, which is most of what a
    // lock cycle costs. The last result stays good for as long as no RandR
    // event has come in since: the round trip before each lookup makes sure
    // that every change the server made until then has been reported.
    std::optional<Enumeration> known;
    int queuedWhenKnown = 0;

    // The monitors as they are at this moment; null when the enumeration
    // fails. Valid until the next call.
    Enumeration *current()
    {
        Display *connection = display.get();
        XSync(connection, False);
        const int queued = XEventsQueued(connection, QueuedAlready);
        if (!known || queued != queuedWhenKnown) {
            known = enumerateOutputs(connection, features.root);
            queuedWhenKnown = queued;
        }
        return known ? &*known : nullptr;
    }

    // Position in `outputs` of the monitor `index` addresses, or -1.
    int resolve(const Enumeration &enumeration, int index) const
    {
        const auto count = static_cast<int>(enumeration.outputs.size());
        if (index == -1) {
            if (count == 0)
                return -1;
            RROutput primary =
                features.hasPrimary ? XRRGetOutputPrimary(display.get(), features.root) : None;
            for (int i = 0; primary != None && i < count; ++i)
                if (enumeration.outputs[static_cast<std::size_t>(i)].output == primary)
                    return i;
            return 0;
        }
        return index >= 0 && index < count ? index : -1;
    }

    struct Found {
        Enumeration *enumeration = nullptr;
        ActiveOutput *monitor = nullptr;  // null: no such monitor, or the enumeration failed
        int position = -1;
    };
    // The monitor `index` addresses as things are now. Valid until the next call.
    Found find(int index)
    {
        Found found;
        found.enumeration = current();
        if (!found.enumeration)
            return found;
        found.position = resolve(*found.enumeration, index);
        if (found.position >= 0)
            found.monitor = &found.enumeration->outputs[static_cast<std::size_t>(found.position)];
        return found;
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
    connection_->features = ServerFeatures{DefaultRootWindow(display), major > 1 || minor >= 3,
                                           major > 1 || minor >= 5, eventBase};
    // From the start, so that no change can slip past the remembered
    // enumeration.
    XRRSelectInput(display, connection_->features.root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
}

X11Backend::~X11Backend() = default;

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
    const Connection::Found found = connection_->find(index);
    if (!found.monitor)
        return nullptr;
    ActiveOutput &monitor = *found.monitor;
    if (monitor.gammaSize <= 0)
        monitor.gammaSize = XRRGetCrtcGammaSize(display, monitor.crtc);
    if (monitor.gammaSize <= 0)
        return nullptr;
    return std::make_unique<CrtcContext>(display, connection_->features, monitor, found.position,
                                         monitor.gammaSize);
}

bool X11Backend::describeMonitor(int index, MonitorInfo &info)
{
    Display *display = connection_->display.get();
    if (!display)
        return false;
    ErrorTrap trap(display);
    const ServerFeatures &features = connection_->features;
    const Connection::Found found = connection_->find(index);
    if (!found.monitor)
        return false;
    const ActiveOutput &monitor = *found.monitor;
    CrtcInfoPtr crtc(XRRGetCrtcInfo(display, found.enumeration->resources.get(), monitor.crtc));
    if (!crtc)
        return false;
    info.name = monitor.name;
    info.x = crtc->x;
    info.y = crtc->y;
    info.width = static_cast<int>(crtc->width);
    info.height = static_cast<int>(crtc->height);
    info.gammaSize = std::max(XRRGetCrtcGammaSize(display, monitor.crtc), 0);
    info.hasSystemProfile = !publishedProfile(display, features.root, monitor.output,
                                              features.hasMonitorList, found.position)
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
