#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

// Owns the open file and closes it on every path out. Reads go through a
// block buffer of its own: the reader asks for a few bytes at a time, and a
// system call per 16-bit entry would cost more than the rest of the work.
class FileByteSource final : public ByteSource {
public:
    // Opens for reading; isOpen() tells whether that worked.
    explicit FileByteSource(const char *path);
#ifdef _WIN32
    explicit FileByteSource(const wchar_t *path);
#endif
    ~FileByteSource() override;
    FileByteSource(const FileByteSource &) = delete;
    FileByteSource &operator=(const FileByteSource &) = delete;

    bool isOpen() const;
    // Only remembers the offset; the next read goes there.
    bool seek(std::uint64_t offset) override;
    std::size_t read(void *buffer, std::size_t size) override;

private:
    // Reads the block that starts at `offset` into buffer_.
    void fill(std::uint64_t offset);

#ifdef _WIN32
    std::FILE *file_ = nullptr;
#else
    int fd_ = -1;
#endif
    std::uint64_t position_ = 0;     // where the next read starts
    std::uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
    std::size_t bufferLength_ = 0;
    std::uint8_t buffer_[8192];
};
