#include "display/x11connect.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "display/xauthority.h"
#include "display/xcbreply.h"

namespace x11 {
namespace {

struct FreeHost {
    void operator()(char *host) const { std::free(host); }
};

// A local display's socket, connected as XCB connects it (the abstract name
// first); -1 when there is none, or the server's queue of connections is
// full (a server that stopped taking them).
int openLocalSocket(int display)
{
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        if (offset + path.size() >= sizeof address.sun_path)
            return -1;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (socket < 0)
            return -1;
        if (::connect(socket, reinterpret_cast<const sockaddr *>(&address), length) == 0)
            return socket;
        ::close(socket);
    }
    return -1;
}

// One thread of its own for a local connection: it reads the authority
// file's entry, which may lie in a home on a network server that stalls,
// where a read waits in the kernel beyond the reach of any signal; then it
// shuts the socket if the greeting has not come by the deadline, as a
// stopped server would leave XCB waiting for it without end. When the
// deadline comes during the read, the thread is left to finish alone.
struct LocalWatch {
    explicit LocalWatch(std::chrono::steady_clock::time_point limit) : deadline(limit) {}
    const std::chrono::steady_clock::time_point deadline;
    std::mutex mutex;
    std::condition_variable changed;
    bool authorityRead = false;
    std::optional<Authority> authority;
    int socket = -1;         // handed over once the entry is taken; -1 while none is watched
    bool finished = false;   // the caller needs no more watching
    bool shut = false;       // the deadline passed first, and the socket was shut
};

std::optional<Authority> localAuthority(int display)
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return std::nullopt;
    return chooseAuthority(readAuthorityFile(authorityFilePath()), host, display);
}

void watchLocally(const std::shared_ptr<LocalWatch> &watch, int display)
{
    std::optional<Authority> authority = localAuthority(display);
    std::unique_lock lock(watch->mutex);
    watch->authority = std::move(authority);
    watch->authorityRead = true;
    watch->changed.notify_all();
    if (watch->changed.wait_until(lock, watch->deadline, [&watch] { return watch->finished; }))
        return;
    // The greeting XCB waits for can no longer come: its wait ends.
    if (watch->socket >= 0) {
        ::shutdown(watch->socket, SHUT_RDWR);
        watch->shut = true;
    }
}

std::string secondsText(std::chrono::milliseconds limit)
{
    const long long seconds = (limit.count() + 999) / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

enum class LocalAttempt { Connected, Unanswered, NotTried };

// The connection to a local display over a socket of our own, the
// authority file read and the greeting awaited within the limit; a server
// that refuses it has answered as it would have answered XCB. NotTried
// (nothing left open) where XCB's own way has to go: not a local display, no
// socket, a cookie only XCB can answer with, no thread to spare.
LocalAttempt connectLocally(std::chrono::milliseconds limit, XcbConnection &connection, int &screen,
                            std::string &failure)
{
    const auto watch = std::make_shared<LocalWatch>(std::chrono::steady_clock::now() + limit);
    char *hostText = nullptr;
    int display = 0, screenNumber = 0;
    if (!xcb_parse_display(nullptr, &hostText, &display, &screenNumber))
        return LocalAttempt::NotTried;
    const std::unique_ptr<char, FreeHost> host(hostText);
    if (std::strcmp(host.get(), "") != 0 && std::strcmp(host.get(), "unix") != 0)
        return LocalAttempt::NotTried;
    try {
        std::thread(watchLocally, watch, display).detach();
    } catch (const std::system_error &) {
        return LocalAttempt::NotTried;
    }
    // The socket is opened meanwhile.
    const int socket = openLocalSocket(display);
    std::unique_lock lock(watch->mutex);
    const bool read = watch->changed.wait_until(lock, watch->deadline, [&watch] { return watch->authorityRead; });
    std::optional<Authority> cookie = std::move(watch->authority);
    if (!read || socket < 0 || (cookie && cookie->name != kCookieAuthority)) {
        watch->finished = true;
        watch->changed.notify_all();
        lock.unlock();
        if (socket >= 0)
            ::close(socket);
        if (read)
            return LocalAttempt::NotTried;
        failure = "the X authority file " + authorityFilePath().string() + " could not be read within " +
                  secondsText(limit);
        return LocalAttempt::Unanswered;
    }
    watch->socket = socket;
    lock.unlock();
    xcb_auth_info_t auth{};
    if (cookie)
        auth = xcb_auth_info_t{static_cast<int>(cookie->name.size()), cookie->name.data(),
                               static_cast<int>(cookie->data.size()), cookie->data.data()};
    // XCB owns the socket from here, and closes it on failure.
    XcbConnection made(xcb_connect_to_fd(socket, cookie ? &auth : nullptr));
    lock.lock();
    watch->finished = true;
    watch->changed.notify_all();
    if (watch->shut) {
        failure = kNoAnswer;
        return LocalAttempt::Unanswered;
    }
    lock.unlock();
    connection = std::move(made);
    screen = screenNumber;
    return LocalAttempt::Connected;
}

// xcb_connect on a thread of its own; when the deadline comes first, that
// thread is left to finish alone and to close what it opened.
struct PendingConnection {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    xcb_connection_t *xcb = nullptr;
    int screen = 0;
};

XcbConnection connectOnThread(std::chrono::milliseconds limit, int &screen, std::string &failure)
{
    const auto pending = std::make_shared<PendingConnection>();
    try {
        std::thread([pending] {
            int screenNumber = 0;
            xcb_connection_t *xcb = xcb_connect(nullptr, &screenNumber);
            const std::lock_guard lock(pending->mutex);
            if (pending->abandoned) {
                xcb_disconnect(xcb);
                return;
            }
            pending->xcb = xcb;
            pending->screen = screenNumber;
            pending->done = true;
            pending->finished.notify_one();
        }).detach();
    } catch (const std::system_error &) {
        // No thread to spare: as every X client does.
        return XcbConnection(xcb_connect(nullptr, &screen));
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->finished.wait_for(lock, limit, [&pending] { return pending->done; })) {
        pending->abandoned = true;
        failure = kNoAnswer;
        return nullptr;
    }
    screen = pending->screen;
    return XcbConnection(pending->xcb);
}

}  // namespace

XcbConnection connectWithin(std::chrono::milliseconds limit, int &screen, std::string &failure)
{
    failure.clear();
    XcbConnection connection;
    switch (connectLocally(limit, connection, screen, failure)) {
    case LocalAttempt::Connected:
    case LocalAttempt::Unanswered:
        return connection;
    case LocalAttempt::NotTried:
        break;
    }
    return connectOnThread(limit, screen, failure);
}

}  // namespace x11
