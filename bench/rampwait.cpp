// Restore latency from outside: optionally runs a command that disturbs a
// monitor (a mode change, another program's ramp), then reads the output's
// CRTC ramp in a tight loop until it equals the profile's again.
//
//   gamvex_rampwait OUTPUT PROFILE TIMEOUT_MS [--reset] [-- COMMAND ARGS...]
//
// PROFILE is an ICC profile or a .gvx snapshot.
// --reset sets the identity ramp just before the command, so that a mode set
// finds the ramp lost, as drivers that drop it on a mode set leave it (the
// dummy driver of the test server keeps it). Prints the milliseconds from the
// command's end to the restored ramp (0.0 when it was restored before the
// command ended). Exit: 0 restored, 1 timed out, 2 usage or X error, 3 the
// command left the ramp as it was (nothing to measure).

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ramp/rampload.h"
#include "xprobe.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: gamvex_rampwait OUTPUT PROFILE TIMEOUT_MS [--reset] [-- COMMAND ARGS...]\n");
    return 2;
}

bool runCommand(char **arguments)
{
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        execvp(arguments[0], arguments);
        _exit(127);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return usage();
    const std::string output = argv[1];
    const char *profile = argv[2];
    const auto timeout = std::chrono::milliseconds(std::atol(argv[3]));
    bool reset = false;
    char **command = nullptr;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reset") == 0)
            reset = true;
        else if (std::strcmp(argv[i], "--") == 0 && i + 1 < argc) {
            command = argv + i + 1;
            break;
        } else
            return usage();
    }

    BenchProbe probe;
    if (!probe.connected()) {
        std::fprintf(stderr, "gamvex_rampwait: cannot open $DISPLAY\n");
        return 2;
    }
    GammaRamp ramp;
    std::string reason;
    if (loadRampFromFile(profile, ramp, &reason) != 1) {
        std::fprintf(stderr, "gamvex_rampwait: %s: %s\n", profile, reason.c_str());
        return 2;
    }
    DeviceRamp current;
    if (reset) {
        const RRCrtc crtc = probe.crtcOf(output);
        const int size = crtc == None ? 0 : probe.gammaSize(crtc);
        if (size > 0)
            probe.writeGamma(crtc, resampleToDevice(identityRamp(), size));
        if (size <= 0 || !probe.readGamma(crtc, current) || current == resampleToDevice(ramp, size)) {
            std::printf("undisturbed\n");
            return 3;
        }
    }
    if (command && !runCommand(command)) {
        std::fprintf(stderr, "gamvex_rampwait: %s failed\n", command[0]);
        return 2;
    }
    const auto disturbed = std::chrono::steady_clock::now();
    // The output may have moved to another CRTC with the command.
    const RRCrtc crtc = probe.crtcOf(output);
    const int size = crtc == None ? 0 : probe.gammaSize(crtc);
    if (size <= 0) {
        std::fprintf(stderr, "gamvex_rampwait: %s has no CRTC with a gamma ramp\n", output.c_str());
        return 2;
    }
    const DeviceRamp wanted = resampleToDevice(ramp, size);
    if (command && !reset && probe.readGamma(crtc, current) && current == wanted) {
        std::printf("undisturbed\n");
        return 3;
    }
    for (;;) {
        const bool restored = probe.readGamma(crtc, current) && current == wanted;
        const auto elapsed = std::chrono::steady_clock::now() - disturbed;
        if (restored) {
            std::printf("%.1f\n", std::chrono::duration<double, std::milli>(elapsed).count());
            return 0;
        }
        if (elapsed > timeout) {
            std::printf("timeout\n");
            return 1;
        }
        // Short enough to resolve well under a millisecond, long enough not
        // to crowd out the client being measured on the same server.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}
