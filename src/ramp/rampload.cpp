#include "ramp/rampload.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "ramp/bytesource.h"
#include "ramp/profilegamma.h"
#include "ramp/rampfile.h"
#include "base/regularfile.h"

namespace {

int failed(int result, std::string *reason, std::string text)
{
    if (reason)
        *reason = std::move(text);
    return result;
}

int loadProfile(RegularFile &&file, GammaRamp &ramp, std::string *reason)
{
    FileByteSource source(std::move(file));
    if (!source.isOpen())
        return failed(-1, reason, "cannot read: " + source.error());
    GammaRamp loaded;
    GammaTableProblem problem{};
    const int result = loadProfileGammaTable(source, loaded.red.data(), loaded.green.data(),
                                             loaded.blue.data(), GammaRamp::kEntries, &problem);
    // Bytes after a failed read are not the file's; what the reader made of
    // them does not count.
    if (source.readFailed())
        return failed(-1, reason, "cannot read: read error");
    if (result == 1) {
        ramp = loaded;
        return 1;
    }
    if (result < 0)
        return failed(-1, reason, "cannot read: read error");
    return failed(0, reason, std::string("no usable gamma table (") + describe(problem) + ")");
}

// A snapshot by its content: exactly a snapshot's size and its "GVX" mark.
// No ICC profile can look like that: a profile starts with its own size,
// and "GVX" there would make it more than a gigabyte. So a snapshot saved
// without its suffix is still found.
bool looksLikeSnapshot(RegularFile &file)
{
    if (file.size() != static_cast<std::uint64_t>(kRampFileSize))
        return false;
    char mark[3] = {};
    return file.readFully(mark, sizeof mark, 0) && mark[0] == 'G' && mark[1] == 'V' &&
           mark[2] == 'X';
}

}  // namespace

bool isSnapshotPath(const std::filesystem::path &path)
{
    // The name's end, not path::extension(): a file named ".gvx" is a
    // snapshot too.
    const auto &name = path.native();
    constexpr char kSuffix[] = ".gvx";
    constexpr std::size_t kLength = sizeof kSuffix - 1;
    if (name.size() < kLength)
        return false;
    return std::equal(name.end() - kLength, name.end(), kSuffix, [](auto c, char want) {
        const auto lower = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
        return lower == static_cast<decltype(lower)>(want);
    });
}

int loadRampFromFile(const std::filesystem::path &path, GammaRamp &ramp, std::string *reason)
{
    RegularFile file(path);
    if (isSnapshotPath(path) || looksLikeSnapshot(file))
        return readRampFile(file, ramp, reason);
    return loadProfile(std::move(file), ramp, reason);
}

int CachedRampFile::load(const std::filesystem::path &path, GammaRamp &ramp, std::string *reason)
{
    FileStatus status;
    std::string statError;
    if (!statPath(path, status, &statError)) {
        // Nothing to tell this file's versions apart by: nothing is kept.
        clear();
        return failed(-1, reason, "cannot read: " + statError);
    }
    const Identity identity{status.device, status.inode, status.size, status.modifiedNs,
                            status.changedNs};
    if (!valid_ || path != path_ || !(identity == identity_)) {
        // The identity is the one taken before the read: a change while the
        // file is being read shows as a new identity at the next load.
        result_ = loadRampFromFile(path, ramp_, &reason_);
        if (result_ == 1)
            reason_.clear();
        path_ = path;
        identity_ = identity;
        valid_ = true;
    }
    if (result_ == 1)
        ramp = ramp_;
    else if (reason)
        *reason = reason_;
    return result_;
}

void CachedRampFile::clear()
{
    valid_ = false;
    path_.clear();
    ramp_ = GammaRamp{};
    reason_.clear();
    result_ = -1;
}
