/*
 * Finds the folders a user's files belong in, creates them, and guards a state file against
 * simultaneous changes. A lock first has its parent folder made, then opens the companion file and
 * polls for the lock until its patience runs out. Failures come back as a reason in words, not as
 * an exception, so a caller has to ask isHeld before it touches the guarded file.
 */
#include "base/userfolders.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/systemerror.h"
#include "base/text.h"

namespace {

std::filesystem::path homeFolder()
{
    if (const char *home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    // The strings `entry` points to live in this buffer, so it has to outlast the copy into the
    // returned path.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

}  // namespace

std::filesystem::path userFolder(const char *variable, const std::filesystem::path &fallback)
{
    if (const char *value = std::getenv(variable); value && value[0] == '/')
        return value;
    const std::filesystem::path home = homeFolder();
    return home.empty() ? home : home / fallback;
}

bool makeUserFolders(const std::filesystem::path &folder, std::string *why)
{
    std::filesystem::path partial;
    // Parents come first: "/a/b" tries "/", "/a" and "/a/b" in turn. EEXIST is accepted at each
    // step, also when another process made the folder a moment earlier.
    for (const std::filesystem::path &part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            setWhy(why, "cannot make the folder " + partial.string() + ": " + lastSystemErrorText());
            return false;
        }
    }
    // EEXIST above is also what a plain file of that name gives, so the type is checked at the
    // end.
    struct stat status;
    if (::stat(folder.c_str(), &status) != 0) {
        setWhy(why, "cannot use the folder " + folder.string() + ": " + lastSystemErrorText());
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        setWhy(why, "cannot use " + folder.string() + ": it is not a folder");
        return false;
    }
    return true;
}

StateFileLock::StateFileLock(const std::filesystem::path &file, int patienceMs)
{
    std::filesystem::path lockFile = file;
    lockFile += ".lock";
    if (file.empty()) {
        error_ = "no folder to remember in: neither XDG_STATE_HOME nor a home folder is known";
        return;
    }
    if (!makeUserFolders(file.parent_path(), &error_))
        return;
    // O_NONBLOCK and O_NOFOLLOW: whatever stands there in place of the lock
    // file (a pipe, a link to a device) opens at once or not at all, and is
    // then refused.
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = "cannot open the lock " + lockFile.string() + ": " + lastSystemErrorText();
        return;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error_ = "cannot use the lock " + lockFile.string() + ": not a regular file";
        ::close(fd);
        return;
    }
    // flock, not a record lock: it belongs to this open file, so two threads
    // of one process exclude each other as two processes do.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    // The first try comes before the deadline is looked at, so a patience of 0 means one attempt.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        if ((failure != EWOULDBLOCK && failure != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            // lastSystemErrorText reads errno, which the calls since flock may have changed.
            errno = failure;
            // Whole seconds, rounded up: 1500 ms gives 2499 / 1000 = 2 s.
            error_ = failure == EWOULDBLOCK ? "another run of Gamvex holds " + lockFile.string() + " for longer than " +
                                                std::to_string((patienceMs + 999) / 1000) + " s"
                                          : "cannot lock " + lockFile.string() + ": " + lastSystemErrorText();
            ::close(fd);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Set only on success; after the earlier returns fd_ is still -1 and the destructor closes
    // nothing.
    fd_ = fd;
}

StateFileLock::~StateFileLock()
{
    // Closing the only descriptor of this open file lets go of the lock.
    if (fd_ >= 0)
        ::close(fd_);
}
