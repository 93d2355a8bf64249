#include "display/x11connect.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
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

// Older C libraries name the thread a timer signals only by its inner field.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace x11 {
namespace {

// What the watchdog's signal handler works on. A handler reaches nothing
// but globals; one connection is watched at a time.
std::atomic<bool> watchdogTaken{false};
std::atomic<int> watchedSocket{-1};
std::atomic<bool> watchdogFired{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void shutWatchedSocket(int)
{
    const int socket = watchedSocket.exchange(-1);
    if (socket < 0)
        return;
    // The greeting XCB waits for can no longer come: its wait ends.
    ::shutdown(socket, SHUT_RDWR);
    watchdogFired = true;
}

// Shuts a socket when a time limit passes, by a timer whose signal goes to
// this thread alone; the signal's former handling is back once disarmed.
class Watchdog {
public:
    Watchdog() = default;
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
    ~Watchdog() { disarm(); }

    // False when it cannot watch (another connection is watched, no timer
    // to be had): then nothing was changed.
    bool arm(int socket, std::chrono::milliseconds limit)
    {
        if (watchdogTaken.exchange(true))
            return false;
        watchdogFired = false;
        watchedSocket = socket;
        struct sigaction action {};
        action.sa_handler = shutWatchedSocket;
        sigemptyset(&action.sa_mask);
        sigaction(signal(), &action, &formerAction_);
        sigset_t own;
        sigemptyset(&own);
        sigaddset(&own, signal());
        pthread_sigmask(SIG_UNBLOCK, &own, &formerMask_);
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = signal();
        event.sigev_notify_thread_id = gettid();
        armed_ = true;
        if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
            disarm();
            return false;
        }
        hasTimer_ = true;
        itimerspec due{};
        due.it_value.tv_sec = static_cast<time_t>(limit.count() / 1000);
        due.it_value.tv_nsec = static_cast<long>(limit.count() % 1000) * 1000000L;
        if (timer_settime(timer_, 0, &due, nullptr) != 0) {
            disarm();
            return false;
        }
        return true;
    }

    // True when the limit passed and the socket was shut.
    bool disarm()
    {
        if (!armed_)
            return false;
        armed_ = false;
        // A signal the timer raised has been handled by the time this returns.
        if (hasTimer_)
            timer_delete(timer_);
        hasTimer_ = false;
        watchedSocket = -1;
        const bool fired = watchdogFired.exchange(false);
        pthread_sigmask(SIG_SETMASK, &formerMask_, nullptr);
        sigaction(signal(), &formerAction_, nullptr);
        watchdogTaken = false;
        return fired;
    }

private:
    // One that neither the C library nor the toolkit claims.
    static int signal() { return SIGRTMIN + 6; }

    bool armed_ = false;
    bool hasTimer_ = false;
    timer_t timer_{};
    struct sigaction formerAction_ {};
    sigset_t formerMask_{};
};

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

// The authority file's entry for a local display, read on a thread of its
// own: the file may lie in a home on a network server that stalls, where a
// read waits in the kernel beyond the reach of any signal. When the deadline
// comes first, that thread is left to finish alone.
struct PendingAuthority {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<Authority> authority;
};

std::optional<Authority> localAuthority(int display)
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return std::nullopt;
    return chooseAuthority(readAuthorityFile(authorityFilePath()), host, display);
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
// socket, a cookie only XCB can answer with, no watchdog.
LocalAttempt connectLocally(std::chrono::milliseconds limit, XcbConnection &connection, int &screen,
                            std::string &failure)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char *hostText = nullptr;
    int display = 0, screenNumber = 0;
    if (!xcb_parse_display(nullptr, &hostText, &display, &screenNumber))
        return LocalAttempt::NotTried;
    const std::unique_ptr<char, FreeHost> host(hostText);
    if (std::strcmp(host.get(), "") != 0 && std::strcmp(host.get(), "unix") != 0)
        return LocalAttempt::NotTried;
    const auto pending = std::make_shared<PendingAuthority>();
    try {
        std::thread([pending, display] {
            std::optional<Authority> authority = localAuthority(display);
            const std::lock_guard lock(pending->mutex);
            pending->authority = std::move(authority);
            pending->done = true;
            pending->finished.notify_one();
        }).detach();
    } catch (const std::system_error &) {
        // No thread to spare: read here, as every X client does.
        pending->authority = localAuthority(display);
        pending->done = true;
    }
    // The socket is opened meanwhile.
    const int socket = openLocalSocket(display);
    std::optional<Authority> cookie;
    {
        std::unique_lock lock(pending->mutex);
        if (!pending->finished.wait_until(lock, deadline, [&pending] { return pending->done; })) {
            if (socket >= 0)
                ::close(socket);
            failure = "the X authority file " + authorityFilePath().string() + " could not be read within " +
                      secondsText(limit);
            return LocalAttempt::Unanswered;
        }
        cookie = std::move(pending->authority);
    }
    if (socket < 0)
        return LocalAttempt::NotTried;
    if (cookie && cookie->name != kCookieAuthority) {
        ::close(socket);
        return LocalAttempt::NotTried;
    }
    xcb_auth_info_t auth{};
    if (cookie)
        auth = xcb_auth_info_t{static_cast<int>(cookie->name.size()), cookie->name.data(),
                               static_cast<int>(cookie->data.size()), cookie->data.data()};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    Watchdog watchdog;
    if (!watchdog.arm(socket, std::max(left, std::chrono::milliseconds(1)))) {
        ::close(socket);
        return LocalAttempt::NotTried;
    }
    // XCB owns the socket from here, and closes it on failure.
    XcbConnection made(xcb_connect_to_fd(socket, cookie ? &auth : nullptr));
    if (watchdog.disarm()) {
        failure = kNoAnswer;
        return LocalAttempt::Unanswered;
    }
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
