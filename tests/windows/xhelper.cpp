// The X server's side of the Wine run (a Linux program):
//   xhelper vidmode-ramp            prints the screen's XF86VidMode gamma ramp
//                                   (red, green, blue; one line of numbers)
//   xhelper set-root-profile FILE   publishes FILE as the root window's
//                                   _ICC_PROFILE, as colour managers do
// Wine sets GDI ramps through XF86VidMode. Debian ships libXxf86vm's runtime
// (Wine needs it) but not its header, so the two calls are declared here.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../support/xcrtc.h"

extern "C" {
Bool XF86VidModeGetGammaRampSize(Display *display, int screen, int *size);
Bool XF86VidModeGetGammaRamp(Display *display, int screen, int size, unsigned short *red,
                             unsigned short *green, unsigned short *blue);
}

namespace {

int printVidModeRamp(Display *display)
{
    int size = 0;
    if (!XF86VidModeGetGammaRampSize(display, DefaultScreen(display), &size) || size <= 0)
        return 1;
    const auto entries = static_cast<std::size_t>(size);
    std::vector<unsigned short> red(entries), green(entries), blue(entries);
    if (!XF86VidModeGetGammaRamp(display, DefaultScreen(display), size, red.data(), green.data(),
                                 blue.data()))
        return 1;
    for (const auto *channel : {&red, &green, &blue})
        for (unsigned short value : *channel)
            std::printf("%u ", static_cast<unsigned>(value));
    std::printf("\n");
    return 0;
}

int setRootProfile(Display *display, const char *path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
    if (!file.good() && !file.eof())
        return 1;
    if (bytes.empty())
        return 1;
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_ICC_PROFILE", False),
                    XA_CARDINAL, 8, PropModeReplace, bytes.data(), static_cast<int>(bytes.size()));
    XSync(display, False);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const xcrtc::DisplayPtr display = xcrtc::openDisplay();
    if (!display) {
        std::fprintf(stderr, "xhelper: cannot open the display\n");
        return 1;
    }
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "vidmode-ramp" && argc == 2)
        return printVidModeRamp(display.get());
    if (command == "set-root-profile" && argc == 3)
        return setRootProfile(display.get(), argv[2]);
    std::fprintf(stderr, "usage: xhelper vidmode-ramp | set-root-profile FILE\n");
    return 2;
}
