#pragma once

// Reads and changes the test server's state directly through Xlib, beside the
// backend under test, so that what the backend did is checked by other code.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ramp/resample.h"

class XProbe {
public:
    XProbe();  // connects to $DISPLAY
    ~XProbe();
    XProbe(const XProbe &) = delete;
    XProbe &operator=(const XProbe &) = delete;

    bool connected() const;

    // The gamma ramp of the CRTC driving the named output.
    bool readGamma(const std::string &output, DeviceRamp &ramp);
    bool writeGamma(const std::string &output, const DeviceRamp &ramp);
    int gammaSize(const std::string &output);

    void setOutputProperty(const std::string &output, const std::string &name,
                           const std::vector<std::uint8_t> &bytes);
    void deleteOutputProperty(const std::string &output, const std::string &name);
    // 32-bit items, which no profile is.
    void setOutputProperty32(const std::string &output, const std::string &name,
                             const std::vector<long> &items);
    void setRootProperty32(const std::string &name, const std::vector<long> &items);
    void setRootProperty(const std::string &name, const std::vector<std::uint8_t> &bytes);
    void deleteRootProperty(const std::string &name);
    // A monitor's system profile as colour managers publish it (see
    // xsystemprofile.h); `number` counts in the RandR monitor list's order.
    bool publishSystemProfile(int number, const std::vector<std::uint8_t> &bytes);

    // The CRTC driving the named output (0 when none), for requests the
    // tests make themselves.
    unsigned long crtcOf(const std::string &output);

    // X clients by resource base, and the number of server resources a
    // client holds (XRes).
    std::vector<unsigned long> clients();
    long clientResources(unsigned long resourceBase);

private:
    struct State;
    std::unique_ptr<State> state_;
};
