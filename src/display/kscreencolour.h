#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "display/desktopcolour.h"

// KDE Plasma 6: KWin keeps an ICC profile per output and applies its vcgt
// itself, composed with Night Light. Gamvex sets it through kscreen-doctor,
// the command KDE ships for its output configuration, run with an argument
// vector (never through a shell) and ended when it does not answer in time.
//
// What kscreen-doctor tells and takes, by Plasma version:
// - Its `-o` listing is the only place that shows an output's ICC profile
//   (`ICC profile: <path>|none|incapable`) in every Plasma 6, and from 6.1
//   on its colour profile source (`Color profile source: sRGB|ICC|EDID`);
//   its `-j` JSON has the path only from 6.4 and the source never, so the
//   listing is read (its colour escapes removed). Plasma 5 shows neither.
// - `output.<name>.iccprofile.<path>` splits the argument at every dot and
//   joins what follows the setting's name again with dots, so any path comes
//   through whole (dots, spaces, an empty path that clears the profile); an
//   output's name is one of those pieces, so an output whose name has a dot
//   is addressed by its number. 6.1 to 6.6 also switch the source to ICC (or
//   sRGB for an empty path) with it; later versions do not, so the source is
//   always given after the path: `output.<name>.colorProfileSource.ICC`.
// - It reads its arguments as UTF-8 and its listing is one line per field:
//   a path that is not UTF-8 or holds a control character (a line break)
//   cannot be given and read back, and is refused with that reason.
// - It exits with 0 even when KWin refused the configuration, so every
//   change is read back from a new listing before it counts.
//
// The first assignment to an output remembers its profile and source in a
// file of the user's state folder ($XDG_STATE_HOME/gamvex/, by default
// ~/.local/state/gamvex/), so that Reset gives them back in a later run too.
class KScreenColour : public DesktopColour {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

    // The desktop's colour settings through the kscreen-doctor found in
    // PATH, when it is Plasma 6's: null otherwise, with `why` saying what is
    // missing (kscreen-doctor not found, not answering, or Plasma 5's, which
    // cannot assign profiles). Each kscreen-doctor run is ended after
    // `timeout`.
    static std::unique_ptr<KScreenColour> detect(std::string *why,
                                                 std::chrono::milliseconds timeout = kDefaultTimeout);

    std::string name() const override { return "KDE Plasma"; }
    MonitorResult assign(const MonitorInfo &monitor, const ProfileToAssign &profile,
                         ApplyMode mode) override;
    MonitorResult restore(const MonitorInfo &monitor) override;
    std::string assignedProfile(const MonitorInfo &monitor, std::string *why) override;
    bool readRamp(const MonitorInfo &monitor, GammaRamp &ramp, std::string *why) override;

    // Where the outputs' earlier settings are remembered.
    static std::filesystem::path rememberedSettingsFile();

    // What kscreen-doctor's listing tells (defined with the parser).
    struct Output;
    struct Listing;

private:
    KScreenColour(std::filesystem::path doctor, std::chrono::milliseconds timeout);

    bool list(Listing &listing, std::string *why) const;
    // The listing and the monitor's outputs in it; false with the result to
    // give when there is none.
    bool listOutputs(const MonitorInfo &monitor, Listing &listing, std::vector<const Output *> &outputs,
                     MonitorResult &failure) const;
    // Runs kscreen-doctor with these settings and reads the outputs again.
    bool change(const std::vector<std::string> &settings, Listing &after, std::string *why) const;

    std::filesystem::path doctor_;
    std::chrono::milliseconds timeout_;
};
