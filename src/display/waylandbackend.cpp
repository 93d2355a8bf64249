#include "display/waylandbackend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/peerwait.h"
#include "wlr-gamma-control-client.h"
#include "xdg-output-client.h"

namespace {

constexpr char kOutputInterface[] = "wl_output";
constexpr std::uint32_t kOutputVersion = 4;  // name and description

// A compositor silent for longer than kPeerAnswerTime is taken as one that
// hangs, and the connection is given up.
static_assert(kPeerAnswerTime == std::chrono::seconds(3), "kNoAnswer names the wait");
constexpr char kNoAnswer[] = "the Wayland compositor did not answer within 3 seconds";
constexpr char kConnectionLost[] = "the connection to the Wayland compositor was lost";

// The largest gamma size taken: well beyond any real output's (16-bit
// tables are 65536), small enough that a table is a few megabytes. A larger
// size is refused: a table of another length would be a protocol error that
// ends the connection.
constexpr std::uint32_t kMaxGammaSize = 1u << 20;

constexpr char kNoGammaControl[] =
    "this desktop applies the monitor's colour profile itself and does not let other programs "
    "set gamma ramps: assign the profile in the desktop's colour settings";

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The three channels one after the other, in the machine's byte order, in a
// sealed memory file read from its start: what set_gamma takes. The
// compositor may read() it from the current offset, so it is rewound; sealed,
// it cannot change under the compositor's feet.
int rampFile(const DeviceRamp &ramp)
{
    UniqueFd fd(memfd_create("gamvex-gamma", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd.get() < 0)
        return -1;
    std::vector<std::uint16_t> table;
    table.reserve(ramp.red.size() * 3);
    table.insert(table.end(), ramp.red.begin(), ramp.red.end());
    table.insert(table.end(), ramp.green.begin(), ramp.green.end());
    table.insert(table.end(), ramp.blue.begin(), ramp.blue.end());
    const auto *bytes = reinterpret_cast<const char *>(table.data());
    std::size_t left = table.size() * sizeof(std::uint16_t);
    while (left > 0) {
        const ssize_t written = ::write(fd.get(), bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return -1;
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0 ||
        ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return -1;
    return fd.release();
}

// One wl_output and the gamma control held for it.
struct Output {
    std::uint32_t globalName = 0;
    wl_output *proxy = nullptr;
    std::uint32_t version = 0;
    std::string connector;
    std::string description;
    int x = 0, y = 0, width = 0, height = 0;
    // Where offered: the output's place and size in the desktop, which
    // wl_output does not give on the wlroots compositors (it says 0, 0).
    zxdg_output_v1 *xdgOutput = nullptr;
    bool placed = false;

    zwlr_gamma_control_v1 *control = nullptr;
    int gammaSize = 0;  // as the control said; 0: not known
    std::uint32_t offeredSize = 0;  // what the compositor said, however large
    // The compositor ended the control; a lock pass does not ask again.
    bool failed = false;
    // Why no control is held when that is not the compositor's doing (a
    // gamma size refused here); empty otherwise.
    std::string refusal;
    // What the living control was last given, and so what the output shows.
    std::optional<DeviceRamp> sent;

    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output()
    {
        dropControl();
        if (xdgOutput)
            zxdg_output_v1_destroy(xdgOutput);
        if (proxy) {
            if (version >= WL_OUTPUT_RELEASE_SINCE_VERSION)
                wl_output_release(proxy);
            else
                wl_output_destroy(proxy);
        }
    }

    // Destroying the control gives the output its own ramp back.
    void dropControl()
    {
        if (control)
            zwlr_gamma_control_v1_destroy(control);
        control = nullptr;
        sent.reset();
    }

    // The description without the " (connector)" the wlroots compositors end it with.
    std::string model() const
    {
        const std::string suffix = " (" + connector + ")";
        if (!connector.empty() && description.size() > suffix.size() && description.ends_with(suffix))
            return description.substr(0, description.size() - suffix.size());
        return description;
    }

    std::string name() const
    {
        return connector.empty() ? "output-" + std::to_string(globalName) : connector;
    }
};

void onGeometry(void *data, wl_output *, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                std::int32_t, const char *, const char *, std::int32_t)
{
    auto *output = static_cast<Output *>(data);
    if (!output->placed) {
        output->x = x;
        output->y = y;
    }
}

void onMode(void *data, wl_output *, std::uint32_t flags, std::int32_t width, std::int32_t height,
            std::int32_t)
{
    auto *output = static_cast<Output *>(data);
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        output->width = width;
        output->height = height;
    }
}

void onDone(void *, wl_output *) {}
void onScale(void *, wl_output *, std::int32_t) {}

void onName(void *data, wl_output *, const char *name)
{
    static_cast<Output *>(data)->connector = name ? name : "";
}

void onDescription(void *data, wl_output *, const char *description)
{
    static_cast<Output *>(data)->description = description ? description : "";
}

constexpr wl_output_listener kOutputListener{onGeometry, onMode, onDone, onScale, onName, onDescription};

void onLogicalPosition(void *data, zxdg_output_v1 *, std::int32_t x, std::int32_t y)
{
    auto *output = static_cast<Output *>(data);
    output->x = x;
    output->y = y;
    output->placed = true;
}
void onLogicalSize(void *, zxdg_output_v1 *, std::int32_t, std::int32_t) {}
void onXdgDone(void *, zxdg_output_v1 *) {}
// wl_output's own name and description (version 4) come first.
void onXdgName(void *data, zxdg_output_v1 *, const char *name)
{
    auto *output = static_cast<Output *>(data);
    if (output->version < WL_OUTPUT_NAME_SINCE_VERSION && name)
        output->connector = name;
}
void onXdgDescription(void *data, zxdg_output_v1 *, const char *description)
{
    auto *output = static_cast<Output *>(data);
    if (output->version < WL_OUTPUT_DESCRIPTION_SINCE_VERSION && description)
        output->description = description;
}

constexpr zxdg_output_v1_listener kXdgOutputListener{onLogicalPosition, onLogicalSize, onXdgDone, onXdgName,
                                                     onXdgDescription};

void onGammaSize(void *data, zwlr_gamma_control_v1 *, std::uint32_t size)
{
    auto *output = static_cast<Output *>(data);
    output->offeredSize = size;
    output->gammaSize = size <= kMaxGammaSize ? static_cast<int>(size) : 0;
}

void onSyncDone(void *data, wl_callback *, std::uint32_t) { *static_cast<bool *>(data) = true; }

constexpr wl_callback_listener kSyncListener{onSyncDone};

void onFailed(void *data, zwlr_gamma_control_v1 *)
{
    auto *output = static_cast<Output *>(data);
    output->dropControl();
    output->failed = true;
}

constexpr zwlr_gamma_control_v1_listener kControlListener{onGammaSize, onFailed};

struct DisplayDisconnect {
    void operator()(wl_display *display) const { wl_display_disconnect(display); }
};
struct RegistryDestroy {
    void operator()(wl_registry *registry) const { wl_registry_destroy(registry); }
};
struct XdgOutputManagerDestroy {
    void operator()(zxdg_output_manager_v1 *manager) const { zxdg_output_manager_v1_destroy(manager); }
};
struct ManagerDestroy {
    void operator()(zwlr_gamma_control_manager_v1 *manager) const
    {
        zwlr_gamma_control_manager_v1_destroy(manager);
    }
};

}  // namespace

struct WaylandBackend::Connection {
    // Declared first, so destroyed last: every proxy below goes before it.
    std::unique_ptr<wl_display, DisplayDisconnect> display;
    std::unique_ptr<wl_registry, RegistryDestroy> registry;
    std::unique_ptr<zwlr_gamma_control_manager_v1, ManagerDestroy> manager;
    std::uint32_t managerName = 0;
    std::unique_ptr<zxdg_output_manager_v1, XdgOutputManagerDestroy> xdgOutputs;
    std::vector<std::unique_ptr<Output>> outputs;  // in the registry's order
    bool outputsChanged = false;
    bool outputsUndescribed = false;  // bound, their description not yet in
    // Why the connection is of no more use (the compositor went, broke it
    // off, or stopped answering); empty while it is.
    std::string lostReason;

    ~Connection()
    {
        outputs.clear();
        manager.reset();
        xdgOutputs.reset();
        registry.reset();
        if (display)
            wl_display_flush(display.get());
    }

    static void onGlobal(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
                         std::uint32_t version)
    {
        auto &connection = *static_cast<Connection *>(data);
        if (std::strcmp(interface, kOutputInterface) == 0) {
            auto output = std::make_unique<Output>();
            output->globalName = name;
            output->version = std::min(version, kOutputVersion);
            output->proxy = static_cast<wl_output *>(
                wl_registry_bind(registry, name, &wl_output_interface, output->version));
            wl_output_add_listener(output->proxy, &kOutputListener, output.get());
            connection.describeWithXdg(*output);
            connection.outputs.push_back(std::move(output));
            connection.outputsUndescribed = true;
            connection.noteOutputChange();
        } else if (std::strcmp(interface, zwlr_gamma_control_manager_v1_interface.name) == 0 &&
                   !connection.manager) {
            connection.manager.reset(static_cast<zwlr_gamma_control_manager_v1 *>(
                wl_registry_bind(registry, name, &zwlr_gamma_control_manager_v1_interface, 1)));
            connection.managerName = name;
        } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 &&
                   !connection.xdgOutputs) {
            connection.xdgOutputs.reset(static_cast<zxdg_output_manager_v1 *>(wl_registry_bind(
                registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u))));
            // Outputs announced before the manager.
            for (auto &output : connection.outputs)
                connection.describeWithXdg(*output);
        }
    }

    void describeWithXdg(Output &output)
    {
        if (!xdgOutputs || output.xdgOutput)
            return;
        output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(xdgOutputs.get(), output.proxy);
        zxdg_output_v1_add_listener(output.xdgOutput, &kXdgOutputListener, &output);
    }

    static void onGlobalRemove(void *data, wl_registry *, std::uint32_t name)
    {
        auto &connection = *static_cast<Connection *>(data);
        if (connection.manager && name == connection.managerName) {
            for (auto &output : connection.outputs)
                output->dropControl();
            connection.manager.reset();
        }
        const auto gone = std::remove_if(connection.outputs.begin(), connection.outputs.end(),
                                         [name](const auto &output) { return output->globalName == name; });
        if (gone != connection.outputs.end()) {
            connection.outputs.erase(gone, connection.outputs.end());
            connection.noteOutputChange();
        }
    }

    // Outputs came or went. Only a new output (a screen plugged in, or back)
    // is asked for: one whose control failed may be held by another program,
    // and asking for it again would, on wlroots 0.15, take it from that
    // program (the holder gets `failed`, and nobody holds the output).
    void noteOutputChange() { outputsChanged = true; }

    bool alive() const
    {
        return display && lostReason.empty() && wl_display_get_error(display.get()) == 0;
    }

    // Why nothing more can be done over the connection; empty while alive.
    std::string whyLost() const
    {
        if (!lostReason.empty())
            return lostReason;
        return alive() ? std::string() : std::string(kConnectionLost);
    }

    void noteLost(const char *why)
    {
        if (lostReason.empty())
            lostReason = why;
    }

    // Takes in whatever the compositor sent, without waiting, and sends what
    // is queued.
    void pump()
    {
        if (!alive())
            return;
        wl_display *d = display.get();
        while (wl_display_prepare_read(d) != 0)
            if (wl_display_dispatch_pending(d) < 0)
                return;
        wl_display_flush(d);
        pollfd readable{wl_display_get_fd(d), POLLIN, 0};
        if (::poll(&readable, 1, 0) > 0)
            wl_display_read_events(d);
        else
            wl_display_cancel_read(d);
        wl_display_dispatch_pending(d);
        // An output just announced says who it is only in answer to its
        // bind: until then it could be found by no identity.
        while (outputsUndescribed && alive()) {
            outputsUndescribed = false;
            roundtrip();
        }
    }

    // Sends what is queued and dispatches what comes until the compositor
    // has answered everything sent before (a wl_display_sync's `done`), for
    // at most kPeerAnswerTime. A compositor that does not answer in time is
    // given up: false, and the connection counts as lost from then on.
    bool roundtrip()
    {
        if (!alive())
            return false;
        wl_display *d = display.get();
        bool answered = false;
        wl_callback *sync = wl_display_sync(d);
        wl_callback_add_listener(sync, &kSyncListener, &answered);
        const auto deadline = std::chrono::steady_clock::now() + kPeerAnswerTime;
        while (!answered && alive()) {
            if (wl_display_prepare_read(d) != 0) {
                if (wl_display_dispatch_pending(d) < 0)
                    break;
                continue;
            }
            short events = POLLIN;
            if (wl_display_flush(d) < 0) {
                if (errno != EAGAIN) {
                    wl_display_cancel_read(d);
                    break;
                }
                events |= POLLOUT;  // the socket is full: wait until it takes more
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                wl_display_cancel_read(d);
                noteLost(kNoAnswer);
                break;
            }
            pollfd fd{wl_display_get_fd(d), events, 0};
            const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
            if (ready > 0 && (fd.revents & (POLLIN | POLLERR | POLLHUP))) {
                if (wl_display_read_events(d) < 0)
                    break;
            } else {
                wl_display_cancel_read(d);
                if (ready < 0 && errno != EINTR) {
                    noteLost(kConnectionLost);
                    break;
                }
            }
            if (wl_display_dispatch_pending(d) < 0)
                break;
        }
        // Destroyed before `answered` goes out of scope: a late answer finds
        // no listener.
        wl_callback_destroy(sync);
        if (!answered)
            noteLost(kConnectionLost);
        return answered;
    }

    Output *find(std::uint32_t globalName) const
    {
        for (const auto &output : outputs)
            if (output->globalName == globalName)
                return output.get();
        return nullptr;
    }

    // -1 stands for the first output: Wayland has no primary.
    Output *at(int index) const
    {
        if (index == -1)
            index = 0;
        return index >= 0 && index < static_cast<int>(outputs.size())
                   ? outputs[static_cast<std::size_t>(index)].get()
                   : nullptr;
    }

    // Every output, in the registry's order, named by the one rule: its
    // description (without the connector), or its connector where it has
    // none; twins that share a description each add their connector, whatever
    // else is attached. An output never changes its name because another came
    // or went.
    std::vector<MonitorInfo> enumerate() const
    {
        std::vector<MonitorInfo> monitors;
        for (const auto &output : outputs) {
            MonitorInfo info;
            describe(*output, info);
            // Earlier versions named an output by its description only while
            // no other had it, else by its connector. Those named alike are
            // found by the rule itself (the base of a twin's name); a choice
            // kept under a connector still finds the output on it.
            if (info.identity != info.name)
                info.formerIdentity = info.name;
            monitors.push_back(std::move(info));
        }
        makeIdentitiesUnique(monitors);
        return monitors;
    }

    int position(const MonitorRef &ref) const
    {
        if (ref.identity.empty())
            return at(ref.index) ? (ref.index == -1 ? 0 : ref.index) : -1;
        return findMonitor(enumerate(), ref.identity);
    }

    // Where the output is in the registry's order now, or -1.
    int positionOf(std::uint32_t globalName) const
    {
        for (std::size_t i = 0; i < outputs.size(); ++i)
            if (outputs[i]->globalName == globalName)
                return static_cast<int>(i);
        return -1;
    }

    // A control for each output that has none; one round trip brings every
    // answer. An output whose control failed is asked again only when
    // `askFailed`. Outputs are named by their global: any of them may go
    // while the answers come in, and the others move up the list.
    void holdControls(const std::vector<std::uint32_t> &wanted, bool askFailed)
    {
        if (!manager || !alive())
            return;
        bool asked = false;
        for (std::uint32_t name : wanted) {
            Output *output = find(name);
            if (!output || output->control || (output->failed && !askFailed))
                continue;
            output->failed = false;
            output->refusal.clear();
            output->gammaSize = 0;
            output->offeredSize = 0;
            output->control = zwlr_gamma_control_manager_v1_get_gamma_control(manager.get(), output->proxy);
            zwlr_gamma_control_v1_add_listener(output->control, &kControlListener, output);
            asked = true;
        }
        if (asked && !roundtrip())
            return;
        // A control without gamma cannot take a ramp of any length; one of a
        // size not taken here is let go before the compositor could take a
        // table of another length for a protocol error.
        for (std::uint32_t name : wanted) {
            Output *output = find(name);
            if (!output || !output->control || output->gammaSize > 0)
                continue;
            output->dropControl();
            output->failed = true;
            if (output->offeredSize > kMaxGammaSize)
                output->refusal = "the compositor gives it a gamma ramp of " +
                                  std::to_string(output->offeredSize) + " entries, more than the " +
                                  std::to_string(kMaxGammaSize) + " this program supports";
        }
    }

    void describe(const Output &output, MonitorInfo &info) const
    {
        info.name = output.name();
        info.connectors = {output.name()};
        const std::string model = output.model();
        info.identity = model.empty() ? output.name() : model;
        info.model = model;
        info.x = output.x;
        info.y = output.y;
        info.width = output.width;
        info.height = output.height;
        info.gammaSize = output.control ? output.gammaSize : 0;
        info.hasSystemProfile = false;
    }
};

namespace {

class OutputContext final : public MonitorContext {
public:
    OutputContext(WaylandBackend::Connection &connection, std::uint32_t globalName)
        : connection_(connection), globalName_(globalName)
    {
    }

    Output *output() const { return connection_.find(globalName_); }

    // A refused output keeps the size it had, or takes the protocol's
    // smallest usual one: the write is refused before its length matters.
    int gammaSize() const override
    {
        const Output *out = output();
        return out && out->gammaSize > 0 ? out->gammaSize : 256;
    }

    bool readGamma(DeviceRamp &) override { return false; }

    bool writeGamma(const DeviceRamp &ramp) override;

    // The reason travels with the result: a lost connection or a refused
    // gamma size is not a driver's refusal.
    MonitorResult writeVerified(const DeviceRamp &ramp) override;

    // Why a ramp for this output did not reach it.
    MonitorResult refusal() const
    {
        if (std::string why = connection_.whyLost(); !why.empty())
            return MonitorResult{MonitorOutcome::DeviceRefused, why};
        const Output *out = output();
        if (!out)
            return MonitorResult{MonitorOutcome::NoContext, "it went away"};
        if (!out->refusal.empty())
            return MonitorResult{MonitorOutcome::DeviceRefused, out->refusal};
        if (!connection_.manager)
            return MonitorResult{MonitorOutcome::DeviceRefused, kNoGammaControl};
        return refusedWrite();
    }

    std::vector<std::uint8_t> systemProfile(std::string *whyNone) override
    {
        if (whyNone)
            *whyNone = "the compositor gives its profiles to no other program";
        return {};
    }

    // A control that ended, or none to be had; an output that went or a
    // compositor without gamma control is an ordinary refusal.
    bool withheld() const override
    {
        const Output *out = output();
        return out && connection_.manager && !out->control && out->refusal.empty();
    }

    // Hyprland takes gamma control from every program on a monitor whose
    // rule gives it an ICC profile, which it then applies itself.
    std::string withheldHint() const override
    {
        const char *hyprland = std::getenv("HYPRLAND_INSTANCE_SIGNATURE");
        if (!hyprland || !*hyprland)
            return {};
        return "Hyprland applies a colour profile to this monitor itself when its monitor rule has icc=: "
               "choose the profile there, or remove icc= to let Gamvex apply it";
    }

private:
    WaylandBackend::Connection &connection_;
    std::uint32_t globalName_;
};

// Sends each ramp to its output's control; a single round trip tells which
// the compositor refused. A control left alive holds its ramp; a round trip
// that failed tells nothing, so nothing is taken as held.
std::vector<MonitorResult> sendRamps(WaylandBackend::Connection &connection,
                                     std::span<const MonitorWrite> writes)
{
    std::vector<MonitorResult> results;
    results.reserve(writes.size());
    std::vector<std::uint32_t> sent(writes.size(), 0);
    bool any = false;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        auto *context = dynamic_cast<OutputContext *>(writes[i].context);
        Output *output = context ? context->output() : nullptr;
        const DeviceRamp &ramp = *writes[i].ramp;
        // A wrong length is a protocol error that ends the connection.
        if (!connection.alive() || !output || !output->control || ramp.size() != output->gammaSize ||
            ramp.green.size() != ramp.red.size() || ramp.blue.size() != ramp.red.size())
            continue;
        const UniqueFd fd(rampFile(ramp));
        if (fd.get() < 0)
            continue;
        // The request carries its own copy of the descriptor.
        zwlr_gamma_control_v1_set_gamma(output->control, fd.get());
        output->sent = ramp;
        sent[i] = output->globalName;
        any = true;
    }
    const bool answered = !any || connection.roundtrip();
    for (std::size_t i = 0; i < writes.size(); ++i) {
        auto *context = dynamic_cast<OutputContext *>(writes[i].context);
        const Output *output = context ? context->output() : nullptr;
        if (answered && sent[i] && output && output->globalName == sent[i] && output->control)
            results.push_back(MonitorResult{MonitorOutcome::Written, {}});
        else if (context)
            results.push_back(context->refusal());
        else
            results.push_back(writes[i].context->refusedWrite());
    }
    return results;
}

bool OutputContext::writeGamma(const DeviceRamp &ramp)
{
    return writeVerified(ramp).outcome == MonitorOutcome::Written;
}

MonitorResult OutputContext::writeVerified(const DeviceRamp &ramp)
{
    const MonitorWrite write{this, &ramp};
    return sendRamps(connection_, std::span(&write, 1)).front();
}

}  // namespace

std::unique_ptr<WaylandBackend> WaylandBackend::connect()
{
    auto connection = std::make_unique<Connection>();
    connection->display.reset(wl_display_connect(nullptr));
    if (!connection->display)
        return nullptr;
    connection->registry.reset(wl_display_get_registry(connection->display.get()));
    static constexpr wl_registry_listener kRegistryListener{Connection::onGlobal,
                                                            Connection::onGlobalRemove};
    wl_registry_add_listener(connection->registry.get(), &kRegistryListener, connection.get());
    // The globals, then what each output says about itself. A compositor
    // that took the connection but does not answer is still the one that owns
    // the screens: its backend says why nothing can be done.
    if (connection->roundtrip())
        connection->roundtrip();
    connection->outputsChanged = false;
    connection->outputsUndescribed = false;
    return std::unique_ptr<WaylandBackend>(new WaylandBackend(std::move(connection)));
}

WaylandBackend::WaylandBackend(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection))
{
}

WaylandBackend::~WaylandBackend() = default;

int WaylandBackend::countMonitors()
{
    connection_->pump();
    if (!connection_->alive())
        return -1;
    return static_cast<int>(connection_->outputs.size());
}

MonitorContextPtr WaylandBackend::openMonitorContext(int index)
{
    Connection &connection = *connection_;
    connection.pump();
    const Output *output = connection.at(index);
    if (!output || !connection.manager)
        return nullptr;
    const std::uint32_t name = output->globalName;
    connection.holdControls({name}, true);
    return std::make_unique<OutputContext>(connection, name);
}

// A lock pass (with ramps) finds each held output's ramp in what was last
// sent, so an unchanged output costs nothing, not even a message.
std::vector<OpenedMonitor> WaylandBackend::openMonitors(std::span<const MonitorRef> monitors,
                                                        bool readRamps)
{
    Connection &connection = *connection_;
    connection.pump();
    std::vector<OpenedMonitor> opened(monitors.size());
    if (!connection.manager)
        return opened;
    std::vector<std::uint32_t> names(monitors.size(), 0);
    std::vector<std::uint32_t> wanted;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const int position = connection.position(monitors[i]);
        if (position < 0)
            continue;
        names[i] = connection.outputs[static_cast<std::size_t>(position)]->globalName;
        wanted.push_back(names[i]);
    }
    connection.holdControls(wanted, !readRamps);
    // Found again by name: the round trip may have taken outputs away.
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Output *output = names[i] ? connection.find(names[i]) : nullptr;
        if (!output)
            continue;
        OpenedMonitor &monitor = opened[i];
        monitor.index = connection.positionOf(names[i]);
        monitor.context = std::make_unique<OutputContext>(connection, names[i]);
        // Over a lost connection nothing is held any more, whatever was sent.
        if (readRamps && connection.alive() && output->control && output->sent) {
            monitor.current = *output->sent;
            monitor.readOk = true;
        }
    }
    return opened;
}

std::vector<MonitorResult> WaylandBackend::writeMonitors(std::span<const MonitorWrite> writes)
{
    return sendRamps(*connection_, writes);
}

bool WaylandBackend::describeMonitor(int index, MonitorInfo &info)
{
    connection_->pump();
    std::vector<MonitorInfo> monitors = connection_->enumerate();
    if (index == -1)
        index = 0;
    if (index < 0 || index >= static_cast<int>(monitors.size()))
        return false;
    info = std::move(monitors[static_cast<std::size_t>(index)]);
    return true;
}

std::vector<MonitorInfo> WaylandBackend::identifyMonitors()
{
    connection_->pump();
    return connection_->enumerate();
}

EventSource WaylandBackend::eventSource()
{
    if (!connection_->alive())
        return {};
    wl_display_flush(connection_->display.get());
    return {EventSource::Kind::Descriptor, wl_display_get_fd(connection_->display.get())};
}

bool WaylandBackend::drainEvents(bool /*sourceWoke*/)
{
    connection_->pump();
    return std::exchange(connection_->outputsChanged, false);
}

Hindrance WaylandBackend::hindrance()
{
    Hindrance hindrance;
    hindrance.ended = !connection_->alive();
    if (std::string why = connection_->whyLost(); !why.empty())
        hindrance.noWrites = std::move(why);
    else if (!connection_->manager)
        hindrance.noWrites = kNoGammaControl;
    hindrance.noReads = "the compositor offers no way to read gamma ramps";
    return hindrance;
}

bool WaylandBackend::releaseMonitor(int index)
{
    Connection &connection = *connection_;
    connection.pump();
    Output *output = connection.at(index);
    if (!output)
        return false;
    output->dropControl();
    output->failed = false;
    if (connection.alive())
        wl_display_flush(connection.display.get());
    return true;
}
