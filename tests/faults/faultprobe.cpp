// Watches a running gamvex from beside it, through its own X connection:
//
//   faultprobe xresources PID
//       prints "clients=N resources=M pixmap_bytes=P": the X clients that
//       process holds and what they hold on the server (XRes).
//   faultprobe soak PID OUTPUT CYCLES SAMPLE_EVERY
//       OUTPUT must already hold the ramp gamvex keeps on it. Then, CYCLES
//       times: overwrite that ramp and wait until gamvex has put it back. Each
//       restore is one lock cycle that read the profile, read the device and
//       wrote it. Every SAMPLE_EVERY restores it prints a line
//       "restores=N rss_kb=R clients=C resources=M pixmap_bytes=P ms=T".
//       Exits 1 when a restore does not come within 5 s.
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xrandr.h>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/xcrtc.h"

namespace {

using xcrtc::DisplayPtr;

struct ClientUsage {
    int clients = 0;
    long resources = 0;
    unsigned long pixmapBytes = 0;
};

// Every client of the process, found by the PID the server knows for it
// (gamvex has two: the toolkit's connection and the display backend's).
ClientUsage usageOfProcess(Display *display, pid_t pid)
{
    ClientUsage usage;
    XResClientIdSpec all{None, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue *ids = nullptr;
    if (XResQueryClientIds(display, 1, &all, &count, &ids) != Success)
        return usage;
    for (long i = 0; i < count; ++i) {
        if (XResGetClientIdType(&ids[i]) != XRES_CLIENT_ID_PID || XResGetClientPid(&ids[i]) != pid)
            continue;
        const XID client = ids[i].spec.client;
        ++usage.clients;
        int types = 0;
        XResType *perType = nullptr;
        if (XResQueryClientResources(display, client, &types, &perType)) {
            for (int t = 0; t < types; ++t)
                usage.resources += perType[t].count;
            XFree(perType);
        }
        unsigned long bytes = 0;
        if (XResQueryClientPixmapBytes(display, client, &bytes))
            usage.pixmapBytes += bytes;
    }
    XResClientIdsDestroy(count, ids);
    return usage;
}

long residentKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

struct Ramp {
    std::vector<unsigned short> red, green, blue;
    bool operator==(const Ramp &) const = default;
};

// A ramp no profile of the tests gives: every entry mirrored.
Ramp mirrored(const Ramp &ramp)
{
    Ramp result = ramp;
    for (auto *channel : {&result.red, &result.green, &result.blue})
        for (auto &entry : *channel)
            entry = static_cast<unsigned short>(65535 - entry);
    return result;
}

int soak(Display *display, pid_t pid, const std::string &output, long cycles, long sampleEvery)
{
    const RRCrtc crtc = xcrtc::crtcOf(display, output);
    Ramp held;
    if (crtc == None || !xcrtc::readCrtcGamma(display, crtc, held)) {
        std::fprintf(stderr, "faultprobe: no ramp on %s\n", output.c_str());
        return 1;
    }
    const Ramp disturbed = mirrored(held);
    if (disturbed == held) {
        std::fprintf(stderr, "faultprobe: the held ramp is its own mirror\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto sample = [&](long restores) {
        const ClientUsage usage = usageOfProcess(display, pid);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        std::printf("restores=%ld rss_kb=%ld clients=%d resources=%ld pixmap_bytes=%lu ms=%lld\n",
                    restores, residentKilobytes(pid), usage.clients, usage.resources,
                    usage.pixmapBytes, static_cast<long long>(ms));
        std::fflush(stdout);
    };
    sample(0);
    Ramp current;
    for (long restores = 1; restores <= cycles; ++restores) {
        xcrtc::writeCrtcGamma(display, crtc, disturbed);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!(xcrtc::readCrtcGamma(display, crtc, current) && current == held)) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "faultprobe: restore %ld did not come within 5 s\n", restores);
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (restores % sampleEvery == 0)
            sample(restores);
    }
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: faultprobe xresources PID\n"
                         "       faultprobe soak PID OUTPUT CYCLES SAMPLE_EVERY\n");
    return 64;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    const auto pid = static_cast<pid_t>(std::strtol(argv[2], nullptr, 10));
    DisplayPtr display = xcrtc::openDisplay();
    if (!display) {
        std::fprintf(stderr, "faultprobe: cannot open the display\n");
        return 1;
    }
    if (command == "xresources" && argc == 3) {
        const ClientUsage usage = usageOfProcess(display.get(), pid);
        std::printf("clients=%d resources=%ld pixmap_bytes=%lu\n", usage.clients, usage.resources,
                    usage.pixmapBytes);
        return 0;
    }
    if (command == "soak" && argc == 6) {
        const long cycles = std::strtol(argv[4], nullptr, 10);
        const long sampleEvery = std::strtol(argv[5], nullptr, 10);
        if (cycles <= 0 || sampleEvery <= 0)
            return usage();
        return soak(display.get(), pid, argv[3], cycles, sampleEvery);
    }
    return usage();
}
