#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display/desktopcolour.h"

struct sd_bus;

// GNOME: its compositor registers each monitor with colord (the system's
// colour daemon) and loads the vcgt of the profile colord names as that
// monitor's default whenever the default changes. Gamvex assigns there:
// the profile goes into the user's profile store (where the compositor and
// colord can read it for as long as it is assigned), colord gets it under
// the id the compositor gives the same file ("icc-" and the file's MD5), so
// that after a restart the compositor's own import of the store finds the
// assignment colord kept; then it is added to the monitor's device and made
// its default.
//
// Which profile was the default before Gamvex assigned one is kept per
// device in a small file of the user's state folder, so that Reset gives it
// back after any number of runs. Every change to that file is made under its
// lock (StateFileLock), so that two runs at once (or a keeper's lock and a
// one-shot command) never lose each other's memory. Gamvex's own profiles
// are never remembered as the one before; where the memory is lost, Reset
// takes Gamvex's profile off the device, so that colord's next one is in
// force, and says that the earlier one is not known.
class ColordColour final : public DesktopColour {
public:
    // Connects to the system bus, where colord is asked for (and started by
    // the bus when it is not running). Never null: when the bus cannot be
    // reached, every operation fails with that reason.
    static std::unique_ptr<ColordColour> connect();
    ~ColordColour() override;

    std::string name() const override { return "GNOME (colord)"; }
    MonitorResult assign(const MonitorInfo &monitor, const ProfileToAssign &profile, ApplyMode mode) override;
    MonitorResult restore(const MonitorInfo &monitor) override;
    std::string assignedProfile(const MonitorInfo &monitor, std::string *why) override;
    bool readRamp(const MonitorInfo &monitor, GammaRamp &ramp, std::string *why) override;

    // The per-device memory: device id -> the profile id that was its
    // default before Gamvex assigned one ("" for none), and the one Gamvex
    // assigned. Public for the tests, which read a file it wrote.
    struct Remembered {
        std::string previous;
        std::string ours;
        friend bool operator==(const Remembered &, const Remembered &) = default;
    };
    using Memory = std::map<std::string, Remembered>;
    // A file that is not there is an empty memory; one that cannot be read
    // as a regular file of a sane size is a failure with its reason.
    static bool readMemory(const std::filesystem::path &file, Memory &memory, std::string *why);
    static bool writeMemory(const std::filesystem::path &file, const Memory &memory, std::string *why);
    static std::filesystem::path memoryFile();

private:
    ColordColour(sd_bus *system, std::string why);

    struct Device {
        std::string path;  // colord's object
        std::string id;    // its DeviceId, the key of the memory
    };
    bool findDevice(const MonitorInfo &monitor, Device &device, std::string &why);
    // The monitor's device (known from before where it still answers) and
    // its profiles, the default first.
    bool deviceAndProfiles(const MonitorInfo &monitor, Device &device, std::vector<std::string> &profiles,
                           std::string &why);
    bool deviceProfiles(const Device &device, std::vector<std::string> &profiles, std::string &why);
    std::string profileProperty(const std::string &profile, const char *property);
    std::string ensureProfile(const std::filesystem::path &file, const std::string &id, std::string &why);
    bool call(const std::string &object, const char *interface, const char *method, std::string &why,
              const char *signature, ...);

    // Where the chosen file's stored copy was last made: a lock tick
    // with the same file (same ramp, unchanged on disk) asks colord only
    // which profile is the default.
    struct StoredChoice {
        std::filesystem::path file;
        std::filesystem::file_time_type modified{};
        std::uintmax_t size = 0;
        GammaRamp ramp;
        std::string profileId;
        std::string profileObject;
    };
    // A profile of Gamvex's that no monitor has any more goes from colord
    // and, where Gamvex wrote its file, from the store: the file was kept
    // there only for as long as it was assigned. A monitor that is unplugged
    // is not among colord's devices, yet gets its profile back when it
    // returns: what `memory` (as it now stands) gives any device, present or
    // not, stays.
    void forgetIfUnused(const std::string &profile, const Memory &memory);
    bool isOwnProfile(const std::string &profile);
    // Reset where nothing is remembered for the device.
    MonitorResult restoreWithoutMemory(const Device &device, const std::vector<std::string> &profiles,
                                       const Memory &memory);
    bool storedChoice(const ProfileToAssign &profile, StoredChoice &choice, MonitorResult &failure);

    sd_bus *system_ = nullptr;
    sd_bus *session_ = nullptr;  // the compositor, for reading a ramp; opened when first needed
    std::string unreachable_;    // why the system bus could not be had
    std::map<std::string, StoredChoice> stored_;  // by the file as given ("" for a ramp alone)
    std::map<std::string, Device> devices_;       // by connector
};
