// Figures for the lock's cost and the profile reader's speed, measured on the
// X server named by $DISPLAY (the test server of scripts/xserver.sh, whose
// outputs are DUMMY0..DUMMY15) and on the real profiles of the shared test
// data. Run by scripts/bench.sh, which prints the table.

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "display/gammaops.h"
#include "ramp/profilegamma.h"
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

// utime + stime of another process (the X server), in clock ticks.
long processTicks(long pid)
{
    if (pid <= 0)
        return -1;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // Fields after the name start at 3 (state); utime and stime are 14 and 15.
    if (fields.size() < 13)
        return -1;
    return std::stol(fields[11]) + std::stol(fields[12]);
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
    BenchProbe &probe() { return probe_; }
    XID backendClient() const { return backendClient_; }
    const QString &profileFor(int monitor) const
    {
        return profiles_[static_cast<std::size_t>(monitor) % profiles_.size()];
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
        for (int i = 0; i < count; ++i) {
            MonitorInfo info;
            if (!backend_->describeMonitor(i, info))
                return false;
            crtcs.push_back(probe_.crtcOf(info.name));
            if (applyProfileToMonitor(*backend_, i, profileFor(i), ApplyMode::Always) != ApplyResult::Written)
                return false;
        }
        return true;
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
            if (profiles_.size() == 4 ||
                loadProfileGammaTable(path.c_str(), ramp.red.data(), ramp.green.data(), ramp.blue.data(),
                                      GammaRamp::kEntries) != 1 ||
                ramp == identityRamp() || std::find(seen.begin(), seen.end(), ramp) != seen.end())
                continue;
            seen.push_back(ramp);
            profiles_.push_back(QString::fromStdString(path));
        }
    }

    BenchProbe probe_;
    std::unique_ptr<DisplayBackend> backend_;
    XID backendClient_ = 0;
    std::vector<QString> profiles_;
};

// One lock cycle: every monitor's profile applied with IfChanged, as the
// lock timer does. With `changeOne`, one monitor's ramp is replaced behind
// the cycle's back before each cycle (not timed), so each cycle must write
// exactly once.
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
    const long serverTicksBefore = processTicks(serverPid ? std::atol(serverPid) : 0);
    long cycles = 0, writes = 0, failures = 0;
    for (auto _ : state) {
        if (changeOne) {
            state.PauseTiming();
            setup.probe().writeGamma(crtcs[static_cast<std::size_t>(cycles % monitors)], disturbed);
            state.ResumeTiming();
        }
        for (int i = 0; i < monitors; ++i) {
            const ApplyResult result =
                applyProfileToMonitor(setup.backend(), i, setup.profileFor(i), ApplyMode::IfChanged);
            writes += result == ApplyResult::Written;
            failures += result == ApplyResult::Failed;
        }
        ++cycles;
    }
    const long serverTicks = processTicks(serverPid ? std::atol(serverPid) : 0) - serverTicksBefore;
    state.counters["monitors"] = monitors;
    state.counters["writes_per_cycle"] = static_cast<double>(writes) / static_cast<double>(cycles);
    state.counters["failures_per_cycle"] = static_cast<double>(failures) / static_cast<double>(cycles);
    if (serverPid)
        state.counters["xserver_cpu_us_per_cycle"] =
            1e6 * static_cast<double>(serverTicks) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
            static_cast<double>(cycles);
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
    long writes = 0, failures = 0;
    const auto run = [&](long count) {
        for (long cycle = 0; cycle < count; ++cycle) {
            if (cycle % 2 == 1)
                setup.probe().writeGamma(crtcs[static_cast<std::size_t>(cycle % kMonitors)], disturbed);
            for (int i = 0; i < kMonitors; ++i) {
                const ApplyResult result =
                    applyProfileToMonitor(setup.backend(), i, setup.profileFor(i), ApplyMode::IfChanged);
                writes += result == ApplyResult::Written;
                failures += result == ApplyResult::Failed;
            }
        }
    };
    run(200);  // first-use allocations (Qt, Xlib buffers) are not growth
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

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    long soakCycles = 10000;
    std::string soakJson;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--soak_cycles=", 0) == 0) {
            soakCycles = std::atol(argument.c_str() + 14);
        } else if (argument.rfind("--soak_json=", 0) == 0) {
            soakJson = argument.substr(12);
        } else {
            std::fprintf(stderr,
                         "gamvex_bench: unknown argument %s\n"
                         "  besides Google Benchmark's own: --soak_cycles=N (0: none) --soak_json=FILE\n",
                         argv[i]);
            return 64;
        }
    }
    // Some real profiles are damaged; LittleCMS's complaints are not figures.
    cmsSetLogErrorHandler([](cmsContext, cmsUInt32Number, const char *) {});
    registerBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return soakCycles > 0 && !soak(soakCycles, soakJson) ? 1 : 0;
}
