#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// What the file system says about a path without opening it.
struct FileStatus {
    enum class Kind { Regular, Folder, Other };
    Kind kind = Kind::Other;
    // Together these tell one version of a file from another: a file that
    // was replaced, rewritten or touched differs in at least one of them.
    // `inode` is the file index on Windows, `device` the volume serial.
    unsigned long long device = 0, inode = 0, size = 0;
    long long modifiedNs = 0;
    // POSIX's status-change time: also moves when only the permissions or
    // the owner change, which can make a good file unreadable without
    // touching its data. 0 on Windows.
    long long changedNs = 0;
};

// False when the path cannot be looked at; `error` (when given) is then the
// system's words for why, e.g. "No such file or directory".
bool statPath(const std::filesystem::path &path, FileStatus &status, std::string *error = nullptr);

// A regular file open for reading, closed on every path out. Anything else
// is refused and never read: a device could be read for ever (/dev/urandom)
// and a named pipe would wait for a writer. POSIX opens without waiting and
// judges the open handle (one open and one fstat, so the reader stays cheap
// and nothing can be swapped in between a look and the open); Windows looks
// at the path first, because opening a device name there is not harmless,
// and checks the handle again.
class RegularFile {
public:
    explicit RegularFile(const std::filesystem::path &path);
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;
    // The handle goes with the move; the file moved from is closed.
    RegularFile(RegularFile &&other) noexcept;

    bool isOpen() const;
    // Why the file is not open: the system's words ("Permission denied"),
    // "is a folder" or "not a regular file".
    const std::string &error() const { return error_; }
    // The size when it was opened.
    std::uint64_t size() const { return size_; }
    // The size now, asked of the open file; empty when that fails.
    std::optional<std::uint64_t> currentSize() const;

    // Reads up to `size` bytes at `offset` without moving any shared file
    // position. Returns the count delivered (0 at the end), or -1 on a read
    // error.
    long long readAt(void *buffer, std::size_t size, std::uint64_t offset);
    // Reads exactly `size` bytes at `offset`, over as many reads as it takes;
    // false when the file ends first or a read fails.
    bool readFully(void *buffer, std::size_t size, std::uint64_t offset);

private:
#ifdef _WIN32
    void *handle_ = nullptr;  // a HANDLE; null when not open
#else
    int fd_ = -1;
#endif
    std::uint64_t size_ = 0;
    std::string error_;
};
