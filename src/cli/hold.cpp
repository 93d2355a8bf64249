#include "cli/hold.h"

#include <string>

#include "cli/exitcodes.h"
#include "cli/output.h"
#include "display/displaybackend.h"

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#endif

#ifdef _WIN32

void deferQuitSignals() {}

// A ramp set through GDI stays when the process ends: nothing to hold.
int holdUntilInterrupted(DisplayBackend &, const std::vector<int> &) { return ExitCode::Ok; }

#else

namespace {

sigset_t quitSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Which held monitor no longer holds its ramp, or -1. Only where a ramp lasts
// as long as its holder: elsewhere there is nothing to lose by waiting.
int lostMonitor(DisplayBackend &backend, const std::vector<int> &monitors)
{
    if (!backend.rampsEndWithProcess())
        return -1;
    std::vector<MonitorRef> refs;
    for (int index : monitors)
        refs.push_back(MonitorRef{index, {}});
    const std::vector<OpenedMonitor> opened = backend.openMonitors(refs, true);
    for (std::size_t i = 0; i < opened.size(); ++i)
        if (!opened[i].readOk)
            return monitors[i];
    return -1;
}

}  // namespace

void deferQuitSignals()
{
    const sigset_t signals = quitSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
}

int holdUntilInterrupted(DisplayBackend &backend, const std::vector<int> &monitors)
{
    const sigset_t signals = quitSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int quit = signalfd(-1, &signals, SFD_CLOEXEC);
    if (quit < 0)
        return fail(ExitCode::DeviceRefused, "cannot wait for a signal to end the hold");
    int status = ExitCode::Ok;
    for (;;) {
        pollfd watched[2] = {{quit, POLLIN, 0}, {backend.changeNotifier(), POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            status = fail(ExitCode::DeviceRefused, "cannot wait for a signal to end the hold");
            break;
        }
        if (watched[0].revents)
            break;
        if (!watched[1].revents)
            continue;
        backend.processEvents();
        if (backend.connectionLost()) {
            status = fail(ExitCode::NoDisplay, "the display went away");
            break;
        }
        if (const int lost = lostMonitor(backend, monitors); lost >= 0) {
            status = fail(ExitCode::DeviceRefused,
                          "monitor " + std::to_string(lost) + ": taken by another program, or gone");
            break;
        }
    }
    ::close(quit);
    return status;
}

#endif
