// The ICC gamma table reader over a block of memory.
//
// Beyond memory safety it checks the reader's contract on every input:
// - the result is -1, 0 or 1, and the same on every call;
// - the caller's curves are untouched unless the result is 1;
// - with result 1 every entry comes from bytes that the input delivered:
//   the output does not depend on what the curves held before, nor on what a
//   short read left in the reader's buffer, nor on bytes appended after the
//   end of the input;
// - the result and every entry agree with a plain model of the format that
//   fetches each field by offset, bounds-checked (referencereader.h): an
//   entry left at a default or computed wrongly shows there.

#include <cstring>

#include "ramp/bytesource.h"
#include "fuzzsupport.h"
#include "ramp/profilegamma.h"
#include "referencereader.h"

namespace {

// Serves the input like MemoryByteSource, but a read that comes up short
// fills the undelivered part of the caller's buffer with a pattern; a reader
// that used those bytes would produce a curve that depends on the pattern.
class PoisoningSource final : public ByteSource {
public:
    PoisoningSource(const std::uint8_t *data, std::size_t size, std::uint8_t poison)
        : data_(data), size_(size), poison_(poison)
    {
    }
    bool seek(std::uint64_t offset) override
    {
        position_ = offset;
        return true;
    }
    std::size_t read(void *buffer, std::size_t size) override
    {
        std::memset(buffer, poison_, size);
        if (position_ >= size_)
            return 0;
        const std::size_t n = std::min<std::size_t>(size, size_ - static_cast<std::size_t>(position_));
        std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        return n;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::uint64_t position_ = 0;
    std::uint8_t poison_;
};

using fuzz::Curves;
using fuzz::require;

int load(const std::uint8_t *data, std::size_t size, Curves &c)
{
    return loadProfileGammaTable(data, size, c.red.data(), c.green.data(), c.blue.data(),
                                 static_cast<std::uint32_t>(c.red.size()));
}

int load(ByteSource &source, Curves &c)
{
    return loadProfileGammaTable(source, c.red.data(), c.green.data(), c.blue.data(),
                                 static_cast<std::uint32_t>(c.red.size()));
}

void requireAgrees(int result, const Curves &curves, int expected, const Curves &reference,
                   const char *what)
{
    require(result == expected, what);
    if (result == 1)
        require(curves == reference, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::uint32_t length = fuzz::curveLengthFromInput(data, size);

    Curves first(length, fuzz::kSentinelA);
    const int result = load(data, size, first);
    require(result == -1 || result == 0 || result == 1, "result is not -1, 0 or 1");
    if (result != 1)
        require(first.equalsSentinel(fuzz::kSentinelA), "curves written on a failed read");

    const reference::Outcome model = reference::read(data, size, length);
    require(model.result == result, "result differs from the model of the format");
    if (result == 1)
        require(first.red == model.curves[0] && first.green == model.curves[1] && first.blue == model.curves[2],
                "curves differ from the model of the format");

    Curves second(length, fuzz::kSentinelB);
    const int again = load(data, size, second);
    requireAgrees(again, second, result, first, "curves depend on what the arrays held before");
    if (again != 1)
        require(second.equalsSentinel(fuzz::kSentinelB), "curves written on a failed read");

    for (std::uint8_t poison : {std::uint8_t{0x00}, std::uint8_t{0xC3}}) {
        PoisoningSource source(data, size, poison);
        Curves poisoned(length, fuzz::kSentinelA);
        const int r = load(source, poisoned);
        requireAgrees(r, poisoned, result, first, "curves built from bytes a short read never delivered");
        if (r != 1)
            require(poisoned.equalsSentinel(fuzz::kSentinelA), "curves written on a failed read");
    }

    // Bytes after the end cannot change a result that was built only from
    // bytes inside it.
    if (result == 1) {
        std::vector<std::uint8_t> extended(data, data + size);
        extended.resize(size + 4096, 0x5A);
        Curves longer(length, fuzz::kSentinelB);
        requireAgrees(load(extended.data(), extended.size(), longer), longer, 1, first,
                      "result depends on bytes past the end of the input");
    }
    return 0;
}
