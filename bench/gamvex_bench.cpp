// Figures for the lock's cost and the profile reader's speed, measured on the
// X server named by $DISPLAY (the test server of scripts/xserver.sh, whose
// outputs are DUMMY0..DUMMY15), on the real profiles of the shared test data
// and on crafted inputs. Run by scripts/bench.sh, which prints the table.

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lock/profileapplier.h"
#include "display/gammaops.h"
#include "display/x11backend.h"
#include "ramp/profilegamma.h"
#include "ramp/rampload.h"
#include "support/profilebuilder.h"
#include "xprobe.h"

// X.h names a backing-store constant Always; here it is ApplyMode's.
#undef Always

namespace {

namespace fs = std::filesystem;

std::vector<std::string> realProfiles()
{
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(GAMVEX_TESTDATA_REAL, error)) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".icc" || extension == ".icm")
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A figure from /proc/self/status ("VmRSS", "VmHWM"), in kB.
long statusKilobytes(const std::string &key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return -1;
}

long openDescriptors()
{
    std::error_code error;
    long count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd", error); !error && it != fs::directory_iterator();
         it.increment(error))
        ++count;
    return count;
}

// CPU time of every thread of another process (the X server), in
// nanoseconds, from the scheduler's own accounting; -1 when unknown.
long long processCpuNs(long pid)
{
    if (pid <= 0)
        return -1;
    long long total = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
        std::ifstream schedstat(it->path() / "schedstat");
        long long running = 0;
        if (schedstat >> running)
            total += running;
    }
    return error ? -1 : total;
}

// Never what a calibration holds: the lock must notice it.
DeviceRamp invertedRamp(int size)
{
    GammaRamp ramp;
    for (int i = 0; i < GammaRamp::kEntries; ++i) {
        const auto value = static_cast<std::uint16_t>(65535 - i * 257);
        const auto at = static_cast<std::size_t>(i);
        ramp.red[at] = ramp.green[at] = ramp.blue[at] = value;
    }
    return resampleToDevice(ramp, size);
}

// What every lock benchmark shares: the backend under measurement (its own
// connection), a probe connection, and one real profile per monitor.
class LockSetup {
public:
    static LockSetup &get()
    {
        static LockSetup setup;
        return setup;
    }

    // Only the test server: the benchmarks set ramps and switch outputs on
    // and off, which nobody wants on the desktop they work at.
    bool usable() const
    {
        MonitorInfo first;
        return backend_ && !profiles_.empty() && backend_->describeMonitor(0, first) &&
               first.name.rfind("DUMMY", 0) == 0;
    }
    DisplayBackend &backend() { return *backend_; }
    std::uint64_t roundTrips() const
    {
        const auto *x11 = dynamic_cast<const X11Backend *>(backend_.get());
        return x11 ? x11->roundTrips() : 0;
    }
    BenchProbe &probe() { return probe_; }
    XID backendClient() const { return backendClient_; }
    const fs::path &profileFor(int monitor) const
    {
        return profiles_[static_cast<std::size_t>(monitor) % profiles_.size()];
    }
    std::vector<fs::path> profilesFor(int monitors) const
    {
        std::vector<fs::path> paths;
        for (int i = 0; i < monitors; ++i)
            paths.push_back(profileFor(i));
        return paths;
    }

    // Makes exactly `count` monitors active, each holding its profile, and
    // gives their CRTCs as the probe sees them.
    bool prepare(int count, std::vector<RRCrtc> &crtcs)
    {
        if (backend_->countMonitors() != count) {
            const std::string command = std::string("\"") + GAMVEX_SOURCE_DIR + "/scripts/xserver.sh\" monitors " +
                                        std::getenv("DISPLAY") + " " + std::to_string(count);
            if (std::system(command.c_str()) != 0 || backend_->countMonitors() != count)
                return false;
        }
        crtcs.clear();
        held_.clear();
        for (int i = 0; i < count; ++i) {
            MonitorInfo info;
            GammaRamp ramp;
            if (!backend_->describeMonitor(i, info) || loadRampFromFile(profileFor(i), ramp) != 1)
                return false;
            crtcs.push_back(probe_.crtcOf(info.name));
            held_.push_back(resampleToDevice(ramp, probe_.gammaSize(crtcs.back())));
            if (applyProfileToMonitor(*backend_, i, profileFor(i), ApplyMode::AlwaysWrite).outcome !=
                MonitorOutcome::Written)
                return false;
        }
        return true;
    }

    // Waits (up to a second) until the monitor's CRTC holds its profile's
    // ramp again. The lock sends its writes without waiting for them, so the
    // server may still have one queued when the probe's next change comes in
    // on the other connection; a change that overtook it would be undone by
    // it and leave the next pass nothing to do.
    bool waitUntilRestored(int monitor, RRCrtc crtc)
    {
        const DeviceRamp &wanted = held_[static_cast<std::size_t>(monitor)];
        DeviceRamp current;
        for (int attempt = 0; attempt < 5000; ++attempt) {
            if (probe_.readGamma(crtc, current) && current == wanted)
                return true;
            ::usleep(200);
        }
        return false;
    }

private:
    LockSetup()
    {
        if (!probe_.connected())
            return;
        const std::vector<XID> before = probe_.clients();
        backend_ = createPlatformBackend();
        XSync(probe_.display(), False);
        for (XID client : probe_.clients())
            if (std::find(before.begin(), before.end(), client) == before.end())
                backendClient_ = client;
        // Four different calibrations, so that each monitor holds its own.
        std::vector<GammaRamp> seen;
        for (const std::string &path : realProfiles()) {
            GammaRamp ramp;
            if (profiles_.size() == 4 || loadRampFromFile(path, ramp) != 1 ||
                ramp == identityRamp() || std::find(seen.begin(), seen.end(), ramp) != seen.end())
                continue;
            seen.push_back(ramp);
            profiles_.push_back(path);
        }
    }

    BenchProbe probe_;
    std::unique_ptr<DisplayBackend> backend_;
    XID backendClient_ = 0;
    std::vector<fs::path> profiles_;
    std::vector<DeviceRamp> held_;  // per monitor of the last prepare(), at its CRTC's size
};

// The lock's pass exactly as the window runs it at every tick: each
// monitor's file through a cache of its own (one stat while the file stays
// the same), then every ramp compared with the device's and set where it
// differs, in one request to the backend.
class LockPass {
public:
    LockPass(DisplayBackend &backend, const std::vector<fs::path> &paths)
        : applier_(backend), monitors_(static_cast<int>(paths.size()))
    {
        SlotChoices choices;
        for (int i = 0; i < monitors_; ++i) {
            applier_.setSlot(i, paths[static_cast<std::size_t>(i)]);
            choices[static_cast<std::size_t>(i)].path = paths[static_cast<std::size_t>(i)];
        }
        slots_ = MonitorSlots(choices, backend.identifyMonitors());
    }

    void run(long &writes, long &failures)
    {
        for (const ProfileApplier::SlotResult &slot : applier_.applyChosen(ApplyMode::IfChanged, slots_)) {
            writes += slot.result.outcome == MonitorOutcome::Written;
            failures += !slot.result.succeeded();
        }
    }

private:
    ProfileApplier applier_;
    MonitorSlots slots_;
    int monitors_;
};

// One lock cycle: the lock's pass with IfChanged, as at every lock tick. With
// `changeOne`, one monitor's ramp is replaced behind the cycle's back before
// each cycle (not timed), so each cycle must write exactly once.
void lockCycle(benchmark::State &state, int monitors, bool changeOne)
{
    LockSetup &setup = LockSetup::get();
    std::vector<RRCrtc> crtcs;
    if (!setup.usable() || !setup.prepare(monitors, crtcs)) {
        state.SkipWithError("$DISPLAY is not the test server of scripts/xserver.sh start 16");
        return;
    }
    const DeviceRamp disturbed = invertedRamp(setup.probe().gammaSize(crtcs.front()));
    const char *serverPid = std::getenv("GAMVEX_BENCH_XSERVER_PID");
    const long long serverCpuBefore = processCpuNs(serverPid ? std::atol(serverPid) : 0);
    LockPass pass(setup.backend(), setup.profilesFor(monitors));
    const std::uint64_t roundTripsBefore = setup.roundTrips();
    long cycles = 0, writes = 0, failures = 0, neverRestored = 0;
    for (auto _ : state) {
        if (changeOne) {
            state.PauseTiming();
            const int monitor = static_cast<int>(cycles % monitors);
            const RRCrtc crtc = crtcs[static_cast<std::size_t>(monitor)];
            neverRestored += !setup.waitUntilRestored(monitor, crtc);
            setup.probe().writeGamma(crtc, disturbed);
            state.ResumeTiming();
        }
        pass.run(writes, failures);
        ++cycles;
    }
    const long long serverCpu = processCpuNs(serverPid ? std::atol(serverPid) : 0) - serverCpuBefore;
    state.counters["monitors"] = monitors;
    // As the backend counts its own waits for the server.
    state.counters["round_trips_per_cycle"] =
        static_cast<double>(setup.roundTrips() - roundTripsBefore) / static_cast<double>(cycles);
    state.counters["writes_per_cycle"] = static_cast<double>(writes) / static_cast<double>(cycles);
    state.counters["failures_per_cycle"] = static_cast<double>(failures) / static_cast<double>(cycles);
    if (changeOne)
        state.counters["never_restored"] = static_cast<double>(neverRestored);
    if (serverCpuBefore >= 0)
        state.counters["xserver_cpu_us_per_cycle"] =
            static_cast<double>(serverCpu) / 1e3 / static_cast<double>(cycles);
}

void readOurs(benchmark::State &state, const std::vector<std::string> &paths)
{
    GammaRamp ramp;
    for (auto _ : state)
        for (const std::string &path : paths) {
            int result = loadProfileGammaTable(path.c_str(), ramp.red.data(), ramp.green.data(),
                                               ramp.blue.data(), GammaRamp::kEntries);
            benchmark::DoNotOptimize(result);
            benchmark::ClobberMemory();
        }
    state.counters["profiles"] = static_cast<double>(paths.size());
}

// LittleCMS doing the same job: open the profile, read its vcgt, and take the
// three curves at 256 points.
void readLittleCms(benchmark::State &state, const std::vector<std::string> &paths)
{
    GammaRamp ramp;
    for (auto _ : state)
        for (const std::string &path : paths) {
            cmsHPROFILE profile = cmsOpenProfileFromFile(path.c_str(), "r");
            if (!profile)
                continue;
            const auto *curves = static_cast<cmsToneCurve **>(cmsReadTag(profile, cmsSigVcgtTag));
            if (curves) {
                std::uint16_t *channels[3] = {ramp.red.data(), ramp.green.data(), ramp.blue.data()};
                for (int c = 0; c < 3; ++c)
                    for (int i = 0; i < GammaRamp::kEntries; ++i)
                        channels[c][i] = cmsEvalToneCurve16(curves[c], static_cast<cmsUInt16Number>(i * 257));
            }
            benchmark::DoNotOptimize(ramp);
            cmsCloseProfile(profile);
        }
    state.counters["profiles"] = static_cast<double>(paths.size());
}

void registerBenchmarks()
{
    for (int monitors : {1, 4, 16})
        for (bool changeOne : {false, true})
            benchmark::RegisterBenchmark(
                ("lock_cycle/" + std::string(changeOne ? "one_changed" : "unchanged") + "/monitors:" +
                 std::to_string(monitors))
                    .c_str(),
                lockCycle, monitors, changeOne)
                ->Unit(benchmark::kMicrosecond);

    const std::vector<std::string> profiles = realProfiles();
    if (profiles.empty())
        return;
    benchmark::RegisterBenchmark("profile_read/gamvex/all", readOurs, profiles)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("profile_read/lcms/all", readLittleCms, profiles)->Unit(benchmark::kMicrosecond);
    for (const std::string &path : profiles) {
        const std::string name = fs::path(path).filename().string();
        const std::vector<std::string> one{path};
        benchmark::RegisterBenchmark(("profile_read/gamvex/" + name).c_str(), readOurs, one)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.05);
        benchmark::RegisterBenchmark(("profile_read/lcms/" + name).c_str(), readLittleCms, one)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.05);
    }
}

// Many lock cycles on 4 monitors, every other one with a ramp replaced behind
// the lock's back; memory, descriptors and the backend's server resources
// before and after. Written as JSON to `jsonPath` and echoed.
bool soak(long cycles, const std::string &jsonPath)
{
    LockSetup &setup = LockSetup::get();
    std::vector<RRCrtc> crtcs;
    constexpr int kMonitors = 4;
    if (!setup.usable() || !setup.prepare(kMonitors, crtcs)) {
        std::fprintf(stderr, "soak: $DISPLAY is not the test server of scripts/xserver.sh\n");
        return false;
    }
    const DeviceRamp disturbed = invertedRamp(setup.probe().gammaSize(crtcs.front()));
    LockPass pass(setup.backend(), setup.profilesFor(kMonitors));
    long writes = 0, failures = 0;
    const auto run = [&](long count) {
        for (long cycle = 0; cycle < count; ++cycle) {
            if (cycle % 2 == 1)
                setup.probe().writeGamma(crtcs[static_cast<std::size_t>(cycle % kMonitors)], disturbed);
            pass.run(writes, failures);
        }
    };
    run(200);  // first-use allocations (Xlib buffers, the caches) are not growth
    writes = failures = 0;
    const long rssBefore = statusKilobytes("VmRSS");
    const long resourcesBefore = setup.probe().clientResources(setup.backendClient());
    const long descriptorsBefore = openDescriptors();
    run(cycles);
    const long rssAfter = statusKilobytes("VmRSS");
    const long resourcesAfter = setup.probe().clientResources(setup.backendClient());
    const long descriptorsAfter = openDescriptors();

    char json[512];
    std::snprintf(json, sizeof json,
                  "{\"cycles\": %ld, \"monitors\": %d, \"writes\": %ld, \"failures\": %ld, "
                  "\"rss_kb_before\": %ld, \"rss_kb_after\": %ld, \"x_resources_before\": %ld, "
                  "\"x_resources_after\": %ld, \"fds_before\": %ld, \"fds_after\": %ld}\n",
                  cycles, kMonitors, writes, failures, rssBefore, rssAfter, resourcesBefore, resourcesAfter,
                  descriptorsBefore, descriptorsAfter);
    std::fputs(json, stdout);
    if (!jsonPath.empty()) {
        std::ofstream out(jsonPath);
        out << json;
    }
    return true;
}

// ---- Crafted inputs -------------------------------------------------------
// Files made to cost the reader as much as possible, and things that are not
// files at all. Each is read in a child process of its own that the parent
// kills after kCraftedTimeoutSeconds, so a reader that hangs (a named pipe
// opened for reading waits for a writer) or spins is reported, not waited on.

constexpr int kCraftedTimeoutSeconds = 20;
constexpr std::uint64_t kGiB = 1ull << 30;

struct CraftedInput {
    std::string name;
    fs::path path;
    bool regularFile;  // only then also through the raw profile reader
};

// Writes `bytes` at `offset` of a file that is `fileSize` long (or just long
// enough): what lies between is a hole, the size without the disk space.
bool writeBytesAt(const fs::path &path, std::uint64_t offset, const icctest::Bytes &bytes,
                  std::uint64_t fileSize = 0, bool create = true)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0644);
    if (fd < 0)
        return false;
    bool ok = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
              static_cast<ssize_t>(bytes.size());
    if (ok && fileSize > offset + bytes.size())
        ok = ::ftruncate(fd, static_cast<off_t>(fileSize)) == 0;
    return ::close(fd) == 0 && ok;
}

void putU32At(icctest::Bytes &bytes, std::size_t at, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
}

icctest::Bytes plainVcgtTable()
{
    return icctest::vcgtTable(3, 256, 2, icctest::threeTimes(icctest::linearCurve(256)));
}

// Builds every input under `folder`; false (with a message) when one cannot
// be made, since a figure over fewer inputs would claim too much.
bool craftInputs(const fs::path &folder, std::vector<CraftedInput> &inputs)
{
    using namespace icctest;
    bool ok = true;
    const auto add = [&](const std::string &name, const fs::path &path, bool made, bool regularFile = true) {
        if (!made)
            std::fprintf(stderr, "crafted: cannot make %s (%s)\n", name.c_str(), std::strerror(errno));
        ok = ok && made;
        inputs.push_back({name, path, regularFile});
    };
    const auto addFile = [&](const std::string &name, const std::string &file, const Bytes &bytes,
                             std::uint64_t fileSize = 0) {
        add(name, folder / file, writeBytesAt(folder / file, 0, bytes, fileSize));
    };
    const auto vcgtProfile = [](const Bytes &tag) { return buildProfile({Tag{"vcgt", tag, {}, {}}}); };

    // A tag count of 0xFFFFFFFF (and a header size to match) over 1 GiB of
    // zeros: an unbounded table walk reads all of it, 12 bytes at a time.
    Bytes header = buildProfile({}, 0xFFFFFFFFu);
    putU32At(header, 0, 0xFFFFFFFFu);
    addFile("tag count 0xFFFFFFFF, 1 GiB sparse", "tagcount.icc", header, kGiB);

    std::vector<Tag> tags(1024, Tag{"desc", Bytes(12, 0), {}, {}});
    tags.push_back(Tag{"vcgt", plainVcgtTable(), {}, {}});
    addFile("1024 other tags, then vcgt", "manytags.icc", buildProfile(tags));

    addFile("vcgt table 3 × 65535 × 16 bit", "bigtable.icc",
            vcgtProfile(vcgtTable(3, 65535, 2, threeTimes(linearCurve(65535)))));
    addFile("vcgt table of 3 × 65535 cut after 16", "truncated.icc",
            vcgtProfile(vcgtTable(3, 65535, 2, linearCurve(16))));
    addFile("vcgt formula", "formula.icc",
            vcgtProfile(vcgtFormula({fixed16(2.2), 0, fixed16(1.0), fixed16(1.8), fixed16(0.1), fixed16(0.9),
                                     fixed16(2.4), 0, fixed16(1.0)})));
    const auto curve = linearCurve(256);
    addFile("mLUT", "mlut.icc", buildProfile({Tag{"mLUT", mlut(curve, curve, curve), {}, {}}}));
    addFile("vcgt offset 0xFFFFFFF0", "faroffset.icc", buildProfile({Tag{"vcgt", plainVcgtTable(), {}, 0xFFFFFFF0u}}));

    // A valid profile whose table sits at the end of 1 GiB of hole: found by
    // seeking, never by reading what lies before it.
    const Bytes table = plainVcgtTable();
    const std::uint64_t tableAt = kGiB - 4096;
    Bytes farHeader = buildProfile(
        {Tag{"vcgt", {}, static_cast<std::uint32_t>(table.size()), static_cast<std::uint32_t>(tableAt)}});
    putU32At(farHeader, 0, static_cast<std::uint32_t>(kGiB));
    const fs::path farEnd = folder / "farend.icc";
    add("1 GiB sparse, vcgt at its end", farEnd,
        writeBytesAt(farEnd, 0, farHeader, kGiB) && writeBytesAt(farEnd, tableAt, table, 0, false));

    addFile("1 GiB sparse, all zeros", "zeros.icc", {}, kGiB);
    addFile("1 GiB sparse named .gvx", "zeros.gvx", {}, kGiB);

    // The same noise at every run, so that runs compare.
    std::mt19937 noise(20261215);
    Bytes random(1 << 20);
    for (auto &byte : random)
        byte = static_cast<std::uint8_t>(noise());
    addFile("1 MiB of noise", "noise.icc", random);

    const fs::path fifo = folder / "fifo.icc";
    add("named pipe without a writer", fifo, ::mkfifo(fifo.c_str(), 0600) == 0, false);
    add("/dev/urandom", "/dev/urandom", true, false);
    add("/dev/zero", "/dev/zero", true, false);
    return ok;
}

struct ReaderTiming {
    int result = 0;
    long calls = 0;
    double maxMs = 0, medianMs = 0;        // wall time
    double maxCpuMs = 0, medianCpuMs = 0;  // this thread's CPU time
};

double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Calls `read` until `budget` is spent (at least once), the first (cold) call
// included. Wall time also holds whatever else the machine did meanwhile; the
// CPU time is the reader's own work.
ReaderTiming timeReader(const std::function<int()> &read, std::chrono::duration<double> budget)
{
    using Clock = std::chrono::steady_clock;
    ReaderTiming timing;
    std::vector<double> wall, cpu;
    const auto start = Clock::now();
    do {
        const auto before = Clock::now();
        const double cpuBefore = threadCpuMs();
        timing.result = read();
        cpu.push_back(threadCpuMs() - cpuBefore);
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    } while (wall.size() < 1000 && Clock::now() - start < budget);
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    timing.calls = static_cast<long>(wall.size());
    timing.maxMs = wall.back();
    timing.medianMs = wall[wall.size() / 2];
    timing.maxCpuMs = cpu.back();
    timing.medianCpuMs = cpu[cpu.size() / 2];
    return timing;
}

std::string timingJson(const ReaderTiming &timing)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "{\"result\": %d, \"calls\": %ld, \"max_ms\": %.4f, \"median_ms\": %.4f, "
                  "\"max_cpu_ms\": %.4f, \"median_cpu_ms\": %.4f}",
                  timing.result, timing.calls, timing.maxMs, timing.medianMs, timing.maxCpuMs,
                  timing.medianCpuMs);
    return text;
}

// The JSON object of one input, or a timed-out one when the child does not
// answer in time.
std::string measureCrafted(const CraftedInput &input, std::chrono::duration<double> budget)
{
    const std::string head = "{\"name\": \"" + input.name + "\", \"timed_out\": ";
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return head + "false, \"crashed\": true}";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        GammaRamp ramp;
        const auto throughLoader = [&] { return loadRampFromFile(input.path, ramp); };
        const auto throughReader = [&] {
            return loadProfileGammaTable(input.path.c_str(), ramp.red.data(), ramp.green.data(), ramp.blue.data(),
                                         GammaRamp::kEntries);
        };
        std::string json = "\"loadRampFromFile\": " + timingJson(timeReader(throughLoader, budget));
        if (input.regularFile)
            json += ", \"loadProfileGammaTable\": " + timingJson(timeReader(throughReader, budget));
        const ssize_t written = ::write(channel[1], json.data(), json.size());
        ::_exit(written == static_cast<ssize_t>(json.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        return head + "false, \"crashed\": true}";
    }
    std::string answer;
    bool timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kCraftedTimeoutSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                               std::chrono::steady_clock::now());
        pollfd wait{channel[0], POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            timedOut = true;
            break;
        }
        char buffer[512];
        const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    if (timedOut)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string json = head + (timedOut ? "true" : "false");
    if (!timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        json += ", " + answer;
    else if (!timedOut)
        json += ", \"crashed\": true";
    return json + "}";
}

// Every crafted input once, written as JSON to `jsonPath` and summed up on
// stderr.
bool craftedInputs(const std::string &jsonPath, std::chrono::duration<double> budget)
{
    char folderTemplate[] = "/tmp/gamvex-crafted.XXXXXX";
    if (!::mkdtemp(folderTemplate)) {
        std::perror("crafted: mkdtemp");
        return false;
    }
    const fs::path folder = folderTemplate;
    std::vector<CraftedInput> inputs;
    const bool made = craftInputs(folder, inputs);
    std::string json = "{\"timeout_s\": " + std::to_string(kCraftedTimeoutSeconds) + ", \"inputs\": [";
    for (std::size_t i = 0; made && i < inputs.size(); ++i) {
        const std::string one = measureCrafted(inputs[i], budget);
        std::fprintf(stderr, "crafted: %s\n", one.c_str());
        json += (i ? ",\n  " : "\n  ") + one;
    }
    json += "]}\n";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (!made)
        return false;
    std::ofstream out(jsonPath);
    out << json;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    long soakCycles = 10000;
    std::string soakJson, craftedJson;
    double craftedBudgetMs = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--soak_cycles=", 0) == 0) {
            soakCycles = std::atol(argument.c_str() + 14);
        } else if (argument.rfind("--soak_json=", 0) == 0) {
            soakJson = argument.substr(12);
        } else if (argument.rfind("--crafted_json=", 0) == 0) {
            craftedJson = argument.substr(15);
        } else if (argument.rfind("--crafted_budget_ms=", 0) == 0) {
            craftedBudgetMs = std::atof(argument.c_str() + 20);
        } else {
            std::fprintf(stderr,
                         "gamvex_bench: unknown argument %s\n"
                         "  besides Google Benchmark's own: --soak_cycles=N (0: none) --soak_json=FILE\n"
                         "  --crafted_json=FILE (reads the crafted inputs) --crafted_budget_ms=MS (per input)\n",
                         argv[i]);
            return 64;
        }
    }
    // Some real profiles are damaged; LittleCMS's complaints are not figures.
    cmsSetLogErrorHandler([](cmsContext, cmsUInt32Number, const char *) {});
    // Before any X connection exists: each input is read in a child process.
    if (!craftedJson.empty() &&
        !craftedInputs(craftedJson, std::chrono::duration<double, std::milli>(craftedBudgetMs)))
        return 1;
    registerBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return soakCycles > 0 && !soak(soakCycles, soakJson) ? 1 : 0;
}
