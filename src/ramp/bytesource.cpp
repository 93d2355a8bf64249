/*
 * Serves bytes from memory or a file through the same two calls: seek remembers an offset, and
 * read starts there and advances it by the number of bytes delivered. The big-endian readers build
 * on readExact; after a short read they leave their output value untouched, but the position has
 * still moved past whatever was delivered.
 */
#include "ramp/bytesource.h"

#include <algorithm>
#include <cstring>
#include <utility>

bool ByteSource::readU16(std::uint16_t &value)
{
    std::uint8_t b[2];
    if (!readExact(b, sizeof b))
        return false;
    value = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool ByteSource::readU32(std::uint32_t &value)
{
    std::uint8_t b[4];
    if (!readExact(b, sizeof b))
        return false;
    value = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
            std::uint32_t(b[3]);
    return true;
}

// Null data counts as an empty source, whatever size says.
MemoryByteSource::MemoryByteSource(const void *data, std::size_t size)
    : data_(static_cast<const std::uint8_t *>(data)), size_(data ? size : 0)
{
}

bool MemoryByteSource::seek(std::uint64_t offset)
{
    position_ = offset;
    return true;
}

std::size_t MemoryByteSource::read(void *buffer, std::size_t size)
{
    // Must precede the subtraction below, which would wrap for a position past the end.
    if (position_ >= size_)
        return 0;
    const std::size_t available = size_ - static_cast<std::size_t>(position_);
    const std::size_t n = size < available ? size : available;
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return n;
}

FileByteSource::FileByteSource(const std::filesystem::path &path) : file_(path) {}

FileByteSource::FileByteSource(const char *path)
    : file_(path ? std::filesystem::path(path) : std::filesystem::path())
{
}

FileByteSource::FileByteSource(RegularFile &&file) : file_(std::move(file)) {}

#ifdef _WIN32
FileByteSource::FileByteSource(const wchar_t *path)
    : file_(path ? std::filesystem::path(path) : std::filesystem::path())
{
}
#endif

void FileByteSource::fill(std::uint64_t offset)
{
    bufferStart_ = offset;
    // Cleared before reading, so that at the end of the file or after an error no old bytes pass
    // for the new block. readFailed_ is never reset.
    bufferLength_ = 0;
    const long long n = file_.readAt(buffer_, sizeof buffer_, offset);
    if (n > 0)
        bufferLength_ = static_cast<std::size_t>(n);
    else if (n < 0)
        readFailed_ = true;
}

bool FileByteSource::seek(std::uint64_t offset)
{
    if (!isOpen())
        return false;
    position_ = offset;
    return true;
}

std::size_t FileByteSource::read(void *buffer, std::size_t size)
{
    if (!isOpen())
        return 0;
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::size_t delivered = 0;
    while (delivered < size) {
        // A read may span blocks: 4 bytes at 8190, with bytes 0 to 8191 buffered, take 2 from this
        // block, refill at 8192 and take 2 more.
        if (position_ < bufferStart_ || position_ >= bufferStart_ + bufferLength_) {
            fill(position_);
            if (bufferLength_ == 0)
                break;
        }
        const auto at = static_cast<std::size_t>(position_ - bufferStart_);
        const std::size_t n = std::min(size - delivered, bufferLength_ - at);
        std::memcpy(out + delivered, buffer_ + at, n);
        delivered += n;
        position_ += n;
    }
    return delivered;
}
