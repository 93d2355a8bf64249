#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Abilities that only some platforms have. A backend that has one hands it
// out from DisplayBackend (null elsewhere); only the callers that need it ask,
// and they do nothing where it is absent.

// Where the system loads a calibration of its own into the monitors, and
// has a switch for it.
class SystemLoaderControl {
public:
    virtual ~SystemLoaderControl() = default;

    // Where that loader is on: that it fights a held ramp and what the user
    // can do about it. Empty while it is off. Asked anew at every call:
    // callers ask at start and after a display change, and show it while
    // Gamvex holds a monitor.
    virtual std::string systemLoaderNote() = 0;

    // The loader's switch, for the user to flip in the settings: on or off
    // now, or nothing where it cannot be told. Switched only on the user's
    // click; false with `why` when the system refuses.
    virtual std::optional<bool> systemLoaderOn() = 0;
    virtual bool setSystemLoader(bool on, std::string *why) = 0;
};

// Where the system takes only ramps close to the linear one unless one of
// its settings says otherwise.
class RampRangeLimit {
public:
    virtual ~RampRangeLimit() = default;

    enum class RampRange {
        Unrestricted,  // no such limit here, or none that can be told
        Restricted,    // the setting is missing or lower
        Full,          // the setting is in force
    };
    // The setting's name: a refusal that the setting would lift names it in
    // its reason.
    static constexpr const char *kFullRangeSetting = "GdiIcmGammaRange";

    // Whether that setting is in force.
    virtual RampRange rampRange() = 0;

    // Asks the system to lift the limit, through its own prompt for an
    // administrator's consent. True once the setting is written; it takes
    // effect when the system says (after a restart). False with `why` when
    // the prompt was declined or the change failed. The lock calls it
    // outside its mutex, beside passes on another thread: it uses nothing
    // the backend's other calls change.
    virtual bool requestFullRampRange(std::string *why) = 0;
};

// Where some profiles are not for loading as a ramp (made for the system's
// own colour pipeline).
class ProfileRefusalRule {
public:
    virtual ~ProfileRefusalRule() = default;

    // Non-empty when the profile a user chose is not for loading as a ramp
    // here: why. A pass refuses its monitor with that reason instead of
    // writing.
    virtual std::string profileRefusal(const std::filesystem::path &profile) = 0;
};
