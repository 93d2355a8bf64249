/*
 * Drives kscreen-doctor to give KWin's outputs an ICC profile and to put back what they had. Each
 * request begins by running the command's listing, which is parsed into outputs that are matched
 * to the monitor by connector name. A change is sent as one run carrying the settings for all of
 * the monitor's outputs, then checked against a second listing, since the exit status proves
 * little. What an output had is written to a state file before the change, under a lock, and
 * restoring reads that file, applies it and drops the entries it has put back.
 */
#include "display/kscreencolour.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>

#include "base/commandrun.h"
#include "display/displaybackend.h"
#include "display/profilestore.h"
#include "base/userfolders.h"
#include "base/atomicfile.h"
#include "base/regularfile.h"
#include "base/text.h"

// One output as kscreen-doctor lists it.
struct KScreenColour::Output {
    std::string id;    // its number
    std::string name;  // the connector, as the compositor names it
    // Stays false until an "ICC profile" line with a value other than "incapable" is read for this
    // output.
    bool iccCapable = false;
    std::string iccProfile;             // empty: none
    // Empty also when the listing shows a source other than these three, and such an output then
    // fails a comparison with a wanted source.
    std::optional<std::string> source;  // sRGB, ICC or EDID; Plasma 6.1 and later
};

// The two flags belong to the whole listing: one output showing the line is enough to set them.
// Pointers to outputs handed around below point into this vector, so a listing has to outlive them
// and must not grow meanwhile.
struct KScreenColour::Listing {
    std::vector<Output> outputs;
    bool showsProfiles = false;  // Plasma 6: an "ICC profile" line per output
    bool showsSources = false;   // Plasma 6.1 and later: a "Color profile source" line
};

namespace {

using Output = KScreenColour::Output;
using Listing = KScreenColour::Listing;

constexpr const char *kDoctor = "kscreen-doctor";
// First line of the state file. A file that starts with anything else is read as holding no memory
// at all, so a change of the format needs a new number here.
constexpr const char *kSettingsHeader = "gamvex kscreen outputs 1";
// What KWin uses when an output is given no profile.
constexpr const char *kDefaultSource = "sRGB";

// The listing's colours: ESC '[' parameters, ended by a letter.
std::string withoutEscapes(const std::string &text)
{
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An ESC without '[' after it is copied like any other character.
        if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = i + 2;
            // Parameters are bytes below 0x40, so the first byte from 0x40 to 0x7E ends the
            // sequence: of "ESC[01;32mOutput" everything up to the 'm' goes and "Output" stays.
            while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E))
                ++end;
            // Leaves i on the ending letter, which the loop's own increment then steps over. A
            // sequence cut off by the end of the text drops the rest.
            i = end;
            continue;
        }
        plain.push_back(text[i]);
    }
    return plain;
}

// A final line break adds no empty last line, and an empty text gives an empty vector, so callers
// test for that before using front().
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> all;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
        all.push_back(line);
    return all;
}

// The value after "<field>: " on a line whose leading tabs and spaces are
// gone; the value is kept as it is, since a path may end in a space.
std::optional<std::string> field(const std::string &line, std::string_view name)
{
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return {};
    const std::string_view rest = std::string_view(line).substr(start);
    // The substr cannot throw, because starts_with has already shown that rest is at least as long
    // as the name. Requiring ": " right after it keeps a longer field name with the same beginning
    // from matching.
    if (!rest.starts_with(name) || rest.substr(name.size(), 2) != ": ")
        return {};
    return std::string(rest.substr(name.size() + 2));
}

// Works line by line with the last output as the current one: an "Output" line opens a new entry,
// and the field lines after it fill that entry. Lines before the first output and unknown fields
// are skipped.
Listing parseListing(const std::string &text)
{
    Listing listing;
    for (const std::string &line : lines(withoutEscapes(text))) {
        if (std::optional<std::string> header = field(line, "Output")) {
            // "<id> <name>", from 6.4 on followed by " <uuid>".
            std::istringstream words(*header);
            Output output;
            // Extraction stops at white space, so "1 eDP-1 abcd" gives id "1" and name "eDP-1",
            // and the third word is left unread.
            words >> output.id >> output.name;
            if (!output.name.empty())
                listing.outputs.push_back(std::move(output));
            continue;
        }
        if (listing.outputs.empty())
            continue;
        // Taken anew for each line, since a push_back may move the outputs and leave an older
        // reference dangling.
        Output &output = listing.outputs.back();
        if (std::optional<std::string> profile = field(line, "ICC profile")) {
            listing.showsProfiles = true;
            output.iccCapable = *profile != "incapable";
            // "none" and "incapable" both become an empty path; iccCapable is what tells them
            // apart.
            output.iccProfile = *profile == "none" || *profile == "incapable" ? std::string() : *profile;
        } else if (std::optional<std::string> source = field(line, "Color profile source")) {
            listing.showsSources = true;
            if (*source == "sRGB" || *source == "ICC" || *source == "EDID")
                output.source = *source;
        }
    }
    return listing;
}

// The outputs a monitor stands for: each of its connectors, else its name.
std::vector<const Output *> outputsOf(const Listing &listing, const MonitorInfo &monitor)
{
    // Results follow the order of the monitor's connectors, not that of the listing, which decides
    // which output assignedProfile reports. They point into the listing passed in.
    std::vector<const Output *> found;
    const std::vector<std::string> names =
        monitor.connectors.empty() ? std::vector<std::string>{monitor.name} : monitor.connectors;
    for (const std::string &name : names)
        for (const Output &output : listing.outputs)
            if (output.name == name)
                found.push_back(&output);
    return found;
}

// How an output is named in a setting. kscreen-doctor cuts the setting at
// every dot and looks the second piece up as a name, a UUID or a number.
bool addressOf(const Listing &listing, const Output &output, std::string &address, std::string *why)
{
    // The name is preferred. One such as "DP.1" would be cut into two pieces, so the number stands
    // in for it.
    if (!output.name.empty() && output.name.find('.') == std::string::npos) {
        address = output.name;
        return true;
    }
    // A number is ambiguous when another output bears it as its name: with id "2" here and an
    // output called "2", the setting could reach the wrong screen, so it is refused.
    const bool numberTaken = std::any_of(listing.outputs.begin(), listing.outputs.end(),
                                         [&](const Output &other) { return other.name == output.id; });
    if (output.id.empty() || numberTaken ||
        !std::all_of(output.id.begin(), output.id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        setWhy(why, "kscreen-doctor cannot name the output " + output.name);
        return false;
    }
    address = output.id;
    return true;
}

// Strict check: besides broken sequences it refuses overlong forms, surrogates and codes above
// 0x10FFFF. An empty text is valid.
bool validUtf8(const std::string &text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        char32_t code, minimum;
        if (lead < 0x80) {
            ++i;
            // Lead bytes 0xC0 and 0xC1 fall through to the refusal, since they could only begin
            // overlong forms of ASCII.
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // The lead gives the number of bytes that follow, its own payload bits, and the
            // smallest code that needs this length. For C3 A9 the payload is 3, and the next byte
            // makes it (3 << 6) | 0x29 = 0xE9, which is above the minimum 0x80.
            extra = 1, code = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, code = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, code = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // The last byte needed is at i + extra, so a sequence cut off by the end of the text is
        // refused before any byte past it is read.
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The minimum catches overlong forms that the lead byte lets through: E0 80 80 decodes to
        // 0, below 0x800.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Whether kscreen-doctor can take the path and show it back.
bool expressible(const std::string &path, std::string *why)
{
    if (!validUtf8(path)) {
        setWhy(why, "kscreen-doctor takes only UTF-8 file names, and " + path + " is not one");
        return false;
    }
    if (std::any_of(path.begin(), path.end(), [](char c) {
            // Without the cast, bytes of 0x80 and up would be negative where char is signed, and
            // every non-ASCII name would count as holding control characters.
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        })) {
        setWhy(why, "kscreen-doctor cannot take a file name with a control character (a line break, a tab)");
        return false;
    }
    return true;
}

// The last line of what a command said that has any text.
std::string lastLine(const std::string &text)
{
    // Escapes go first, so that a line made up of colour codes alone counts as blank. The result
    // is cut to 200 bytes to keep a message short.
    const std::vector<std::string> all = lines(withoutEscapes(text));
    for (auto line = all.rbegin(); line != all.rend(); ++line)
        if (line->find_first_not_of(" \t\r") != std::string::npos)
            return line->size() > 200 ? line->substr(0, 200) : *line;
    return {};
}

// Only for a run that did not succeed: the last case words even exit status 0 as a failure.
std::string failureOf(const CommandRun &run, std::chrono::milliseconds timeout)
{
    switch (run.status) {
    case CommandRun::Status::NotStarted:
        return std::string("cannot run kscreen-doctor: ") + run.error;
    case CommandRun::Status::TimedOut:
        // Rounded up to whole seconds, so a limit of 1500 ms reads as 2 s and one below a second
        // does not read as 0.
        return "kscreen-doctor did not answer within " + std::to_string((timeout.count() + 999) / 1000) +
               " s";
    case CommandRun::Status::Signalled:
        return "kscreen-doctor was ended by signal " + std::to_string(run.exitCode);
    case CommandRun::Status::Exited:
        break;
    }
    // The error stream is asked first and the normal output only if that had no text, since the
    // command may report on either.
    std::string said = lastLine(run.errors);
    if (said.empty())
        said = lastLine(run.output);
    std::string reason = "kscreen-doctor failed (exit status " + std::to_string(run.exitCode) + ")";
    return said.empty() ? reason : reason + ": " + said;
}

// What an output had before Gamvex gave it a profile, and what Gamvex gave
// it last (empty until an assignment took).
struct Remembered {
    // Empty means the output had no profile, and restoring then clears it.
    std::string profile;
    // Empty when the listing showed no source at the time; restoring then leaves the source out of
    // the settings.
    std::optional<std::string> source;
    std::string assigned;
};
using RememberedOutputs = std::map<std::string, Remembered>;

// One field per line ("output NAME", then "profile PATH", "source NAME",
// "assigned PATH"): a listed path has no line break, and a remembered one
// comes from a listing.
RememberedOutputs readRemembered()
{
    // A file that is absent, too large, unreadable or without the header gives an empty map, not
    // an error. Callers that write the map back hold the lock from before this read.
    RememberedOutputs outputs;
    const std::filesystem::path file = KScreenColour::rememberedSettingsFile();
    if (file.empty())
        return outputs;
    // A few lines per output; anything far larger is not this file.
    constexpr std::uint64_t kMaxSize = 1u << 20;
    RegularFile in(file);
    if (!in.isOpen() || in.size() > kMaxSize)
        return outputs;
    std::string text(static_cast<std::size_t>(in.size()), '\0');
    if (!text.empty() && !in.readFully(text.data(), text.size(), 0))
        return outputs;
    const std::vector<std::string> all = lines(text);
    if (all.empty() || all.front() != kSettingsHeader)
        return outputs;
    // Points into the map, whose elements stay in place when others are added. Fields before the
    // first "output" line have nowhere to go and are skipped.
    Remembered *current = nullptr;
    for (auto line = all.begin() + 1; line != all.end(); ++line) {
        const std::size_t space = line->find(' ');
        const std::string key = line->substr(0, space);
        // Only the first space separates, so paths with spaces come back whole, and "profile "
        // with nothing after it gives an empty path.
        const std::string value = space == std::string::npos ? std::string() : line->substr(space + 1);
        if (key == "output")
            current = &outputs[value];
        else if (!current)
            continue;
        else if (key == "profile")
            current->profile = value;
        else if (key == "source")
            current->source = value;
        else if (key == "assigned")
            current->assigned = value;
    }
    return outputs;
}

// Replaces the whole file, so the map has to hold the entries of all outputs, not just those of
// the monitor at hand.
bool writeRemembered(const RememberedOutputs &outputs, std::string *why)
{
    const std::filesystem::path file = KScreenColour::rememberedSettingsFile();
    if (file.empty()) {
        setWhy(why, "no folder to remember the outputs' profiles in: "
                    "neither XDG_STATE_HOME nor a home folder is known");
        return false;
    }
    std::string text = std::string(kSettingsHeader) + "\n";
    for (const auto &[name, remembered] : outputs) {
        text += "output " + name + "\n";
        // Written even when empty, while the two optional fields are left out, so that reading
        // gives back an absent source as absent and not as an empty text.
        text += "profile " + remembered.profile + "\n";
        if (remembered.source)
            text += "source " + *remembered.source + "\n";
        if (!remembered.assigned.empty())
            text += "assigned " + remembered.assigned + "\n";
    }
    std::string error;
    if (!makeUserFolders(file.parent_path(), why))
        return false;
    if (!writeFileAtomically(file, text.data(), text.size(), &error)) {
        setWhy(why, "cannot remember the outputs' profiles in " + file.string() + ": " + error);
        return false;
    }
    return true;
}

// A profile Gamvex itself put into the store: what an output had before
// Gamvex is never one of those (a lost memory would otherwise make Reset
// put Gamvex's own profile back).
bool ownStoredProfile(const std::string &path)
{
    // Both the file name and the folder have to match, so a user's own "gamvex-" file elsewhere is
    // not taken for a stored one. An empty path gives false.
    const std::filesystem::path file(path);
    const std::string name = file.filename().string();
    return name.starts_with("gamvex-") && name.ends_with(".icc") &&
           file.parent_path() == profileStoreFolder();
}

bool holds(const Listing &listing, const Output &output, const std::string &profile,
           const std::optional<std::string> &source)
{
    if (output.iccProfile != profile)
        return false;
    // The source counts only if the listing shows sources and the caller asks for one. With the
    // right path but source sRGB where ICC is wanted, the answer is false, because the profile
    // would not be in force.
    return !listing.showsSources || !source || output.source == source;
}

// Finds an output again by name in a newer listing, as pointers from the earlier one do not carry
// over. Null when the output has gone.
const Output *find(const Listing &listing, const std::string &name)
{
    for (const Output &output : listing.outputs)
        if (output.name == name)
            return &output;
    return nullptr;
}

}  // namespace

KScreenColour::KScreenColour(std::filesystem::path doctor, std::chrono::milliseconds timeout)
    : doctor_(std::move(doctor)), timeout_(timeout)
{
}

std::filesystem::path KScreenColour::rememberedSettingsFile()
{
    const std::filesystem::path state = userFolder("XDG_STATE_HOME", ".local/state");
    // An unknown state folder stays an empty path, not a relative one: reading then finds no
    // memory, and writing fails with a reason.
    return state.empty() ? state : state / "gamvex" / "kscreen-outputs";
}

// Runs the listing once and goes from the broadest obstacle to the narrowest, so that the reason
// names the first thing missing.
std::unique_ptr<KScreenColour> KScreenColour::detect(std::string *why, std::chrono::milliseconds timeout)
{
    std::filesystem::path doctor = findInPath(kDoctor);
    if (doctor.empty()) {
        setWhy(why, "kscreen-doctor (KDE Plasma's output configuration) was not found in PATH");
        return nullptr;
    }
    std::unique_ptr<KScreenColour> colour(new KScreenColour(std::move(doctor), timeout));
    Listing listing;
    if (!colour->list(listing, why))
        return nullptr;
    if (listing.outputs.empty()) {
        setWhy(why, "kscreen-doctor lists no outputs");
        return nullptr;
    }
    if (!listing.showsProfiles) {
        setWhy(why, "KDE Plasma 6 is needed: this kscreen-doctor (Plasma 5) cannot give an output an ICC profile");
        return nullptr;
    }
    // Plasma on X11 lists every output as incapable: there the ramps are
    // the X server's, written by Gamvex itself.
    if (std::none_of(listing.outputs.begin(), listing.outputs.end(),
                     [](const Output &output) { return output.iccCapable; })) {
        setWhy(why, "KWin gives none of its outputs an ICC profile (it does on Wayland only)");
        return nullptr;
    }
    return colour;
}

// The listing is replaced only when the command succeeds; on failure it is left as it was.
bool KScreenColour::list(Listing &listing, std::string *why) const
{
    const CommandRun run = runCommand(doctor_, {"-o"}, timeout_);
    if (!run.succeeded()) {
        setWhy(why, failureOf(run, timeout_));
        return false;
    }
    listing = parseListing(run.output);
    return true;
}

// True means only that no refusal was reported and a new listing could be read. Whether the
// settings took is for the caller to check in `after`.
bool KScreenColour::change(const std::vector<std::string> &settings, Listing &after, std::string *why) const
{
    const CommandRun run = runCommand(doctor_, settings, timeout_);
    if (!run.succeeded()) {
        setWhy(why, failureOf(run, timeout_));
        return false;
    }
    // It says so on its output and still exits with 0.
    for (const std::string &line : lines(withoutEscapes(run.output)))
        if (line.starts_with("applying config failed")) {
            setWhy(why, "KWin refused the setting: " + line);
            return false;
        }
    return list(after, why);
}

// On success `outputs` has at least one entry, and its pointers refer to the caller's `listing`,
// which must stay unchanged while they are used.
bool KScreenColour::listOutputs(const MonitorInfo &monitor, Listing &listing, std::vector<const Output *> &outputs,
                                MonitorResult &failure) const
{
    std::string why;
    if (!list(listing, &why)) {
        failure = {MonitorOutcome::NoContext, why};
        return false;
    }
    outputs = outputsOf(listing, monitor);
    if (outputs.empty()) {
        failure = {MonitorOutcome::NoContext, "KWin has no output " + monitor.name};
        return false;
    }
    return true;
}

// All of the monitor's outputs get the profile or the call stops before changing anything:
// capability, path and addresses are checked for each before the command is given a setting.
MonitorResult KScreenColour::assign(const MonitorInfo &monitor, const ProfileToAssign &profile,
                                    ApplyMode mode)
{
    std::string why;
    Listing before;
    std::vector<const Output *> outputs;
    if (MonitorResult failure; !listOutputs(monitor, before, outputs, failure))
        return failure;
    for (const Output *output : outputs)
        if (!output->iccCapable)
            return {MonitorOutcome::DesktopRefused, "KWin cannot give the output " + output->name + " an ICC profile"};

    // Comes before the comparison because KWin is given the stored copy's path, and that is the
    // path the listing has to show.
    const StoredProfile stored = storeProfile(profile, &why);
    if (stored.path.empty())
        return {stored.failure == StoreFailure::SourceUnreadable ? MonitorOutcome::FileUnreadable
                                                                 : MonitorOutcome::FileNotWritten,
                why};
    const std::string path = stored.path.string();
    if (!expressible(path, &why))
        return {MonitorOutcome::DesktopRefused, why};
    // Stays empty where the listing shows no sources; holds() then compares paths alone and no
    // source setting is sent.
    const std::optional<std::string> icc = before.showsSources ? std::optional<std::string>("ICC") : std::nullopt;

    const bool held = std::all_of(outputs.begin(), outputs.end(),
                                  [&](const Output *output) { return holds(before, *output, path, icc); });
    // Returns before the lock and the memory are touched. In another mode the same settings are
    // sent again even if they are held.
    if (held && mode == ApplyMode::IfChanged)
        return {MonitorOutcome::Unchanged, {}};

    // What each output had is remembered before anything changes, and the
    // memory is read, changed and written under its lock: two runs at once
    // would otherwise each write back what the other had not yet added.
    const StateFileLock lock(rememberedSettingsFile());
    if (!lock.isHeld())
        return {MonitorOutcome::FileNotWritten, "cannot remember the outputs' profiles: " + lock.error()};
    RememberedOutputs remembered = readRemembered();
    bool replaced = false;
    std::vector<std::string> settings;
    for (const Output *output : outputs) {
        std::string address;
        if (!addressOf(before, *output, address, &why))
            return {MonitorOutcome::DesktopRefused, why};
        const auto known = remembered.find(output->name);
        // An entry already there is kept, so a second assignment does not overwrite the first
        // memory: an output that had A and was given B, then C, is still restored to A.
        if (known == remembered.end()) {
            Remembered previous;
            if (!ownStoredProfile(output->iccProfile)) {
                previous.profile = output->iccProfile;
                previous.source = output->source;
            } else if (before.showsSources) {
                // The profile stays empty as well, so restoring such an output clears the profile
                // and returns it to KWin's default.
                previous.source = kDefaultSource;
            }
            remembered.emplace(output->name, std::move(previous));
        } else if (!known->second.assigned.empty() &&
                   !holds(before, *output, known->second.assigned, icc)) {
            // The output no longer shows what was assigned last, so something else changed it in
            // between. The assignment goes on, and the result carries a note of it.
            replaced = true;
        }
        settings.push_back("output." + address + ".iccprofile." + path);
        if (icc)
            settings.push_back("output." + address + ".colorProfileSource.ICC");
    }
    // Has to succeed before KWin is changed; otherwise an output could lose its earlier profile
    // with no record of what to put back.
    if (!writeRemembered(remembered, &why))
        return {MonitorOutcome::FileNotWritten, why};

    Listing after;
    if (!change(settings, after, &why))
        return {MonitorOutcome::DesktopRefused, why};
    for (const Output *output : outputs) {
        // `output` still refers to the listing from before the change, so the new state is looked
        // up by name.
        const Output *now = find(after, output->name);
        if (!now)
            return {MonitorOutcome::NoContext, "KWin has no output " + output->name + " any more"};
        if (!holds(after, *now, path, icc))
            return {MonitorOutcome::DesktopRefused, "KWin kept another profile for the output " + output->name};
        remembered[output->name].assigned = path;
    }
    // Only for telling a replacement later; the assignment stands either way.
    writeRemembered(remembered, nullptr);
    return {MonitorOutcome::Written, replaced ? kReplacedNote : std::string()};
}

// Outputs with no memory whose profile is not from the store are left alone. The others are set
// back in one run, and an entry is forgotten only after the new listing confirms it.
MonitorResult KScreenColour::restore(const MonitorInfo &monitor)
{
    std::string why;
    Listing before;
    std::vector<const Output *> outputs;
    if (MonitorResult failure; !listOutputs(monitor, before, outputs, failure))
        return failure;

    const StateFileLock lock(rememberedSettingsFile());
    if (!lock.isHeld())
        return {MonitorOutcome::DesktopRefused, "cannot read what the outputs had: " + lock.error()};
    // Read under the lock, which lasts until the return, so that a run at the same time cannot add
    // an entry that the write at the end would lose.
    RememberedOutputs remembered = readRemembered();
    std::vector<std::string> settings;
    std::vector<std::pair<const Output *, Remembered>> targets;
    for (const Output *output : outputs) {
        Remembered target;
        if (const auto known = remembered.find(output->name); known != remembered.end()) {
            target = known->second;
        } else if (ownStoredProfile(output->iccProfile)) {
            // Gamvex's profile, with the memory of what came before lost.
            if (before.showsSources)
                target.source = kDefaultSource;
        } else {
            continue;
        }
        // A source remembered from a listing that showed one cannot be set or checked where the
        // present listing shows none.
        if (!before.showsSources)
            target.source.reset();
        std::string address;
        // The remembered path is checked again because it comes from a file, and an empty one
        // passes both tests.
        if (!addressOf(before, *output, address, &why) || !expressible(target.profile, &why))
            return {MonitorOutcome::DesktopRefused, why};
        settings.push_back("output." + address + ".iccprofile." + target.profile);
        if (target.source)
            settings.push_back("output." + address + ".colorProfileSource." + *target.source);
        targets.emplace_back(output, std::move(target));
    }
    // Nothing to put back, so the command is not run and the file is not rewritten.
    if (targets.empty())
        return {MonitorOutcome::Unchanged, {}};

    Listing after;
    if (!change(settings, after, &why))
        return {MonitorOutcome::DesktopRefused, why};
    for (const auto &[output, target] : targets) {
        const Output *now = find(after, output->name);
        if (!now)
            return {MonitorOutcome::NoContext, "KWin has no output " + output->name + " any more"};
        if (!holds(after, *now, target.profile, target.source))
            return {MonitorOutcome::DesktopRefused, "KWin kept another profile for the output " + output->name};
        // With the entry gone, the next assignment remembers whatever the output has by then.
        remembered.erase(output->name);
    }
    // The outputs are already restored at this point, so the outcome stays Written and the reason
    // only tells that the memory could not be updated.
    if (!writeRemembered(remembered, &why))
        return {MonitorOutcome::Written, why};
    return {MonitorOutcome::Written, {}};
}

std::string KScreenColour::assignedProfile(const MonitorInfo &monitor, std::string *why)
{
    // Cleared first, so that an empty result without a reason means no profile is in force, while
    // one with a reason means it could not be told.
    setWhy(why, {});
    Listing listing;
    if (!list(listing, why))
        return {};
    const std::vector<const Output *> outputs = outputsOf(listing, monitor);
    if (outputs.empty()) {
        setWhy(why, "KWin has no output " + monitor.name);
        return {};
    }
    // Only the first match is reported; a monitor with several connectors may have another profile
    // on the others.
    const Output &output = *outputs.front();
    if (!output.iccCapable) {
        setWhy(why, "KWin cannot give the output " + output.name + " an ICC profile");
        return {};
    }
    // A path kept while the source is sRGB or EDID is not in force.
    if (listing.showsSources && output.source != "ICC")
        return {};
    // Where the listing shows no sources, the path is taken as being in force. It is empty when
    // the output has none.
    return output.iccProfile;
}

// Fails for any monitor without running the command, and leaves the caller's ramp untouched.
bool KScreenColour::readRamp(const MonitorInfo &, GammaRamp &, std::string *why)
{
    setWhy(why, "KWin does not show the ramp it puts on a screen");
    return false;
}
