#pragma once

#include <filesystem>
#include <string>

#include "ramp/gammaramp.h"

// A path names a snapshot when it ends in ".gvx" (any case).
bool isSnapshotPath(const std::filesystem::path &path);

// The ramp a profile or snapshot file gives. A file is read as a snapshot
// when its path names one, or, whatever its name, when it is exactly 1539
// bytes that start with "GVX"; anything else is an ICC profile. Same results
// as the profile reader: 1 ramp filled, 0 nothing usable in the file, -1 the
// file cannot be read (missing, unreadable, a folder, or not a regular file:
// a device or a named pipe is never opened for reading). `ramp` is written only on 1. On 0
// or -1, `reason` (when given) says why, without the path, e.g.
// "cannot read: No such file or directory", "cannot read: not a regular file",
// "not a ramp snapshot (1538 bytes, a snapshot has 1539)",
// "no usable gamma table (no vcgt or mLUT tag)" (the words in brackets are the
// profile reader's, see describe(GammaTableProblem)).
int loadRampFromFile(const std::filesystem::path &path, GammaRamp &ramp,
                     std::string *reason = nullptr);

// One file's ramp, kept while the file stays the same: a file whose device,
// inode (file index on Windows), size, modification time and status-change
// time (a chmod that makes the file unreadable moves it) are unchanged
// costs one stat and is not read again. Results 0 and -1 are kept the same
// way, so a broken file is not re-parsed at every lock tick either.
class CachedRampFile {
public:
    int load(const std::filesystem::path &path, GammaRamp &ramp, std::string *reason = nullptr);
    // Forgets what was read (the next load reads the file).
    void clear();

private:
    struct Identity {
        unsigned long long device = 0, inode = 0, size = 0;
        long long modifiedNs = 0, changedNs = 0;
        friend bool operator==(const Identity &, const Identity &) = default;
    };
    bool valid_ = false;
    std::filesystem::path path_;
    Identity identity_;
    int result_ = -1;
    GammaRamp ramp_;
    std::string reason_;
};
