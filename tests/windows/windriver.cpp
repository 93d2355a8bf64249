// Drives the Windows display backend through the real USER and GDI calls
// (on Windows, or under Wine on a test X server) and reports what it found.
// Exit status 0 when every check held, 1 otherwise, 2 on bad arguments.
//
//   windriver [--monitors N] [--profile FILE] [--expect-system-profile FILE]
//             [--cycles N] [--screen-cycles N]
//   windriver --oversized-system-profile
//                             the associated profile is over the cap: refused
//                             with the reason, and not counted as published
//   windriver --identity-cases
//                             the identity rule on fixture EDIDs (no registry)
//   windriver ... --expect-identity TEXT [--expect-identity TEXT ...]
//                             monitor 0, 1, ... are known by these identities
//                             ("interface": by the device interface path,
//                             which an identity from an EDID keeps as its
//                             former one)
//   windriver --locked-system-profile FILE
//                             FILE (the associated profile) is held open with
//                             no sharing: still published (only its existence
//                             is asked), its bytes refused with the reason
//   windriver --path-cases    the extended-length form of a table of paths
//   windriver --snapshot-at FILE.gvx
//                             monitor 0's ramp grabbed to FILE.gvx (new, then
//                             replaced) and applied back from it
//   windriver --hold-ramp     sets the test ramp on monitor 0, prints the ramp
//                             that was set (768 numbers) and leaves it set, so
//                             that the caller can look at the device itself.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "../support/edidbuilder.h"
#include "display/gammaops.h"
#include "display/gdibackend.h"
#include "display/monitoridentity.h"
#include "ramp/bytesource.h"
#include "ramp/profilegamma.h"
#include "ramp/profilesize.h"
#include "ramp/rampfile.h"
#include "ramp/rampload.h"
#include "base/regularfile.h"
#include "ramp/resample.h"
#include "base/widepath.h"

#include "driverreport.h"

namespace {

std::string utf8(const std::wstring &text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

std::string monitorName(int index)
{
    return index == -1 ? "screen (-1)" : "monitor " + std::to_string(index);
}

// Gamma curves whose entries are whole 8-bit levels times 257. A device that
// keeps only 8 significant bits per entry (Wine on an X server whose CRTCs
// take no gamma keeps the ramp in the server's 8-bit colormap) gives them back
// unchanged, as does one that keeps all 16; each variant differs from the
// others and from the identity.
GammaRamp testRamp(int variant)
{
    const double exponents[3] = {1.15 + 0.05 * variant, 0.9 + 0.03 * variant, 1.3 - 0.04 * variant};
    GammaRamp ramp;
    std::array<std::uint16_t, GammaRamp::kEntries> *channels[3] = {&ramp.red, &ramp.green,
                                                                    &ramp.blue};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < GammaRamp::kEntries; ++i) {
            double level = std::round(255.0 * std::pow(i / 255.0, exponents[c]));
            (*channels[c])[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(level * 257.0);
        }
    return ramp;
}

int largestDifference(const DeviceRamp &a, const DeviceRamp &b)
{
    if (a.size() != b.size())
        return 65536;
    int largest = 0;
    for (std::size_t i = 0; i < a.red.size(); ++i) {
        largest = std::max(largest, std::abs(a.red[i] - b.red[i]));
        largest = std::max(largest, std::abs(a.green[i] - b.green[i]));
        largest = std::max(largest, std::abs(a.blue[i] - b.blue[i]));
    }
    return largest;
}

std::vector<std::uint8_t> readFile(const std::wstring &path)
{
    std::vector<std::uint8_t> bytes;
    FileByteSource file(path.c_str());
    std::uint8_t chunk[4096];
    for (std::size_t n; file.isOpen() && (n = file.read(chunk, sizeof chunk)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    return bytes;
}

std::optional<GammaRamp> profileRamp(const std::wstring &path)
{
    GammaRamp ramp;
    if (loadProfileGammaTable(path.c_str(), ramp.red.data(), ramp.green.data(), ramp.blue.data(),
                              GammaRamp::kEntries) != 1)
        return std::nullopt;
    return ramp;
}

std::optional<GammaRamp> profileRamp(const std::vector<std::uint8_t> &bytes)
{
    GammaRamp ramp;
    if (loadProfileGammaTable(bytes.data(), bytes.size(), ramp.red.data(), ramp.green.data(),
                              ramp.blue.data(), GammaRamp::kEntries) != 1)
        return std::nullopt;
    return ramp;
}

// A file that exists for the driver's run only.
class TemporaryFile {
public:
    explicit TemporaryFile(std::wstring path) : path_(std::move(path)) {}
    ~TemporaryFile() { DeleteFileW(path_.c_str()); }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    const std::wstring &path() const { return path_; }

private:
    std::wstring path_;
};

std::wstring temporaryFolder()
{
    wchar_t folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, folder);
    return folder;
}

struct Options {
    int monitors = -1;  // expected count; -1: any of at least one
    std::wstring profile;
    std::wstring expectedSystemProfile;
    int cycles = 0;
    int screenCycles = 0;
    bool holdRamp = false;
    bool oversizedSystemProfile = false;
    std::wstring lockedSystemProfile;
    bool identityCases = false;
    bool pathCases = false;
    std::wstring snapshotPath;
    std::vector<std::string> expectedIdentities;
};

std::optional<Options> parseOptions(int argc, wchar_t **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == L"--hold-ramp")
            options.holdRamp = true;
        else if (arg == L"--oversized-system-profile")
            options.oversizedSystemProfile = true;
        else if (arg == L"--locked-system-profile" && hasValue)
            options.lockedSystemProfile = argv[++i];
        else if (arg == L"--identity-cases")
            options.identityCases = true;
        else if (arg == L"--path-cases")
            options.pathCases = true;
        else if (arg == L"--snapshot-at" && hasValue)
            options.snapshotPath = argv[++i];
        else if (arg == L"--expect-identity" && hasValue)
            options.expectedIdentities.push_back(utf8(argv[++i]));
        else if (arg == L"--monitors" && hasValue)
            options.monitors = _wtoi(argv[++i]);
        else if (arg == L"--profile" && hasValue)
            options.profile = argv[++i];
        else if (arg == L"--expect-system-profile" && hasValue)
            options.expectedSystemProfile = argv[++i];
        else if (arg == L"--cycles" && hasValue)
            options.cycles = _wtoi(argv[++i]);
        else if (arg == L"--screen-cycles" && hasValue)
            options.screenCycles = _wtoi(argv[++i]);
        else
            return std::nullopt;
    }
    return options;
}

// Sets `ramp`, reads it back and reports the largest deviation; `tolerance`
// is what the device may round away.
bool setAndReadBack(Report &report, MonitorContext &context, const GammaRamp &ramp,
                    int tolerance, const std::string &what)
{
    DeviceRamp wanted = resampleToDevice(ramp, context.gammaSize());
    if (!report.check(context.writeGamma(wanted), what + ": SetDeviceGammaRamp accepted it"))
        return false;
    DeviceRamp back;
    if (!report.check(context.readGamma(back), what + ": GetDeviceGammaRamp after setting"))
        return false;
    int difference = largestDifference(wanted, back);
    return report.check(difference <= tolerance,
                        what + ": read back, largest difference " + std::to_string(difference) +
                            " (allowed " + std::to_string(tolerance) + ")");
}

// One 8-bit step: what a device that keeps 8 significant bits may round off
// an arbitrary 16-bit entry.
constexpr int kEightBitStep = 256;

void exerciseRamps(Report &report, DisplayBackend &backend, int index,
                   const std::optional<GammaRamp> &userProfile)
{
    const std::string name = monitorName(index);
    MonitorContextPtr context = backend.openMonitorContext(index);
    if (!report.check(context != nullptr, name + ": context opened"))
        return;
    report.check(context->gammaSize() == GammaRamp::kEntries, name + ": gamma size 256");
    DeviceRamp original;
    if (!report.check(context->readGamma(original), name + ": original ramp read"))
        return;
    setAndReadBack(report, *context, testRamp(index + 1), 0, name + ": test ramp");
    // GDI refuses a ramp that falls (so does Wine); the refusal must reach
    // the caller and leave the device as it was.
    GammaRamp falling;
    for (int i = 0; i < GammaRamp::kEntries; ++i)
        falling.red[static_cast<std::size_t>(i)] = falling.green[static_cast<std::size_t>(i)] =
            falling.blue[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>((255 - i) * 257);
    DeviceRamp before, after;
    report.check(context->readGamma(before) &&
                     !context->writeGamma(resampleToDevice(falling, context->gammaSize())) &&
                     context->readGamma(after) && after == before,
                 name + ": a falling ramp is refused and the device keeps its ramp");
    if (userProfile)
        setAndReadBack(report, *context, *userProfile, kEightBitStep, name + ": profile ramp");
    report.check(context->writeGamma(original), name + ": original ramp restored");
    DeviceRamp back;
    report.check(context->readGamma(back) && back == original,
                 name + ": restored ramp reads back exactly");
}

void checkSystemProfile(Report &report, DisplayBackend &backend, int index,
                        const std::wstring &expectedPath)
{
    const std::string name = monitorName(index);
    MonitorContextPtr context = backend.openMonitorContext(index);
    if (!report.check(context != nullptr, name + ": context for the profile query"))
        return;
    std::string whyNone;
    std::vector<std::uint8_t> bytes = context->systemProfile(&whyNone);
    if (expectedPath.empty()) {
        Report::note(name + ": system profile of " + std::to_string(bytes.size()) + " bytes" +
                     (bytes.empty() ? " (" + whyNone + ")" : std::string()));
        return;
    }
    std::vector<std::uint8_t> expected = readFile(expectedPath);
    if (!report.check(!expected.empty(), "expected profile readable: " + utf8(expectedPath)))
        return;
    report.check(bytes == expected, name + ": system profile is the expected file's " +
                                        std::to_string(expected.size()) + " bytes (got " +
                                        std::to_string(bytes.size()) + ")");
    std::optional<GammaRamp> fromFile = profileRamp(expectedPath);
    std::optional<GammaRamp> fromSystem = profileRamp(bytes);
    if (!fromFile) {
        report.check(!fromSystem, name + ": no gamma table in the system profile either");
        return;
    }
    if (!report.check(fromSystem && *fromSystem == *fromFile,
                      name + ": system profile's curves equal the file's"))
        return;
    // What "Reset" does with them, undone afterwards.
    DeviceRamp original;
    if (!report.check(context->readGamma(original), name + ": ramp read before reset"))
        return;
    setAndReadBack(report, *context, *fromSystem, kEightBitStep, name + ": system profile ramp");
    report.check(context->writeGamma(original), name + ": ramp restored after reset");
}

// An associated profile that is there but must not be read: every monitor
// (and the screen) tells whether it counts as published, and refuses its
// bytes with a reason that says why.
int checkUnreadSystemProfile(DisplayBackend &backend, bool published, const std::string &reasonPart)
{
    Report report;
    const int count = backend.countMonitors();
    report.check(count > 0, "EnumDisplayMonitors counts " + std::to_string(count) + " monitor(s)");
    for (int index = -1; index < count; ++index) {
        const std::string name = monitorName(index);
        MonitorInfo info;
        report.check(backend.describeMonitor(index, info) && info.hasSystemProfile == published,
                     name + (published ? ": a profile is published" : ": no profile counts as published"));
        MonitorContextPtr context = backend.openMonitorContext(index);
        if (!report.check(context != nullptr, name + ": context for the profile query"))
            continue;
        std::string whyNone;
        const std::vector<std::uint8_t> bytes = context->systemProfile(&whyNone);
        report.check(bytes.empty() && whyNone.find(reasonPart) != std::string::npos,
                     name + ": profile refused (" + std::to_string(bytes.size()) + " bytes, \"" + whyNone +
                         "\"), the reason has \"" + reasonPart + "\"");
    }
    std::printf("%s: %d failure(s)\n", report.failures() ? "FAILED" : "PASSED", report.failures());
    return report.failures() ? 1 : 0;
}

// A device interface path as Windows spells it: it names the port.
std::string interfacePath(int port)
{
    return "\\\\?\\DISPLAY#GVX1001#5&2f3a1b&0&UID" + std::to_string(4352 + port) +
           "#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
}

struct FixtureMonitor {
    std::string device;  // "\\.\DISPLAY1"
    int port;            // -1: Windows gives no interface path
    std::vector<std::uint8_t> edid;
};

std::vector<MonitorInfo> identifiedFixtures(const std::vector<FixtureMonitor> &fixtures)
{
    std::vector<MonitorInfo> monitors;
    for (const FixtureMonitor &fixture : fixtures) {
        MonitorInfo info;
        info.name = fixture.device;
        info.connectors = {fixture.device};
        info.model = "Generic PnP Monitor";
        identifyGdiMonitor(info, fixture.port < 0 ? std::string() : interfacePath(fixture.port), fixture.edid);
        monitors.push_back(std::move(info));
    }
    makeIdentitiesUnique(monitors);
    return monitors;
}

// The identity rule on fixture EDIDs, as the backend applies it to what the
// registry holds: each case is an enumeration and the identities, former
// identities and models it must give.
int checkIdentityCases()
{
    Report report;
    const std::vector<std::uint8_t> dell = edidBlock("DEL", 0xA0B4, 0x0012D687, {{0xfc, "DELL U2410"}});
    const std::vector<std::uint8_t> textSerial = edidBlock("DEL", 0xA0B4, 0, {{0xff, "CN0 H4ZN"}});
    const std::vector<std::uint8_t> noSerial = edidBlock("GVX", 0x1001, 0, {});
    const std::vector<std::uint8_t> oneSerialForAll = edidBlock("GVX", 0x1002, 1111, {{0xfc, "Twin"}});
    std::vector<std::uint8_t> wrongHeader = dell;
    wrongHeader[0] = 0x01;
    const std::vector<std::uint8_t> truncated(dell.begin(), dell.begin() + 100);
    const std::string display1 = "\\\\.\\DISPLAY1", display2 = "\\\\.\\DISPLAY2";

    struct Case {
        std::string what;
        std::vector<FixtureMonitor> monitors;
        std::vector<std::string> identities, formerIdentities, models;
    };
    const Case cases[] = {
        {"an EDID with a serial number",
         {{display1, 1, dell}},
         {"DEL-A0B4-0012D687"},
         {interfacePath(1)},
         {"DELL U2410"}},
        {"the same screen on another port and device",
         {{display2, 3, dell}},
         {"DEL-A0B4-0012D687"},
         {interfacePath(3)},
         {"DELL U2410"}},
        {"a serial text only",
         {{display1, 1, textSerial}},
         {"DEL-A0B4--CN0%20H4ZN"},
         {interfacePath(1)},
         {"Generic PnP Monitor"}},
        {"no EDID: the device interface path",
         {{display1, 1, {}}},
         {interfacePath(1)},
         {""},
         {"Generic PnP Monitor"}},
        {"no EDID header", {{display1, 1, wrongHeader}}, {interfacePath(1)}, {""}, {"Generic PnP Monitor"}},
        {"a truncated EDID", {{display1, 1, truncated}}, {interfacePath(1)}, {""}, {"Generic PnP Monitor"}},
        {"neither an EDID nor an interface path: the device name",
         {{display1, -1, {}}},
         {display1},
         {""},
         {"Generic PnP Monitor"}},
        {"twins without a serial",
         {{display1, 1, noSerial}, {display2, 2, noSerial}},
         {"GVX-1001@" + display1, "GVX-1001@" + display2},
         {interfacePath(1), interfacePath(2)},
         {"Generic PnP Monitor", "Generic PnP Monitor"}},
        {"twins that carry one serial each",
         {{display1, 1, oneSerialForAll}, {display2, 2, oneSerialForAll}},
         {"GVX-1002-00000457@" + display1, "GVX-1002-00000457@" + display2},
         {interfacePath(1), interfacePath(2)},
         {"Twin", "Twin"}},
        {"one monitor with an EDID beside one without",
         {{display1, 1, {}}, {display2, 2, dell}},
         {interfacePath(1), "DEL-A0B4-0012D687"},
         {"", interfacePath(2)},
         {"Generic PnP Monitor", "DELL U2410"}},
    };
    for (const Case &example : cases) {
        const std::vector<MonitorInfo> monitors = identifiedFixtures(example.monitors);
        bool same = monitors.size() == example.identities.size();
        std::string got;
        for (std::size_t i = 0; same && i < monitors.size(); ++i) {
            same = monitors[i].identity == example.identities[i] &&
                   monitors[i].formerIdentity == example.formerIdentities[i] &&
                   monitors[i].model == example.models[i];
            got += " [" + monitors[i].identity + " | " + monitors[i].formerIdentity + " | " +
                   monitors[i].model + "]";
        }
        report.check(same, example.what + ":" + got);
    }

    // Choices stored under the old, port-bound identities find their
    // monitors; those stored under the new ones follow the screen.
    const std::vector<MonitorInfo> twins =
        identifiedFixtures({{display1, 1, oneSerialForAll}, {display2, 2, oneSerialForAll}});
    const std::vector<MonitorInfo> moved = identifiedFixtures({{display1, 1, {}}, {display2, 3, dell}});
    const std::vector<MonitorInfo> twinLeft = identifiedFixtures({{display2, 2, oneSerialForAll}});
    struct Lookup {
        std::string what;
        const std::vector<MonitorInfo> &monitors;
        std::string stored;
        int expected;
    };
    const Lookup lookups[] = {
        {"a twin's stored interface path", twins, interfacePath(2), 1},
        {"a twin's stored identity", twins, "GVX-1002-00000457@" + display2, 1},
        {"the EDID identity after the screen moved to another port", moved, "DEL-A0B4-0012D687", 1},
        {"the interface path of the port it left", moved, interfacePath(2), -1},
        {"a twin's identity once the other is gone", twinLeft, "GVX-1002-00000457@" + display2, 0},
    };
    for (const Lookup &lookup : lookups) {
        const int found = findMonitor(lookup.monitors, lookup.stored);
        report.check(found == lookup.expected, "findMonitor, " + lookup.what + ": " + std::to_string(found) +
                                                   " (expected " + std::to_string(lookup.expected) + ")");
    }
    std::printf("%s: %d failure(s)\n", report.failures() ? "FAILED" : "PASSED", report.failures());
    return report.failures() ? 1 : 0;
}

// The extended-length form every file call in src/ramp goes through, on a
// table of the path kinds a user or the system hands over. The current folder
// is set first, so that relative paths have a known answer.
int checkPathCases()
{
    Report report;
    if (!report.check(SetCurrentDirectoryW(L"C:\\windows") != 0, "current folder set to C:\\windows"))
        return 1;
    const std::wstring deep = L"gamvex " + std::wstring(280, L'x') + L"\\snapshot.gvx";
    struct Case {
        std::wstring path, expected;
        const char *what;
    };
    const Case cases[] = {
        {L"C:\\Users\\me\\a.icc", L"\\\\?\\C:\\Users\\me\\a.icc", "drive path"},
        {L"C:/Users/me/./x/../a.icc", L"\\\\?\\C:\\Users\\me\\a.icc",
         "forward slashes, \".\" and \"..\" resolved before the prefix, which would keep them"},
        {L"\\\\server\\share\\calibration\\a.icc", L"\\\\?\\UNC\\server\\share\\calibration\\a.icc", "UNC path"},
        {L"//server/share/a.icc", L"\\\\?\\UNC\\server\\share\\a.icc", "UNC path with forward slashes"},
        {L"\\\\?\\C:\\kept\\..\\as is", L"\\\\?\\C:\\kept\\..\\as is", "already extended: untouched"},
        {L"\\\\?\\UNC\\server\\share\\a.icc", L"\\\\?\\UNC\\server\\share\\a.icc", "already extended UNC"},
        {L"\\\\.\\DISPLAY1", L"\\\\.\\DISPLAY1", "device path: untouched"},
        {L"//./COM1", L"\\\\.\\COM1", "device path with forward slashes: a device, not a share"},
        {L"NUL", L"\\\\.\\NUL", "reserved name: a device, not a share"},
        {L"snapshots\\a.gvx", L"\\\\?\\C:\\windows\\snapshots\\a.gvx", "relative path: against the current folder"},
        {L"..\\a.gvx", L"\\\\?\\C:\\a.gvx", "relative path that climbs"},
        {L"\\a.gvx", L"\\\\?\\C:\\a.gvx", "rooted path: on the current drive"},
        {L"C:a.gvx", L"\\\\?\\C:\\windows\\a.gvx", "drive-relative path"},
        {deep, L"\\\\?\\C:\\windows\\" + deep, "relative path longer than MAX_PATH"},
        {L"", L"", "empty: nothing to make"},
    };
    const auto shown = [](const std::wstring &path) {
        return path.size() > 80 ? std::to_string(path.size()) + " characters" : "\"" + utf8(path) + "\"";
    };
    for (const Case &c : cases) {
        const std::wstring got = extendedLengthPath(c.path);
        report.check(got == c.expected, std::string(c.what) + ": " + shown(c.path) + " -> " + shown(got) +
                                            (got == c.expected ? "" : ", expected " + shown(c.expected)));
    }
    std::printf("%s: %d failure(s)\n", report.failures() ? "FAILED" : "PASSED", report.failures());
    return report.failures() ? 1 : 0;
}

// Names in `folder` other than "." and "..", asked through the extended form
// (the folder may be past MAX_PATH).
std::vector<std::wstring> folderEntries(const std::wstring &folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(extendedLengthPath(folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// A grab to a snapshot at `path` (a new file, then over the one there), the
// ramp changed, and the snapshot applied back: the monitor holds the grabbed
// ramp again and nothing but the snapshot is left in its folder. Monitor 0's
// ramp is put back after.
int checkSnapshotAt(DisplayBackend &backend, const std::wstring &path)
{
    Report report;
    Report::note("snapshot path of " + std::to_string(path.size()) + " characters");
    MonitorContextPtr context = backend.openMonitorContext(0);
    DeviceRamp original;
    if (!report.check(context && context->readGamma(original), "monitor 0: ramp read before the grab"))
        return 1;
    const GammaRamp grabbed = testRamp(11);
    report.check(applyRampToMonitor(backend, 0, grabbed).succeeded(), "monitor 0: the ramp to grab set");
    report.check(grabRampToFile(backend, 0, path).succeeded(), "grabbed to a new snapshot");
    FileStatus status;
    report.check(statPath(path, status) && status.kind == FileStatus::Kind::Regular &&
                     status.size == kRampFileSize,
                 "the snapshot is a file of " + std::to_string(kRampFileSize) + " bytes");
    report.check(grabRampToFile(backend, 0, path).succeeded(), "grabbed again over the snapshot");
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    const std::vector<std::wstring> entries = folderEntries(folder);
    report.check(entries == std::vector<std::wstring>{name},
                 "the snapshot alone in its folder (" + std::to_string(entries.size()) + " entries)");
    report.check(applyRampToMonitor(backend, 0, testRamp(12)).succeeded(), "monitor 0: another ramp set");
    report.check(applyProfileToMonitor(backend, 0, path).succeeded(), "the snapshot applied");
    GammaRamp now;
    report.check(readMonitorRamp(backend, 0, now).succeeded() && now == grabbed,
                 "monitor 0 holds the grabbed ramp again");
    GammaRamp cached;
    CachedRampFile cache;
    report.check(cache.load(path, cached) == 1 && cached == grabbed, "the lock's cached load reads it");
    report.check(context->writeGamma(original), "monitor 0: ramp restored");
    std::printf("%s: %d failure(s)\n", report.failures() ? "FAILED" : "PASSED", report.failures());
    return report.failures() ? 1 : 0;
}

// Holds a file open with no sharing, as a program that writes it might.
class ExclusiveHold {
public:
    explicit ExclusiveHold(const std::wstring &path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~ExclusiveHold()
    {
        if (held())
            CloseHandle(handle_);
    }
    ExclusiveHold(const ExclusiveHold &) = delete;
    ExclusiveHold &operator=(const ExclusiveHold &) = delete;
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Fills the process's GDI handle table with brushes until the allocator
// refuses, then frees a small reserve. Each leaked context holds a GDI
// handle, so with the ballast in place a leak of one context per cycle runs
// out of handles, and a context is refused, within about a thousand cycles
// instead of tens of thousands (Windows allows a process about
// 10000 handles, Wine 65536; Wine's GetGuiResources always answers 0).
class GdiBallast {
public:
    explicit GdiBallast(std::size_t reserve)
    {
        constexpr std::size_t kCap = 1 << 20;
        while (brushes_.size() < kCap) {
            HBRUSH brush = CreateSolidBrush(RGB(brushes_.size() & 0xFF, 0, 0));
            if (!brush) {
                filled_ = true;
                break;
            }
            brushes_.push_back(brush);
        }
        for (std::size_t i = 0; i < reserve && !brushes_.empty(); ++i) {
            DeleteObject(brushes_.back());
            brushes_.pop_back();
        }
    }
    ~GdiBallast()
    {
        for (HBRUSH brush : brushes_)
            DeleteObject(brush);
    }
    GdiBallast(const GdiBallast &) = delete;
    GdiBallast &operator=(const GdiBallast &) = delete;

    bool filled() const { return filled_; }
    std::size_t size() const { return brushes_.size(); }

private:
    std::vector<HBRUSH> brushes_;
    bool filled_ = false;
};

void cycleContexts(Report &report, DisplayBackend &backend, int count, int cycles, bool screen)
{
    if (cycles <= 0 || count <= 0)
        return;
    const std::string what = std::to_string(cycles) +
                             (screen ? " screen-context" : " monitor-context") + " open/close cycles";
    constexpr std::size_t kReserve = 1000;
    HANDLE self = GetCurrentProcess();
    const DWORD handlesBefore = GetGuiResources(self, GR_GDIOBJECTS);
    const DWORD started = GetTickCount();
    int refusedAt = -1;
    {
        GdiBallast ballast(kReserve);
        if (!report.check(ballast.filled() && cycles > static_cast<int>(kReserve),
                          what + ": GDI handle table filled (" + std::to_string(ballast.size()) +
                              " objects), " + std::to_string(kReserve) + " handles left"))
            return;
        for (int k = 0; k < cycles && refusedAt < 0; ++k) {
            const int index = screen ? -1 : k % count;
            MonitorContextPtr context = backend.openMonitorContext(index);
            DeviceRamp ramp;
            if (!context || (k % 250 == 0 && !context->readGamma(ramp)))
                refusedAt = k;
            context.reset();
        }
    }
    const DWORD handlesAfter = GetGuiResources(self, GR_GDIOBJECTS);
    report.check(refusedAt < 0, what + (refusedAt < 0 ? ": every context granted"
                                                      : ": refused at cycle " + std::to_string(refusedAt)));
    report.check(handlesAfter == handlesBefore,
                 what + ": GDI objects " + std::to_string(handlesBefore) + " before, " +
                     std::to_string(handlesAfter) + " after");
    Report::note(what + " took " + std::to_string(GetTickCount() - started) + " ms");
}

// The lock's pass through the shared operations: the first pass writes every
// monitor, the second finds nothing to do; the ramps are put back after.
// Every monitor gets the same ramp: Wine keeps one ramp for the whole screen.
void lockPass(Report &report, DisplayBackend &backend, int count)
{
    std::vector<DeviceRamp> originals(static_cast<std::size_t>(std::max(count, 0)));
    std::vector<MonitorRampRequest> requests;
    for (int index = 0; index < count; ++index) {
        MonitorContextPtr context = backend.openMonitorContext(index);
        if (!report.check(context && context->readGamma(originals[static_cast<std::size_t>(index)]),
                          monitorName(index) + ": ramp read before the lock pass"))
            return;
        requests.push_back({index, testRamp(20), {}});
    }
    const auto outcomes = [&](ApplyMode mode, MonitorOutcome expected, const std::string &what) {
        const std::vector<MonitorResult> results = applyRampsToMonitors(backend, requests, mode);
        bool all = results.size() == requests.size();
        for (const MonitorResult &result : results)
            all = all && result.outcome == expected;
        report.check(all, what);
    };
    outcomes(ApplyMode::IfChanged, MonitorOutcome::Written, "lock pass: every monitor written");
    outcomes(ApplyMode::IfChanged, MonitorOutcome::Unchanged, "lock pass again: nothing written");
    // A calibration's ramp is rarely a multiple of 257; a driver that keeps
    // 8 bits reports it rounded. Still held: written and read back, then
    // left alone by the next pass instead of written at every tick.
    for (MonitorRampRequest &request : requests) {
        request.ramp = testRamp(21);
        // Not the first entry: Wine refuses a ramp that does not start at 0.
        for (std::size_t i = 1; i < request.ramp.red.size(); ++i)
            request.ramp.red[i] = static_cast<std::uint16_t>(std::min(65535, request.ramp.red[i] + 77));
    }
    outcomes(ApplyMode::IfChanged, MonitorOutcome::Written, "finer ramp: written and held as read back");
    outcomes(ApplyMode::IfChanged, MonitorOutcome::Unchanged, "finer ramp again: nothing written");
    for (int index = 0; index < count; ++index) {
        MonitorContextPtr context = backend.openMonitorContext(index);
        report.check(context && context->writeGamma(originals[static_cast<std::size_t>(index)]),
                     monitorName(index) + ": ramp restored after the lock pass");
    }
}

int holdRamp(DisplayBackend &backend)
{
    MonitorContextPtr context = backend.openMonitorContext(0);
    GammaRamp ramp = testRamp(7);
    if (!context || !context->writeGamma(resampleToDevice(ramp, context->gammaSize())))
        return 1;
    for (const auto *channel : {&ramp.red, &ramp.green, &ramp.blue})
        for (std::uint16_t value : *channel)
            std::printf("%u ", static_cast<unsigned>(value));
    std::printf("\n");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: windriver [--monitors N] [--profile FILE] "
                             "[--expect-system-profile FILE] [--cycles N] [--screen-cycles N] "
                             "[--expect-identity TEXT ...] | --hold-ramp | --identity-cases "
                             "| --oversized-system-profile | --locked-system-profile FILE "
                             "| --path-cases | --snapshot-at FILE.gvx\n");
        return 2;
    }
    GdiBackend backend;
    if (options->holdRamp)
        return holdRamp(backend);
    if (options->identityCases)
        return checkIdentityCases();
    if (options->pathCases)
        return checkPathCases();
    if (!options->snapshotPath.empty())
        return checkSnapshotAt(backend, options->snapshotPath);
    if (options->oversizedSystemProfile)
        return checkUnreadSystemProfile(backend, false,
                                        "more than the " + std::to_string(kMaxProfileBytes >> 20) +
                                            " MiB a profile may have");
    if (!options->lockedSystemProfile.empty()) {
        const ExclusiveHold hold(options->lockedSystemProfile);
        if (!hold.held()) {
            std::printf("FAIL cannot hold %s open\n", utf8(options->lockedSystemProfile).c_str());
            return 1;
        }
        return checkUnreadSystemProfile(backend, true, "cannot be read");
    }

    Report report;
    const int count = backend.countMonitors();
    report.check(options->monitors < 0 ? count > 0 : count == options->monitors,
                 "EnumDisplayMonitors counts " + std::to_string(count) + " monitor(s)");

    std::set<std::string> names;
    for (int index = -1; index < count; ++index) {
        MonitorInfo info, again;
        const std::string name = monitorName(index);
        if (!report.check(backend.describeMonitor(index, info) && backend.describeMonitor(index, again),
                          name + ": described"))
            continue;
        Report::note(name + ": " + info.name + " at " + std::to_string(info.x) + "," +
                     std::to_string(info.y) + " size " + std::to_string(info.width) + "x" +
                     std::to_string(info.height) + ", gamma size " +
                     std::to_string(info.gammaSize) +
                     (info.hasSystemProfile ? ", system profile published" : ", no system profile"));
        report.check(!info.name.empty() && info.width > 0 && info.height > 0 &&
                         info.gammaSize == GammaRamp::kEntries,
                     name + ": has a device name, an area and a 256-entry ramp");
        report.check(again.name == info.name && again.x == info.x,
                     name + ": the same device on a second lookup");
        if (index >= 0)
            report.check(names.insert(info.name).second, name + ": a device of its own");
        Report::note(name + ": identity " + info.identity + ", model \"" + info.model + "\"");
        report.check(!info.identity.empty() && again.identity == info.identity,
                     name + ": an identity, the same on a second lookup");
        const auto isInterfacePath = [](const std::string &text) { return text.rfind("\\\\?\\", 0) == 0; };
        if (index >= 0 && static_cast<std::size_t>(index) < options->expectedIdentities.size()) {
            const std::string &expected = options->expectedIdentities[static_cast<std::size_t>(index)];
            if (expected == "interface")
                report.check(isInterfacePath(info.identity) && info.formerIdentity.empty(),
                             name + ": known by its device interface path, with no former identity");
            else
                report.check(info.identity == expected && isInterfacePath(info.formerIdentity),
                             name + ": known as " + expected + ", formerly as its device interface path " +
                                 info.formerIdentity);
        }
    }
    // The cheap listing the lock uses to find monitors by identity agrees
    // with the full description, index for index; a pass by identity reaches
    // the monitor it names.
    const std::vector<MonitorInfo> identified = backend.identifyMonitors();
    report.check(static_cast<int>(identified.size()) == count, "identifyMonitors: one entry per monitor");
    for (int index = 0; index < count && index < static_cast<int>(identified.size()); ++index) {
        MonitorInfo info;
        backend.describeMonitor(index, info);
        report.check(identified[static_cast<std::size_t>(index)].identity == info.identity &&
                         identified[static_cast<std::size_t>(index)].name == info.name,
                     monitorName(index) + ": identified as described");
    }
    if (!identified.empty()) {
        const MonitorRef byIdentity{0, identified.back().identity};
        const std::vector<OpenedMonitor> opened = backend.openMonitors(std::span(&byIdentity, 1), true);
        report.check(opened.size() == 1 && opened[0].context && opened[0].index == count - 1,
                     "a monitor opened by its identity is found at its index");
        const MonitorRef absent{0, "no such monitor"};
        report.check(!backend.openMonitors(std::span(&absent, 1), false)[0].context,
                     "an identity that is not attached opens nothing");
    }
    for (int index : {count, count + 5, -2}) {
        MonitorInfo info;
        report.check(backend.openMonitorContext(index) == nullptr && !backend.describeMonitor(index, info),
                     monitorName(index) + ": no context and no description");
    }

    std::optional<GammaRamp> userProfile;
    if (!options->profile.empty()) {
        // A name that no 8-bit code page holds: G with circumflex, CJK, a
        // check mark.
        TemporaryFile copy(temporaryFolder() + L"gamvex \u011C\u00E4 \u6821\u6B63 \u2713.icc");
        if (report.check(CopyFileW(options->profile.c_str(), copy.path().c_str(), FALSE) != 0,
                         "profile copied to " + utf8(copy.path()))) {
            userProfile = profileRamp(copy.path());
            report.check(userProfile.has_value(),
                         "gamma table read through the wide path of the non-ASCII copy");
            report.check(userProfile && userProfile == profileRamp(options->profile),
                         "the copy's curves equal the original's");
        }
    }

    for (int index = -1; index < count; ++index)
        exerciseRamps(report, backend, index, userProfile);
    for (int index = -1; index < count; ++index)
        checkSystemProfile(report, backend, index, options->expectedSystemProfile);

    lockPass(report, backend, count);
    cycleContexts(report, backend, count, options->cycles, false);
    cycleContexts(report, backend, count, options->screenCycles, true);

    std::printf("%s: %d failure(s)\n", report.failures() ? "FAILED" : "PASSED", report.failures());
    return report.failures() ? 1 : 0;
}
