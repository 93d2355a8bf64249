#include "display/x11backend.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "display/crtcmonitors.h"
#include "display/edid.h"
#include "display/x11connect.h"
#include "display/x11iccprofile.h"
#include "display/xcbreply.h"

using x11::ServerLink;
using x11::XcbConnection;
using x11::XcbPtr;

namespace {

// A write whose read-back never came (the server went away, or dropped the
// request) proves nothing.
const char *const kNoReadBack = "its gamma ramp could not be read back after the write";


// A monitor: a CRTC with the connected outputs it drives. Outputs that
// clone one picture share a CRTC and therefore one ramp: they are one
// monitor, named after all of them and known by the first.
struct ActiveMonitor : CrtcMonitor {
    int x = 0, y = 0, width = 0, height = 0;
    int gammaSize = 0;  // 0: the server did not say
};

struct Enumeration {
    xcb_timestamp_t configTimestamp = 0;
    std::vector<ActiveMonitor> monitors;  // in the order of their first output in the list
    int primary = 0;                      // the position -1 stands for
    // Made without EDIDs (a short command that may need no identity), the
    // monitors' identities are empty until identify() has found them.
    bool identified = false;
    std::vector<ConnectedOutput> connected;
};

// What the screen resources list, at their configuration time.
struct ScreenResources {
    xcb_timestamp_t configTimestamp = 0;
    std::vector<xcb_randr_output_t> outputs;
    std::vector<xcb_randr_crtc_t> crtcs;
};

// The questions about every output (by its position in the resources) and
// CRTC, all sent before any answer is awaited.
struct ResourceQuestions {
    std::vector<xcb_randr_get_output_info_cookie_t> info;
    std::vector<std::optional<xcb_randr_get_output_property_cookie_t>> edid;  // not asked: none
    std::vector<xcb_randr_get_crtc_info_cookie_t> crtc;
    std::vector<xcb_randr_get_crtc_gamma_size_cookie_t> gammaSize;
    std::optional<xcb_randr_get_output_primary_cookie_t> primary;
};

struct ServerFeatures {
    xcb_window_t root = XCB_NONE;
    bool hasPrimary = false;      // RandR 1.3
    bool hasMonitorList = false;  // RandR 1.5
    std::uint8_t eventBase = 0;
    xcb_atom_t edidAtom = XCB_NONE;  // the output property a monitor's EDID is published in
};

std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names) {
        if (!text.empty())
            text += '+';
        text += name;
    }
    return text;
}

// The base block is all an identity needs.
xcb_randr_get_output_property_cookie_t askEdid(xcb_connection_t *xcb, xcb_randr_output_t output, xcb_atom_t atom)
{
    return xcb_randr_get_output_property(xcb, output, atom, XCB_ATOM_ANY, 0, 128 / 4, 0, 0);
}

std::optional<EdidIdentity> edidOf(const xcb_randr_get_output_property_reply_t *edid)
{
    if (!edid || edid->format != 8)
        return std::nullopt;
    return parseEdid(std::span<const std::uint8_t>(
        xcb_randr_get_output_property_data(edid),
        static_cast<std::size_t>(std::max(xcb_randr_get_output_property_data_length(edid), 0))));
}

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
    CrtcContext(ServerLink &link, const x11::ProfileLocation &profile, xcb_randr_crtc_t crtc,
                int gammaSize, std::uint64_t &roundTrips)
        : link_(link), profile_(profile), crtc_(crtc), gammaSize_(gammaSize), roundTrips_(roundTrips)
    {
    }

    int gammaSize() const override { return gammaSize_; }

    bool readGamma(DeviceRamp &ramp) override
    {
        if (!link_.usable())
            return false;
        ++roundTrips_;
        XcbPtr<xcb_randr_get_crtc_gamma_reply_t> gamma =
            link_.await(xcb_randr_get_crtc_gamma_reply, askGamma());
        if (!gamma || gamma->size != gammaSize_)
            return false;
        copyGamma(*gamma, ramp);
        return true;
    }

    // The server's verdict comes with the answer to a request sent after it.
    bool writeGamma(const DeviceRamp &ramp) override
    {
        if (!fits(ramp) || !link_.usable())
            return false;
        const xcb_void_cookie_t cookie = sendGamma(ramp);
        ++roundTrips_;
        const bool answered = link_.sync();
        return link_.accepted(cookie) && answered;
    }

    // The write and the read-back go out together: one round trip, and the
    // server handles them back to back.
    MonitorResult writeVerified(const DeviceRamp &ramp) override
    {
        if (!fits(ramp))
            return refusedWrite();
        if (!link_.usable())
            return refusedWrite(link_.failure());
        const xcb_void_cookie_t write = sendGamma(ramp);
        const xcb_randr_get_crtc_gamma_cookie_t readBack = askGamma();
        ++roundTrips_;
        XcbPtr<xcb_randr_get_crtc_gamma_reply_t> held =
            link_.await(xcb_randr_get_crtc_gamma_reply, readBack);
        return verdict(write, held.get(), ramp);
    }

    // What became of a write whose read-back has been awaited. One whose
    // answers came before the server stalled is judged by them; after a lost
    // connection none stands (the server is gone, its ramps with it).
    MonitorResult verdict(xcb_void_cookie_t write, const xcb_randr_get_crtc_gamma_reply_t *held,
                          const DeviceRamp &wanted)
    {
        const bool accepted = link_.accepted(write);
        if (accepted && held) {
            DeviceRamp reported;
            copyGamma(*held, reported);
            return checkedWrite(reported, wanted);
        }
        if (!link_.usable())
            return refusedWrite(link_.failure());
        return accepted ? refusedWrite(kNoReadBack) : refusedWrite();
    }

    bool fits(const DeviceRamp &ramp) const
    {
        return ramp.size() == gammaSize_ && ramp.green.size() == ramp.red.size() &&
               ramp.blue.size() == ramp.red.size();
    }
    // Sends the ramp without waiting for the server's verdict.
    xcb_void_cookie_t sendGamma(const DeviceRamp &ramp)
    {
        return xcb_randr_set_crtc_gamma_checked(link_.get(), crtc_, static_cast<std::uint16_t>(gammaSize_),
                                                ramp.red.data(), ramp.green.data(), ramp.blue.data());
    }
    xcb_randr_get_crtc_gamma_cookie_t askGamma() { return xcb_randr_get_crtc_gamma(link_.get(), crtc_); }
    std::vector<std::uint8_t> systemProfile(std::string *whyNone) override
    {
        return x11::publishedProfile(link_, profile_, x11::PublishedProfileQuery::Bytes, whyNone);
    }

private:
    ServerLink &link_;
    x11::ProfileLocation profile_;
    xcb_randr_crtc_t crtc_;
    int gammaSize_;
    std::uint64_t &roundTrips_;
};

// Everything the enumeration knows about a monitor.
void describe(const ActiveMonitor &monitor, MonitorInfo &info)
{
    info.name = joined(monitor.connectors);
    info.connectors = monitor.connectors;
    info.identity = monitor.identity;
    info.formerIdentity = monitor.formerIdentity;
    info.model = monitor.model;
    info.x = monitor.x;
    info.y = monitor.y;
    info.width = monitor.width;
    info.height = monitor.height;
    info.gammaSize = monitor.gammaSize;
}

}  // namespace

struct X11Backend::Connection {
    // Null: no server, or no RandR 1.2. XCB alone, not Xlib: a one-shot
    // command pays for loading and opening Xlib more than for all its work.
    XcbConnection connection;
    xcb_connection_t *xcb = nullptr;  // connection.get(), or null
    ServerLink link;                  // every wait for the server
    std::string unanswered;           // why there is no connection, when the limit passed
    ServerFeatures features;
    BackendUse use = BackendUse::Resident;
    std::uint64_t roundTrips = 0;

    // Enumerating asks the server about every output, which would be most
    // of what a lock cycle costs. The last result stays good for as long as
    // no RandR event has come in since: once the server has answered a
    // request, every event it sent before that answer is in XCB's queue too.
    std::optional<Enumeration> known;
    // A RandR change was taken from the queue to check the enumeration; the
    // next processEvents() still reports it.
    bool changeSeen = false;
    // A short command's first question about the outputs, sent with the
    // question for RandR's version: its answer comes in the same round trip.
    std::optional<xcb_randr_get_screen_resources_current_cookie_t> resourcesAsked;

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
    // connected and to which CRTC, their EDIDs, each CRTC's place and gamma
    // size, the primary.
    std::optional<Enumeration> enumerate()
    {
        const std::optional<ScreenResources> resources = queryResources();
        if (!resources)
            return std::nullopt;
        Enumeration result;
        result.configTimestamp = resources->configTimestamp;
        if (resources->outputs.empty())
            return result;
        // The lock needs every identity; a short command may need none.
        result.identified = use == BackendUse::Resident || features.edidAtom == XCB_NONE;
        const ResourceQuestions questions = askAbout(*resources, result.identified);
        ++roundTrips;
        const x11::Deadline deadline = link.expectAnswers();
        std::vector<ConnectedOutput> connected = readOutputs(*resources, questions, deadline);
        result.monitors = buildMonitors(connected, result.identified);
        placeMonitors(result.monitors, *resources, questions, deadline);
        const xcb_randr_output_t primary = readPrimary(questions, deadline);
        // Answers that never came would make monitors look absent.
        if (!link.usable())
            return std::nullopt;
        result.primary = primaryPosition(result.monitors, connected, primary);
        result.connected = std::move(connected);
        return result;
    }

    // The identities of an enumeration made without them: the EDID of each
    // monitor's first output (what an identity is made of), asked for at
    // once. False when they could not be had (they are asked again later).
    bool identify(Enumeration &enumeration)
    {
        if (enumeration.identified)
            return true;
        if (!link.usable())
            return false;
        std::vector<std::optional<xcb_randr_get_output_property_cookie_t>> asked(enumeration.connected.size());
        for (std::size_t i = 0; i < enumeration.connected.size(); ++i)
            for (const ActiveMonitor &monitor : enumeration.monitors)
                if (monitor.output == enumeration.connected[i].output)
                    asked[i] = askEdid(xcb, monitor.output, features.edidAtom);
        ++roundTrips;
        const x11::Deadline deadline = link.expectAnswers();
        for (std::size_t i = 0; i < asked.size(); ++i)
            if (asked[i])
                enumeration.connected[i].edid =
                    edidOf(link.await(xcb_randr_get_output_property_reply, *asked[i], deadline).get());
        if (!link.usable())
            return false;
        // The same outputs make the same monitors in the same order.
        const std::vector<CrtcMonitor> named = monitorsFromOutputs(enumeration.connected);
        for (std::size_t k = 0; k < enumeration.monitors.size() && k < named.size(); ++k) {
            enumeration.monitors[k].identity = named[k].identity;
            enumeration.monitors[k].formerIdentity = named[k].formerIdentity;
            enumeration.monitors[k].model = named[k].model;
        }
        enumeration.identified = true;
        return true;
    }

    // The first round trip: which outputs and CRTCs there are (none of its
    // own when it was asked with the version).
    std::optional<ScreenResources> queryResources()
    {
        xcb_randr_get_screen_resources_current_cookie_t asked;
        if (resourcesAsked) {
            asked = *std::exchange(resourcesAsked, std::nullopt);
        } else {
            ++roundTrips;
            asked = xcb_randr_get_screen_resources_current(xcb, features.root);
        }
        XcbPtr<xcb_randr_get_screen_resources_current_reply_t> reply =
            link.await(xcb_randr_get_screen_resources_current_reply, asked);
        if (!reply)
            return std::nullopt;
        const xcb_randr_output_t *outputs = xcb_randr_get_screen_resources_current_outputs(reply.get());
        const xcb_randr_crtc_t *crtcs = xcb_randr_get_screen_resources_current_crtcs(reply.get());
        ScreenResources resources;
        resources.configTimestamp = reply->config_timestamp;
        resources.outputs.assign(
            outputs, outputs + std::max(xcb_randr_get_screen_resources_current_outputs_length(reply.get()), 0));
        resources.crtcs.assign(crtcs,
                               crtcs + std::max(xcb_randr_get_screen_resources_current_crtcs_length(reply.get()), 0));
        return resources;
    }

    // Every question about the outputs and CRTCs, sent without waiting.
    ResourceQuestions askAbout(const ScreenResources &resources, bool withEdids)
    {
        ResourceQuestions questions;
        for (const xcb_randr_output_t output : resources.outputs) {
            questions.info.push_back(xcb_randr_get_output_info(xcb, output, resources.configTimestamp));
            questions.edid.push_back(std::nullopt);
            if (withEdids && features.edidAtom != XCB_NONE)
                questions.edid.back() = askEdid(xcb, output, features.edidAtom);
        }
        for (const xcb_randr_crtc_t crtc : resources.crtcs) {
            questions.crtc.push_back(xcb_randr_get_crtc_info(xcb, crtc, resources.configTimestamp));
            questions.gammaSize.push_back(xcb_randr_get_crtc_gamma_size(xcb, crtc));
        }
        // A new primary is announced by output change events, so it is
        // remembered with the rest.
        if (features.hasPrimary)
            questions.primary = xcb_randr_get_output_primary(xcb, features.root);
        return questions;
    }

    // The connected outputs that drive a CRTC, in the resources' order, with
    // their EDIDs.
    std::vector<ConnectedOutput> readOutputs(const ScreenResources &resources,
                                             const ResourceQuestions &questions, x11::Deadline deadline)
    {
        std::vector<ConnectedOutput> connected;
        for (std::size_t i = 0; i < resources.outputs.size(); ++i) {
            XcbPtr<xcb_randr_get_output_info_reply_t> info =
                link.await(xcb_randr_get_output_info_reply, questions.info[i], deadline);
            XcbPtr<xcb_randr_get_output_property_reply_t> edid;
            if (questions.edid[i])
                edid = link.await(xcb_randr_get_output_property_reply, *questions.edid[i], deadline);
            if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE)
                continue;
            const auto *nameBytes = reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get()));
            const std::string name(nameBytes, static_cast<std::size_t>(
                                                  std::max(xcb_randr_get_output_info_name_length(info.get()), 0)));
            connected.push_back(ConnectedOutput{resources.outputs[i], info->crtc, name, edidOf(edid.get())});
        }
        return connected;
    }

    // Without EDIDs read, no identity is given: one made of a connector
    // alone could name another monitor.
    static std::vector<ActiveMonitor> buildMonitors(const std::vector<ConnectedOutput> &connected,
                                                    bool identified)
    {
        std::vector<ActiveMonitor> monitors;
        for (CrtcMonitor &monitor : monitorsFromOutputs(connected)) {
            ActiveMonitor active;
            static_cast<CrtcMonitor &>(active) = std::move(monitor);
            if (!identified) {
                active.identity.clear();
                active.formerIdentity.clear();
                active.model.clear();
            }
            monitors.push_back(std::move(active));
        }
        return monitors;
    }

    // Each monitor's place and gamma size, from its CRTC.
    void placeMonitors(std::vector<ActiveMonitor> &monitors, const ScreenResources &resources,
                       const ResourceQuestions &questions, x11::Deadline deadline)
    {
        for (std::size_t i = 0; i < resources.crtcs.size(); ++i) {
            XcbPtr<xcb_randr_get_crtc_info_reply_t> crtc =
                link.await(xcb_randr_get_crtc_info_reply, questions.crtc[i], deadline);
            XcbPtr<xcb_randr_get_crtc_gamma_size_reply_t> size =
                link.await(xcb_randr_get_crtc_gamma_size_reply, questions.gammaSize[i], deadline);
            for (ActiveMonitor &monitor : monitors) {
                if (monitor.crtc != resources.crtcs[i])
                    continue;
                if (size)
                    monitor.gammaSize = size->size;
                if (crtc) {
                    monitor.x = crtc->x;
                    monitor.y = crtc->y;
                    monitor.width = crtc->width;
                    monitor.height = crtc->height;
                }
            }
        }
    }

    xcb_randr_output_t readPrimary(const ResourceQuestions &questions, x11::Deadline deadline)
    {
        if (!questions.primary)
            return XCB_NONE;
        XcbPtr<xcb_randr_get_output_primary_reply_t> primary =
            link.await(xcb_randr_get_output_primary_reply, *questions.primary, deadline);
        return primary ? primary->output : xcb_randr_output_t{XCB_NONE};
    }

    // The position of the monitor with the primary output, which may be any
    // output of a cloned pair; 0 without one.
    static int primaryPosition(const std::vector<ActiveMonitor> &monitors,
                               const std::vector<ConnectedOutput> &connected, xcb_randr_output_t primary)
    {
        int position = 0;
        for (const ConnectedOutput &output : connected)
            for (std::size_t i = 0; primary != XCB_NONE && i < monitors.size(); ++i)
                if (output.output == primary && monitors[i].crtc == output.crtc)
                    position = static_cast<int>(i);
        return position;
    }

    // The monitors as they are at this moment; null when the enumeration
    // fails. Valid until the next call. A server that cannot be asked any
    // more is not: what it showed last stays, so that every operation on
    // its monitors fails with the reason rather than finding none.
    Enumeration *current()
    {
        if (!link.usable())
            return known ? &*known : nullptr;
        // A short command's monitors are those it found first.
        if (known && use == BackendUse::OneShot)
            return &*known;
        if (known) {
            // The answer brings in every event sent before it.
            ++roundTrips;
            if (!link.sync())
                return &*known;
            if (takeQueuedEvents())
                known.reset();
        }
        if (!known) {
            known = enumerate();
            takeQueuedEvents();
        }
        return known ? &*known : nullptr;
    }

    // Position in `monitors` of the monitor `index` addresses, or -1.
    static int resolve(const Enumeration &enumeration, int index)
    {
        const auto count = static_cast<int>(enumeration.monitors.size());
        if (index == -1)
            return count > 0 ? enumeration.primary : -1;
        return index >= 0 && index < count ? index : -1;
    }
    static int resolve(const Enumeration &enumeration, const MonitorRef &ref)
    {
        if (ref.identity.empty())
            return resolve(enumeration, ref.index);
        return findMonitor(enumeration.monitors, ref.identity);
    }

    x11::ProfileLocation profileLocation(const ActiveMonitor &monitor, int position) const
    {
        return x11::ProfileLocation{features.root, monitor.output, features.hasMonitorList,
                                    position};
    }

    MonitorContextPtr context(const ActiveMonitor &monitor, int position, int gammaSize)
    {
        return std::make_unique<CrtcContext>(link, profileLocation(monitor, position), monitor.crtc,
                                             gammaSize, roundTrips);
    }

    // Where each reference's monitor is in `enumeration` (-1: absent, or
    // looked for by an identity that could not be read).
    std::vector<int> resolveAll(Enumeration &enumeration, std::span<const MonitorRef> refs)
    {
        if (std::any_of(refs.begin(), refs.end(), [](const MonitorRef &ref) { return !ref.identity.empty(); }))
            identify(enumeration);
        std::vector<int> positions;
        positions.reserve(refs.size());
        for (const MonitorRef &ref : refs)
            positions.push_back(resolve(enumeration, ref));
        return positions;
    }

    using GammaReplies = std::vector<XcbPtr<xcb_randr_get_crtc_gamma_reply_t>>;

    // The ramp of every found monitor's CRTC, asked for at once: waiting for
    // the answers (or, with nothing asked, for proof that nothing changed)
    // is the one round trip.
    GammaReplies readGammas(const Enumeration &enumeration, const std::vector<int> &positions)
    {
        std::vector<xcb_randr_get_crtc_gamma_cookie_t> cookies(positions.size());
        for (std::size_t i = 0; i < positions.size(); ++i)
            if (positions[i] >= 0)
                cookies[i] = xcb_randr_get_crtc_gamma(
                    xcb, enumeration.monitors[static_cast<std::size_t>(positions[i])].crtc);
        ++roundTrips;
        const x11::Deadline deadline = link.expectAnswers();
        GammaReplies replies(positions.size());
        bool asked = false;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            if (positions[i] < 0)
                continue;
            replies[i] = link.await(xcb_randr_get_crtc_gamma_reply, cookies[i], deadline);
            asked = true;
        }
        // A monitor that is looked for by identity and absent must not stay
        // absent only because its return has not been seen yet.
        if (!asked)
            link.sync();
        return replies;
    }

    // A context for each found monitor with a gamma ramp, and with
    // `replies` its current ramp (whose size, when given, is the CRTC's).
    void openContexts(Enumeration &enumeration, const std::vector<int> &positions,
                      const GammaReplies *replies, std::vector<OpenedMonitor> &opened)
    {
        for (std::size_t i = 0; i < positions.size(); ++i) {
            if (positions[i] < 0)
                continue;
            ActiveMonitor &monitor = enumeration.monitors[static_cast<std::size_t>(positions[i])];
            const xcb_randr_get_crtc_gamma_reply_t *reply = replies ? (*replies)[i].get() : nullptr;
            if (reply && reply->size > 0)
                monitor.gammaSize = reply->size;
            if (monitor.gammaSize <= 0)
                continue;
            opened[i].context = context(monitor, positions[i], monitor.gammaSize);
            opened[i].index = positions[i];
            if (reply && reply->size == monitor.gammaSize) {
                copyGamma(*reply, opened[i].current);
                opened[i].readOk = true;
            }
        }
    }
};

X11Backend::X11Backend(BackendUse use) : connection_(std::make_unique<Connection>())
{
    connection_->use = use;
    int screenNumber = 0;
    XcbConnection connection = x11::connectWithin(kPeerAnswerTime, screenNumber, connection_->unanswered);
    if (!connection || xcb_connection_has_error(connection.get()))
        return;
    xcb_connection_t *xcb = connection.get();
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(xcb));
    for (int i = 0; i < screenNumber && screen.rem > 0; ++i)
        xcb_screen_next(&screen);
    if (screen.rem <= 0)
        return;
    // XCB's own question for RandR would be waited for without a deadline;
    // asked first, it is answered by the time the atom's answer is in.
    xcb_prefetch_extension_data(xcb, &xcb_randr_id);
    // Only if it exists: a server where no driver published an EDID has no
    // such atom, and every monitor is then known by its connector.
    static constexpr char kEdid[] = "EDID";
    const xcb_intern_atom_cookie_t edidCookie = xcb_intern_atom(xcb, 1, sizeof kEdid - 1, kEdid);
    ServerLink link(xcb);
    XcbPtr<xcb_intern_atom_reply_t> edidAtom = link.await(xcb_intern_atom_reply, edidCookie);
    if (!link.usable()) {
        connection_->unanswered = link.failure();
        return;
    }
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(xcb, &xcb_randr_id);
    if (!randr || !randr->present)
        return;
    const xcb_randr_query_version_cookie_t versionAsked =
        xcb_randr_query_version(xcb, XCB_RANDR_MAJOR_VERSION, XCB_RANDR_MINOR_VERSION);
    // A short command asks for the outputs at once; the server answers the
    // version first. One that holds selects its events before it asks.
    std::optional<xcb_randr_get_screen_resources_current_cookie_t> resourcesAsked;
    if (use == BackendUse::OneShot)
        resourcesAsked = xcb_randr_get_screen_resources_current(xcb, screen.data->root);
    XcbPtr<xcb_randr_query_version_reply_t> version = link.await(xcb_randr_query_version_reply, versionAsked);
    if (!link.usable()) {
        connection_->unanswered = link.failure();
        return;
    }
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 2)) {
        if (resourcesAsked)
            xcb_discard_reply(xcb, resourcesAsked->sequence);
        return;
    }
    const std::uint32_t major = version->major_version, minor = version->minor_version;
    connection_->features =
        ServerFeatures{screen.data->root, major > 1 || minor >= 3, major > 1 || minor >= 5,
                       randr->first_event, edidAtom ? edidAtom->atom : xcb_atom_t{XCB_NONE}};
    // From the start, so that no change can slip past the remembered
    // enumeration. It goes out with the first request that waits. A short
    // command keeps what it found first and is told nothing.
    if (use == BackendUse::Resident)
        xcb_randr_select_input(xcb, screen.data->root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    connection_->xcb = xcb;
    connection_->link = link;
    connection_->resourcesAsked = resourcesAsked;
    connection_->connection = std::move(connection);
}

X11Backend::~X11Backend() = default;

std::uint64_t X11Backend::roundTrips() const { return connection_->roundTrips; }

int X11Backend::countMonitors()
{
    if (!connection_->xcb)
        return -1;
    const Enumeration *enumeration = connection_->current();
    return enumeration ? static_cast<int>(enumeration->monitors.size()) : -1;
}

MonitorContextPtr X11Backend::openMonitorContext(int index)
{
    if (!connection_->xcb)
        return nullptr;
    Enumeration *enumeration = connection_->current();
    const int position = enumeration ? Connection::resolve(*enumeration, index) : -1;
    if (position < 0)
        return nullptr;
    const ActiveMonitor &monitor = enumeration->monitors[static_cast<std::size_t>(position)];
    if (monitor.gammaSize <= 0)
        return nullptr;
    return connection_->context(monitor, position, monitor.gammaSize);
}

// The lock's pass: with the enumeration remembered and nothing changed, the
// gamma of every wanted CRTC is asked for at once and the answers, which
// also prove that no change event came before them, cost one round trip.
std::vector<OpenedMonitor> X11Backend::openMonitors(std::span<const MonitorRef> monitors,
                                                    bool readRamps)
{
    Connection &connection = *connection_;
    std::vector<OpenedMonitor> opened(monitors.size());
    if (!connection.xcb || (!connection.known && !connection.current()))
        return opened;
    // Nothing can be read from a server out of reach; the writes say why.
    if (!readRamps || !connection.link.usable()) {
        if (Enumeration *enumeration = connection.current())
            connection.openContexts(*enumeration, connection.resolveAll(*enumeration, monitors), nullptr,
                                    opened);
        return opened;
    }
    // A second try after the enumeration turned out to be stale; a display
    // that keeps changing gets what the second one saw.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Enumeration &enumeration = *connection.known;
        const std::vector<int> positions = connection.resolveAll(enumeration, monitors);
        const Connection::GammaReplies replies = connection.readGammas(enumeration, positions);
        if (connection.takeQueuedEvents() && attempt == 0) {
            connection.known.reset();
            if (!connection.current())
                return opened;
            continue;
        }
        connection.openContexts(enumeration, positions, &replies, opened);
        break;
    }
    return opened;
}

// Every write and every read-back is sent before the first answer is
// awaited: one round trip for the pass however many monitors changed. The
// server handles a client's requests in order, so each read-back shows what
// its write left.
std::vector<MonitorResult> X11Backend::writeMonitors(std::span<const MonitorWrite> writes)
{
    Connection &connection = *connection_;
    std::vector<MonitorResult> results;
    results.reserve(writes.size());
    for (const MonitorWrite &write : writes)
        results.push_back(write.context->refusedWrite());
    struct Sent {
        xcb_void_cookie_t write;
        xcb_randr_get_crtc_gamma_cookie_t readBack;
    };
    std::vector<std::optional<Sent>> sent(writes.size());
    std::vector<CrtcContext *> contexts(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        contexts[i] = dynamic_cast<CrtcContext *>(writes[i].context);
        if (!contexts[i] || !contexts[i]->fits(*writes[i].ramp))
            continue;
        if (!connection.link.usable())
            results[i] = writes[i].context->refusedWrite(connection.link.failure());
        else
            sent[i] = Sent{contexts[i]->sendGamma(*writes[i].ramp), contexts[i]->askGamma()};
    }
    if (std::none_of(sent.begin(), sent.end(), [](const auto &one) { return one.has_value(); }))
        return results;
    ++connection.roundTrips;
    const x11::Deadline deadline = connection.link.expectAnswers();
    std::vector<XcbPtr<xcb_randr_get_crtc_gamma_reply_t>> held(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i)
        if (sent[i])
            held[i] = connection.link.await(xcb_randr_get_crtc_gamma_reply, sent[i]->readBack, deadline);
    // Judged once all were awaited: a connection lost at the last answer
    // leaves none of them standing.
    for (std::size_t i = 0; i < writes.size(); ++i)
        if (sent[i])
            results[i] = contexts[i]->verdict(sent[i]->write, held[i].get(), *writes[i].ramp);
    return results;
}

bool X11Backend::describeMonitor(int index, MonitorInfo &info)
{
    Connection &connection = *connection_;
    if (!connection.xcb)
        return false;
    Enumeration *enumeration = connection.current();
    const int position = enumeration ? Connection::resolve(*enumeration, index) : -1;
    if (position < 0 || !connection.identify(*enumeration))
        return false;
    const ActiveMonitor &monitor = enumeration->monitors[static_cast<std::size_t>(position)];
    ++connection.roundTrips;
    const xcb_randr_get_crtc_info_cookie_t crtcCookie =
        xcb_randr_get_crtc_info(connection.xcb, monitor.crtc, enumeration->configTimestamp);
    const xcb_randr_get_crtc_gamma_size_cookie_t sizeCookie =
        xcb_randr_get_crtc_gamma_size(connection.xcb, monitor.crtc);
    const x11::Deadline deadline = connection.link.expectAnswers();
    XcbPtr<xcb_randr_get_crtc_info_reply_t> crtc =
        connection.link.await(xcb_randr_get_crtc_info_reply, crtcCookie, deadline);
    XcbPtr<xcb_randr_get_crtc_gamma_size_reply_t> size =
        connection.link.await(xcb_randr_get_crtc_gamma_size_reply, sizeCookie, deadline);
    if (!crtc)
        return false;
    describe(monitor, info);
    info.x = crtc->x;
    info.y = crtc->y;
    info.width = crtc->width;
    info.height = crtc->height;
    info.gammaSize = size ? size->size : 0;
    // A listing only says whether one is there: nothing is downloaded.
    info.hasSystemProfile =
        !x11::publishedProfile(connection.link, connection.profileLocation(monitor, position),
                               x11::PublishedProfileQuery::ExistenceOnly, nullptr)
             .empty();
    return true;
}

std::vector<MonitorInfo> X11Backend::identifyMonitors()
{
    Connection &connection = *connection_;
    Enumeration *enumeration = connection.xcb ? connection.current() : nullptr;
    if (!enumeration || !connection.identify(*enumeration))
        return {};
    return namedMonitors();
}

std::vector<MonitorInfo> X11Backend::namedMonitors()
{
    Connection &connection = *connection_;
    std::vector<MonitorInfo> monitors;
    const Enumeration *enumeration = connection.xcb ? connection.current() : nullptr;
    if (!enumeration)
        return monitors;
    for (const ActiveMonitor &monitor : enumeration->monitors) {
        MonitorInfo info;
        describe(monitor, info);
        monitors.push_back(std::move(info));
    }
    return monitors;
}

EventSource X11Backend::eventSource()
{
    xcb_connection_t *xcb = connection_->xcb;
    if (!xcb || connection_->use == BackendUse::OneShot)
        return {};
    xcb_flush(xcb);
    return {EventSource::Kind::Descriptor, xcb_get_file_descriptor(xcb)};
}

bool X11Backend::drainEvents(bool /*sourceWoke*/)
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

Hindrance X11Backend::hindrance()
{
    Hindrance hindrance;
    ServerLink &link = connection_->link;
    if (!connection_->xcb) {
        hindrance.noAnswer = connection_->unanswered;
        return hindrance;
    }
    hindrance.ended = xcb_connection_has_error(connection_->xcb) != 0;
    if (!link.usable())
        hindrance.noAnswer = link.failure();
    return hindrance;
}
