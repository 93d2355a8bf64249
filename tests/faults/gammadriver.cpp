// A driver that misbehaves, put between a Gamvex program and the real X
// server with LD_PRELOAD. The X server's own drivers store every valid ramp
// they are given, so this is how a refusal or an altered ramp reaches the
// real code paths: the requests still go to the real server, which answers
// them for real.
//
// GAMVEX_GAMMA_DRIVER names a file; at every gamma write its first word says
// what the "driver" does:
//   refuse   the write goes to a CRTC that does not exist (the server
//            answers with an error, as for a CRTC that vanished)
//   alter    the write goes through with its red channel changed, as by a
//            driver that rounds or clamps ramps it dislikes
//   kill PID the X server (process PID) is killed before the write goes out
//            and the write then goes to the dead connection, as when the
//            server dies in the middle of a pass
//   stop PID the X server is stopped (SIGSTOP) before the write goes out,
//            as when it hangs in the middle of a pass; the test resumes it
//   anything else, or no file: the write goes through untouched
// With GAMVEX_GAMMA_DRIVER_LOG set, every write appends a line with the
// CRTC it was meant for to that file, so tests can count writes per pass.
// With GAMVEX_GAMMA_DRIVER_RAMPS set, every write appends a line to that file
// with the CRTC, the size and the ramp it carries (red, green, blue, each
// entry in decimal), so tests can see what each write changed.
#include <dlfcn.h>
#include <signal.h>
#include <time.h>
#include <xcb/randr.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using SetGamma = xcb_void_cookie_t (*)(xcb_connection_t *, xcb_randr_crtc_t, std::uint16_t,
                                       const std::uint16_t *, const std::uint16_t *, const std::uint16_t *);

struct Mode {
    std::string what;
    long pid = 0;  // for kill and stop
};

Mode mode()
{
    const char *path = std::getenv("GAMVEX_GAMMA_DRIVER");
    Mode mode;
    if (path)
        std::ifstream(path) >> mode.what >> mode.pid;
    return mode;
}

// The state letter of /proc/PID/stat ('T' stopped, 'Z' dead), or 0 when
// there is no such process.
char processState(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos ||
        line.rfind(')') + 2 >= line.size())
        return 0;
    return line[line.rfind(')') + 2];
}

// Signals the server and waits until it is in `state` or gone, so that the
// write cannot reach a running server (5 s at most).
void signalServer(long pid, int signal, char state)
{
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), signal) != 0)
        return;
    const timespec tenth{0, 100 * 1000 * 1000};
    for (int i = 0; i < 50; ++i) {
        const char now = processState(pid);
        if (now == 0 || now == state || now == 'Z')
            return;
        nanosleep(&tenth, nullptr);
    }
}

xcb_void_cookie_t forward(const char *name, xcb_connection_t *c, xcb_randr_crtc_t crtc, std::uint16_t size,
                          const std::uint16_t *red, const std::uint16_t *green, const std::uint16_t *blue)
{
    // The program may load XCB only with its X11 module, out of the global
    // scope that RTLD_NEXT searches: then the library it loaded is asked.
    auto next = reinterpret_cast<SetGamma>(dlsym(RTLD_NEXT, name));
    if (!next)
        if (void *randr = dlopen("libxcb-randr.so.0", RTLD_LAZY | RTLD_NOLOAD))
            next = reinterpret_cast<SetGamma>(dlsym(randr, name));
    if (const char *log = std::getenv("GAMVEX_GAMMA_DRIVER_LOG"))
        std::ofstream(log, std::ios::app) << crtc << '\n';
    if (const char *log = std::getenv("GAMVEX_GAMMA_DRIVER_RAMPS")) {
        std::string line = std::to_string(crtc) + ' ' + std::to_string(size);
        for (const std::uint16_t *channel : {red, green, blue})
            for (std::uint16_t i = 0; i < size; ++i)
                line += ' ' + std::to_string(channel[i]);
        std::ofstream(log, std::ios::app) << line << '\n';
    }
    const Mode driver = mode();
    const std::string &what = driver.what;
    if (what == "kill")
        signalServer(driver.pid, SIGKILL, 'Z');
    if (what == "stop")
        signalServer(driver.pid, SIGSTOP, 'T');
    if (what == "refuse")
        return next(c, XCB_NONE, size, red, green, blue);
    if (what == "alter") {
        std::vector<std::uint16_t> altered(red, red + size);
        for (std::uint16_t &value : altered)
            value = static_cast<std::uint16_t>(value / 2);
        return next(c, crtc, size, altered.data(), green, blue);
    }
    return next(c, crtc, size, red, green, blue);
}

}  // namespace

extern "C" xcb_void_cookie_t xcb_randr_set_crtc_gamma_checked(xcb_connection_t *c, xcb_randr_crtc_t crtc, std::uint16_t size,
                                                              const std::uint16_t *red, const std::uint16_t *green,
                                                              const std::uint16_t *blue)
{
    return forward("xcb_randr_set_crtc_gamma_checked", c, crtc, size, red, green, blue);
}

extern "C" xcb_void_cookie_t xcb_randr_set_crtc_gamma(xcb_connection_t *c, xcb_randr_crtc_t crtc, std::uint16_t size,
                                                      const std::uint16_t *red, const std::uint16_t *green,
                                                      const std::uint16_t *blue)
{
    return forward("xcb_randr_set_crtc_gamma", c, crtc, size, red, green, blue);
}
