#include "display/x11backend.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "display/x11iccprofile.h"
#include "display/xcbreply.h"

using x11::awaitReply;
using x11::XcbPtr;

namespace {

struct ActiveOutput {
    xcb_randr_output_t output;
    xcb_randr_crtc_t crtc;
    std::string name;
    int gammaSize = 0;  // 0: the server did not say
};

struct Enumeration {
    xcb_timestamp_t configTimestamp = 0;
    std::vector<ActiveOutput> outputs;  // the monitors, in output-list order
    int primary = 0;                    // the position -1 stands for
};

struct ServerFeatures {
    xcb_window_t root = XCB_NONE;
    bool hasPrimary = false;      // RandR 1.3
    bool hasMonitorList = false;  // RandR 1.5
    std::uint8_t eventBase = 0;
};

void copyGamma(const xcb_randr_get_crtc_gamma_reply_t &reply, DeviceRamp &ramp)
{
    const auto size = static_cast<std::size_t>(reply.size);
    const std::uint16_t *red = xcb_randr_get_crtc_gamma_red(&reply);
    const std::uint16_t *green = xcb_randr_get_crtc_gamma_green(&reply);
    const std::uint16_t *blue = xcb_randr_get_crtc_gamma_blue(&reply);
    ramp.red.assign(red, red + size);
    ramp.green.assign(green, green + size);
    ramp.blue.assign(blue, blue + size);
}

class CrtcContext final : public MonitorContext {
public:
    CrtcContext(xcb_connection_t *xcb, const x11::ProfileLocation &profile, xcb_randr_crtc_t crtc,
                int gammaSize, std::uint64_t &roundTrips)
        : xcb_(xcb), profile_(profile), crtc_(crtc), gammaSize_(gammaSize), roundTrips_(roundTrips)
    {
    }

    int gammaSize() const override { return gammaSize_; }

    bool readGamma(DeviceRamp &ramp) override
    {
        ++roundTrips_;
        XcbPtr<xcb_randr_get_crtc_gamma_reply_t> gamma = awaitReply(
            xcb_randr_get_crtc_gamma_reply, xcb_, xcb_randr_get_crtc_gamma(xcb_, crtc_));
        if (!gamma || gamma->size != gammaSize_)
            return false;
        copyGamma(*gamma, ramp);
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
        return xcb_randr_set_crtc_gamma_checked(xcb_, crtc_, static_cast<std::uint16_t>(gammaSize_),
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
        return x11::publishedProfile(xcb_, profile_, x11::PublishedProfileQuery::Bytes, whyNone);
    }

private:
    xcb_connection_t *xcb_;
    x11::ProfileLocation profile_;
    xcb_randr_crtc_t crtc_;
    int gammaSize_;
    std::uint64_t &roundTrips_;
};

}  // namespace

struct X11Backend::Connection {
    struct Disconnect {
        void operator()(xcb_connection_t *xcb) const { xcb_disconnect(xcb); }
    };
    // Null: no server, or no RandR 1.2. XCB alone, not Xlib: a one-shot
    // command pays for loading and opening Xlib more than for all its work.
    std::unique_ptr<xcb_connection_t, Disconnect> connection;
    xcb_connection_t *xcb = nullptr;  // connection.get(), or null
    ServerFeatures features;
    std::uint64_t roundTrips = 0;

    // Enumerating asks the server about every output, which would be most
    // of what a lock cycle costs. The last result stays good for as long as
    // no RandR event has come in since: once the server has answered a
    // request, every event it sent before that answer is in XCB's queue too.
    std::optional<Enumeration> known;
    // A RandR change was taken from the queue to check the enumeration; the
    // next processEvents() still reports it.
    bool changeSeen = false;

    // Gamma writes of the lock whose verdict was not waited for. Collected
    // once a later answer has come (then without waiting); a refused one
    // means the CRTC is not what the enumeration says.
    std::vector<xcb_void_cookie_t> pendingWrites;

    // Costs nothing once the server has answered a request sent after
    // them; otherwise it waits. True when one was refused.
    bool collectPendingWrites()
    {
        bool refused = false;
        for (const xcb_void_cookie_t cookie : pendingWrites) {
            XcbPtr<xcb_generic_error_t> error(xcb_request_check(xcb, cookie));
            refused = refused || error != nullptr;
        }
        pendingWrites.clear();
        return refused;
    }

    ~Connection()
    {
        // XCB keeps an unchecked verdict until it is asked for.
        if (xcb)
            collectPendingWrites();
    }

    bool isChange(const xcb_generic_event_t &event) const
    {
        const int type = event.response_type & 0x7f;
        return type == features.eventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
               type == features.eventBase + XCB_RANDR_NOTIFY;
    }

    // Takes what already came in with the answers, without reading from the
    // server; true when a RandR change was among it. The errors of requests
    // nobody waited for come this way too, and are of no further use.
    bool takeQueuedEvents()
    {
        bool changed = false;
        while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_queued_event(xcb)})
            changed = isChange(*event) || changed;
        changeSeen = changeSeen || changed;
        return changed;
    }

    // The screen's outputs, then all about them in one batch: which are
    // connected and to which CRTC, each CRTC's gamma size, the primary.
    std::optional<Enumeration> enumerate()
    {
        ++roundTrips;
        XcbPtr<xcb_randr_get_screen_resources_current_reply_t> resources =
            awaitReply(xcb_randr_get_screen_resources_current_reply, xcb,
                       xcb_randr_get_screen_resources_current(xcb, features.root));
        if (!resources)
            return std::nullopt;
        Enumeration result;
        result.configTimestamp = resources->config_timestamp;
        const xcb_randr_output_t *outputs =
            xcb_randr_get_screen_resources_current_outputs(resources.get());
        const auto outputCount = static_cast<std::size_t>(
            std::max(xcb_randr_get_screen_resources_current_outputs_length(resources.get()), 0));
        const xcb_randr_crtc_t *crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
        const auto crtcCount = static_cast<std::size_t>(
            std::max(xcb_randr_get_screen_resources_current_crtcs_length(resources.get()), 0));
        if (outputCount == 0)
            return result;

        std::vector<xcb_randr_get_output_info_cookie_t> infoCookies(outputCount);
        for (std::size_t i = 0; i < outputCount; ++i)
            infoCookies[i] = xcb_randr_get_output_info(xcb, outputs[i], result.configTimestamp);
        std::vector<xcb_randr_get_crtc_gamma_size_cookie_t> sizeCookies(crtcCount);
        for (std::size_t i = 0; i < crtcCount; ++i)
            sizeCookies[i] = xcb_randr_get_crtc_gamma_size(xcb, crtcs[i]);
        // A new primary is announced by output change events, so it is
        // remembered with the rest.
        std::optional<xcb_randr_get_output_primary_cookie_t> primaryCookie;
        if (features.hasPrimary)
            primaryCookie = xcb_randr_get_output_primary(xcb, features.root);

        ++roundTrips;
        for (std::size_t i = 0; i < outputCount; ++i) {
            XcbPtr<xcb_randr_get_output_info_reply_t> info =
                awaitReply(xcb_randr_get_output_info_reply, xcb, infoCookies[i]);
            if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED ||
                info->crtc == XCB_NONE)
                continue;
            const auto *name = reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get()));
            result.outputs.push_back(
                {outputs[i], info->crtc,
                 std::string(name, static_cast<std::size_t>(
                                       std::max(xcb_randr_get_output_info_name_length(info.get()), 0)))});
        }
        for (std::size_t i = 0; i < crtcCount; ++i) {
            XcbPtr<xcb_randr_get_crtc_gamma_size_reply_t> size =
                awaitReply(xcb_randr_get_crtc_gamma_size_reply, xcb, sizeCookies[i]);
            if (!size)
                continue;
            for (ActiveOutput &monitor : result.outputs)
                if (monitor.crtc == crtcs[i])
                    monitor.gammaSize = size->size;
        }
        if (primaryCookie) {
            XcbPtr<xcb_randr_get_output_primary_reply_t> primary =
                awaitReply(xcb_randr_get_output_primary_reply, xcb, *primaryCookie);
            for (std::size_t i = 0; primary && i < result.outputs.size(); ++i)
                if (result.outputs[i].output == primary->output)
                    result.primary = static_cast<int>(i);
        }
        return result;
    }

    // Waits until the server has handled everything sent so far.
    void sync()
    {
        awaitReply(xcb_get_input_focus_reply, xcb, xcb_get_input_focus(xcb));
    }

    // The monitors as they are at this moment; null when the enumeration
    // fails. Valid until the next call.
    Enumeration *current()
    {
        if (known) {
            // The answer brings in every event sent before it.
            ++roundTrips;
            sync();
            const bool refused = collectPendingWrites();
            if (takeQueuedEvents() || refused)
                known.reset();
        }
        if (!known) {
            known = enumerate();
            // Their verdicts came with the answers; the new enumeration
            // already tells what a refused one would have.
            collectPendingWrites();
            takeQueuedEvents();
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
        return std::make_unique<CrtcContext>(xcb, profileLocation(monitor, position), monitor.crtc,
                                             gammaSize, roundTrips);
    }
};

X11Backend::X11Backend() : connection_(std::make_unique<Connection>())
{
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, Connection::Disconnect> connection(
        xcb_connect(nullptr, &screenNumber));
    // XCB gives an object to free even when it could not connect.
    if (!connection || xcb_connection_has_error(connection.get()))
        return;
    xcb_connection_t *xcb = connection.get();
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(xcb));
    for (int i = 0; i < screenNumber && screen.rem > 0; ++i)
        xcb_screen_next(&screen);
    if (screen.rem <= 0)
        return;
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(xcb, &xcb_randr_id);
    if (!randr || !randr->present)
        return;
    XcbPtr<xcb_randr_query_version_reply_t> version =
        awaitReply(xcb_randr_query_version_reply, xcb,
                   xcb_randr_query_version(xcb, XCB_RANDR_MAJOR_VERSION, XCB_RANDR_MINOR_VERSION));
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 2))
        return;
    const std::uint32_t major = version->major_version, minor = version->minor_version;
    connection_->features = ServerFeatures{screen.data->root, major > 1 || minor >= 3,
                                           major > 1 || minor >= 5, randr->first_event};
    // From the start, so that no change can slip past the remembered
    // enumeration. It goes out with the first request that waits.
    xcb_randr_select_input(xcb, screen.data->root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    connection_->xcb = xcb;
    connection_->connection = std::move(connection);
}

X11Backend::~X11Backend() = default;

std::uint64_t X11Backend::roundTrips() const { return connection_->roundTrips; }

int X11Backend::countMonitors()
{
    if (!connection_->xcb)
        return -1;
    const Enumeration *enumeration = connection_->current();
    return enumeration ? static_cast<int>(enumeration->outputs.size()) : -1;
}

MonitorContextPtr X11Backend::openMonitorContext(int index)
{
    if (!connection_->xcb)
        return nullptr;
    Enumeration *enumeration = connection_->current();
    const int position = enumeration ? Connection::resolve(*enumeration, index) : -1;
    if (position < 0)
        return nullptr;
    const ActiveOutput &monitor = enumeration->outputs[static_cast<std::size_t>(position)];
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
    if (!connection.xcb || !readRamps)
        return DisplayBackend::openMonitors(indices, readRamps);
    std::vector<OpenedMonitor> opened(indices.size());
    if (!connection.known && !connection.current())
        return opened;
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
                connection.xcb, enumeration.outputs[static_cast<std::size_t>(positions[i])].crtc);
            asked = true;
        }
        // Waiting for the answers (or, with nothing asked, for the verdicts
        // of earlier writes) is the one round trip.
        if (asked || !connection.pendingWrites.empty())
            ++connection.roundTrips;
        std::vector<XcbPtr<xcb_randr_get_crtc_gamma_reply_t>> replies(indices.size());
        for (std::size_t i = 0; i < indices.size(); ++i)
            if (positions[i] >= 0)
                replies[i] = awaitReply(xcb_randr_get_crtc_gamma_reply, connection.xcb, cookies[i]);
        // A refused write makes the enumeration as doubtful as a change event.
        const bool refused = connection.collectPendingWrites();
        const bool changed = connection.takeQueuedEvents();
        if ((refused || changed) && attempt == 0) {
            connection.known.reset();
            if (!connection.current())
                return opened;
            continue;
        }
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
                copyGamma(*reply, opened[i].current);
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
        if (connection.xcb)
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
    Connection &connection = *connection_;
    if (!connection.xcb)
        return false;
    Enumeration *enumeration = connection.current();
    const int position = enumeration ? Connection::resolve(*enumeration, index) : -1;
    if (position < 0)
        return false;
    const ActiveOutput &monitor = enumeration->outputs[static_cast<std::size_t>(position)];
    ++connection.roundTrips;
    const xcb_randr_get_crtc_info_cookie_t crtcCookie =
        xcb_randr_get_crtc_info(connection.xcb, monitor.crtc, enumeration->configTimestamp);
    const xcb_randr_get_crtc_gamma_size_cookie_t sizeCookie =
        xcb_randr_get_crtc_gamma_size(connection.xcb, monitor.crtc);
    XcbPtr<xcb_randr_get_crtc_info_reply_t> crtc =
        awaitReply(xcb_randr_get_crtc_info_reply, connection.xcb, crtcCookie);
    XcbPtr<xcb_randr_get_crtc_gamma_size_reply_t> size =
        awaitReply(xcb_randr_get_crtc_gamma_size_reply, connection.xcb, sizeCookie);
    if (!crtc)
        return false;
    info.name = monitor.name;
    info.x = crtc->x;
    info.y = crtc->y;
    info.width = crtc->width;
    info.height = crtc->height;
    info.gammaSize = size ? size->size : 0;
    // A listing only says whether one is there: nothing is downloaded.
    info.hasSystemProfile =
        !x11::publishedProfile(connection.xcb, connection.profileLocation(monitor, position),
                               x11::PublishedProfileQuery::ExistenceOnly, nullptr)
             .empty();
    return true;
}

int X11Backend::changeNotifier()
{
    xcb_connection_t *xcb = connection_->xcb;
    if (!xcb)
        return -1;
    xcb_flush(xcb);
    return xcb_get_file_descriptor(xcb);
}

bool X11Backend::processEvents()
{
    Connection &connection = *connection_;
    if (!connection.xcb)
        return false;
    bool changed = std::exchange(connection.changeSeen, false);
    while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(connection.xcb)})
        changed = connection.isChange(*event) || changed;
    if (changed)
        connection.known.reset();
    return changed;
}

bool X11Backend::connectionLost()
{
    return connection_->xcb && xcb_connection_has_error(connection_->xcb) != 0;
}

std::unique_ptr<DisplayBackend> createPlatformBackend()
{
    return std::make_unique<X11Backend>();
}
