/*
 * Simulates monitors in memory for tests: a context opened by index reads and writes the ramp kept
 * in the backend's monitor list, and flags on the entry or the backend make chosen steps fail.
 * Display changes travel through a pipe: signalDisplayChange writes a byte, the descriptor from
 * eventSource turns readable, and drainEvents empties it and tells whether anything was there.
 * Counters record contexts, writes and requests for later checks.
 */
#include "fakebackend.h"

#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

class FakeContext final : public MonitorContext {
public:
    FakeContext(FakeBackend &backend, FakeBackend::Monitor &monitor)
        : backend_(backend), monitor_(monitor)
    {
        // Only openContexts drops again in the destructor: after two opens and one close it is 1
        // while opened is 2.
        ++backend_.openContexts;
        ++backend_.opened;
    }
    ~FakeContext() override { --backend_.openContexts; }

    int gammaSize() const override { return monitor_.ramp.size(); }
    bool readGamma(DeviceRamp &ramp) override
    {
        if (monitor_.refuseRead)
            return false;
        ramp = monitor_.ramp;
        return true;
    }
    bool writeGamma(const DeviceRamp &ramp) override
    {
        if (monitor_.refuseWrite || ramp.size() != monitor_.ramp.size())
            return false;
        // Refused writes are not counted, but ignored ones are: they report success and leave the
        // old ramp for the next read.
        ++monitor_.writes;
        if (!monitor_.ignoreWrite)
            monitor_.ramp = ramp;
        return true;
    }
    std::string refusalHint() const override { return monitor_.refusalHint; }
    std::vector<std::uint8_t> systemProfile(std::string *whyNone) override
    {
        if (monitor_.profile.empty() && whyNone)
            *whyNone = "no profile is published";
        return monitor_.profile;
    }

private:
    // Both references point into the backend, so it must outlive the context and the monitor's
    // entry must not move while one is open.
    FakeBackend &backend_;
    FakeBackend::Monitor &monitor_;
};

DeviceRamp flatRamp(int size)
{
    DeviceRamp ramp;
    ramp.red.assign(static_cast<std::size_t>(size), 0);
    ramp.green = ramp.red;
    ramp.blue = ramp.red;
    for (int i = 0; i < size; ++i) {
        // With 256 entries, i = 1 gives 65535 / 255 = 257 and i = 255 gives 65535. A single entry
        // gets 0, which avoids dividing by zero.
        auto v = static_cast<std::uint16_t>(size > 1 ? (65535LL * i) / (size - 1) : 0);
        ramp.red[static_cast<std::size_t>(i)] = ramp.green[static_cast<std::size_t>(i)] =
            ramp.blue[static_cast<std::size_t>(i)] = v;
    }
    return ramp;
}

}  // namespace

FakeBackend::FakeBackend(int count, int gammaSize)
{
    for (int i = 0; i < count; ++i) {
        Monitor monitor;
        monitor.name = "FAKE" + std::to_string(i);
        monitor.ramp = flatRamp(gammaSize);
        monitors.push_back(std::move(monitor));
    }
    // Made now, not on first use: the test's thread signals while the lock's
    // thread may be asking for it, and both must get the same pipe.
    eventSource();
}

int FakeBackend::countMonitors()
{
    return enumerationFails ? -1 : static_cast<int>(monitors.size());
}

MonitorContextPtr FakeBackend::openMonitorContext(int index)
{
    if (enumerationFails || monitors.empty())
        return nullptr;
    // -1 selects the first monitor; other indexes outside the list yield null.
    if (index == -1)
        index = 0;
    if (index < 0 || index >= static_cast<int>(monitors.size()))
        return nullptr;
    Monitor &monitor = monitors[static_cast<std::size_t>(index)];
    if (monitor.refuseContext || monitor.ramp.size() == 0)
        return nullptr;
    return std::make_unique<FakeContext>(*this, monitor);
}

bool FakeBackend::describeMonitor(int index, MonitorInfo &info)
{
    // When enumeration fails the count is -1, so this test rejects every index.
    if (index < 0 || index >= countMonitors())
        return false;
    const Monitor &monitor = monitors[static_cast<std::size_t>(index)];
    info = MonitorInfo{};
    info.name = monitor.name;
    info.connectors = {monitor.name};
    info.identity = monitor.identity.empty() ? "FAKE-" + monitor.name : monitor.identity;
    info.model = monitor.model;
    info.x = 1024 * index;
    info.width = 1024;
    info.height = 768;
    info.gammaSize = monitor.ramp.size();
    info.hasSystemProfile = !monitor.profile.empty();
    return true;
}

FakeBackend::~FakeBackend()
{
#ifndef _WIN32
    for (int fd : changePipe_)
        if (fd >= 0)
            ::close(fd);
#endif
}

void FakeBackend::signalDisplayChange()
{
#ifndef _WIN32
    if (eventSource().descriptor >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(changePipe_[1], &byte, 1);
    }
#endif
}

EventSource FakeBackend::eventSource()
{
#ifndef _WIN32
    // Later calls reuse the first pipe. O_NONBLOCK lets the read loop in drainEvents end on an
    // empty pipe instead of hanging.
    if (changePipe_[0] < 0 && ::pipe2(changePipe_, O_NONBLOCK | O_CLOEXEC) != 0)
        return {};
    return {EventSource::Kind::Descriptor, changePipe_[0]};
#else
    return {};
#endif
}

bool FakeBackend::drainEvents(bool /*sourceWoke*/)
{
    bool changed = false;
#ifndef _WIN32
    char buffer[64];
    // Several signals sent before a drain merge into one true result.
    while (changePipe_[0] >= 0 && ::read(changePipe_[0], buffer, sizeof buffer) > 0)
        changed = true;
#endif
    return changed;
}

bool FakeBackend::setSystemLoader(bool on, std::string *why)
{
    if (!loader) {
        if (why)
            *why = "this system has no calibration loader of its own to switch";
        return false;
    }
    loaderSwitches.push_back(on);
    loader = on;
    return true;
}

bool FakeBackend::requestFullRampRange(std::string *why)
{
    // Counted before the failure check, so refused requests count too, whereas loaderSwitches
    // records only accepted switches.
    ++rangeRequests;
    if (!rangeRequestFails.empty()) {
        if (why)
            *why = rangeRequestFails;
        return false;
    }
    range = RampRange::Full;
    return true;
}
