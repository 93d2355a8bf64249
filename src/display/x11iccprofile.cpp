#include "display/x11iccprofile.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "display/x11errortrap.h"

namespace x11 {
namespace {

struct XFreer {
    void operator()(void *pointer) const
    {
        if (pointer)
            XFree(pointer);
    }
};
struct MonitorListFreer {
    void operator()(XRRMonitorInfo *monitors) const
    {
        if (monitors)
            XRRFreeMonitors(monitors);
    }
};

// One GetProperty-like request: the answer's header and whatever data came.
struct PropertyAnswer {
    bool ok = false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;      // items of `format` bits
    unsigned long remaining = 0;  // bytes after what came
    std::unique_ptr<unsigned char, XFreer> data;
};
// Asks for `longs` 4-byte units from the start; the same for the output and
// the root window, which store properties alike.
using PropertyRequest = std::function<PropertyAnswer(long longs)>;

PropertyRequest outputPropertyRequest(Display *display, RROutput output, Atom atom)
{
    return [=](long longs) {
        PropertyAnswer answer;
        unsigned char *raw = nullptr;
        answer.ok = XRRGetOutputProperty(display, output, atom, 0, longs, False, False,
                                         AnyPropertyType, &answer.type, &answer.format,
                                         &answer.count, &answer.remaining, &raw) == Success;
        answer.data.reset(raw);
        return answer;
    };
}

PropertyRequest windowPropertyRequest(Display *display, Window window, Atom atom)
{
    return [=](long longs) {
        PropertyAnswer answer;
        unsigned char *raw = nullptr;
        answer.ok = XGetWindowProperty(display, window, atom, 0, longs, False, AnyPropertyType,
                                       &answer.type, &answer.format, &answer.count,
                                       &answer.remaining, &raw) == Success;
        answer.data.reset(raw);
        return answer;
    };
}

std::string sizeText(unsigned long bytes)
{
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

// The property's bytes when it holds a plausible profile. The first request
// asks for no data: its answer tells the type, format and whole length.
std::vector<std::uint8_t> readProfileProperty(const PropertyRequest &request,
                                              const std::string &name,
                                              PublishedProfileQuery query, std::string *whyNone)
{
    const auto refuse = [whyNone](std::string why) {
        if (whyNone)
            *whyNone = std::move(why);
        return std::vector<std::uint8_t>{};
    };
    const PropertyAnswer header = request(0);
    if (!header.ok || header.type == None)
        return refuse("no " + name + " is published");
    if (header.format != 8)
        return refuse("the published " + name + " is " + std::to_string(header.format) +
                      "-bit data, not a profile");
    const unsigned long size = header.remaining;
    if (size == 0)
        return refuse("the published " + name + " is empty");
    if (size > kMaxPublishedProfile)
        return refuse("the published " + name + " is " + sizeText(size) + ", more than the " +
                      sizeText(kMaxPublishedProfile) + " a profile may have");
    if (query == PublishedProfileQuery::ExistenceOnly)
        return std::vector<std::uint8_t>(1, 0);

    const auto longs = static_cast<long>((size + 3) / 4);
    const PropertyAnswer whole = request(longs);
    // Another client may have replaced it in between; what came must still be
    // 8-bit data of the length the header promised.
    if (!whole.ok || whole.format != 8 || whole.count != size || whole.remaining != 0 ||
        !whole.data)
        return refuse("the published " + name + " changed while it was read");
    return std::vector<std::uint8_t>(whole.data.get(), whole.data.get() + size);
}

// Root-window profiles are numbered like the Xinerama screens: the position
// in the RandR monitor list, primary first. That is not our monitor index
// (the output-list order), so the output decides. Without a monitor list
// (RandR before 1.5) our own position is the best guess.
int rootProfileNumber(Display *display, const ProfileLocation &where)
{
    if (!where.hasMonitorList)
        return where.position;
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorListFreer> monitors(
        XRRGetMonitors(display, where.root, True, &count));
    for (int i = 0; monitors && i < count; ++i) {
        const XRRMonitorInfo &monitor = monitors.get()[i];
        if (std::find(monitor.outputs, monitor.outputs + monitor.noutput, where.output) !=
            monitor.outputs + monitor.noutput)
            return i;
    }
    return -1;
}

}  // namespace

std::vector<std::uint8_t> publishedProfile(Display *display, const ProfileLocation &where,
                                           PublishedProfileQuery query, std::string *whyNone)
{
    // A failed request (the output went away) answers "not Success" as well.
    ErrorTrap trap(display);
    std::string outputWhy;
    const Atom outputAtom = XInternAtom(display, "_ICC_PROFILE", True);
    if (outputAtom != None) {
        std::vector<std::uint8_t> bytes =
            readProfileProperty(outputPropertyRequest(display, where.output, outputAtom),
                                "output _ICC_PROFILE", query, &outputWhy);
        if (!bytes.empty())
            return bytes;
    }
    const int number = rootProfileNumber(display, where);
    if (number < 0) {
        if (whyNone)
            *whyNone = "no profile is published for this output";
        return {};
    }
    const std::string name =
        number == 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(number);
    const Atom rootAtom = XInternAtom(display, name.c_str(), True);
    std::string rootWhy = "no " + name + " is published";
    std::vector<std::uint8_t> bytes;
    if (rootAtom != None)
        bytes = readProfileProperty(windowPropertyRequest(display, where.root, rootAtom), name,
                                    query, &rootWhy);
    if (bytes.empty() && whyNone) {
        // The output's refusal says more than "nothing on the root" when the
        // output had something.
        const bool outputHadSomething = outputWhy.rfind("the published", 0) == 0;
        *whyNone = outputHadSomething && rootWhy.rfind("no ", 0) == 0 ? outputWhy : rootWhy;
    }
    return bytes;
}

}  // namespace x11
