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
int holdUntilInterrupted(DisplayBackend &, const std::vector<MonitorRef> &) { return ExitCode::Ok; }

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

// Why a held monitor no longer holds its ramp, or empty. Only where a ramp
// lasts as long as its holder: elsewhere there is nothing to lose by waiting.
std::string lostMonitor(DisplayBackend &backend, const std::vector<MonitorRef> &monitors)
{
    if (!backend.rampsEndWithProcess())
        return {};
    const std::vector<OpenedMonitor> opened = backend.openMonitors(monitors, true);
    for (std::size_t i = 0; i < opened.size(); ++i) {
        if (opened[i].readOk)
            continue;
        const std::string name = "monitor " + std::to_string(monitors[i].index);
        return name + (opened[i].context ? ": taken by another program" : ": it went away");
    }
    return {};
}

}  // namespace

void deferQuitSignals()
{
    const sigset_t signals = quitSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
}

int holdUntilInterrupted(DisplayBackend &backend, const std::vector<MonitorRef> &monitors)
{
    const sigset_t signals = quitSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int quit = signalfd(-1, &signals, SFD_CLOEXEC);
    if (quit < 0)
        return fail(ExitCode::DeviceRefused, "cannot wait for a signal to end the hold");
    int status = ExitCode::Ok;
    // Lost before the hold began (the connection broke off with the last
    // write) is lost all the same: a signal must not turn it into success.
    bool changed = true;
    for (;;) {
        if (changed) {
            backend.processEvents();
            if (const std::string why = backend.hindrance().endedWhy(); !why.empty()) {
                status = fail(ExitCode::DeviceRefused, why);
                break;
            }
            if (const std::string why = lostMonitor(backend, monitors); !why.empty()) {
                status = fail(ExitCode::DeviceRefused, why);
                break;
            }
        }
        pollfd watched[2] = {{quit, POLLIN, 0}, {backend.eventSource().descriptor, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            status = fail(ExitCode::DeviceRefused, "cannot wait for a signal to end the hold");
            break;
        }
        if (watched[0].revents)
            break;
        changed = watched[1].revents != 0;
    }
    ::close(quit);
    return status;
}

#endif
