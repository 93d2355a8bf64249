#include "bytesource.h"

#include <cstring>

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

FileByteSource::FileByteSource(const char *path) : file_(path ? std::fopen(path, "rb") : nullptr) {}

#ifdef _WIN32
FileByteSource::FileByteSource(const wchar_t *path) : file_(path ? _wfopen(path, L"rb") : nullptr) {}
#endif

bool FileByteSource::seek(std::uint64_t offset)
{
    if (!file_)
        return false;
#ifdef _WIN32
    return _fseeki64(file_.get(), static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

std::size_t FileByteSource::read(void *buffer, std::size_t size)
{
    if (!file_ || size == 0)
        return 0;
    return std::fread(buffer, 1, size, file_.get());
}
