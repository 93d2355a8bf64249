#include "display/x11connect.h"

#include <limits.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <span>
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
// file, which may lie in a home on a network server that stalls, where a
// read waits in the kernel beyond the reach of any signal; then it shuts the
// socket if the greeting has not come by the deadline, as a stopped server
// would leave XCB waiting for it without end. When the deadline comes during
// the read, the thread is left to finish alone.
//
// The thread runs on a small stack and never touches the heap: glibc gives
// a thread that allocates or frees a heap of its own, and with its default
// stack that was a seventh of a whole short gamvexctl run. So the watch, with
// room for the file after it, is one block mapped for it alone, and
// whichever side lets go of it last unmaps it.
class LocalWatch {
public:
    // Null when no block can be had.
    static LocalWatch *create(std::chrono::steady_clock::time_point deadline, const std::filesystem::path &file)
    {
        void *block = ::mmap(nullptr, blockSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return block == MAP_FAILED ? nullptr : new (block) LocalWatch(deadline, file);
    }
    // Each of the two sides (the caller and the thread) once.
    static void release(LocalWatch *watch)
    {
        if (watch->holders_.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        watch->~LocalWatch();
        ::munmap(watch, blockSize());
    }

    const std::chrono::steady_clock::time_point deadline;
    // A path the system could not open anyway (past PATH_MAX) is left empty:
    // no file, as for one that cannot be read.
    char authorityPath[PATH_MAX] = {};
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t contentsSize = 0;
    bool authorityRead = false;
    int socket = -1;        // handed over once the entry is taken; -1 while none is watched
    bool finished = false;  // the caller needs no more watching
    bool shut = false;      // the deadline passed first, and the socket was shut

    std::span<char> room() { return {reinterpret_cast<char *>(this + 1), kMaxAuthorityFileSize}; }
    std::string_view contents() { return {reinterpret_cast<const char *>(this + 1), contentsSize}; }

private:
    static constexpr std::size_t blockSize()
    {
        constexpr std::size_t page = 4096;
        return (sizeof(LocalWatch) + kMaxAuthorityFileSize + page - 1) / page * page;
    }

    LocalWatch(std::chrono::steady_clock::time_point limit, const std::filesystem::path &file) : deadline(limit)
    {
        const std::string &text = file.native();
        if (text.size() < sizeof authorityPath)
            std::memcpy(authorityPath, text.c_str(), text.size() + 1);
    }
    ~LocalWatch() = default;

    std::atomic<int> holders_{2};
};

void *watchLocally(void *argument)
{
    auto *watch = static_cast<LocalWatch *>(argument);
    const std::size_t size = readAuthorityFile(watch->authorityPath, watch->room());
    {
        std::unique_lock lock(watch->mutex);
        watch->contentsSize = size;
        watch->authorityRead = true;
        // Told with the lock let go, so the caller does not wake only to wait for it.
        lock.unlock();
        watch->changed.notify_all();
        lock.lock();
        if (!watch->changed.wait_until(lock, watch->deadline, [watch] { return watch->finished; }) &&
            watch->socket >= 0) {
            // The greeting XCB waits for can no longer come: its wait ends.
            ::shutdown(watch->socket, SHUT_RDWR);
            watch->shut = true;
        }
    }
    LocalWatch::release(watch);
    return nullptr;
}

// Starts the watch's thread; false when no thread can be had.
bool startWatch(LocalWatch *watch)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setstacksize(&attributes, std::max<std::size_t>(PTHREAD_STACK_MIN, 64 * 1024));
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, watchLocally, watch) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

// The caller's hold on the watch: on every way out, the thread is told that
// no more watching is needed (so it never shuts a socket handed on), and
// the caller lets go.
class WatchHold {
public:
    explicit WatchHold(LocalWatch *watch) : watch_(watch) {}
    ~WatchHold()
    {
        {
            const std::lock_guard lock(watch_->mutex);
            watch_->finished = true;
        }
        watch_->changed.notify_all();
        LocalWatch::release(watch_);
    }
    WatchHold(const WatchHold &) = delete;
    WatchHold &operator=(const WatchHold &) = delete;
    LocalWatch *operator->() const { return watch_; }

private:
    LocalWatch *watch_;
};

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
    char *hostText = nullptr;
    int display = 0, screenNumber = 0;
    if (!xcb_parse_display(nullptr, &hostText, &display, &screenNumber))
        return LocalAttempt::NotTried;
    const std::unique_ptr<char, FreeHost> host(hostText);
    if (std::strcmp(host.get(), "") != 0 && std::strcmp(host.get(), "unix") != 0)
        return LocalAttempt::NotTried;
    char hostName[256] = {};
    if (gethostname(hostName, sizeof hostName - 1) != 0)
        return LocalAttempt::NotTried;
    LocalWatch *started = LocalWatch::create(std::chrono::steady_clock::now() + limit, authorityFilePath());
    if (!started)
        return LocalAttempt::NotTried;
    if (!startWatch(started)) {
        LocalWatch::release(started);
        LocalWatch::release(started);
        return LocalAttempt::NotTried;
    }
    const WatchHold watch(started);
    // The socket is opened meanwhile.
    const int socket = openLocalSocket(display);
    std::unique_lock lock(watch->mutex);
    const bool read = watch->changed.wait_until(lock, watch->deadline, [&watch] { return watch->authorityRead; });
    std::optional<Authority> cookie;
    if (read)
        cookie = chooseAuthority(watch->contents(), hostName, display);
    if (!read || socket < 0 || (cookie && cookie->name != kCookieAuthority)) {
        lock.unlock();
        if (socket >= 0)
            ::close(socket);
        if (read)
            return LocalAttempt::NotTried;
        failure = std::string("the X authority file ") + watch->authorityPath + " could not be read within " +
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
    // Finished and the shut socket are looked at together, so the thread
    // never shuts the socket of a connection handed on.
    lock.lock();
    watch->finished = true;
    const bool shut = watch->shut;
    lock.unlock();
    watch->changed.notify_all();
    if (shut) {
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
