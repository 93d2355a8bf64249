#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/regularfile.h"

// A read-only, seekable stream of bytes: a file or a block of memory. Every
// read reports how many bytes it delivered, so callers can tell a short read
// from a good one; nothing ever reads past the end of the source.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Positions at an absolute offset. Positioning past the end succeeds, as
    // with fseek; only a following read tells that nothing is there.
    virtual bool seek(std::uint64_t offset) = 0;
    // Reads up to size bytes; returns the number delivered (0 at the end).
    virtual std::size_t read(void *buffer, std::size_t size) = 0;

    // Reads exactly size bytes or fails; a short read is a failure.
    bool readExact(void *buffer, std::size_t size) { return read(buffer, size) == size; }
    bool readU16(std::uint16_t &value);  // big-endian
    bool readU32(std::uint32_t &value);  // big-endian
};

class MemoryByteSource final : public ByteSource {
public:
    MemoryByteSource(const void *data, std::size_t size);
    bool seek(std::uint64_t offset) override;
    std::size_t read(void *buffer, std::size_t size) override;

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::uint64_t position_ = 0;
};

// Reads a regular file through a block buffer of its own: the reader asks
// for a few bytes at a time, and a system call per 16-bit entry would cost
// more than the rest of the work. Only a regular file is opened (see
// RegularFile): a device or a named pipe is no profile.
class FileByteSource final : public ByteSource {
public:
    // Opens for reading; isOpen() tells whether that worked, error() why not.
    explicit FileByteSource(const std::filesystem::path &path);
    // The file system's own bytes (on Linux, QFile::encodeName of the path).
    explicit FileByteSource(const char *path);
#ifdef _WIN32
    // Opened through the wide API, so no name is squeezed through a code page.
    explicit FileByteSource(const wchar_t *path);
#endif
    // Reads a file that is already open (one whose first bytes were looked
    // at, say), so that what is read is the file that was looked at.
    explicit FileByteSource(RegularFile &&file);

    bool isOpen() const { return file_.isOpen(); }
    const std::string &error() const { return file_.error(); }
    // A read failed (an I/O error, not the end of the file): what was
    // delivered after it is not the file's content.
    bool readFailed() const { return readFailed_; }
    // Only remembers the offset; the next read goes there.
    bool seek(std::uint64_t offset) override;
    std::size_t read(void *buffer, std::size_t size) override;

private:
    // Reads the block that starts at `offset` into buffer_.
    void fill(std::uint64_t offset);

    RegularFile file_;
    bool readFailed_ = false;
    std::uint64_t position_ = 0;     // where the next read starts
    std::uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
    std::size_t bufferLength_ = 0;
    std::uint8_t buffer_[8192];
};
