#include "lock/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/systemerror.h"

namespace {

const char *programOf(InstanceLock::Holder holder)
{
    return holder == InstanceLock::Holder::Keeper ? "gamvexctl" : "gamvex";
}

// $XDG_RUNTIME_DIR when it is a folder of this user's that nobody else may
// enter, as the base directory rules ask of it.
std::string runtimeFolder()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return {};
    struct stat status {};
    if (::stat(runtime, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & 077) != 0)
        return {};
    return runtime;
}

// Otherwise a folder in the user's own cache folder, which no other user can
// occupy (a fixed name in the temporary folder could be taken by anyone).
std::string cacheFolder()
{
    const char *cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return std::string(cache) + "/gamvex";
    const char *home = std::getenv("HOME");
    return std::string(home && home[0] == '/' ? home : "") + "/.cache/gamvex";
}

}  // namespace

struct InstanceLock::Handle {
    int fd = -1;
    ~Handle()
    {
        // Closing lets go of the lock; the file stays (see the header).
        if (fd >= 0)
            ::close(fd);
    }
};

InstanceLock::InstanceLock(Holder self) : self_(self) {}

InstanceLock::~InstanceLock() = default;

std::string InstanceLock::location()
{
    const std::string runtime = runtimeFolder();
    return (runtime.empty() ? cacheFolder() : runtime) + "/gamvex.lock";
}

InstanceLock::State InstanceLock::acquire()
{
    const std::string path = location();
    const std::string folder = path.substr(0, path.rfind('/'));
    // The cache folder and its parents, made as needed, for this user only.
    for (std::size_t slash = 1; slash != std::string::npos;) {
        slash = folder.find('/', slash + 1);
        const std::string step = folder.substr(0, slash);
        if (::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) {
            failure_ = "The folder " + folder + " cannot be made: " + lastSystemErrorText() + '.';
            return State::Unusable;
        }
    }
    auto handle = std::make_unique<Handle>();
    handle->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (handle->fd < 0) {
        failure_ = "The lock file " + path + " cannot be made: " + lastSystemErrorText() + '.';
        return State::Unusable;
    }
    if (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            failure_ = "The lock file " + path + " cannot be locked: " + lastSystemErrorText() + '.';
            return State::Unusable;
        }
        // "PID\nPROGRAM\nHOST\n": the holder's program on the second line.
        char text[256] = {};
        const ssize_t length = ::pread(handle->fd, text, sizeof text - 1, 0);
        const std::string content(text, length > 0 ? static_cast<std::size_t>(length) : 0);
        const std::size_t first = content.find('\n');
        const std::size_t second = first == std::string::npos ? first : content.find('\n', first + 1);
        const bool keeper = second != std::string::npos && content.substr(first + 1, second - first - 1) == "gamvexctl";
        other_ = keeper ? Holder::Keeper : Holder::Window;
        return State::HeldByAnother;
    }
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string content = std::to_string(::getpid()) + '\n' + programOf(self_) + '\n' + host + '\n';
    if (::ftruncate(handle->fd, 0) != 0 ||
        ::pwrite(handle->fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
        // The lock is held all the same; only the name of its holder is missing.
    }
    handle_ = std::move(handle);
    return State::Held;
}
