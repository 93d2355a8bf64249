// What the GDI backend decides from Windows' colour system: a monitor in HDR
// or advanced colour gets no ramp (and comes back when that goes off), a
// profile carrying the MHC2 tag is not loaded as a ramp, Windows' own
// calibration loader is told of and switched only when asked, the system
// profile is the one Windows' colour settings show, and GdiIcmGammaRange is
// read and set through reg.exe at Windows' consent prompt (the request is
// recorded, not run). Run under Wine on a test
// X server; monitors, device contexts and ramps are Wine's own.
//
//   colourdriver --wine FILE   the system's own calls as Wine answers them:
//                              no advanced colour, no loader, and the profile
//                              GetICMProfileW names (FILE) for Reset
//   colourdriver --fake-cases  the decisions, with a stand-in answering the
//                              display-configuration and colour-system calls
//                              (Wine answers none of them the way Windows can);
//                              then the lock running over that backend: a
//                              monitor the stand-in's enumeration lets arrive
//                              and go, told by a display message, and the
//                              lock kept while the consent prompt for the
//                              full range is left open

#include <windows.h>

#include <dbt.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "../support/profilebuilder.h"
#include "display/gammaops.h"
#include "display/gdibackend.h"
#include "lock/lockloop.h"

#include "driverreport.h"

namespace {

// Sizes the buffer with a first call and fills it with a second. The -1 length makes Windows count
// the terminator, so an empty text measures 1 and a failed conversion 0; both return an empty
// string.
std::string utf8(const std::wstring &text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, result.data(), size, nullptr, nullptr);
    // The second call wrote the terminator into the string as well. It is cut off here, because a
    // std::string that keeps it would compare unequal to the same text without it.
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

std::wstring wide(const std::string &text)
{
    int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 1)
        return {};
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), size);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Curves of whole 8-bit levels from 0 (Wine's X11 driver refuses ramps that do
// not start at 0), one per variant.
GammaRamp testRamp(int variant)
{
    GammaRamp ramp;
    for (int i = 0; i < GammaRamp::kEntries; ++i) {
        // Red and green rise by 9, 8 or 7 ninths, by variant % 3; blue stays the identity. Entry
        // 90 of variant 1 is 90 * 8 / 9 = 80, stored as 80 * 257 = 20560, which has the same byte
        // in both halves. Neighbouring variants differ, while variants three apart, such as 1 and
        // 4, give the same ramp.
        const auto level = static_cast<std::uint16_t>(257 * ((i * (9 - variant % 3)) / 9));
        ramp.red[static_cast<std::size_t>(i)] = level;
        ramp.green[static_cast<std::size_t>(i)] = level;
        ramp.blue[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(257 * i);
    }
    return ramp;
}

// ---- the stand-in for Windows' colour system ----------------------------

struct FakeTarget {
    // The answers are independent of the data next to them: fakeDeviceInfo fills in the mode or
    // the flags even when it returns an error, so a case can check that the data of a failed call
    // is not used.
    LONG answer2 = ERROR_NOT_SUPPORTED;  // the _2 query
    UINT32 activeColorMode = 0;
    LONG answer1 = ERROR_NOT_SUPPORTED;  // the older query
    UINT32 bits1 = 0;                    // its flags: enabled 2, wide colour enforced 4, force disabled 8
};

struct FakePath {
    std::wstring sourceName;
    UINT32 source = 0;
    UINT32 target = 0;
};

// The one adapter all paths belong to. fakeQuery hands it out, fakeDeviceInfo refuses any other,
// and the profile cases check that its low part comes back in the advanced-colour request.
constexpr LUID kAdapter{0x1234, 7};

// The arguments of one fakeDisplayDefault call, kept so that systemProfileCases can check which
// source and subtype were asked for.
struct DisplayDefaultAsked {
    int scope;
    LUID adapter;
    UINT32 source;
    UINT32 subtype;
};

// Holds both what the fake calls answer and a log of how they were called. Each case builds its
// own and points g_fake at it, so nothing carries over between cases. The object has to outlive
// every backend call made while g_fake points to it, including calls from the lock's thread.
struct FakeSystem {
    std::vector<FakePath> paths;
    std::map<UINT32, FakeTarget> targets;
    BOOL loaderAnswers = TRUE;
    BOOL loaderOn = FALSE;
    std::vector<BOOL> loaderSwitched;
    std::wstring colourFolder;
    std::map<int, std::wstring> wcsDefaults;  // by scope; answered for any device
    std::vector<std::wstring> wcsDevicesAsked;
    std::map<int, std::wstring> displayDefaults;  // by scope, advanced colour only
    std::vector<DisplayDefaultAsked> displayDefaultsAsked;
    std::wstring icmProfile;
    int icmAsked = 0;
    // GdiIcmGammaRange: absent, or its value; where it was asked for.
    std::optional<DWORD> gammaRange;
    std::vector<std::wstring> rangeKeysAsked;
    // The elevated requests, as made; what "reg.exe" does with them.
    struct Elevated {
        std::wstring verb, file, parameters;
        ULONG mask;
        int show;
    };
    std::vector<Elevated> elevated;
    DWORD elevationError = 0;  // set: the prompt fails with it
    bool regSets = true;       // reg.exe, once run, writes the value
};

// Plain function pointers carry no state: the calls answer from this one.
FakeSystem *g_fake = nullptr;

LONG WINAPI fakeBufferSizes(UINT32, UINT32 *paths, UINT32 *modes)
{
    *paths = static_cast<UINT32>(g_fake->paths.size());
    *modes = 0;
    return ERROR_SUCCESS;
}

LONG WINAPI fakeQuery(UINT32, UINT32 *pathCount, DISPLAYCONFIG_PATH_INFO *paths, UINT32 *modeCount,
                      DISPLAYCONFIG_MODE_INFO *, DISPLAYCONFIG_TOPOLOGY_ID *)
{
    // The caller passes the capacity of its array in pathCount. Too small an array is refused
    // before anything is written to it; on success the same variable carries the number of paths
    // filled.
    if (*pathCount < g_fake->paths.size())
        return ERROR_INSUFFICIENT_BUFFER;
    for (std::size_t i = 0; i < g_fake->paths.size(); ++i) {
        // The entry is cleared first, so everything but the adapter and the two ids reads as zero,
        // flags and mode indexes included.
        paths[i] = {};
        paths[i].sourceInfo.adapterId = kAdapter;
        paths[i].sourceInfo.id = g_fake->paths[i].source;
        paths[i].targetInfo.adapterId = kAdapter;
        paths[i].targetInfo.id = g_fake->paths[i].target;
    }
    *pathCount = static_cast<UINT32>(g_fake->paths.size());
    *modeCount = 0;
    return ERROR_SUCCESS;
}

LONG WINAPI fakeDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *request)
{
    // The header's id means a source for the name request and a target for the colour requests.
    // Both are meaningful only together with the adapter, so a wrong adapter is refused before
    // either lookup.
    if (request->adapterId.LowPart != kAdapter.LowPart || request->adapterId.HighPart != kAdapter.HighPart)
        return ERROR_INVALID_PARAMETER;
    if (request->type == DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME) {
        // Clones share a source id, so several paths can match. The first one answers, which is
        // enough because cloned paths carry the same GDI name.
        for (const FakePath &path : g_fake->paths)
            if (path.source == request->id) {
                auto *name = reinterpret_cast<DISPLAYCONFIG_SOURCE_DEVICE_NAME *>(request);
                wcsncpy(name->viewGdiDeviceName, path.sourceName.c_str(), CCHDEVICENAME - 1);
                return ERROR_SUCCESS;
            }
        return ERROR_INVALID_PARAMETER;
    }
    // From here on the id is a target. One that no case has set up is an invalid parameter, which
    // is a different answer from a known target whose query is not supported.
    const auto target = g_fake->targets.find(request->id);
    if (target == g_fake->targets.end())
        return ERROR_INVALID_PARAMETER;
    if (request->type == kAdvancedColorInfo2) {
        // The header has to state the size of the full structure, not of the header alone;
        // otherwise the write below would go past what the caller declared.
        if (request->size != sizeof(AdvancedColorInfo2))
            return ERROR_INVALID_PARAMETER;
        // Written before the answer is looked at, so an unsupported query can still leave an HDR
        // mode behind in the caller's structure.
        reinterpret_cast<AdvancedColorInfo2 *>(request)->activeColorMode = target->second.activeColorMode;
        return target->second.answer2;
    }
    if (request->type == DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO) {
        if (request->size != sizeof(DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO))
            return ERROR_INVALID_PARAMETER;
        reinterpret_cast<DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO *>(request)->value = target->second.bits1;
        return target->second.answer1;
    }
    return ERROR_NOT_SUPPORTED;
}

BOOL WINAPI fakeIcmProfile(HDC, LPDWORD size, LPWSTR name)
{
    // The count goes up on every call, including the ones that fail or only ask for the size.
    ++g_fake->icmAsked;
    if (g_fake->icmProfile.empty())
        return FALSE;
    // The size is in characters and must leave room for the terminator, hence <= and not <: a name
    // of 11 characters needs 12. When the buffer is too small the needed size goes back through
    // the same pointer, so the caller can try again.
    if (*size <= g_fake->icmProfile.size()) {
        *size = static_cast<DWORD>(g_fake->icmProfile.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    wcscpy(name, g_fake->icmProfile.c_str());
    return TRUE;
}

BOOL WINAPI fakeColourFolder(PCWSTR, PWSTR buffer, PDWORD bytes)
{
    // Counted in bytes, unlike the characters of fakeIcmProfile: a folder of 10 characters needs
    // (10 + 1) * 2 = 22. A null buffer is the caller's way to ask for the size and gets the same
    // answer as one that is too small.
    const DWORD needed = static_cast<DWORD>((g_fake->colourFolder.size() + 1) * sizeof(wchar_t));
    if (!buffer || *bytes < needed) {
        *bytes = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    wcscpy(buffer, g_fake->colourFolder.c_str());
    return TRUE;
}

BOOL WINAPI fakeLoaderState(BOOL *on)
{
    *on = g_fake->loaderOn;
    // The state has been stored by now even if the call reports failure. The case where the state
    // cannot be read relies on that: it leaves TRUE behind a FALSE result, so trusting the value
    // without the result would show up.
    return g_fake->loaderAnswers;
}

BOOL WINAPI fakeSwitchLoader(BOOL on)
{
    // Only logged; loaderOn stays as the case set it. The log is what shows that reading the state
    // switches nothing and that the user's switch acts once.
    g_fake->loaderSwitched.push_back(on);
    return TRUE;
}

BOOL WINAPI fakeWcsSize(WCS_PROFILE_MANAGEMENT_SCOPE scope, PCWSTR device, COLORPROFILETYPE, COLORPROFILESUBTYPE,
                        DWORD, PDWORD bytes)
{
    // Logged before the lookup, so a device asked about in vain is on record too. The order
    // matters, as systemProfileCases compares the first entry with the monitor's device key.
    g_fake->wcsDevicesAsked.push_back(device ? device : L"(null)");
    const auto found = g_fake->wcsDefaults.find(scope);
    if (found == g_fake->wcsDefaults.end())
        return FALSE;
    *bytes = static_cast<DWORD>((found->second.size() + 1) * sizeof(wchar_t));
    return TRUE;
}

BOOL WINAPI fakeWcsDefault(WCS_PROFILE_MANAGEMENT_SCOPE scope, PCWSTR, COLORPROFILETYPE, COLORPROFILESUBTYPE, DWORD,
                           DWORD bytes, LPWSTR name)
{
    // Applies the same lookup as fakeWcsSize and then checks the buffer, in bytes with the
    // terminator, before copying into it. The device name is neither checked nor logged here.
    const auto found = g_fake->wcsDefaults.find(scope);
    if (found == g_fake->wcsDefaults.end() || bytes < (found->second.size() + 1) * sizeof(wchar_t))
        return FALSE;
    wcscpy(name, found->second.c_str());
    return TRUE;
}

HRESULT WINAPI fakeDisplayDefault(WCS_PROFILE_MANAGEMENT_SCOPE scope, LUID adapter, UINT32 source, COLORPROFILETYPE,
                                  UINT32 subtype, LPWSTR *name)
{
    // The request is noted even when no default is set for the scope. On success the name is
    // handed over in a block from LocalAlloc, which the caller has to release with LocalFree.
    g_fake->displayDefaultsAsked.push_back({scope, adapter, source, subtype});
    const auto found = g_fake->displayDefaults.find(scope);
    if (found == g_fake->displayDefaults.end())
        return E_FAIL;
    *name = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (found->second.size() + 1) * sizeof(wchar_t)));
    wcscpy(*name, found->second.c_str());
    return S_OK;
}

LSTATUS WINAPI fakeRegGetValue(HKEY key, LPCWSTR subkey, LPCWSTR value, DWORD flags, LPDWORD, PVOID data,
                               LPDWORD bytes)
{
    // Builds one readable string from root, subkey, value and registry view, so a case can compare
    // the whole location at once. Any root other than HKEY_LOCAL_MACHINE appears as "?", and a
    // read without the 64-bit flag lacks the suffix; either one fails the comparison.
    g_fake->rangeKeysAsked.push_back(std::wstring(key == HKEY_LOCAL_MACHINE ? L"HKLM\\" : L"?\\") + subkey + L"\\" +
                                     value + ((flags & RRF_SUBKEY_WOW6464KEY) ? L" (64-bit view)" : L""));
    // An empty optional stands for a value that does not exist, which is a different state from a
    // value of 0.
    if (!g_fake->gammaRange)
        return ERROR_FILE_NOT_FOUND;
    if (*bytes < sizeof(DWORD))
        return ERROR_MORE_DATA;
    *static_cast<DWORD *>(data) = *g_fake->gammaRange;
    *bytes = sizeof(DWORD);
    return ERROR_SUCCESS;
}

BOOL WINAPI fakeShellExecute(SHELLEXECUTEINFOW *request)
{
    // The request is recorded before it can fail, so a declined prompt also leaves an entry. Null
    // strings become empty ones because a std::wstring cannot be built from null.
    g_fake->elevated.push_back({request->lpVerb ? request->lpVerb : L"", request->lpFile ? request->lpFile : L"",
                                request->lpParameters ? request->lpParameters : L"", request->fMask,
                                request->nShow});
    // A case sets this to play a prompt that was declined or a program that could not start. The
    // value stays untouched on this path, and the caller finds the reason through GetLastError.
    if (g_fake->elevationError) {
        SetLastError(g_fake->elevationError);
        return FALSE;
    }
    // Nothing is started: no process to wait for, only what reg.exe would
    // have done.
    request->hProcess = nullptr;
    // With regSets false the call succeeds but the value stays as it was. That is how a case plays
    // a reg.exe that ran without effect, which can be noticed only by reading the value back.
    if (g_fake->regSets)
        g_fake->gammaRange = 256;
    return TRUE;
}

// How many of Wine's monitors the stand-in's enumeration shows, first ones
// first (-1: all): a monitor attached or detached while the lock runs. The
// lock's thread enumerates while a case changes it.
std::atomic<int> g_monitorsShown{-1};

// Carries the caller's own callback and user value through EnumDisplayMonitors, along with the
// number of monitors still to be shown.
struct ShownEnumeration {
    MONITORENUMPROC callback;
    LPARAM user;
    int left;
};

BOOL CALLBACK passOnShown(HMONITOR monitor, HDC dc, LPRECT area, LPARAM user)
{
    auto &enumeration = *reinterpret_cast<ShownEnumeration *>(user);
    // The remaining monitors are skipped by returning TRUE. Returning FALSE would stop the
    // enumeration and make EnumDisplayMonitors report failure, which a caller could take for an
    // error instead of a shorter list.
    if (enumeration.left == 0)
        return TRUE;
    // A count of -1 is never decremented and never reaches 0, so every monitor passes. With 1 and
    // two monitors, the first is passed on and brings the count to 0, and the second is skipped.
    if (enumeration.left > 0)
        --enumeration.left;
    return enumeration.callback(monitor, dc, area, enumeration.user);
}

BOOL WINAPI shownMonitors(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM user)
{
    // The count is read once per enumeration, so a case that changes it halfway through cannot
    // produce a list that mixes the old number with the new one.
    ShownEnumeration enumeration{callback, user, g_monitorsShown.load()};
    return EnumDisplayMonitors(dc, clip, passOnShown, reinterpret_cast<LPARAM>(&enumeration));
}

// Windows' consent prompt left open until a case answers it (bounded, so a
// failing case cannot hang the driver); then as fakeShellExecute.
struct OpenPrompt {
    // Both handles are borrowed from the Event objects in promptCases, which have to live until
    // the thread making the request has been joined.
    HANDLE shown;
    HANDLE answered;
};
OpenPrompt *g_prompt = nullptr;

BOOL WINAPI promptLeftOpen(SHELLEXECUTEINFOW *request)
{
    // Signalled before the wait, so the case knows the request is inside the prompt when it begins
    // its checks. The result of the wait is not looked at: after 60 seconds without an answer the
    // request goes on as if it had been answered.
    SetEvent(g_prompt->shown);
    WaitForSingleObject(g_prompt->answered, 60000);
    return fakeShellExecute(request);
}

GdiSystemCalls fakeCalls()
{
    // Begins with the default calls and replaces the colour, registry and shell ones; the monitor
    // enumeration is the system's own. A case that needs a missing call or another enumeration
    // changes its copy before giving it to a backend.
    GdiSystemCalls calls;
    calls.enumDisplayMonitors = EnumDisplayMonitors;
    calls.getDisplayConfigBufferSizes = fakeBufferSizes;
    calls.queryDisplayConfig = fakeQuery;
    calls.displayConfigGetDeviceInfo = fakeDeviceInfo;
    calls.getIcmProfile = fakeIcmProfile;
    calls.getColorDirectory = fakeColourFolder;
    calls.getCalibrationManagementState = fakeLoaderState;
    calls.setCalibrationManagementState = fakeSwitchLoader;
    calls.getDefaultColorProfileSize = fakeWcsSize;
    calls.getDefaultColorProfile = fakeWcsDefault;
    calls.colorProfileGetDisplayDefault = fakeDisplayDefault;
    calls.regGetValue = fakeRegGetValue;
    calls.shellExecuteEx = fakeShellExecute;
    return calls;
}

// ---- the cases ----------------------------------------------------------

struct Setup {
    // The index into these lists is the monitor number the cases pass to the backend, so they must
    // keep the order in which the backend identified the monitors.
    std::vector<std::wstring> gdiNames;  // \\.\DISPLAY1, ... in the backend's order
    std::vector<std::string> identities;  // in the same order
    std::wstring folder;                 // a scratch folder for profiles
};

// One path per monitor, target 100 + i; every target answers the _2 query
// with SDR unless a case says otherwise.
FakeSystem sdrSystem(const Setup &setup)
{
    FakeSystem system;
    // With two monitors this gives source 0 on target 100 and source 1 on target 101. Source and
    // target ids never coincide, so a backend that mixed them up would get an error rather than
    // the wrong monitor's answer. The cases change monitor 0 through targets[100].
    for (std::size_t i = 0; i < setup.gdiNames.size(); ++i) {
        system.paths.push_back({setup.gdiNames[i], static_cast<UINT32>(i), static_cast<UINT32>(100 + i)});
        system.targets[static_cast<UINT32>(100 + i)] = FakeTarget{ERROR_SUCCESS, 0, ERROR_SUCCESS, 0};
    }
    system.colourFolder = setup.folder;
    return system;
}

DeviceRamp currentRamp(int monitor)
{
    GdiBackend real;
    DeviceRamp ramp;
    if (MonitorContextPtr context = real.openMonitorContext(monitor))
        context->readGamma(ramp);
    return ramp;
}

// Writes through a pass as the lock makes it (only if changed, then always).
MonitorResult pass(GdiBackend &backend, int monitor, const GammaRamp &ramp, ApplyMode mode,
                   const std::filesystem::path &source = {})
{
    // Requests and sources are matched by index, so the one request gets the one source. The
    // default empty path stands for a ramp that came from no profile.
    const MonitorRampRequest request{monitor, ramp, {}};
    const std::filesystem::path sources[] = {source};
    return applyRampsToMonitors(backend, std::span(&request, 1), mode, std::span(sources, 1)).front();
}

void pipelineCases(const Setup &setup, Report &report)
{
    struct Case {
        const char *name;
        FakeTarget target;
        const char *refusal;  // a part of the reason; null: written
    };
    // The targets read as _2 answer, mode, older answer, flags. The first three rows let the two
    // queries disagree, so the _2 query has to win when it answers. Below them, flags 2 | 4 mean
    // managed wide colour rather than HDR, and 2 | 8 mean that the force-disable outweighs the
    // enabled bit. The last row leaves HDR-like data behind two failed calls, and the monitor must
    // still be written.
    const Case cases[] = {
        {"HDR (the _2 query)", {ERROR_SUCCESS, kActiveColorModeHdr, ERROR_SUCCESS, 0}, "HDR is on"},
        {"wide colour, automatic colour management (_2)", {ERROR_SUCCESS, kActiveColorModeWcg, ERROR_SUCCESS, 0},
         "automatic colour management"},
        {"SDR (_2), the older query saying HDR is not asked", {ERROR_SUCCESS, 0, ERROR_SUCCESS, 2}, nullptr},
        {"HDR (no _2, the older query)", {ERROR_NOT_SUPPORTED, 0, ERROR_SUCCESS, 2}, "HDR is on"},
        {"wide colour enforced (older query)", {ERROR_INVALID_PARAMETER, 0, ERROR_SUCCESS, 2 | 4},
         "automatic colour management"},
        {"advanced colour force-disabled (older query)", {ERROR_INVALID_PARAMETER, 0, ERROR_SUCCESS, 2 | 8}, nullptr},
        {"supported but off (older query)", {ERROR_INVALID_PARAMETER, 0, ERROR_SUCCESS, 1}, nullptr},
        {"neither query answered", {ERROR_NOT_SUPPORTED, 2, ERROR_NOT_SUPPORTED, 2}, nullptr},
    };
    // Counts on across the cases so that the ramps keep changing. A pass that writes only on a
    // change would have nothing to write if monitor 0 already showed the requested ramp.
    int variant = 0;
    for (const Case &c : cases) {
        FakeSystem system = sdrSystem(setup);
        // Only monitor 0's target takes the case's answers. The others keep the SDR ones from
        // sdrSystem, which the check on monitor 1 below depends on.
        system.targets[100] = c.target;
        g_fake = &system;
        GdiBackend backend(fakeCalls());
        for (ApplyMode mode : {ApplyMode::IfChanged, ApplyMode::AlwaysWrite}) {
            const char *modeName = mode == ApplyMode::IfChanged ? "lock pass" : "Apply";
            // Read right before the pass, so the comparison afterwards shows whether this pass
            // touched the ramp.
            const DeviceRamp before = currentRamp(0);
            const GammaRamp ramp = testRamp(++variant);
            const MonitorResult result = pass(backend, 0, ramp, mode);
            if (c.refusal) {
                // The reason must name the HDR state and point to an HDR/advanced-colour profile.
                // It must not mention GdiIcmGammaRange, because a wider ramp range would not help
                // on a monitor that takes no ramp at all.
                report.check(result.outcome == MonitorOutcome::DeviceRefused && contains(result.reason, c.refusal) &&
                                 contains(result.reason, "HDR/advanced-colour profile") &&
                                 !contains(result.reason, "GdiIcmGammaRange") && currentRamp(0) == before,
                             std::string(c.name) + ", " + modeName + ": refused, nothing written: " + result.reason);
            } else {
                // The outcome alone is the backend's own word, so the ramp is also read back
                // through currentRamp() and compared with the request in the device's format.
                report.check(result.outcome == MonitorOutcome::Written &&
                                 currentRamp(0) == resampleToDevice(ramp, GammaRamp::kEntries),
                             std::string(c.name) + ", " + modeName + ": written");
            }
        }
        // The other monitor is SDR throughout and is written meanwhile.
        if (setup.gdiNames.size() > 1)
            report.check(pass(backend, 1, testRamp(++variant), ApplyMode::AlwaysWrite).outcome ==
                             MonitorOutcome::Written,
                         std::string(c.name) + " on monitor 0: monitor 1 (SDR) is written");
    }

    // HDR comes and goes under one backend: every pass asks again.
    FakeSystem system = sdrSystem(setup);
    // The systems of the loop above no longer exist, so the pointer has to move to this one before
    // the next backend makes a call.
    g_fake = &system;
    GdiBackend backend(fakeCalls());
    const GammaRamp held = testRamp(4);
    report.check(pass(backend, 0, held, ApplyMode::IfChanged).outcome == MonitorOutcome::Written,
                 "HDR off: the lock writes monitor 0");
    // Changed underneath a backend that has already written this monitor. A colour state
    // remembered from the first pass would let the next one through.
    system.targets[100].activeColorMode = kActiveColorModeHdr;
    report.check(pass(backend, 0, held, ApplyMode::IfChanged).outcome == MonitorOutcome::DeviceRefused,
                 "HDR switched on: the next pass is refused even though the ramp still reads back as held");
    system.targets[100].activeColorMode = 0;
    // Checks for success and not for Written: the held ramp never left the device while HDR was
    // on, so the pass may find nothing to change.
    report.check(pass(backend, 0, held, ApplyMode::IfChanged).succeeded(),
                 "HDR switched off again: the next pass holds monitor 0 again");

    // Clones: one source shown on two targets; the one ramp reaches both.
    FakeSystem clones = sdrSystem(setup);
    // Source 0 now leads to target 100 in SDR and target 200 in HDR. Looking only at the first
    // path of a source would find SDR and write, so every target of the source has to be
    // considered.
    clones.paths.push_back({setup.gdiNames[0], 0, 200});
    clones.targets[200] = FakeTarget{ERROR_SUCCESS, kActiveColorModeHdr, ERROR_SUCCESS, 0};
    g_fake = &clones;
    GdiBackend cloned(fakeCalls());
    report.check(pass(cloned, 0, testRamp(5), ApplyMode::AlwaysWrite).outcome == MonitorOutcome::DeviceRefused,
                 "a clone in HDR refuses the source it shares");
    report.check(pass(cloned, -1, testRamp(6), ApplyMode::AlwaysWrite).outcome == MonitorOutcome::DeviceRefused,
                 "the screen context stands for the primary monitor, in HDR");
}

// A profile whose vcgt is the identity (a formula), with or without MHC2.
std::filesystem::path writeProfile(const Setup &setup, const char *name, bool mhc2)
{
    // 65536 is 1.0 in the profile's 16.16 fixed-point format. Each channel's triple of one, 0, one
    // is gamma 1, minimum 0 and maximum 1, which is the identity curve.
    const std::uint32_t one = 65536;
    std::vector<icctest::Tag> tags{{"vcgt", icctest::vcgtFormula({one, 0, one, one, 0, one, one, 0, one}), {}, {}}};
    // The content is 36 zero bytes and the vcgt tag is the same in both profiles, so the presence
    // of MHC2 is the one difference the refusal can come from.
    if (mhc2)
        tags.push_back({"MHC2", icctest::Bytes(36, 0), {}, {}});
    const std::filesystem::path path = std::filesystem::path(setup.folder) / name;
    icctest::writeFile(utf8(path.wstring()), icctest::buildProfile(tags));
    return path;
}

void mhc2Cases(const Setup &setup, Report &report)
{
    FakeSystem system = sdrSystem(setup);
    g_fake = &system;
    GdiBackend backend(fakeCalls());
    const std::filesystem::path advanced = writeProfile(setup, "advanced.icm", true);
    const std::filesystem::path plain = writeProfile(setup, "plain.icm", false);

    // Puts a ramp on the monitor that is not the identity: variant 7 has red and green at 8/9.
    // Both profiles describe the identity, so if the refused one were loaded after all, the ramp
    // read back would change.
    pass(backend, 0, testRamp(7), ApplyMode::AlwaysWrite);
    const DeviceRamp before = currentRamp(0);
    // The ramp itself is harmless here; what must cause the refusal is the source path passed
    // along with it. The call below takes the other route, where the profile is handed over and no
    // ramp is given by the caller.
    const MonitorResult locked = pass(backend, 0, identityRamp(), ApplyMode::IfChanged, advanced);
    report.check(locked.outcome == MonitorOutcome::DeviceRefused && contains(locked.reason, "MHC2") &&
                     contains(locked.reason, "advanced colour") && currentRamp(0) == before,
                 "a lock pass with an MHC2 profile: refused, the ramp untouched: " + locked.reason);
    const MonitorResult applied = applyProfileToMonitor(backend, 0, advanced);
    report.check(applied.outcome == MonitorOutcome::DeviceRefused && contains(applied.reason, "MHC2") &&
                     currentRamp(0) == before,
                 "Apply with an MHC2 profile: refused, the ramp untouched");
    report.check(applyProfileToMonitor(backend, 0, plain).outcome == MonitorOutcome::Written &&
                     currentRamp(0) == resampleToDevice(identityRamp(), GammaRamp::kEntries),
                 "the same calibration without MHC2 is loaded");
    // In one pass, the refused request leaves the other monitors' writes be.
    if (setup.gdiNames.size() > 1) {
        const MonitorRampRequest requests[] = {{0, identityRamp(), {}}, {1, testRamp(8), {}}};
        const std::filesystem::path sources[] = {advanced, plain};
        const std::vector<MonitorResult> results =
            applyRampsToMonitors(backend, requests, ApplyMode::AlwaysWrite, sources);
        // The size is checked first because the entries after it are read by index. The refused
        // request comes first in the list, so giving up at the first refusal would leave monitor 1
        // unwritten.
        report.check(results.size() == 2 && results[0].outcome == MonitorOutcome::DeviceRefused &&
                         results[1].outcome == MonitorOutcome::Written,
                     "one pass: the MHC2 choice is refused, the other monitor written");
    }
}

void loaderCases(Report &report)
{
    // present says whether the backend has the call at all, answers whether the call succeeds, and
    // on what state it stores. noted is true only in the row where all three hold, since an
    // unknown state must not be reported as on.
    struct Case {
        const char *name;
        bool present;
        BOOL answers, on;
        bool noted;
    };
    const Case cases[] = {
        {"the loader is on", true, TRUE, TRUE, true},
        {"the loader is off", true, TRUE, FALSE, false},
        {"the state cannot be read", true, FALSE, TRUE, false},
        {"no such call (Wine, older Windows)", false, TRUE, TRUE, false},
    };
    for (const Case &c : cases) {
        // No paths or targets are needed, as these cases use the loader calls only and never open
        // a monitor.
        FakeSystem system;
        system.loaderAnswers = c.answers;
        system.loaderOn = c.on;
        g_fake = &system;
        GdiSystemCalls calls = fakeCalls();
        if (!c.present)
            calls.getCalibrationManagementState = nullptr;
        GdiBackend backend(calls);
        const std::string note = backend.systemLoaderNote();
        report.check(c.noted ? contains(note, "Use Windows display calibration") && contains(note, "Turn it off")
                             : note.empty(),
                     std::string(c.name) + (c.noted ? ": said, with what to do" : ": nothing said"));
        const std::optional<bool> shown = backend.systemLoaderOn();
        // Comparing an empty optional with a bool gives false, so the first branch asks for a
        // value as well as the right one. The second branch asks for no value, which keeps an
        // unknown state apart from off.
        report.check(c.present && c.answers ? shown == (c.on != FALSE) : !shown,
                     std::string(c.name) + ": the settings' switch shows " +
                         (shown ? (*shown ? "on" : "off") : "nothing"));
        report.check(system.loaderSwitched.empty(), std::string(c.name) + ": the loader is not switched by asking");
    }
    FakeSystem system;
    g_fake = &system;
    GdiBackend backend(fakeCalls());
    // The operands run from left to right, so the log is compared after the switch was made.
    // Comparing the whole vector also catches a second call or one with the wrong value. The null
    // reason shows that a caller need not ask for one.
    report.check(backend.setSystemLoader(false, nullptr) && system.loaderSwitched == std::vector<BOOL>{FALSE},
                 "the user's switch turns the loader off, once");
    GdiSystemCalls without = fakeCalls();
    without.setCalibrationManagementState = nullptr;
    GdiBackend lacking(without);
    std::string why;
    // The result is stored first because the arguments of check() are evaluated in no fixed order;
    // with the call inside it, the message could be put together before the reason is filled in.
    const bool switched = lacking.setSystemLoader(true, &why);
    report.check(!switched && !why.empty(), "without the call the switch fails with a reason: " + why);
}

// Ramps far from linear: GDI's limit read from the 64-bit registry, the
// refusal's hint only while the value is missing, and the value set by
// reg.exe started through Windows' consent prompt.
void rangeCases(const Setup &setup, Report &report)
{
    // Wine's X11 driver refuses a ramp that does not start at 0: a refusal
    // whose reason shows what the hint says in each case.
    GammaRamp lifted = testRamp(1);
    lifted.red[0] = lifted.green[0] = lifted.blue[0] = 4096;
    struct Case {
        const char *name;
        std::optional<DWORD> value;
        RampRangeLimit::RampRange range;
    };
    // The middle row has the value present but below 256. It must count as restricted just like a
    // missing value, so testing whether the value exists is not enough.
    const Case cases[] = {
        {"no GdiIcmGammaRange", std::nullopt, RampRangeLimit::RampRange::Restricted},
        {"GdiIcmGammaRange 128", 128, RampRangeLimit::RampRange::Restricted},
        {"GdiIcmGammaRange 256", 256, RampRangeLimit::RampRange::Full},
    };
    for (const Case &c : cases) {
        FakeSystem system = sdrSystem(setup);
        system.gammaRange = c.value;
        g_fake = &system;
        GdiBackend backend(fakeCalls());
        report.check(backend.rampRange() == c.range, std::string(c.name) + ": read as " +
                                                         (c.range == RampRangeLimit::RampRange::Full ? "full" : "restricted"));
        // The first key asked is compared in full, including the 64-bit view. A 32-bit process
        // reading without that flag could be redirected to another part of the registry.
        report.check(!system.rangeKeysAsked.empty() &&
                         system.rangeKeysAsked.front() == L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ICM"
                                                          L"\\GdiIcmGammaRange (64-bit view)",
                     std::string(c.name) + ": asked where GDI reads it: " +
                         (system.rangeKeysAsked.empty() ? "nowhere" : utf8(system.rangeKeysAsked.front())));
        const MonitorResult refused = pass(backend, 0, lifted, ApplyMode::AlwaysWrite);
        const bool hinted = contains(refused.reason, "GdiIcmGammaRange is 256");
        // The hint belongs in the reason exactly when the range is restricted. With the value at
        // 256 already, the same refusal has another cause and the hint would mislead. The limit of
        // 200 characters keeps the reason to one line.
        report.check(refused.outcome == MonitorOutcome::DeviceRefused &&
                         hinted == (c.range == RampRangeLimit::RampRange::Restricted) && refused.reason.size() <= 200,
                     std::string(c.name) + ": the refusal " + (hinted ? "names" : "does not name") +
                         " the value, in one line: " + refused.reason);
        // Checked after both reading the range and a refused write, since neither may bring up a
        // consent prompt on its own.
        report.check(system.elevated.empty(), std::string(c.name) + ": nothing asked of an administrator by reading");
    }

    wchar_t folder[MAX_PATH];
    GetSystemDirectoryW(folder, MAX_PATH);
    const std::wstring regExe = std::wstring(folder) + L"\\reg.exe";
    // /reg:64 writes to the same registry view that the backend reads. /f overwrites an existing
    // value without asking, as a question in the hidden console could not be answered.
    const std::wstring wanted =
        L"add \"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ICM\" /v GdiIcmGammaRange /t REG_DWORD /d 256 /f "
        L"/reg:64";
    {
        FakeSystem system = sdrSystem(setup);
        g_fake = &system;
        GdiBackend backend(fakeCalls());
        std::string why;
        const bool set = backend.requestFullRampRange(&why);
        // The fake request sets the value to 256 and fakeRegGetValue then reports it, so
        // rampRange() is full only if the registry is read again after the request. The case
        // starts with the value missing.
        report.check(set && backend.rampRange() == RampRangeLimit::RampRange::Full,
                     "the request sets the value and reads it back" + (why.empty() ? "" : ": " + why));
        // Guards front() below, which needs an entry, and also shows that the user would see a
        // single prompt.
        const bool once = system.elevated.size() == 1;
        report.check(once, "one elevated request: " + std::to_string(system.elevated.size()));
        if (once) {
            const FakeSystem::Elevated &asked = system.elevated.front();
            report.check(asked.verb == L"runas", "verb runas (Windows' consent prompt): " + utf8(asked.verb));
            report.check(asked.file == regExe, "the system folder's reg.exe by its full path: " + utf8(asked.file));
            report.check(asked.parameters == wanted, "the command line: " + utf8(asked.parameters));
            // SEE_MASK_NOCLOSEPROCESS is what makes ShellExecuteExW return a process handle;
            // without one the backend could not wait for reg.exe before reading the value back.
            report.check((asked.mask & SEE_MASK_NOCLOSEPROCESS) && asked.show == SW_HIDE,
                         "waited for, no console shown");
        }
    }
    struct Failure {
        const char *name;
        DWORD error;
        bool regSets;
        bool withCall;
        const char *reason;
    };
    // The third row has no error: the prompt is accepted and the process counts as run, but
    // nothing is written. Reporting success from the launch alone would fail here. The last row
    // takes the call itself away, so the reason has to come from the backend.
    const Failure failures[] = {
        {"the prompt declined", ERROR_CANCELLED, true, true, "declined"},
        {"reg.exe cannot start", ERROR_FILE_NOT_FOUND, true, true, "could not be started"},
        {"reg.exe ran, the value is not there", 0, false, true, "still not 256"},
        {"no way to ask", 0, true, false, "consent"},
    };
    for (const Failure &f : failures) {
        FakeSystem system = sdrSystem(setup);
        system.elevationError = f.error;
        system.regSets = f.regSets;
        g_fake = &system;
        GdiSystemCalls calls = fakeCalls();
        if (!f.withCall)
            calls.shellExecuteEx = nullptr;
        GdiBackend backend(calls);
        std::string why;
        const bool set = backend.requestFullRampRange(&why);
        // The three parts show that the request failed, that the reason fits this kind of failure,
        // and that the value is still missing afterwards.
        report.check(!set && contains(why, f.reason) && !system.gammaRange,
                     std::string(f.name) + ": not set, with the reason: " + why);
    }
}

// The profile Reset loads, told apart by its bytes.
void systemProfileCases(const Setup &setup, Report &report)
{
    // Each file holds its own name as its content. The bytes that come back therefore say which
    // profile was chosen, without a need for valid ICC data.
    for (const char *name : {"user.icm", "system.icm", "current.icm", "hdr-user.icm", "hdr-system.icm"})
        icctest::writeFile(utf8(setup.folder) + "\\" + name, icctest::Bytes(name, name + std::strlen(name)));
    DISPLAY_DEVICEW device{};
    // The size must be set before the call, as Windows tells from it which structure it was given.
    // Passing the adapter's name with index 0 asks for the first monitor on it, whose DeviceKey
    // the profile lookup is expected to use.
    device.cb = sizeof device;
    EnumDisplayDevicesW(setup.gdiNames[0].c_str(), 0, &device, 0);

    struct Case {
        const char *name;
        UINT32 mode;  // of monitor 0
        std::map<int, std::wstring> wcs, display;
        bool withDisplayDefault;
        const char *expected;
    };
    const int user = WCS_PROFILE_MANAGEMENT_SCOPE_CURRENT_USER, systemWide = WCS_PROFILE_MANAGEMENT_SCOPE_SYSTEM_WIDE;
    // The two maps are the ICM defaults and the advanced-colour defaults, both by scope. The
    // expected order is the advanced-colour list in advanced colour only, then the ICM defaults,
    // user before system, and GetICMProfileW last. Bare names are looked up in the colour folder.
    // The rows that set a lower choice as well show that the higher one wins.
    const Case cases[] = {
        {"the user's association first", 0, {{user, L"user.icm"}, {systemWide, L"system.icm"}}, {}, true, "user.icm"},
        {"the system's when the user has none", 0, {{systemWide, L"system.icm"}}, {}, true, "system.icm"},
        {"GetICMProfileW when neither answers", 0, {}, {}, true, "current.icm"},
        {"a full path kept as it is", 0, {{user, setup.folder + L"\\system.icm"}}, {}, true, "system.icm"},
        {"SDR does not ask the advanced-colour list", 0, {{user, L"user.icm"}}, {{user, L"hdr-user.icm"}}, true,
         "user.icm"},
        {"advanced colour: the user's advanced-colour default", kActiveColorModeHdr, {{user, L"user.icm"}},
         {{user, L"hdr-user.icm"}, {systemWide, L"hdr-system.icm"}}, true, "hdr-user.icm"},
        {"advanced colour: the system's advanced-colour default", kActiveColorModeWcg, {{user, L"user.icm"}},
         {{systemWide, L"hdr-system.icm"}}, true, "hdr-system.icm"},
        {"advanced colour without a default there: the ICM default", kActiveColorModeHdr, {{user, L"user.icm"}}, {},
         true, "user.icm"},
        {"advanced colour before Windows 10 2004: the ICM default", kActiveColorModeHdr, {{user, L"user.icm"}},
         {{user, L"hdr-user.icm"}}, false, "user.icm"},
    };
    for (const Case &c : cases) {
        FakeSystem system = sdrSystem(setup);
        system.targets[100].activeColorMode = c.mode;
        system.wcsDefaults = c.wcs;
        system.displayDefaults = c.display;
        // Set in every case, so a lookup that wrongly skipped the earlier steps would load
        // current.icm and be seen as the wrong file.
        system.icmProfile = setup.folder + L"\\current.icm";
        g_fake = &system;
        GdiSystemCalls calls = fakeCalls();
        // A null pointer stands for a Windows without this call. The advanced-colour default is
        // still set in that row, so the expected user.icm shows that the lookup moved on to the
        // ICM defaults.
        if (!c.withDisplayDefault)
            calls.colorProfileGetDisplayDefault = nullptr;
        GdiBackend backend(calls);
        MonitorContextPtr context = backend.openMonitorContext(0);
        std::string whyNone;
        const std::vector<std::uint8_t> bytes = context ? context->systemProfile(&whyNone) : std::vector<std::uint8_t>{};
        const std::string got(bytes.begin(), bytes.end());
        report.check(got == c.expected, std::string(c.name) + ": " + c.expected + " (got " +
                                            (got.empty() ? "nothing: " + whyNone : got) + ")");
        // When the advanced-colour list already supplied the profile, no device need be asked
        // about, and there is nothing to compare.
        if (!system.wcsDevicesAsked.empty())
            report.check(system.wcsDevicesAsked.front() == device.DeviceKey,
                         std::string(c.name) + ": asked for the monitor device's key first");
        // Stays true when nothing was asked; the check below adds that in SDR the list must indeed
        // be empty. Every recorded request has to name source 0, which is monitor 0's, and subtype
        // 8.
        bool displayDefaultAskedRight = true;
        for (const DisplayDefaultAsked &asked : system.displayDefaultsAsked)
            displayDefaultAskedRight = displayDefaultAskedRight && asked.source == 0 && asked.subtype == 8 &&
                                       asked.adapter.LowPart == kAdapter.LowPart;
        report.check(displayDefaultAskedRight && (c.mode != 0 || system.displayDefaultsAsked.empty()),
                     std::string(c.name) + ": the advanced-colour list is asked for this source, extended mode, "
                                           "and only in advanced colour");
    }
}

// ---- the lock over the stand-in ------------------------------------------

class Event {
public:
    // Manual reset and initially unset: once set it stays set, so a thread that begins to wait
    // after the signal still gets through.
    Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { CloseHandle(handle_); }
    // The object owns its handle; a copy would close the same handle a second time.
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Polls `done` for up to `seconds`: a case that fails says so instead of
// hanging.
bool within(int seconds, const std::function<bool()> &done)
{
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    // The condition is tested before the clock, so it runs at least once and a condition already
    // met returns without sleeping. The limit is looked at between tests only, so a slow condition
    // can overrun it.
    while (!done()) {
        if (GetTickCount64() >= until)
            return false;
        Sleep(20);
    }
    return true;
}

// What the lock told its listener, as the window hears it (on the lock's
// thread, with the loop's mutex held).
class HeardLock final : public LockListener {
public:
    void statesChanged(const std::vector<StateChange> &changes) override
    {
        // The lock's thread writes here while the case's thread reads, hence a mutex of its own.
        // The method must not call back into the loop, whose mutex is held during the call.
        const std::lock_guard<std::mutex> guard(mutex_);
        for (const StateChange &change : changes)
            conditions_[change.info.identity] = change.state.condition;
    }
    void monitorsChanged() override
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        ++monitorsChanged_;
    }
    void displayLost(const std::string &) override {}

    // A running count and not a flag: a case notes it before a change and waits for it to grow,
    // which separates a new report from an earlier one.
    int monitorsChangedTold() const
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        return monitorsChanged_;
    }
    // Returns the last condition reported for the monitor, or nothing if the lock never mentioned
    // it, so a monitor that has not arrived is not mistaken for one in some default state.
    std::optional<MonitorCondition> condition(const std::string &identity) const
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        const auto found = conditions_.find(identity);
        return found == conditions_.end() ? std::nullopt : std::optional(found->second);
    }

private:
    mutable std::mutex mutex_;
    int monitorsChanged_ = 0;
    std::map<std::string, MonitorCondition> conditions_;
};

// run() on a thread of its own, as the window runs the lock; stopped and
// joined when it goes.
class LockThread {
public:
    // The loop is borrowed and must outlive this object. The thread starts inside the constructor,
    // so run() may already be under way when the constructor returns.
    explicit LockThread(LockLoop &loop) : loop_(loop), thread_([this] {
        loop_.run();
        ended_ = true;
    })
    {
    }
    ~LockThread()
    {
        // The stop must come before the join, which would otherwise wait for a run() that nobody
        // has asked to end. promptCases has already called stop() by the time it gets here, so a
        // second call has to do no harm.
        loop_.stop();
        thread_.join();
    }
    LockThread(const LockThread &) = delete;
    LockThread &operator=(const LockThread &) = delete;

    bool ended() const { return ended_; }
    // The hidden window run()'s wait made, once it is there.
    HWND window() const
    {
        // Stays null if no window appears within 30 seconds; the callers check for that.
        HWND found = nullptr;
        within(30, [&found] {
            // Each search continues after the window found before it. Another process can have a
            // window of the same class, so only one that belongs to this process is accepted.
            for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, L"GamvexKeeper", nullptr));) {
                DWORD process = 0;
                GetWindowThreadProcessId(window, &process);
                if (process == GetCurrentProcessId()) {
                    found = window;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    LockLoop &loop_;
    // Has to be declared before thread_: members are initialised in this order, and the new thread
    // writes to the flag when run() returns.
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// Both monitors chosen (for their identities), monitor 0 held before run().
void holdMonitors(LockLoop &loop, const Setup &setup, const std::filesystem::path &profile)
{
    // Choices are bound to identities and not to what is attached at the moment. In arrivalCases
    // monitor 1 is chosen here while it is still hidden, which is why the lock can hold it as soon
    // as it arrives.
    SlotChoices choices;
    for (std::size_t i = 0; i < setup.identities.size() && i < 2; ++i)
        choices[i] = {profile, setup.identities[i]};
    // The choices are in place before the monitors are identified and the lock is switched on, so
    // the first hold already knows which profile belongs to which monitor.
    loop.setChoices(choices);
    loop.identifyMonitors();
    loop.setLocked(true);
}

// A monitor attached or detached while the lock runs: the system says so to
// top-level windows only (WM_DISPLAYCHANGE, or a device-node change where
// the mode stayed), and the lock follows at once, not at a period.
void arrivalCases(const Setup &setup, Report &report)
{
    // The identities come from the real enumeration in wmain. Without a second monitor there is
    // none to let come and go, and identities[1] below would not exist.
    if (!report.check(setup.identities.size() >= 2, "Wine lists two monitors, one of them to arrive"))
        return;
    FakeSystem system = sdrSystem(setup);
    g_fake = &system;
    // Set before the backend first enumerates, so that the lock begins with monitor 1 missing.
    g_monitorsShown = 1;
    GdiSystemCalls calls = fakeCalls();
    calls.enumDisplayMonitors = shownMonitors;
    GdiBackend backend(calls);
    HeardLock heard;
    // No period comes during the case: only the display message can bring
    // the monitor in.
    LockLoop loop(backend, heard, 600000);
    holdMonitors(loop, setup, writeProfile(setup, "lock.icm", false));
    report.check(loop.monitors().size() == 1 && heard.condition(setup.identities[0]) == MonitorCondition::Held,
                 "the lock starts with monitor 0 alone, held");
    {
        // The inner block ends the thread before the loop, the listener, the backend and the fake
        // system it uses are destroyed.
        LockThread thread(loop);
        const HWND window = thread.window();
        if (!report.check(window != nullptr, "run() made its hidden window"))
            return;
        struct Step {
            const char *what;
            UINT message;
            WPARAM wParam;
            int shown;
        };
        // For WM_DISPLAYCHANGE the wParam is the colour depth, 32 bits per pixel; for
        // WM_DEVICECHANGE it is the event. The monitor comes back in the last step, so a lock that
        // forgot its choice on the detach would fail there.
        const Step steps[] = {
            {"a monitor attached, then WM_DISPLAYCHANGE", WM_DISPLAYCHANGE, 32, 2},
            {"that monitor detached, then DBT_DEVNODES_CHANGED", WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 1},
            {"it comes back, then DBT_DEVNODES_CHANGED", WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 2},
        };
        for (const Step &step : steps) {
            // Noted before anything changes, so that only a report caused by this step can satisfy
            // the wait.
            const int told = heard.monitorsChangedTold();
            // The new number has to be in place before the message is posted; the lock could
            // otherwise handle the message while the old list is still shown and see no change.
            g_monitorsShown = step.shown;
            PostMessageW(window, step.message, step.wParam, 0);
            const bool followed = within(30, [&] {
                // All three must hold at the same time: a new report, the expected number of
                // monitors and, where monitor 1 is shown, its being held. After the detach its
                // state is not asked for.
                return heard.monitorsChangedTold() > told &&
                       loop.monitors().size() == static_cast<std::size_t>(step.shown) &&
                       (step.shown < 2 || loop.stateOf(setup.identities[1]).condition == MonitorCondition::Held);
            });
            report.check(followed, std::string(step.what) + ": the listener hears the monitors changed, " +
                                       std::to_string(loop.monitors().size()) + " monitor(s) now" +
                                       (step.shown < 2 ? "" : ", the new one held"));
        }
    }
    // Shows all monitors again for the cases that follow.
    g_monitorsShown = -1;
}

// The consent prompt for the full range stays open as long as the user
// leaves it: meanwhile the lock goes on holding, its window answers and
// stop() ends it.
void promptCases(const Setup &setup, Report &report)
{
    FakeSystem system = sdrSystem(setup);
    g_fake = &system;
    Event shown;
    Event answered;
    OpenPrompt prompt{shown.get(), answered.get()};
    // Has to be set before the request is made, since promptLeftOpen goes through this pointer.
    g_prompt = &prompt;
    GdiSystemCalls calls = fakeCalls();
    calls.shellExecuteEx = promptLeftOpen;
    GdiBackend backend(calls);
    HeardLock heard;
    LockLoop loop(backend, heard, 300);
    holdMonitors(loop, setup, writeProfile(setup, "lock.icm", false));
    // The profile's calibration is the identity, so this is the ramp the lock must keep on the
    // monitor.
    const DeviceRamp held = resampleToDevice(identityRamp(), GammaRamp::kEntries);
    report.check(currentRamp(0) == held, "the lock holds monitor 0 before the request");
    // Held by pointer so that the thread can be ended at a chosen point below, before the final
    // check.
    auto thread = std::make_unique<LockThread>(loop);
    const HWND window = thread->window();
    report.check(window != nullptr, "run() made its hidden window");

    std::string why;
    bool set = false;
    // The request blocks until the prompt is answered, so it gets a thread of its own. That thread
    // writes why and set, and they must not be read here before the join.
    std::thread request([&] { set = loop.requestFullRampRange(&why); });
    if (report.check(WaitForSingleObject(shown.get(), 30000) == WAIT_OBJECT_0, "the consent prompt is open")) {
        // A backend with the system's own calls plays the other program. Variant 1 has red and
        // green at 8/9, so the ramp differs from the held one until the lock writes again. Its
        // period is 300, against the 30 seconds allowed.
        GdiBackend other;
        pass(other, 0, testRamp(1), ApplyMode::AlwaysWrite);
        report.check(within(30, [&] { return currentRamp(0) == held; }),
                     "while it is open, the lock puts back a ramp another program wrote");
        DWORD_PTR answer = 0;
        // The result is nonzero only if the window handled the message within 5 seconds, which it
        // could not do if the lock's thread were waiting for the prompt too.
        report.check(window && SendMessageTimeoutW(window, WM_DISPLAYCHANGE, 32, 0, SMTO_ABORTIFHUNG, 5000,
                                                   &answer) != 0,
                     "while it is open, the lock's window answers a display message");
        // Called while the request is still waiting. The flag from LockThread shows that run() has
        // returned, without joining a thread that might hang.
        loop.stop();
        report.check(within(30, [&] { return thread->ended(); }), "while it is open, stop() ends the lock's run()");
    }
    // Done even when the prompt was never seen to open, because the join below would otherwise
    // wait for the prompt's full 60 seconds if it opened late.
    SetEvent(answered.get());
    request.join();
    thread.reset();
    // Cleared only after the request's thread has ended, as that thread reads the pointer inside
    // the prompt.
    g_prompt = nullptr;
    report.check(set && system.gammaRange == DWORD{256}, "the prompt answered, GdiIcmGammaRange is set" +
                                                             (why.empty() ? std::string() : ": " + why));
}

// What Wine answers through the system's own calls.
void wineCases(const std::wstring &expectedProfile, Report &report)
{
    GdiBackend backend;
    report.check(backend.systemLoaderNote().empty(), "Wine: no calibration loader of Windows' is said to be on");
    std::string why;
    const bool switched = backend.setSystemLoader(false, &why);
    report.check(!switched, "Wine: the loader switch is not there: " + why);
    report.check(backend.rampRange() == RampRangeLimit::RampRange::Restricted,
                 "Wine: a fresh prefix has no GdiIcmGammaRange, read as restricted");
    const GammaRamp ramp = testRamp(2);
    report.check(pass(backend, 0, ramp, ApplyMode::AlwaysWrite).outcome == MonitorOutcome::Written,
                 "Wine: monitor 0 shows SDR (the advanced-colour query is not answered) and is written");
    MonitorContextPtr context = backend.openMonitorContext(0);
    std::string whyNone;
    const std::vector<std::uint8_t> got = context ? context->systemProfile(&whyNone) : std::vector<std::uint8_t>{};
    FILE *file = _wfopen(expectedProfile.c_str(), L"rb");
    std::vector<std::uint8_t> want;
    // c is an int because fgetc returns EOF as a value outside the byte range; in a narrower type
    // a byte of 0xFF could end the loop early. A file that did not open skips the loop and leaves
    // want empty.
    for (int c; file && (c = std::fgetc(file)) != EOF;)
        want.push_back(static_cast<std::uint8_t>(c));
    if (file)
        std::fclose(file);
    // An empty expectation is a failure of its own: if the file could not be read and the backend
    // returned nothing either, the two would otherwise match.
    report.check(!want.empty() && got == want,
                 "Wine: WcsGetDefaultColorProfileSize is not implemented, so Reset reads what GetICMProfileW names (" +
                     utf8(expectedProfile) + ")" + (whyNone.empty() ? "" : ": " + whyNone));
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    Report report;
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"--wine" && argc > 2) {
        wineCases(argv[2], report);
    } else if (mode == L"--fake-cases") {
        Setup setup;
        GdiBackend real;
        for (const MonitorInfo &info : real.identifyMonitors()) {
            setup.gdiNames.push_back(wide(info.name));
            setup.identities.push_back(info.identity);
        }
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps runs that overlap in time from sharing a folder.
        setup.folder = std::wstring(temp) + L"gamvex-colour-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(setup.folder.c_str(), nullptr);
        // The cases use gdiNames[0] without asking again, so an empty list has to end the run
        // here.
        if (!report.check(!setup.gdiNames.empty(), "Wine lists monitors"))
            return 1;
        pipelineCases(setup, report);
        mhc2Cases(setup, report);
        loaderCases(report);
        rangeCases(setup, report);
        systemProfileCases(setup, report);
        arrivalCases(setup, report);
        promptCases(setup, report);
        std::error_code ignored;
        // The error code overload does not throw, and its result is dropped: a leftover scratch
        // folder does not change the outcome of the run.
        std::filesystem::remove_all(setup.folder, ignored);
    } else {
        std::fprintf(stderr, "usage: colourdriver --wine FILE | --fake-cases\n");
        // 2 is for a wrong command line, which includes --wine without a file; 1 means that a
        // check failed and 0 that all passed.
        return 2;
    }
    return report.failures() == 0 ? 0 : 1;
}
