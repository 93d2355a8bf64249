#pragma once

// Shared by the fuzz targets: contract checks that abort (so libFuzzer keeps
// the input as a crash), sentinel-filled output arrays, and a real file that
// holds the current input.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "CONTRACT VIOLATION: %s\n", what);
    std::abort();
}

inline void require(bool condition, const char *what)
{
    if (!condition)
        fail(what);
}

// The requested curve length (1 .. 256) comes from header byte 127: the
// reader never looks at the 128-byte header, so the profile bytes it does
// read stay exactly the input. Real profiles have 0 there, which asks for
// the 256 entries the application always requests.
inline std::uint32_t curveLengthFromInput(const std::uint8_t *data, std::size_t size)
{
    return size > 127 ? 256u - data[127] : 256u;
}

// Three caller-owned curves of exactly `length` entries (heap-allocated at
// that size, so AddressSanitizer sees any write past the end), pre-filled
// with a pattern that a correct reader can only overwrite on success.
struct Curves {
    std::vector<std::uint16_t> red, green, blue;

    Curves(std::uint32_t length, std::uint16_t seed) : red(length), green(length), blue(length)
    {
        fillSentinel(seed);
    }
    void fillSentinel(std::uint16_t seed)
    {
        std::uint16_t v = seed;
        for (auto *curve : {&red, &green, &blue})
            for (std::uint16_t &e : *curve) {
                e = v;
                v = static_cast<std::uint16_t>(v * 31u + 0x3D1Bu);
            }
    }
    bool equalsSentinel(std::uint16_t seed) const
    {
        Curves expected(static_cast<std::uint32_t>(red.size()), seed);
        return *this == expected;
    }
    friend bool operator==(const Curves &, const Curves &) = default;
};

inline constexpr std::uint16_t kSentinelA = 0xA55A;
inline constexpr std::uint16_t kSentinelB = 0x1EE7;

// An anonymous in-memory file, reachable by path through /proc/self/fd, that
// is rewritten with each input. One per process, closed at exit.
class InputFile {
public:
    InputFile() : fd_(memfd_create("gamvex-fuzz-input", 0))
    {
        require(fd_ >= 0, "memfd_create failed");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~InputFile() { ::close(fd_); }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    const std::string &write(const std::uint8_t *data, std::size_t size)
    {
        require(::ftruncate(fd_, 0) == 0, "ftruncate failed");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            require(n > 0, "pwrite failed");
            done += static_cast<std::size_t>(n);
        }
        return path_;
    }

private:
    int fd_;
    std::string path_;
};

}  // namespace fuzz
