// A small Wayland compositor for the tests: no pictures, only outputs and the
// wlroots gamma-control protocol, spoken over the real wire protocol through
// libwayland-server. It does what a wlroots 0.15 compositor does with gamma
// controls: one control per output, an output without gamma answers
// `failed`, a ramp of the wrong length is a protocol error. What happens when
// a second client asks for an output that is held changed between versions:
//   --takeover 0.15   (Debian 12's wlroots, the default) the holder gets
//                     `failed` and loses the output, and the newcomer gets no
//                     answer at all: nobody holds the output afterwards;
//   --takeover later  the newcomer gets `failed`, the holder keeps it.
//
//   testcompositor --socket NAME --record DIR [--no-gamma] [--takeover MODEL]
//                  OUTPUT:SIZE[:MODEL] ...
//
// An output's description is "Testmaker MODEL (OUTPUT)", by default
// "Testmaker Panel OUTPUT SN<SIZE> (OUTPUT)"; outputs given one MODEL are twins.
// Every event worth checking is a line in DIR/log; the bytes of each
// set_gamma are kept as DIR/set-K-OUTPUT.bin (K counts from 1). Lines on
// standard input steer it:
//   fail OUTPUT               the output's control gets `failed`
//   remove OUTPUT             the output goes away
//   add OUTPUT:SIZE[:MODEL]   an output comes (again)
//   on-control OUTPUT LINE    once, when a client asks for the output's
//                             control, LINE is done before it is answered
//   on-set OUTPUT LINE        once, when a ramp for the output arrives, LINE
//                             is done before the ramp is taken
//   die                       ends at once, as a crash would
//   stop                      stops itself (SIGSTOP): a compositor that hangs
//   quit
// "ready" goes to DIR/log once the socket takes clients.

#include <signal.h>
#include <unistd.h>

#include <wayland-server.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "wlr-gamma-control-server.h"

namespace {

struct Control;

struct Output {
    std::string name;
    std::string model;  // the description without the connector
    int gammaSize = 0;
    wl_global *global = nullptr;
    Control *control = nullptr;  // the one client holding its gamma
    std::vector<wl_resource *> resources;
};

struct Control {
    wl_resource *resource = nullptr;
    Output *output = nullptr;  // null once failed or the output went
};

struct Compositor {
    wl_display *display = nullptr;
    std::string recordDir;
    std::ofstream log;
    std::vector<std::unique_ptr<Output>> outputs;
    int sets = 0;
    bool newcomerFails = false;  // --takeover later
    // One-shot hooks: the line to do when an output's control is asked for,
    // or when a ramp for it arrives.
    std::map<std::string, std::string> onControl, onSet;

    void note(const std::string &line)
    {
        log << line << std::endl;
    }
};

Compositor compositor;  // the callbacks of libwayland-server carry only a pointer

pid_t clientPid(wl_client *client)
{
    pid_t pid = 0;
    wl_client_get_credentials(client, &pid, nullptr, nullptr);
    return pid;
}

Output *findOutput(const std::string &name)
{
    for (auto &output : compositor.outputs)
        if (output->name == name)
            return output.get();
    return nullptr;
}

void doCommand(const std::string &line);

// Does the hook set for `output` in `hooks`, if any (once).
void runHook(std::map<std::string, std::string> &hooks, const std::string &output)
{
    const auto hook = hooks.find(output);
    if (hook == hooks.end())
        return;
    const std::string line = hook->second;
    hooks.erase(hook);
    doCommand(line);
}

void failControl(Control &control, const char *why)
{
    if (!control.output)
        return;
    compositor.note("failed " + control.output->name + " pid=" +
                    std::to_string(clientPid(wl_resource_get_client(control.resource))) + " " + why);
    control.output->control = nullptr;
    control.output = nullptr;
    zwlr_gamma_control_v1_send_failed(control.resource);
}

// --- zwlr_gamma_control_v1 ---

void controlSetGamma(wl_client *, wl_resource *resource, int32_t fd)
{
    auto *control = static_cast<Control *>(wl_resource_get_user_data(resource));
    if (control->output)
        runHook(compositor.onSet, control->output->name);
    if (!control->output) {
        close(fd);
        return;
    }
    Output &output = *control->output;
    const std::size_t expected = static_cast<std::size_t>(output.gammaSize) * 3 * sizeof(std::uint16_t);
    // Like wlroots 0.15: read() from wherever the descriptor stands.
    std::vector<char> bytes(expected + 1);
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
        if (got == bytes.size())
            break;
    }
    close(fd);
    if (got != expected) {
        compositor.note("bad-length " + output.name + " " + std::to_string(got));
        wl_resource_post_error(resource, ZWLR_GAMMA_CONTROL_V1_ERROR_INVALID_GAMMA,
                               "gamma table of %zu bytes, expected %zu", got, expected);
        return;
    }
    const int number = ++compositor.sets;
    const std::string file =
        compositor.recordDir + "/set-" + std::to_string(number) + "-" + output.name + ".bin";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(expected));
    compositor.note("set " + output.name + " " + std::to_string(number) + " pid=" +
                    std::to_string(clientPid(wl_resource_get_client(resource))));
}

void controlDestroy(wl_client *, wl_resource *resource) { wl_resource_destroy(resource); }

const struct zwlr_gamma_control_v1_interface kControlImplementation{controlSetGamma, controlDestroy};

void controlResourceGone(wl_resource *resource)
{
    auto *control = static_cast<Control *>(wl_resource_get_user_data(resource));
    if (control->output) {
        // The output's own ramp comes back.
        compositor.note("destroy " + control->output->name);
        control->output->control = nullptr;
    }
    delete control;
}

// --- zwlr_gamma_control_manager_v1 ---

void managerGetControl(wl_client *client, wl_resource *resource, uint32_t id, wl_resource *outputResource)
{
    auto *control = new Control;
    control->resource = wl_resource_create(client, &zwlr_gamma_control_v1_interface,
                                           wl_resource_get_version(resource), id);
    wl_resource_set_implementation(control->resource, &kControlImplementation, control, controlResourceGone);
    auto *output = outputResource ? static_cast<Output *>(wl_resource_get_user_data(outputResource)) : nullptr;
    if (output) {
        runHook(compositor.onControl, output->name);
        // The hook may have taken this very output away.
        output = static_cast<Output *>(wl_resource_get_user_data(outputResource));
    }
    if (!output) {
        zwlr_gamma_control_v1_send_failed(control->resource);
        return;
    }
    compositor.note("control " + output->name + " pid=" + std::to_string(clientPid(client)));
    if (output->gammaSize == 0) {
        control->output = output;  // for the note
        output->control = nullptr;
        compositor.note("failed " + output->name + " pid=" + std::to_string(clientPid(client)) + " no-gamma");
        control->output = nullptr;
        zwlr_gamma_control_v1_send_failed(control->resource);
        return;
    }
    if (output->control && compositor.newcomerFails) {
        compositor.note("failed " + output->name + " pid=" + std::to_string(clientPid(client)) + " held");
        zwlr_gamma_control_v1_send_failed(control->resource);
        return;
    }
    if (output->control) {
        // wlroots 0.15 ends the holder's control and leaves the newcomer's
        // unanswered and unlinked: the output is nobody's.
        failControl(*output->control, "taken");
        compositor.note("unanswered " + output->name + " pid=" + std::to_string(clientPid(client)));
        return;
    }
    control->output = output;
    output->control = control;
    zwlr_gamma_control_v1_send_gamma_size(control->resource, static_cast<uint32_t>(output->gammaSize));
}

void managerDestroy(wl_client *, wl_resource *resource) { wl_resource_destroy(resource); }

const struct zwlr_gamma_control_manager_v1_interface kManagerImplementation{managerGetControl, managerDestroy};

void bindManager(wl_client *client, void *, uint32_t version, uint32_t id)
{
    wl_resource *resource = wl_resource_create(client, &zwlr_gamma_control_manager_v1_interface,
                                               static_cast<int>(version), id);
    wl_resource_set_implementation(resource, &kManagerImplementation, nullptr, nullptr);
}

// --- wl_output ---

void outputRelease(wl_client *, wl_resource *resource) { wl_resource_destroy(resource); }

const struct wl_output_interface kOutputImplementation{outputRelease};

void outputResourceGone(wl_resource *resource)
{
    auto *output = static_cast<Output *>(wl_resource_get_user_data(resource));
    if (!output)
        return;
    std::erase(output->resources, resource);
}

void bindOutput(wl_client *client, void *data, uint32_t version, uint32_t id)
{
    auto *output = static_cast<Output *>(data);
    wl_resource *resource = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(resource, &kOutputImplementation, output, outputResourceGone);
    output->resources.push_back(resource);
    wl_output_send_geometry(resource, 0, 0, 530, 300, WL_OUTPUT_SUBPIXEL_UNKNOWN, "Testmaker",
                            output->model.c_str(), WL_OUTPUT_TRANSFORM_NORMAL);
    wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT, 1920, 1080, 60000);
    if (version >= WL_OUTPUT_SCALE_SINCE_VERSION)
        wl_output_send_scale(resource, 1);
    if (version >= WL_OUTPUT_NAME_SINCE_VERSION) {
        wl_output_send_name(resource, output->name.c_str());
        const std::string description = "Testmaker " + output->model + " (" + output->name + ")";
        wl_output_send_description(resource, description.c_str());
    }
    if (version >= WL_OUTPUT_DONE_SINCE_VERSION)
        wl_output_send_done(resource);
}

void addOutput(const std::string &spec)
{
    const std::size_t colon = spec.find(':');
    if (colon == std::string::npos) {
        std::cerr << "testcompositor: bad output " << spec << " (NAME:SIZE)\n";
        std::exit(64);
    }
    auto output = std::make_unique<Output>();
    output->name = spec.substr(0, colon);
    output->gammaSize = std::atoi(spec.c_str() + colon + 1);
    const std::size_t modelColon = spec.find(':', colon + 1);
    output->model = modelColon != std::string::npos
                        ? spec.substr(modelColon + 1)
                        : "Panel " + output->name + " SN" + std::to_string(output->gammaSize);
    output->global = wl_global_create(compositor.display, &wl_output_interface, 4, output.get(), bindOutput);
    compositor.note("add " + output->name + " " + std::to_string(output->gammaSize));
    compositor.outputs.push_back(std::move(output));
}

void removeOutput(const std::string &name)
{
    for (auto it = compositor.outputs.begin(); it != compositor.outputs.end(); ++it) {
        Output &output = **it;
        if (output.name != name)
            continue;
        if (output.control) {
            // Its control is dead: it neither holds nor restores anything.
            output.control->output = nullptr;
            output.control = nullptr;
        }
        for (wl_resource *resource : output.resources)
            wl_resource_set_user_data(resource, nullptr);
        wl_global_destroy(output.global);
        compositor.note("remove " + name);
        compositor.outputs.erase(it);
        return;
    }
}

int onCommand(int fd, uint32_t, void *)
{
    static std::string pending;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        wl_display_terminate(compositor.display);
        return 0;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        doCommand(line);
        wl_display_flush_clients(compositor.display);
    }
    return 0;
}

void doCommand(const std::string &line)
{
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "fail") {
        if (Output *output = findOutput(argument); output && output->control)
            failControl(*output->control, "asked");
    } else if (verb == "remove") {
        removeOutput(argument);
    } else if (verb == "add") {
        addOutput(argument);
    } else if (verb == "on-control" || verb == "on-set") {
        const std::size_t split = argument.find(' ');
        auto &hooks = verb == "on-control" ? compositor.onControl : compositor.onSet;
        hooks[argument.substr(0, split)] = split == std::string::npos ? "" : argument.substr(split + 1);
        compositor.note("hook " + line);
    } else if (verb == "die") {
        compositor.note("die");
        std::_Exit(1);
    } else if (verb == "stop") {
        compositor.note("stop");
        raise(SIGSTOP);
    } else if (verb == "quit") {
        wl_display_terminate(compositor.display);
    }
}

}  // namespace

int main(int argc, char *argv[])
{
    std::string socket;
    bool gamma = true;
    std::vector<std::string> outputs;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--socket" && i + 1 < argc)
            socket = argv[++i];
        else if (argument == "--record" && i + 1 < argc)
            compositor.recordDir = argv[++i];
        else if (argument == "--no-gamma")
            gamma = false;
        else if (argument == "--takeover" && i + 1 < argc)
            compositor.newcomerFails = std::string(argv[++i]) == "later";
        else
            outputs.push_back(argument);
    }
    if (socket.empty() || compositor.recordDir.empty()) {
        std::cerr << "usage: testcompositor --socket NAME --record DIR [--no-gamma] [--takeover 0.15|later] "
                     "OUTPUT:SIZE[:MODEL] ...\n";
        return 64;
    }
    compositor.log.open(compositor.recordDir + "/log", std::ios::app);
    compositor.display = wl_display_create();
    if (wl_display_add_socket(compositor.display, socket.c_str()) != 0) {
        std::cerr << "testcompositor: cannot listen on " << socket << "\n";
        return 1;
    }
    for (const std::string &spec : outputs)
        addOutput(spec);
    if (gamma)
        wl_global_create(compositor.display, &zwlr_gamma_control_manager_v1_interface, 1, nullptr, bindManager);
    wl_event_loop_add_fd(wl_display_get_event_loop(compositor.display), STDIN_FILENO, WL_EVENT_READABLE,
                         onCommand, nullptr);
    compositor.note("ready");
    wl_display_run(compositor.display);
    wl_display_destroy_clients(compositor.display);
    wl_display_destroy(compositor.display);
    return 0;
}
