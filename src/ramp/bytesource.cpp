#include "bytesource.h"

#include <algorithm>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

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
    if (position_ >= size_)
        return 0;
    const std::size_t available = size_ - static_cast<std::size_t>(position_);
    const std::size_t n = size < available ? size : available;
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return n;
}

#ifdef _WIN32
FileByteSource::FileByteSource(const char *path) : file_(path ? std::fopen(path, "rb") : nullptr) {}
#else
namespace {
// Without O_NONBLOCK, opening a named pipe waits for a writer: a profile path
// replaced by one would freeze the caller (the lock runs on the GUI thread).
// Opened this way, a pipe with no writer reads as empty; files are unaffected.
std::FILE *openForReading(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::FILE *file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
}
}  // namespace

FileByteSource::FileByteSource(const char *path) : file_(path ? openForReading(path) : nullptr) {}
#endif

#ifdef _WIN32
FileByteSource::FileByteSource(const wchar_t *path) : file_(path ? _wfopen(path, L"rb") : nullptr) {}
#endif

bool FileByteSource::seekFile(std::uint64_t offset)
{
#ifdef _WIN32
    return _fseeki64(file_.get(), static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool FileByteSource::seek(std::uint64_t offset)
{
    if (!file_)
        return false;
    if (offset >= bufferStart_ && offset <= bufferStart_ + bufferLength_) {
        position_ = offset;
        return true;
    }
    // Asked of the file itself, so a source that cannot be positioned at all
    // (a pipe) says so here, as fseek would.
    if (!seekFile(offset))
        return false;
    position_ = bufferStart_ = offset;
    bufferLength_ = 0;
    return true;
}

std::size_t FileByteSource::read(void *buffer, std::size_t size)
{
    if (!file_)
        return 0;
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::size_t delivered = 0;
    while (delivered < size) {
        const std::uint64_t bufferEnd = bufferStart_ + bufferLength_;
        if (position_ >= bufferStart_ && position_ < bufferEnd) {
            const auto at = static_cast<std::size_t>(position_ - bufferStart_);
            const std::size_t n = std::min(size - delivered, bufferLength_ - at);
            std::memcpy(out + delivered, buffer_ + at, n);
            delivered += n;
            position_ += n;
            continue;
        }
        if (position_ != bufferEnd && !seekFile(position_))
            break;
        bufferStart_ = position_;
        bufferLength_ = std::fread(buffer_, 1, sizeof buffer_, file_.get());
        if (bufferLength_ == 0)
            break;
    }
    return delivered;
}
