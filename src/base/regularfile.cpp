/*
 * Looks at paths and reads regular files through one interface, written once for Windows and once
 * for POSIX. statPath fills a FileStatus from a path, while the RegularFile constructor either
 * ends with an open handle and the size, or leaves the handle empty and the reason in error_.
 * Reads then go through readAt, which takes its own offset and may deliver less than asked;
 * readFully, shared by both platforms, repeats it until the request is met.
 */
#include "base/regularfile.h"

#include <utility>

#include "base/systemerror.h"

namespace {

constexpr const char *kFolder = "is a folder";
constexpr const char *kNotRegular = "not a regular file";

}  // namespace

#ifdef _WIN32

#include <windows.h>

#include "base/widepath.h"

namespace {

// 100 ns ticks since 1601; only equality and order matter.
long long fileTimeNs(const FILETIME &time)
{
    const unsigned long long ticks =
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<long long>(ticks) * 100;
}

// The cast comes before the shift because a DWORD has only 32 bits. High 1 and low 5 give
// 4294967301.
std::uint64_t joined(DWORD high, DWORD low)
{
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// A disk file the handle leads to: not a console, a printer port or a pipe.
bool isDiskFile(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

// `path` is already in its extended-length form.
bool statExtendedPath(const std::wstring &path, FileStatus &status, std::string *error)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        if (error)
            *error = lastSystemErrorText();
        return false;
    }
    // Clears whatever the caller's object held. The kind starts as Other and changes only once the
    // path proves to be a folder or a disk file; changedNs stays 0.
    status = FileStatus{};
    status.size = joined(data.nFileSizeHigh, data.nFileSizeLow);
    status.modifiedNs = fileTimeNs(data.ftLastWriteTime);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A folder returns before the handle is opened, so its device and inode stay 0.
        status.kind = FileStatus::Kind::Folder;
        return true;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        return true;  // Kind::Other
    // No access asked for: this reads the file's identity, not its data.
    HANDLE handle = CreateFileW(path.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error)
            *error = lastSystemErrorText();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // When this fails, the kind stays Other and the call still returns true: the path could be
    // looked at, but it is not known to be a regular file.
    const bool known = isDiskFile(handle) && GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (known) {
        status.kind = FileStatus::Kind::Regular;
        status.device = info.dwVolumeSerialNumber;
        status.inode = joined(info.nFileIndexHigh, info.nFileIndexLow);
    }
    return true;
}

}  // namespace

bool statPath(const std::filesystem::path &path, FileStatus &status, std::string *error)
{
    return statExtendedPath(extendedLengthPath(path.native()), status, error);
}

RegularFile::RegularFile(const std::filesystem::path &userPath)
{
    const std::wstring path = extendedLengthPath(userPath.native());
    FileStatus status;
    if (!statExtendedPath(path, status, &error_))
        return;
    if (status.kind != FileStatus::Kind::Regular) {
        error_ = status.kind == FileStatus::Kind::Folder ? kFolder : kNotRegular;
        return;
    }
    // Sharing read, write and delete lets other programs go on changing, renaming or deleting the
    // file while it is open here.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error_ = lastSystemErrorText();
        return;
    }
    LARGE_INTEGER size;
    // The path was judged before this open and may lead elsewhere by now, so the handle itself is
    // asked again.
    if (!isDiskFile(handle)) {
        error_ = kNotRegular;
    } else if (!GetFileSizeEx(handle, &size)) {
        error_ = lastSystemErrorText();
    } else {
        size_ = static_cast<std::uint64_t>(size.QuadPart);
        // Stored only after both checks have passed; the failing branches fall through to
        // CloseHandle, so isOpen() stays false.
        handle_ = handle;
        return;
    }
    CloseHandle(handle);
}

// The source is left with a null handle, so its destructor closes nothing and the handle has one
// owner.
RegularFile::RegularFile(RegularFile &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), size_(other.size_),
      error_(std::move(other.error_))
{
}

RegularFile::~RegularFile()
{
    if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
}

bool RegularFile::isOpen() const { return handle_ != nullptr; }

std::optional<std::uint64_t> RegularFile::currentSize() const
{
    LARGE_INTEGER size;
    if (!handle_ || !GetFileSizeEx(static_cast<HANDLE>(handle_), &size))
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

long long RegularFile::readAt(void *buffer, std::size_t size, std::uint64_t offset)
{
    if (!handle_)
        return -1;
    OVERLAPPED at{};
    // The offset travels in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // ReadFile counts in 32 bits, so one call asks for at most 1 GiB. A larger request comes back
    // short, and readFully carries on from there.
    const DWORD wanted = size > 0x40000000u ? DWORD(0x40000000u) : static_cast<DWORD>(size);
    DWORD got = 0;
    // Starting at or past the end can be reported as an error here; it becomes 0, matching what
    // pread returns on POSIX.
    if (!ReadFile(static_cast<HANDLE>(handle_), buffer, wanted, &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long long>(got);
}

#else

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Times are joined into one count of nanoseconds: 5 s and 20 ns give 5000000020.
FileStatus statusOf(const struct stat &info)
{
    FileStatus status;
    status.kind = S_ISREG(info.st_mode)   ? FileStatus::Kind::Regular
                  : S_ISDIR(info.st_mode) ? FileStatus::Kind::Folder
                                          : FileStatus::Kind::Other;
    status.device = static_cast<unsigned long long>(info.st_dev);
    status.inode = static_cast<unsigned long long>(info.st_ino);
    status.size = static_cast<unsigned long long>(info.st_size);
    status.modifiedNs = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL +
                        static_cast<long long>(info.st_mtim.tv_nsec);
    status.changedNs = static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL +
                       static_cast<long long>(info.st_ctim.tv_nsec);
    return status;
}

// Meant for kinds other than Regular, as it would call a regular file "not a regular file" too.
const char *kindError(FileStatus::Kind kind)
{
    return kind == FileStatus::Kind::Folder ? kFolder : kNotRegular;
}

}  // namespace

bool statPath(const std::filesystem::path &path, FileStatus &status, std::string *error)
{
    struct stat info;
    // stat follows symbolic links, so the status is that of the file a link leads to.
    if (::stat(path.c_str(), &info) != 0) {
        if (error)
            *error = lastSystemErrorText();
        return false;
    }
    status = statusOf(info);
    return true;
}

RegularFile::RegularFile(const std::filesystem::path &path)
{
    // O_NONBLOCK: a named pipe opens at once instead of waiting for a
    // writer; O_NOCTTY: a terminal does not become ours. What was opened is
    // then judged on the handle itself, so nothing can be swapped in between
    // a look and the open, and nothing but a regular file is ever read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error_ = lastSystemErrorText();
        return;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        error_ = lastSystemErrorText();
    } else if (!S_ISREG(info.st_mode)) {
        error_ = kindError(statusOf(info).kind);
    } else {
        size_ = static_cast<std::uint64_t>(info.st_size);
        // Set only for a regular file; on the other branches the descriptor is closed below and
        // fd_ stays -1.
        fd_ = fd;
        return;
    }
    ::close(fd);
}

// Leaves -1 in the source, so that only the new object closes the descriptor.
RegularFile::RegularFile(RegularFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), error_(std::move(other.error_))
{
}

RegularFile::~RegularFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool RegularFile::isOpen() const { return fd_ >= 0; }

std::optional<std::uint64_t> RegularFile::currentSize() const
{
    // Asks the open descriptor, not the path, so the answer is about the same file even if the
    // path has since been replaced.
    struct stat info;
    if (fd_ < 0 || ::fstat(fd_, &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

long long RegularFile::readAt(void *buffer, std::size_t size, std::uint64_t offset)
{
    if (fd_ < 0)
        return -1;
    // pread leaves the descriptor's file position alone. A signal that arrives before any data
    // fails the call with EINTR, which is no read error, so it is tried again.
    ssize_t n;
    do
        n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return static_cast<long long>(n);
}

#endif

// For 10000 bytes where the first read gives 8192, the second asks for 1808 at offset + 8192. A
// size of 0 succeeds without a read, even when the file is not open.
bool RegularFile::readFully(void *buffer, std::size_t size, std::uint64_t offset)
{
    auto *out = static_cast<unsigned char *>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const long long n = readAt(out + got, size - got, offset + got);
        // The end of the file and a read error both give false, and the buffer may by then be
        // partly filled. Stopping at 0 also keeps the loop from running for ever on a file that
        // has become shorter.
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}
