#include "display/colordcolour.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "display/displaybackend.h"
#include "display/profilestore.h"
#include "base/userfolders.h"
#include "base/atomicfile.h"
#include "base/regularfile.h"
#include "base/peerwait.h"
#include "ramp/resample.h"

namespace {

constexpr const char *kService = "org.freedesktop.ColorManager";
constexpr const char *kManager = "/org/freedesktop/ColorManager";
constexpr const char *kManagerInterface = "org.freedesktop.ColorManager";
constexpr const char *kDeviceInterface = "org.freedesktop.ColorManager.Device";
constexpr const char *kProfileInterface = "org.freedesktop.ColorManager.Profile";
constexpr const char *kMutter = "org.gnome.Mutter.DisplayConfig";
constexpr const char *kMutterPath = "/org/gnome/Mutter/DisplayConfig";

// A line per device Gamvex assigned to; anything far larger is not this file.
constexpr std::uint64_t kMaxMemorySize = 1u << 20;

// As every other wait on a display peer: a daemon that stopped answering
// is a failure with its reason, not a hang.
constexpr std::uint64_t kCallTimeoutUs =
    std::chrono::duration_cast<std::chrono::microseconds>(kPeerAnswerTime).count();

struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
    BusError() = default;
    BusError(const BusError &) = delete;
    BusError &operator=(const BusError &) = delete;

    std::string text(int status) const
    {
        if (sd_bus_error_is_set(&error) && error.message)
            return error.message;
        return std::string("D-Bus error ") + std::to_string(-status);
    }
};

struct Message {
    sd_bus_message *message = nullptr;
    ~Message() { sd_bus_message_unref(message); }
    Message() = default;
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;
};

// colord's words, said as colord's.
std::string colordSaid(const std::string &what)
{
    return "colord: " + what;
}

bool isNotRunning(const BusError &error)
{
    return sd_bus_error_has_name(&error.error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
           sd_bus_error_has_name(&error.error, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
           sd_bus_error_has_name(&error.error, SD_BUS_ERROR_NO_REPLY) ||
           sd_bus_error_has_name(&error.error, SD_BUS_ERROR_TIMEOUT);
}

std::string callFailure(const BusError &error, int status)
{
    if (isNotRunning(error))
        return "colord does not answer (" + error.text(status) +
               "): GNOME applies a profile only through it; install and start colord";
    return colordSaid(error.text(status));
}

// A field of the memory file may hold anything colord allows in an id but
// the two separators.
bool storable(const std::string &field)
{
    return field.find_first_of("\t\n") == std::string::npos;
}

}  // namespace

std::unique_ptr<ColordColour> ColordColour::connect()
{
    sd_bus *bus = nullptr;
    const int status = sd_bus_open_system(&bus);
    if (status < 0)
        return std::unique_ptr<ColordColour>(new ColordColour(
            nullptr, "the system bus cannot be reached (" + std::string(strerror(-status)) +
                         "), and GNOME applies a profile only through colord on it"));
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
    return std::unique_ptr<ColordColour>(new ColordColour(bus, {}));
}

ColordColour::ColordColour(sd_bus *system, std::string why) : system_(system), unreachable_(std::move(why)) {}

ColordColour::~ColordColour()
{
    sd_bus_flush_close_unref(system_);
    sd_bus_flush_close_unref(session_);
}

std::filesystem::path ColordColour::memoryFile()
{
    const std::filesystem::path folder = userFolder("XDG_STATE_HOME", ".local/state");
    return folder.empty() ? folder : folder / "gamvex" / "colord-defaults";
}

bool ColordColour::readMemory(const std::filesystem::path &file, Memory &memory, std::string *why)
{
    memory.clear();
    std::error_code error;
    if (std::filesystem::symlink_status(file, error).type() == std::filesystem::file_type::not_found)
        return true;  // nothing remembered yet
    const auto fail = [&](const std::string &reason) {
        if (why)
            *why = "cannot read " + file.string() + ": " + reason;
        return false;
    };
    // As every file from outside: a pipe or a device in its place is
    // refused at once, never waited on or read without end.
    RegularFile in(file);
    if (!in.isOpen())
        return fail(in.error());
    if (in.size() > kMaxMemorySize)
        return fail("far larger than Gamvex ever writes it");
    std::string text(static_cast<std::size_t>(in.size()), '\0');
    if (!text.empty() && !in.readFully(text.data(), text.size(), 0))
        return fail("a read failed");
    std::istringstream lines(text);
    std::string line;
    // device \t previous \t ours; anything else is not ours and is skipped.
    while (std::getline(lines, line)) {
        const std::size_t first = line.find('\t');
        const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos || line.find('\t', second + 1) != std::string::npos || first == 0)
            continue;
        memory[line.substr(0, first)] = {line.substr(first + 1, second - first - 1), line.substr(second + 1)};
    }
    return true;
}

bool ColordColour::writeMemory(const std::filesystem::path &file, const Memory &memory, std::string *why)
{
    std::string text;
    for (const auto &[device, remembered] : memory)
        if (storable(device) && storable(remembered.previous) && storable(remembered.ours))
            text += device + '\t' + remembered.previous + '\t' + remembered.ours + '\n';
    return makeUserFolders(file.parent_path(), why) && writeFileAtomically(file, text.data(), text.size(), why);
}

bool ColordColour::findDevice(const MonitorInfo &monitor, Device &device, std::string &why)
{
    if (!system_) {
        why = unreachable_;
        return false;
    }
    // GNOME names each device's connector in its metadata; a clone pair is
    // one ramp, and each of its outputs is a device of its own.
    const std::string connector = monitor.connectors.empty() ? monitor.name : monitor.connectors.front();
    BusError error;
    Message reply;
    const int status = sd_bus_call_method(system_, kService, kManager, kManagerInterface, "FindDeviceByProperty",
                                          &error.error, &reply.message, "ss", "XRANDR_name", connector.c_str());
    if (status < 0) {
        why = isNotRunning(error) ? callFailure(error, status)
                                  : "GNOME has not registered this monitor with colord (" + error.text(status) + ")";
        return false;
    }
    const char *path = nullptr;
    if (sd_bus_message_read(reply.message, "o", &path) < 0 || !path) {
        why = colordSaid("an answer that is not a device");
        return false;
    }
    device.path = path;
    char *id = nullptr;
    BusError idError;
    if (sd_bus_get_property_string(system_, kService, path, kDeviceInterface, "DeviceId", &idError.error, &id) < 0 ||
        !id) {
        why = colordSaid("the device has no id");
        return false;
    }
    device.id = id;
    std::free(id);
    return true;
}

bool ColordColour::deviceAndProfiles(const MonitorInfo &monitor, Device &device, std::vector<std::string> &profiles,
                                     std::string &why)
{
    // A lock tick asks only for the profiles of the device it found before:
    // a device that went (its monitor unplugged, or another in its place,
    // whose id and object differ) fails that, and is looked up afresh.
    const std::string connector = monitor.connectors.empty() ? monitor.name : monitor.connectors.front();
    if (const auto known = devices_.find(connector); known != devices_.end()) {
        device = known->second;
        if (deviceProfiles(device, profiles, why))
            return true;
        devices_.erase(known);
    }
    if (!findDevice(monitor, device, why) || !deviceProfiles(device, profiles, why))
        return false;
    devices_[connector] = device;
    return true;
}

bool ColordColour::deviceProfiles(const Device &device, std::vector<std::string> &profiles, std::string &why)
{
    BusError error;
    Message reply;
    const int status = sd_bus_get_property(system_, kService, device.path.c_str(), kDeviceInterface, "Profiles",
                                           &error.error, &reply.message, "ao");
    if (status < 0) {
        why = callFailure(error, status);
        return false;
    }
    profiles.clear();
    if (sd_bus_message_enter_container(reply.message, SD_BUS_TYPE_ARRAY, "o") < 0) {
        why = colordSaid("a profile list that is not one");
        return false;
    }
    const char *profile = nullptr;
    while (sd_bus_message_read(reply.message, "o", &profile) > 0)
        profiles.emplace_back(profile);
    return true;
}

std::string ColordColour::profileProperty(const std::string &profile, const char *property)
{
    char *value = nullptr;
    BusError error;
    if (sd_bus_get_property_string(system_, kService, profile.c_str(), kProfileInterface, property, &error.error,
                                   &value) < 0 ||
        !value)
        return {};
    std::string text(value);
    std::free(value);
    return text;
}

// The colord object for the stored file under `id`: the one already there
// (the compositor may have imported the file from the store first, or an
// earlier run made it), else a new one, read by colord from a descriptor
// Gamvex opened (colord runs as a user of its own that may not reach the
// user's files).
std::string ColordColour::ensureProfile(const std::filesystem::path &file, const std::string &id, std::string &why)
{
    const auto find = [&]() -> std::string {
        BusError error;
        Message reply;
        if (sd_bus_call_method(system_, kService, kManager, kManagerInterface, "FindProfileById", &error.error,
                               &reply.message, "s", id.c_str()) < 0)
            return {};
        const char *path = nullptr;
        return sd_bus_message_read(reply.message, "o", &path) > 0 && path ? std::string(path) : std::string();
    };
    if (std::string found = find(); !found.empty())
        return found;

    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        why = "cannot read " + file.string() + ": " + strerror(errno);
        return {};
    }
    BusError error;
    Message reply;
    // "normal": colord keeps the profile until it restarts; after that the
    // compositor's import of the store brings it back under the same id.
    const int status = sd_bus_call_method(system_, kService, kManager, kManagerInterface, "CreateProfileWithFd",
                                          &error.error, &reply.message, "ssha{ss}", id.c_str(), "normal",
                                          descriptor, 1, "Filename", file.c_str());
    ::close(descriptor);
    const char *path = nullptr;
    if (status >= 0 && sd_bus_message_read(reply.message, "o", &path) > 0 && path)
        return path;
    // Made by someone else in between (the compositor's import).
    if (std::string found = find(); !found.empty())
        return found;
    why = status < 0 ? callFailure(error, status) : colordSaid("an answer that is not a profile");
    return {};
}

bool ColordColour::storedChoice(const ProfileToAssign &profile, StoredChoice &choice, MonitorResult &failure)
{
    std::string why;
    const std::string key = profile.file.string();
    std::error_code error;
    const auto modified = profile.file.empty() ? std::filesystem::file_time_type{}
                                               : std::filesystem::last_write_time(profile.file, error);
    const std::uintmax_t size = profile.file.empty() ? 0 : std::filesystem::file_size(profile.file, error);
    if (const auto found = stored_.find(key); found != stored_.end()) {
        const StoredChoice &known = found->second;
        if (known.ramp == profile.ramp && known.modified == modified && known.size == size &&
            std::filesystem::exists(known.file, error)) {
            choice = known;
            return true;
        }
    }
    std::string storeWhy;
    const StoredProfile stored = storeProfile(profile, &storeWhy);
    if (stored.path.empty()) {
        failure = {stored.failure == StoreFailure::SourceUnreadable ? MonitorOutcome::FileUnreadable
                                                                    : MonitorOutcome::FileNotWritten,
                   storeWhy};
        return false;
    }
    StoredChoice made;
    made.file = stored.path;
    made.modified = modified;
    made.size = size;
    made.ramp = profile.ramp;
    made.profileId = "icc-" + stored.md5;
    made.profileObject = ensureProfile(stored.path, made.profileId, why);
    if (made.profileObject.empty()) {
        failure = {MonitorOutcome::DesktopRefused, why};
        return false;
    }
    choice = made;
    stored_[key] = std::move(made);
    return true;
}

MonitorResult ColordColour::assign(const MonitorInfo &monitor, const ProfileToAssign &profile, ApplyMode mode)
{
    std::string why;
    Device device;
    std::vector<std::string> profiles;
    if (!deviceAndProfiles(monitor, device, profiles, why))
        return {MonitorOutcome::DesktopRefused, why};
    StoredChoice choice;
    if (MonitorResult failure; !storedChoice(profile, choice, failure))
        return failure;

    if (mode == ApplyMode::IfChanged && !profiles.empty() && profiles.front() == choice.profileObject)
        return {MonitorOutcome::Unchanged, {}};

    // The memory is read, changed and written under its lock, and the
    // device read again under it: another run may have changed either.
    const std::filesystem::path memoryPath = memoryFile();
    const StateFileLock lock(memoryPath);
    if (!lock.isHeld())
        return {MonitorOutcome::DesktopRefused,
                "what to give back at Reset cannot be remembered (" + lock.error() + "): nothing was assigned"};
    Memory memory;
    std::string notRead;
    if (!readMemory(memoryPath, memory, &notRead))
        return {MonitorOutcome::DesktopRefused,
                "what to give back at Reset cannot be remembered (" + notRead + "): nothing was assigned"};
    if (!deviceProfiles(device, profiles, why))
        return {MonitorOutcome::DesktopRefused, why};
    const std::string current = profiles.empty() ? std::string() : profiles.front();

    // What was the default before Gamvex, remembered once for each time
    // Gamvex's own assignment starts afresh: while one of Gamvex's
    // profiles is still on the device (another program only put its own
    // first), the remembered one stays.
    const auto known = memory.find(device.id);
    bool oursStillThere = false;
    if (known != memory.end())
        for (const std::string &object : profiles)
            oursStillThere = oursStillThere || profileProperty(object, "ProfileId") == known->second.ours;
    std::string earlierOurs = oursStillThere ? known->second.ours : std::string();
    Remembered remembered = oursStillThere ? known->second : Remembered{};
    if (!oursStillThere) {
        // A profile of Gamvex's on the device with no memory of it (the
        // memory was lost) is never the one before: that is the first
        // profile that is not Gamvex's, which colord falls back to when
        // Gamvex's go. The one of Gamvex's is taken off once the new one
        // is in force.
        remembered.previous.clear();
        for (const std::string &object : profiles) {
            if (!isOwnProfile(object)) {
                remembered.previous = profileProperty(object, "ProfileId");
                break;
            }
            if (earlierOurs.empty() && object != choice.profileObject)
                earlierOurs = profileProperty(object, "ProfileId");
        }
    }
    const bool replaced = oursStillThere && !current.empty() && current != choice.profileObject &&
                          profileProperty(current, "ProfileId") != known->second.ours;
    remembered.ours = choice.profileId;
    if (memory[device.id] != remembered) {
        memory[device.id] = remembered;
        std::string notSaved;
        if (!writeMemory(memoryPath, memory, &notSaved))
            return {MonitorOutcome::DesktopRefused,
                    "what to give back at Reset cannot be remembered (" + notSaved + "): nothing was assigned"};
    }

    const auto makeDefault = [&] {
        bool added = false;
        for (const std::string &object : profiles)
            added = added || object == choice.profileObject;
        return (added || call(device.path, kDeviceInterface, "AddProfile", why, "so", "hard",
                              choice.profileObject.c_str())) &&
               call(device.path, kDeviceInterface, "MakeProfileDefault", why, "o", choice.profileObject.c_str());
    };
    if (!makeDefault()) {
        // GNOME's compositor drops the colord profile of a file that left
        // the store, and may do so late, after the same file came back and
        // was found under that id: the profile is made again, once.
        stored_.erase(profile.file.string());
        if (MonitorResult failure; !storedChoice(profile, choice, failure))
            return failure;
        if (!makeDefault())
            return {MonitorOutcome::DesktopRefused, why};
    }

    if (!deviceProfiles(device, profiles, why))
        return {MonitorOutcome::DesktopRefused, why};
    if (profiles.empty() || profiles.front() != choice.profileObject)
        return {MonitorOutcome::DesktopRefused, colordSaid("the profile was made the default, yet another is")};
    // A profile Gamvex assigned before on this monitor is taken off it, so
    // that the monitor's list holds one of Gamvex's at most.
    if (!earlierOurs.empty() && earlierOurs != choice.profileId)
        for (const std::string &object : profiles)
            if (profileProperty(object, "ProfileId") == earlierOurs) {
                if (call(device.path, kDeviceInterface, "RemoveProfile", why, "o", object.c_str()))
                    forgetIfUnused(object, memory);
                break;
            }
    return {MonitorOutcome::Written, replaced ? std::string(kReplacedNote) : std::string()};
}

bool ColordColour::isOwnProfile(const std::string &profile)
{
    const std::string file = profileProperty(profile, "Filename");
    return !file.empty() && isOwnStoredProfile(file);
}

void ColordColour::forgetIfUnused(const std::string &profile, const Memory &memory)
{
    const std::string id = profileProperty(profile, "ProfileId");
    for (const auto &[device, remembered] : memory)
        if (id.empty() || remembered.ours == id)
            return;
    const std::string file = profileProperty(profile, "Filename");
    BusError error;
    Message reply;
    if (sd_bus_call_method(system_, kService, kManager, kManagerInterface, "GetDevicesByKind", &error.error,
                           &reply.message, "s", "display") < 0 ||
        sd_bus_message_enter_container(reply.message, SD_BUS_TYPE_ARRAY, "o") < 0)
        return;
    const char *path = nullptr;
    std::vector<std::string> devices;
    while (sd_bus_message_read(reply.message, "o", &path) > 0)
        devices.emplace_back(path);
    for (const std::string &device : devices) {
        std::vector<std::string> profiles;
        std::string why;
        if (!deviceProfiles(Device{device, {}}, profiles, why))
            return;  // not known to be unused
        if (std::find(profiles.begin(), profiles.end(), profile) != profiles.end())
            return;
    }
    std::string why;
    call(kManager, kManagerInterface, "DeleteProfile", why, "o", profile.c_str());
    // Only a file Gamvex wrote into the store goes; a profile assigned where
    // it lay stays.
    if (!file.empty())
        forgetStoredProfile(file);
    for (auto entry = stored_.begin(); entry != stored_.end();)
        entry = entry->second.profileObject == profile ? stored_.erase(entry) : std::next(entry);
}

MonitorResult ColordColour::restore(const MonitorInfo &monitor)
{
    std::string why;
    Device device;
    if (!findDevice(monitor, device, why))
        return {MonitorOutcome::DesktopRefused, why};
    const std::filesystem::path memoryPath = memoryFile();
    const StateFileLock lock(memoryPath);
    if (!lock.isHeld())
        return {MonitorOutcome::DesktopRefused,
                "what to give back cannot be read (" + lock.error() + "): nothing was changed"};
    Memory memory;
    std::string notRead;
    if (!readMemory(memoryPath, memory, &notRead))
        return {MonitorOutcome::DesktopRefused,
                "what to give back cannot be read (" + notRead + "): nothing was changed"};
    std::vector<std::string> profiles;
    if (!deviceProfiles(device, profiles, why))
        return {MonitorOutcome::DesktopRefused, why};
    const auto known = memory.find(device.id);
    if (known == memory.end())
        return restoreWithoutMemory(device, profiles, memory);
    const Remembered remembered = known->second;
    std::string previousObject, oursObject;
    for (const std::string &object : profiles) {
        const std::string id = profileProperty(object, "ProfileId");
        if (!remembered.previous.empty() && id == remembered.previous)
            previousObject = object;
        if (id == remembered.ours)
            oursObject = object;
    }
    if (!previousObject.empty() &&
        !call(device.path, kDeviceInterface, "MakeProfileDefault", why, "o", previousObject.c_str()))
        return {MonitorOutcome::DesktopRefused, why};
    // Taken off the device, so that with nothing before it the monitor
    // has no profile again.
    if (!oursObject.empty() && !call(device.path, kDeviceInterface, "RemoveProfile", why, "o", oursObject.c_str()))
        return {MonitorOutcome::DesktopRefused, why};
    memory.erase(device.id);
    std::string notSaved;
    if (!writeMemory(memoryPath, memory, &notSaved))
        return {MonitorOutcome::DesktopRefused, "the profile was given back, but this cannot be remembered (" +
                                                   notSaved + ")"};
    if (!oursObject.empty())
        forgetIfUnused(oursObject, memory);
    if (!previousObject.empty() || remembered.previous.empty())
        return {MonitorOutcome::Written, {}};
    return {MonitorOutcome::Written, "the profile it had before is gone from colord"};
}

MonitorResult ColordColour::restoreWithoutMemory(const Device &device, const std::vector<std::string> &profiles,
                                                 const Memory &memory)
{
    // Gamvex assigned nothing here, or the memory of what came before is
    // lost. Without a profile of Gamvex's on the device, what the desktop
    // chose is in force. With one, the earlier default cannot be named;
    // taking Gamvex's off leaves colord's next profile in force, the
    // nearest to the earlier one there is, and the user is told.
    std::vector<std::string> ours;
    for (const std::string &object : profiles)
        if (isOwnProfile(object))
            ours.push_back(object);
    if (ours.empty())
        return {MonitorOutcome::Written, {}};
    std::string why;
    for (const std::string &object : ours) {
        if (!call(device.path, kDeviceInterface, "RemoveProfile", why, "o", object.c_str()))
            return {MonitorOutcome::DesktopRefused, why};
        forgetIfUnused(object, memory);
    }
    std::vector<std::string> now;
    if (!deviceProfiles(device, now, why))
        return {MonitorOutcome::DesktopRefused, why};
    const std::string next = now.empty() ? std::string() : profileProperty(now.front(), "Filename");
    return {MonitorOutcome::Written,
            "the profile it had before Gamvex is not known (what Gamvex remembers of it is gone): Gamvex's "
            "profile was taken off, and " +
                (now.empty() ? std::string("the monitor has no profile now")
                             : "colord's next one is in force: " + (next.empty() ? now.front() : next))};
}

std::string ColordColour::assignedProfile(const MonitorInfo &monitor, std::string *why)
{
    std::string reason;
    Device device;
    std::vector<std::string> profiles;
    if (!deviceAndProfiles(monitor, device, profiles, reason)) {
        if (why)
            *why = reason;
        return {};
    }
    if (why)
        why->clear();
    return profiles.empty() ? std::string() : profileProperty(profiles.front(), "Filename");
}

bool ColordColour::readRamp(const MonitorInfo &monitor, GammaRamp &ramp, std::string *why)
{
    const auto fail = [&](std::string text) {
        if (why)
            *why = std::move(text);
        return false;
    };
    if (!session_) {
        if (sd_bus_open_user(&session_) < 0) {
            session_ = nullptr;
            return fail("the session bus cannot be reached, and GNOME shows its ramps only there");
        }
        sd_bus_set_method_call_timeout(session_, kCallTimeoutUs);
    }
    BusError error;
    Message resources;
    int status = sd_bus_call_method(session_, kMutter, kMutterPath, kMutter, "GetResources", &error.error,
                                    &resources.message, "");
    if (status < 0)
        return fail("GNOME's compositor does not show its ramps (" + error.text(status) + ")");
    std::uint32_t serial = 0;
    sd_bus_message *m = resources.message;
    if (sd_bus_message_read(m, "u", &serial) < 0 || sd_bus_message_skip(m, "a(uxiiiiiuaua{sv})") < 0 ||
        sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(uxiausauaua{sv})") < 0)
        return fail("GNOME's compositor described its screens in a form Gamvex does not know");
    const std::string connector = monitor.connectors.empty() ? monitor.name : monitor.connectors.front();
    std::int32_t crtc = -1;
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "uxiausauaua{sv}") > 0) {
        std::uint32_t id = 0;
        std::int64_t winsys = 0;
        std::int32_t current = -1;
        const char *name = nullptr;
        if (sd_bus_message_read(m, "uxi", &id, &winsys, &current) < 0 || sd_bus_message_skip(m, "au") < 0 ||
            sd_bus_message_read(m, "s", &name) < 0 || sd_bus_message_skip(m, "auaua{sv}") < 0 ||
            sd_bus_message_exit_container(m) < 0)
            return fail("GNOME's compositor described its screens in a form Gamvex does not know");
        if (name && connector == name)
            crtc = current;
    }
    if (crtc < 0)
        return fail("GNOME's compositor shows no ramp for this monitor");
    Message gamma;
    BusError gammaError;
    status = sd_bus_call_method(session_, kMutter, kMutterPath, kMutter, "GetCrtcGamma", &gammaError.error,
                                &gamma.message, "uu", serial, static_cast<std::uint32_t>(crtc));
    if (status < 0)
        return fail("GNOME's compositor does not show this monitor's ramp (" + gammaError.text(status) + ")");
    DeviceRamp device;
    for (std::vector<std::uint16_t> *channel : {&device.red, &device.green, &device.blue}) {
        const void *data = nullptr;
        std::size_t bytes = 0;
        if (sd_bus_message_read_array(gamma.message, 'q', &data, &bytes) < 0)
            return fail("GNOME's compositor gave a ramp in a form Gamvex does not know");
        const auto *values = static_cast<const std::uint16_t *>(data);
        channel->assign(values, values + bytes / sizeof(std::uint16_t));
    }
    if (device.red.size() < 2 || device.green.size() != device.red.size() ||
        device.blue.size() != device.red.size())
        return fail("GNOME's compositor gave no ramp for this monitor");
    ramp = resampleFromDevice(device);
    return true;
}

bool ColordColour::call(const std::string &object, const char *interface, const char *method, std::string &why,
                        const char *signature, ...)
{
    BusError error;
    Message reply;
    va_list arguments;
    va_start(arguments, signature);
    Message request;
    int status = sd_bus_message_new_method_call(system_, &request.message, kService, object.c_str(), interface,
                                                method);
    if (status >= 0)
        status = sd_bus_message_appendv(request.message, signature, arguments);
    va_end(arguments);
    if (status >= 0)
        status = sd_bus_call(system_, request.message, kCallTimeoutUs, &error.error, &reply.message);
    if (status < 0) {
        why = callFailure(error, status);
        return false;
    }
    return true;
}
