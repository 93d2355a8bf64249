#include "lock/lockwait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/moduleload.h"
#include "lock/sessionevents.h"
#include "base/systemerror.h"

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

std::int64_t monotonicUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// logind's resume and unlock, where its module loads and a system bus
// answers; without them the clock jump alone tells a resume.
std::unique_ptr<SessionEvents> watchSession()
{
    std::string why;
    auto entry = reinterpret_cast<LogindModuleEntry>(loadModuleEntry(GAMVEX_LOGIND_MODULE, kLogindModuleEntry, why));
    return std::unique_ptr<SessionEvents>(entry ? entry() : nullptr);
}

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
    std::unique_ptr<SessionEvents> session = watchSession();
    std::string failure;

    // Whether the session told a resume or an unlock; a connection that
    // broke goes, with its descriptor.
    bool sessionWoke()
    {
        const bool open = session->process();
        const bool woke = session->takeWake();
        if (!open)
            session.reset();
        return woke;
    }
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
    const std::int64_t deadlineUs = deadlineMs >= 0 ? monotonicUs() + std::int64_t{deadlineMs} * 1000 : -1;
    // The bus alone may end a poll (its messages, a call's time running
    // out): then the wait goes on.
    for (;;) {
        const std::int64_t now = monotonicUs();
        std::int64_t timeoutUs = deadlineUs < 0 ? -1 : std::max<std::int64_t>(0, deadlineUs - now);
        pollfd watched[4] = {{impl_->stopEvent.fd, POLLIN, 0},
                             {impl_->timer.fd, POLLIN, 0},
                             {impl_->display, POLLIN, 0},
                             {-1, 0, 0}};
        std::int64_t busDueUs = -1;
        // A connection closed in between has no descriptor left to watch.
        if (impl_->session && impl_->session->descriptor() < 0)
            impl_->session.reset();
        if (SessionEvents *session = impl_->session.get()) {
            watched[3] = {session->descriptor(), session->pollEvents(), 0};
            const std::uint64_t due = session->dueAtUs();
            if (due != UINT64_MAX) {
                busDueUs = static_cast<std::int64_t>(std::min<std::uint64_t>(due, INT64_MAX));
                const std::int64_t untilDue = std::max<std::int64_t>(0, busDueUs - now);
                timeoutUs = timeoutUs < 0 ? untilDue : std::min(timeoutUs, untilDue);
            }
        }
        // Rounded up: a poll that ends a little early would only come back.
        const int timeoutMs =
            timeoutUs < 0 ? -1 : static_cast<int>(std::min<std::int64_t>((timeoutUs + 999) / 1000, INT32_MAX));
        // poll passes over the entries whose descriptor is -1.
        const int ready = poll(watched, 4, timeoutMs);
        if (ready < 0)
            return errno == EINTR ? Woken::Deadline : Woken::Stop;
        // Left signalled: every later wait ends at once too.
        if (watched[0].revents)
            return Woken::Stop;
        const std::int64_t after = monotonicUs();
        const bool woke = impl_->session && (watched[3].revents || (busDueUs >= 0 && after >= busDueUs)) &&
                          impl_->sessionWoke();
        if (watched[1].revents) {
            std::uint64_t expirations = 0;
            (void)!::read(impl_->timer.fd, &expirations, sizeof expirations);
            const std::int64_t slept = sleptNs();
            const bool resumed = slept - impl_->slept > kResumeNs;
            impl_->slept = slept;
            return resumed || woke ? Woken::Resume : Woken::Period;
        }
        if (woke)
            return Woken::Resume;
        if (watched[2].revents)
            return Woken::Display;
        if (deadlineUs >= 0 && after >= deadlineUs)
            return Woken::Deadline;
    }
}

void LockWait::stop()
{
    const std::uint64_t one = 1;
    (void)!::write(impl_->stopEvent.fd, &one, sizeof one);
}
