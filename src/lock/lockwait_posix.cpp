#include "lock/lockwait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "ramp/systemerror.h"

namespace {

// How long the system slept so far: CLOCK_BOOTTIME goes on during a
// suspend, CLOCK_MONOTONIC does not.
std::int64_t sleptNs()
{
    timespec boot{};
    timespec monotonic{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    return (static_cast<std::int64_t>(boot.tv_sec) - monotonic.tv_sec) * 1'000'000'000 +
           (boot.tv_nsec - monotonic.tv_nsec);
}

// More than this between two wakes counts as a resume; the two clocks are
// read one after the other, so they never differ by this much otherwise.
constexpr std::int64_t kResumeNs = 500'000'000;

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
};

}  // namespace

struct LockWait::Impl {
    // The period runs on CLOCK_BOOTTIME: one that ran out during a suspend
    // fires as soon as the system is back.
    Descriptor timer{timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK)};
    Descriptor stopEvent{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    int display = -1;
    std::int64_t slept = sleptNs();
    std::string failure;
};

LockWait::LockWait(int displayDescriptor) : impl_(std::make_unique<Impl>())
{
    impl_->display = displayDescriptor;
    if (impl_->timer.fd < 0)
        impl_->failure = "no timer for the lock's period: " + lastSystemErrorText();
    else if (impl_->stopEvent.fd < 0)
        impl_->failure = "no event to end the lock: " + lastSystemErrorText();
}

LockWait::~LockWait() = default;

const std::string &LockWait::failure() const
{
    return impl_->failure;
}

void LockWait::setPeriod(int milliseconds)
{
    itimerspec period{};
    if (milliseconds > 0) {
        period.it_interval.tv_sec = milliseconds / 1000;
        period.it_interval.tv_nsec = static_cast<long>(milliseconds % 1000) * 1'000'000;
        period.it_value = period.it_interval;
    }
    timerfd_settime(impl_->timer.fd, 0, &period, nullptr);
}

LockWait::Woken LockWait::wait(int deadlineMs)
{
    pollfd watched[3] = {{impl_->stopEvent.fd, POLLIN, 0}, {impl_->timer.fd, POLLIN, 0}, {impl_->display, POLLIN, 0}};
    const nfds_t count = impl_->display >= 0 ? 3 : 2;
    const int ready = poll(watched, count, deadlineMs);
    if (ready < 0)
        return errno == EINTR ? Woken::Deadline : Woken::Stop;
    if (ready == 0)
        return Woken::Deadline;
    // Left signalled: every later wait ends at once too.
    if (watched[0].revents)
        return Woken::Stop;
    if (watched[1].revents) {
        std::uint64_t expirations = 0;
        (void)!::read(impl_->timer.fd, &expirations, sizeof expirations);
        const std::int64_t slept = sleptNs();
        const bool resumed = slept - impl_->slept > kResumeNs;
        impl_->slept = slept;
        return resumed ? Woken::Resume : Woken::Period;
    }
    return Woken::Display;
}

void LockWait::stop()
{
    const std::uint64_t one = 1;
    (void)!::write(impl_->stopEvent.fd, &one, sizeof one);
}
