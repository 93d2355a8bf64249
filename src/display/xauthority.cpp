#include "display/xauthority.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>


namespace x11 {
namespace {

// The address families of the authority file's entries (Xauth.h's values).
constexpr std::uint16_t kFamilyLocal = 256;
constexpr std::uint16_t kFamilyWild = 65535;

// Reads the authority file's fields: big-endian 16-bit numbers, and byte
// strings that each carry their length before them.
class FieldReader {
public:
    explicit FieldReader(std::string_view contents) : rest_(contents) {}

    bool atEnd() const { return rest_.empty(); }

    bool number(std::uint16_t &value)
    {
        if (rest_.size() < 2)
            return false;
        value = static_cast<std::uint16_t>((static_cast<unsigned char>(rest_[0]) << 8) |
                                           static_cast<unsigned char>(rest_[1]));
        rest_.remove_prefix(2);
        return true;
    }

    bool bytes(std::string_view &field)
    {
        std::uint16_t length = 0;
        if (!number(length) || rest_.size() < length)
            return false;
        field = rest_.substr(0, length);
        rest_.remove_prefix(length);
        return true;
    }

private:
    std::string_view rest_;
};

}  // namespace

std::filesystem::path authorityFilePath()
{
    // Set but empty names no file, as for the X libraries.
    if (const char *named = std::getenv("XAUTHORITY"))
        return named;
    if (const char *home = std::getenv("HOME"))
        return std::filesystem::path(home) / ".Xauthority";
    return {};
}

std::optional<Authority> chooseAuthority(std::string_view contents, std::string_view host, int display)
{
    const std::string number = std::to_string(display);
    std::optional<Authority> cookie;
    FieldReader reader(contents);
    while (!reader.atEnd()) {
        std::uint16_t family = 0;
        std::string_view address, entryNumber, name, data;
        if (!reader.number(family) || !reader.bytes(address) || !reader.bytes(entryNumber) ||
            !reader.bytes(name) || !reader.bytes(data))
            break;
        const bool hostMatches = family == kFamilyWild || (family == kFamilyLocal && address == host);
        const bool displayMatches = entryNumber.empty() || entryNumber == number;
        if (!hostMatches || !displayMatches)
            continue;
        if (name == kXdmAuthority)
            return Authority{std::string(name), std::string(data)};
        if (name == kCookieAuthority && !cookie)
            cookie = Authority{std::string(name), std::string(data)};
    }
    return cookie;
}

std::size_t readAuthorityFile(const char *path, std::span<char> into)
{
    // As RegularFile opens outside files (without waiting, then judging the
    // open file), but without the words for a failure that it keeps on the
    // heap: none is shown, and the reading thread has no heap of its own.
    if (!*path)
        return 0;
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat status {};
    std::size_t filled = 0;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>({static_cast<std::uint64_t>(status.st_size), kMaxAuthorityFileSize, into.size()}));
        while (filled < wanted) {
            const ssize_t got = ::pread(fd, into.data() + filled, wanted - filled, static_cast<off_t>(filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += static_cast<std::size_t>(got);
        }
    }
    ::close(fd);
    return filled;
}

}  // namespace x11
