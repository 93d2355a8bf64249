// e2e_setedid OUTPUT MANUFACTURER PRODUCT SERIAL [NAME [SERIALTEXT]]
//
// Publishes an EDID base block on an output of the X server in DISPLAY, as a
// real monitor's driver does: the RandR output property "EDID" (INTEGER, 8
// bits). The dummy driver's outputs have none, so without this every test
// monitor would be known by its connector only. PRODUCT and SERIAL take
// decimal or 0x-prefixed numbers; NAME becomes the monitor-name descriptor,
// SERIALTEXT the serial-number descriptor.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "edidbuilder.h"

namespace {

struct CloseDisplay {
    void operator()(Display *display) const { XCloseDisplay(display); }
};
struct FreeResources {
    void operator()(XRRScreenResources *resources) const { XRRFreeScreenResources(resources); }
};
struct FreeOutputInfo {
    void operator()(XRROutputInfo *info) const { XRRFreeOutputInfo(info); }
};

bool parseNumber(const char *text, unsigned long max, unsigned long &value)
{
    char *end = nullptr;
    value = std::strtoul(text, &end, 0);
    return end != text && *end == '\0' && value <= max;
}

int usage()
{
    std::fprintf(stderr, "usage: e2e_setedid OUTPUT MANUFACTURER PRODUCT SERIAL [NAME [SERIALTEXT]]\n");
    return 64;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 5 || argc > 7)
        return usage();
    const std::string outputName = argv[1];
    const std::string manufacturer = argv[2];
    unsigned long product = 0;
    unsigned long serial = 0;
    if (manufacturer.size() != 3 || manufacturer.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos ||
        !parseNumber(argv[3], 0xffff, product) || !parseNumber(argv[4], 0xffffffff, serial))
        return usage();
    std::vector<std::pair<std::uint8_t, std::string>> descriptors;
    if (argc > 5)
        descriptors.emplace_back(0xfc, argv[5]);
    if (argc > 6)
        descriptors.emplace_back(0xff, argv[6]);
    const std::vector<std::uint8_t> block = edidBlock(manufacturer.c_str(), static_cast<std::uint16_t>(product),
                                                      static_cast<std::uint32_t>(serial), descriptors);

    std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "e2e_setedid: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display.get());
    std::unique_ptr<XRRScreenResources, FreeResources> resources(XRRGetScreenResourcesCurrent(display.get(), root));
    if (!resources) {
        std::fprintf(stderr, "e2e_setedid: no RandR screen resources\n");
        return 1;
    }
    RROutput output = None;
    for (int i = 0; i < resources->noutput && output == None; ++i) {
        std::unique_ptr<XRROutputInfo, FreeOutputInfo> info(
            XRRGetOutputInfo(display.get(), resources.get(), resources->outputs[i]));
        if (info && outputName == std::string(info->name, static_cast<std::size_t>(info->nameLen)))
            output = resources->outputs[i];
    }
    if (output == None) {
        std::fprintf(stderr, "e2e_setedid: no output named %s\n", outputName.c_str());
        return 1;
    }
    const Atom edid = XInternAtom(display.get(), "EDID", False);
    XRRChangeOutputProperty(display.get(), output, edid, XA_INTEGER, 8, PropModeReplace, block.data(),
                            static_cast<int>(block.size()));
    XSync(display.get(), False);
    return 0;
}
