// A stand-in for systemd-logind, which needs systemd to run: it owns
// org.freedesktop.login1 on the bus of $DBUS_SYSTEM_BUS_ADDRESS, answers the
// session look-ups the lock makes and emits logind's signals on command.
//
//   fakelogind [--by-pid PATH] [--session ID=PATH]...
//
// GetSessionByPID(any pid) answers PATH (without --by-pid, logind's
// NoSessionForPID); GetSession(ID) answers the PATH given for ID ("auto"
// included), else NoSuchSession. Prints "ready" once the name is owned,
// "called METHOD ARGUMENT" after each answer is queued (anything it emits
// later follows the answer on the bus), and "done" once a command's signal
// has left. Commands, one a line on stdin:
//   sleep true|false     Manager.PrepareForSleep(b)
//   unlock PATH          Session.Unlock from the session PATH
//   impostor COMMAND     the same from a peer that does not own the name
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr const char *kName = "org.freedesktop.login1";
constexpr const char *kManagerPath = "/org/freedesktop/login1";
constexpr const char *kManager = "org.freedesktop.login1.Manager";
constexpr const char *kSession = "org.freedesktop.login1.Session";

struct Bus {
    sd_bus *bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

std::string byPid;
std::map<std::string, std::string> sessions;

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int onManager(sd_bus_message *call, void *, sd_bus_error *)
{
    if (sd_bus_message_is_method_call(call, kManager, "GetSessionByPID")) {
        std::uint32_t pid = 0;
        sd_bus_message_read(call, "u", &pid);
        if (byPid.empty())
            sd_bus_reply_method_errorf(call, "org.freedesktop.login1.NoSessionForPID",
                                       "PID %u does not belong to any known session", pid);
        else
            sd_bus_reply_method_return(call, "o", byPid.c_str());
        say("called GetSessionByPID " + std::to_string(pid));
        return 1;
    }
    if (sd_bus_message_is_method_call(call, kManager, "GetSession")) {
        const char *id = "";
        sd_bus_message_read(call, "s", &id);
        const auto found = sessions.find(id);
        if (found == sessions.end())
            sd_bus_reply_method_errorf(call, "org.freedesktop.login1.NoSuchSession", "No session '%s' known", id);
        else
            sd_bus_reply_method_return(call, "o", found->second.c_str());
        say(std::string("called GetSession ") + id);
        return 1;
    }
    return 0;
}

// One command on `bus`; false when it is not one.
bool emit(sd_bus *bus, const std::string &command)
{
    if (command == "sleep true" || command == "sleep false")
        return sd_bus_emit_signal(bus, kManagerPath, kManager, "PrepareForSleep", "b", command == "sleep true") >= 0;
    if (command.rfind("unlock ", 0) == 0)
        return sd_bus_emit_signal(bus, command.substr(7).c_str(), kSession, "Unlock", "") >= 0;
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--by-pid") {
            byPid = value;
        } else if (option == "--session" && value.find('=') != std::string::npos) {
            sessions[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
        } else {
            std::fprintf(stderr, "fakelogind: what is %s?\n", argv[i]);
            return 2;
        }
    }
    Bus bus;
    Bus impostor;
    if (sd_bus_open_system(&bus.bus) < 0 || sd_bus_open_system(&impostor.bus) < 0 ||
        sd_bus_add_object(bus.bus, nullptr, kManagerPath, onManager, nullptr) < 0 ||
        sd_bus_request_name(bus.bus, kName, 0) < 0) {
        std::fprintf(stderr, "fakelogind: no bus, or %s is taken\n", kName);
        return 1;
    }
    say("ready");
    std::string input;
    for (;;) {
        // Until all is handled: a message already read leaves the
        // descriptor quiet.
        int status = 0;
        while ((status = sd_bus_process(bus.bus, nullptr)) > 0) {
        }
        if (status < 0)
            return 1;  // the bus went
        while (sd_bus_process(impostor.bus, nullptr) > 0) {
        }
        pollfd watched[2] = {{0, POLLIN, 0},
                             {sd_bus_get_fd(bus.bus), static_cast<short>(sd_bus_get_events(bus.bus)), 0}};
        if (poll(watched, 2, -1) < 0)
            return 1;
        if (!watched[0].revents)
            continue;
        char chunk[256];
        const ssize_t got = ::read(0, chunk, sizeof chunk);
        if (got <= 0)
            return 0;
        input.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
            std::string command = input.substr(0, end);
            sd_bus *from = bus.bus;
            if (command.rfind("impostor ", 0) == 0) {
                from = impostor.bus;
                command.erase(0, 9);
            }
            if (!emit(from, command)) {
                std::fprintf(stderr, "fakelogind: cannot do '%s'\n", command.c_str());
                return 2;
            }
            sd_bus_flush(from);
            say("done");
        }
    }
}
