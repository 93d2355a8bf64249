#include "display/x11iccprofile.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "display/xcbreply.h"

namespace x11 {
namespace {

// One GetProperty-like request: the answer's header and whatever data came.
struct PropertyAnswer {
    bool ok = false;
    xcb_atom_t type = XCB_NONE;
    int format = 0;
    std::uint32_t count = 0;      // items of `format` bits
    std::uint32_t remaining = 0;  // bytes after what came
    const std::uint8_t *data = nullptr;
    XcbPtr<void> reply;  // holds `data`
};
// Asks for `longs` 4-byte units from the start; the same for the output and
// the root window, which store properties alike.
using PropertyRequest = std::function<PropertyAnswer(std::uint32_t longs)>;

PropertyRequest outputPropertyRequest(ServerLink &link, xcb_randr_output_t output, xcb_atom_t atom)
{
    return [&link, output, atom](std::uint32_t longs) {
        PropertyAnswer answer;
        XcbPtr<xcb_randr_get_output_property_reply_t> reply =
            link.await(xcb_randr_get_output_property_reply,
                       xcb_randr_get_output_property(link.get(), output, atom,
                                                     XCB_GET_PROPERTY_TYPE_ANY, 0, longs, 0, 0));
        if (!reply)
            return answer;
        answer.ok = true;
        answer.type = reply->type;
        answer.format = reply->format;
        answer.count = reply->num_items;
        answer.remaining = reply->bytes_after;
        answer.data = xcb_randr_get_output_property_data(reply.get());
        answer.reply.reset(reply.release());
        return answer;
    };
}

PropertyRequest windowPropertyRequest(ServerLink &link, xcb_window_t window, xcb_atom_t atom)
{
    return [&link, window, atom](std::uint32_t longs) {
        PropertyAnswer answer;
        XcbPtr<xcb_get_property_reply_t> reply =
            link.await(xcb_get_property_reply,
                       xcb_get_property(link.get(), 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                        longs));
        if (!reply)
            return answer;
        answer.ok = true;
        answer.type = reply->type;
        answer.format = reply->format;
        answer.count = reply->value_len;
        answer.remaining = reply->bytes_after;
        answer.data = static_cast<const std::uint8_t *>(xcb_get_property_value(reply.get()));
        answer.reply.reset(reply.release());
        return answer;
    };
}

// The atom of that name, without creating it: XCB_NONE when no client ever
// made one (so no such property can exist either).
xcb_atom_t existingAtom(ServerLink &link, const std::string &name)
{
    XcbPtr<xcb_intern_atom_reply_t> reply = link.await(
        xcb_intern_atom_reply,
        xcb_intern_atom(link.get(), 1, static_cast<std::uint16_t>(name.size()), name.data()));
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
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
    if (!header.ok || header.type == XCB_NONE)
        return refuse("no " + name + " is published");
    if (header.format != 8)
        return refuse("the published " + name + " is " + std::to_string(header.format) +
                      "-bit data, not a profile");
    const std::uint32_t size = header.remaining;
    if (size == 0)
        return refuse("the published " + name + " is empty");
    if (size > kMaxProfileBytes)
        return refuse("the published " + name + " is " + profileSizeText(size) + ", more than the " +
                      profileSizeText(kMaxProfileBytes) + " a profile may have");
    if (query == PublishedProfileQuery::ExistenceOnly)
        return std::vector<std::uint8_t>(1, 0);

    const std::uint32_t longs = size / 4 + (size % 4 != 0);
    const PropertyAnswer whole = request(longs);
    // Another client may have replaced it in between; what came must still be
    // 8-bit data of the length the header promised.
    if (!whole.ok || whole.format != 8 || whole.count != size || whole.remaining != 0 ||
        !whole.data)
        return refuse("the published " + name + " changed while it was read");
    return std::vector<std::uint8_t>(whole.data, whole.data + size);
}

// Root-window profiles are numbered like the Xinerama screens: the position
// in the RandR monitor list, primary first. That is not our monitor index
// (the output-list order), so the output decides. Without a monitor list
// (RandR before 1.5) our own position is the best guess.
int rootProfileNumber(ServerLink &link, const ProfileLocation &where)
{
    if (!where.hasMonitorList)
        return where.position;
    XcbPtr<xcb_randr_get_monitors_reply_t> monitors =
        link.await(xcb_randr_get_monitors_reply, xcb_randr_get_monitors(link.get(), where.root, 1));
    if (!monitors)
        return -1;
    int position = 0;
    for (xcb_randr_monitor_info_iterator_t it =
             xcb_randr_get_monitors_monitors_iterator(monitors.get());
         it.rem > 0; xcb_randr_monitor_info_next(&it), ++position) {
        const xcb_randr_output_t *outputs = xcb_randr_monitor_info_outputs(it.data);
        const int count = xcb_randr_monitor_info_outputs_length(it.data);
        if (std::find(outputs, outputs + count, where.output) != outputs + count)
            return position;
    }
    return -1;
}

}  // namespace

std::vector<std::uint8_t> publishedProfile(ServerLink &link, const ProfileLocation &where,
                                           PublishedProfileQuery query, std::string *whyNone)
{
    // A server that cannot be asked has not said that there is none.
    const auto unreachable = [&link, whyNone] {
        if (whyNone)
            *whyNone = link.failure();
        return std::vector<std::uint8_t>{};
    };
    if (!link.usable())
        return unreachable();
    // A failed request (the output went away) has no reply: "none published".
    std::string outputWhy;
    const xcb_atom_t outputAtom = existingAtom(link, "_ICC_PROFILE");
    if (outputAtom != XCB_NONE) {
        std::vector<std::uint8_t> bytes =
            readProfileProperty(outputPropertyRequest(link, where.output, outputAtom),
                                "output _ICC_PROFILE", query, &outputWhy);
        if (!bytes.empty())
            return bytes;
    }
    const int number = rootProfileNumber(link, where);
    if (!link.usable())
        return unreachable();
    if (number < 0) {
        if (whyNone)
            *whyNone = "no profile is published for this output";
        return {};
    }
    const std::string name =
        number == 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(number);
    const xcb_atom_t rootAtom = existingAtom(link, name);
    std::string rootWhy = "no " + name + " is published";
    std::vector<std::uint8_t> bytes;
    if (rootAtom != XCB_NONE)
        bytes = readProfileProperty(windowPropertyRequest(link, where.root, rootAtom), name,
                                    query, &rootWhy);
    if (bytes.empty() && !link.usable())
        return unreachable();
    if (bytes.empty() && whyNone) {
        // The output's refusal says more than "nothing on the root" when the
        // output had something.
        const bool outputHadSomething = outputWhy.rfind("the published", 0) == 0;
        *whyNone = outputHadSomething && rootWhy.rfind("no ", 0) == 0 ? outputWhy : rootWhy;
    }
    return bytes;
}

}  // namespace x11
