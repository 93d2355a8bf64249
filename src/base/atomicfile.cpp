#include "base/atomicfile.h"

#include <random>
#include <string>
#include <system_error>

#include "base/systemerror.h"

namespace {

constexpr int kNameAttempts = 64;

// Six characters that make the temporary name unique enough that a clash
// (another writer's file) is retried, not waited for.
template <typename Char>
std::basic_string<Char> randomSuffix(std::mt19937 &random)
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::basic_string<Char> suffix(6, Char('x'));
    for (Char &c : suffix)
        c = static_cast<Char>(kChars[pick(random)]);
    return suffix;
}

std::mt19937 seededRandom()
{
    std::random_device device;
    return std::mt19937(device());
}

void setError(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
}

// A symbolic link is written through, as a link to a profile folder or a
// snapshot kept elsewhere must stay a link; a link whose target cannot be
// resolved is replaced like a file.
std::filesystem::path resolvedTarget(const std::filesystem::path &path)
{
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec))
        return path;
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    return ec ? path : target;
}

}  // namespace

#ifdef _WIN32

#include <windows.h>

#include "base/widepath.h"

namespace {

// The extended-length form, made once so that the temporary file and the
// rename name the same folder: a snapshot or a settings file deep in a
// folder tree is written past MAX_PATH too.
std::filesystem::path systemPath(const std::filesystem::path &path)
{
    return extendedLengthPath(path.native());
}

// Owns the temporary file until it has been renamed over the target; on any
// earlier way out it is closed and deleted.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile()
    {
        close();
        if (!path_.empty())
            DeleteFileW(path_.c_str());
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    bool create(const std::filesystem::path &target, std::string *error)
    {
        std::mt19937 random = seededRandom();
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            std::filesystem::path candidate = target;
            candidate += L".";
            candidate += randomSuffix<wchar_t>(random);
            candidate += L".tmp";
            handle_ = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE) {
                path_ = std::move(candidate);
                return true;
            }
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
        setError(error, lastSystemErrorText());
        return false;
    }

    bool write(const void *data, std::size_t size, std::string *error)
    {
        const auto *bytes = static_cast<const unsigned char *>(data);
        while (size > 0) {
            const DWORD chunk = size > 0x40000000u ? DWORD(0x40000000u) : static_cast<DWORD>(size);
            DWORD written = 0;
            if (!WriteFile(handle_, bytes, chunk, &written, nullptr) || written == 0) {
                setError(error, lastSystemErrorText());
                return false;
            }
            bytes += written;
            size -= written;
        }
        return true;
    }

    bool flushAndClose(std::string *error)
    {
        if (!FlushFileBuffers(handle_)) {
            setError(error, lastSystemErrorText());
            return false;
        }
        const bool closed = CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        if (!closed)
            setError(error, lastSystemErrorText());
        return closed;
    }

    bool renameOver(const std::filesystem::path &target, std::string *error)
    {
        if (!MoveFileExW(path_.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            setError(error, lastSystemErrorText());
            return false;
        }
        path_.clear();
        return true;
    }

private:
    void close()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::filesystem::path path_;
};

}  // namespace

#else

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// POSIX takes any length the file system does: the path goes as it is.
std::filesystem::path systemPath(const std::filesystem::path &path) { return path; }

// Owns the temporary file until it has been renamed over the target; on any
// earlier way out it is closed and unlinked.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    bool create(const std::filesystem::path &target, std::string *error)
    {
        // A replaced file keeps its permissions; a new one gets what any new
        // file gets (0666 less the umask).
        struct stat existing;
        const bool replacing = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
        std::mt19937 random = seededRandom();
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            std::filesystem::path candidate = target;
            candidate += ".";
            candidate += randomSuffix<char>(random);
            fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                path_ = std::move(candidate);
                break;
            }
            if (errno != EEXIST) {
                setError(error, lastSystemErrorText());
                return false;
            }
        }
        if (fd_ < 0) {
            setError(error, lastSystemErrorText());
            return false;
        }
        if (replacing && ::fchmod(fd_, existing.st_mode & 07777) != 0) {
            setError(error, lastSystemErrorText());
            return false;
        }
        return true;
    }

    // Every byte or an error: a write cut short by a signal or a nearly full
    // disk goes on where it stopped. The file size limit must make write()
    // fail with EFBIG, which it does where SIGXFSZ is ignored.
    bool write(const void *data, std::size_t size, std::string *error)
    {
        const auto *bytes = static_cast<const unsigned char *>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd_, bytes, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = EIO;
                setError(error, lastSystemErrorText());
                return false;
            }
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Some file systems report a full disk only here (NFS, quotas): both are
    // checked before the target is touched.
    bool flushAndClose(std::string *error)
    {
        int synced;
        do
            synced = ::fsync(fd_);
        while (synced != 0 && errno == EINTR);
        if (synced != 0) {
            setError(error, lastSystemErrorText());
            return false;
        }
        const int closed = ::close(fd_);
        fd_ = -1;  // closed even when close() reports an error
        if (closed != 0) {
            setError(error, lastSystemErrorText());
            return false;
        }
        return true;
    }

    bool renameOver(const std::filesystem::path &target, std::string *error)
    {
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            setError(error, lastSystemErrorText());
            return false;
        }
        path_.clear();
        syncFolder(target);
        return true;
    }

private:
    // Makes the rename itself survive a crash. Best effort: the new file is
    // already complete and in place either way.
    static void syncFolder(const std::filesystem::path &target)
    {
        std::filesystem::path folder = target.parent_path();
        if (folder.empty())
            folder = ".";
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            (void)::fsync(fd);
            ::close(fd);
        }
    }

    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace

#endif

bool writeFileAtomically(const std::filesystem::path &path, const void *data, std::size_t size,
                         std::string *error)
{
    if (path.empty()) {
        setError(error, "no file name");
        return false;
    }
    if (!data && size > 0) {
        setError(error, "no data");
        return false;
    }
    const std::filesystem::path target = systemPath(resolvedTarget(path));
    TemporaryFile file;
    return file.create(target, error) && file.write(data, size, error) &&
           file.flushAndClose(error) && file.renameOver(target, error);
}
