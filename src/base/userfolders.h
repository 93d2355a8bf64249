#pragma once

#include <filesystem>
#include <string>

// The user's folders as freedesktop.org's base directories name them
// ($XDG_DATA_HOME, $XDG_STATE_HOME, ...).

// `$<variable>` when it is an absolute path (a relative one counts as
// unset, as every desktop reads these), else `fallback` under the home folder
// ($HOME, else the password database's). Empty when neither is known.
std::filesystem::path userFolder(const char *variable, const std::filesystem::path &fallback);

// Makes the folder and any missing parents, 0700: these folders hold what
// is the user's alone. False with the system's reason when a folder
// cannot be made or the path is no folder.
bool makeUserFolders(const std::filesystem::path &folder, std::string *why);

// An exclusive lock on what Gamvex remembers in a file of the user's state,
// held for as long as this object lives: every read-change-write of that file
// (by this process's threads or another Gamvex) happens under it, so that
// two runs at once never lose each other's change. The lock is a companion
// file, `<file>.lock`, which stays: removing it would let a later holder lock
// a new file while an earlier one still holds the old. A holder that does not
// let go within `patience` (a stalled run, a stalled network home) is a
// failure with its reason, never a hang.
class StateFileLock {
public:
    static constexpr int kPatienceMs = 20000;

    explicit StateFileLock(const std::filesystem::path &file, int patienceMs = kPatienceMs);
    ~StateFileLock();
    StateFileLock(const StateFileLock &) = delete;
    StateFileLock &operator=(const StateFileLock &) = delete;

    bool isHeld() const { return fd_ >= 0; }
    // Why the lock is not held, in a user's words.
    const std::string &error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};
