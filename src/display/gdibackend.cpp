#include "display/gdibackend.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <setupapi.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "display/edid.h"
#include "ramp/profilegamma.h"
#include "ramp/profilesize.h"
#include "base/regularfile.h"

namespace {

static_assert(sizeof(MONITORINFOEXW) == 104, "GetMonitorInfoW is told the size of the EX record");

BOOL CALLBACK countMonitor(HMONITOR, HDC, LPRECT, LPARAM counter)
{
    ++*reinterpret_cast<int *>(counter);
    return TRUE;
}

// Travels through the enumeration as its user value, so that no lookup state
// outlives the call or is shared between lookups.
struct MonitorLookup {
    int wanted;
    int position = 0;
    bool found = false;
    MONITORINFOEXW info{};
};

BOOL CALLBACK lookUpMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM user)
{
    auto &lookup = *reinterpret_cast<MonitorLookup *>(user);
    if (lookup.position++ != lookup.wanted)
        return TRUE;
    lookup.info.cbSize = sizeof(MONITORINFOEXW);
    lookup.found = GetMonitorInfoW(monitor, &lookup.info) != 0;
    // The wanted monitor ends the walk even when its information cannot be
    // read: trying the next one would hand out a context for the wrong device.
    return FALSE;
}

// Equality only: indices past the end and below -1 walk all monitors and
// find nothing.
bool findMonitor(const GdiSystemCalls &calls, int index, MONITORINFOEXW &info)
{
    MonitorLookup lookup{index};
    calls.enumDisplayMonitors(nullptr, nullptr, lookUpMonitor, reinterpret_cast<LPARAM>(&lookup));
    if (lookup.found)
        info = lookup.info;
    return lookup.found;
}

BOOL CALLBACK collectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM user)
{
    MONITORINFOEXW info{};
    info.cbSize = sizeof(MONITORINFOEXW);
    if (GetMonitorInfoW(monitor, &info))
        reinterpret_cast<std::vector<MONITORINFOEXW> *>(user)->push_back(info);
    return TRUE;
}

bool primaryMonitor(MONITORINFOEXW &info)
{
    HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    info = {};
    info.cbSize = sizeof(MONITORINFOEXW);
    return primary && GetMonitorInfoW(primary, &info) != 0;
}

std::string toUtf8(const wchar_t *text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

// The wide query, so that a profile whose name the ANSI code page cannot
// hold still arrives intact; a name longer than MAX_PATH is asked for again
// at the size the first call reported.
std::wstring currentIcmProfile(const GdiSystemCalls &calls, HDC dc)
{
    if (!calls.getIcmProfile)
        return {};
    SetICMMode(dc, ICM_ON);
    std::wstring name(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD size = static_cast<DWORD>(name.size());
        name[0] = L'\0';
        if (calls.getIcmProfile(dc, &size, name.data())) {
            name.resize(wcsnlen(name.c_str(), name.size()));
            return name;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= name.size())
            return {};
        name.assign(size, L'\0');
    }
    return {};
}

// How Windows shows the monitor's pictures: through the SDR path that gamma
// ramps belong to, or through the advanced-colour pipeline, where a ramp is
// ignored or misapplied.
enum class ColourPipeline { Sdr, WideColour, Hdr };

// The monitor's place in the display configuration (its source, for the
// advanced-colour profile lookup) and the pipeline of its targets.
struct MonitorColour {
    bool found = false;
    LUID adapter{};
    UINT32 source = 0;
    ColourPipeline pipeline = ColourPipeline::Sdr;
};

std::vector<DISPLAYCONFIG_PATH_INFO> activePaths(const GdiSystemCalls &calls)
{
    if (!calls.getDisplayConfigBufferSizes || !calls.queryDisplayConfig)
        return {};
    // The configuration may change between the two calls: asked again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        UINT32 pathCount = 0, modeCount = 0;
        if (calls.getDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount) != ERROR_SUCCESS)
            return {};
        std::vector<DISPLAYCONFIG_PATH_INFO> paths(pathCount);
        std::vector<DISPLAYCONFIG_MODE_INFO> modes(modeCount);
        const LONG status =
            calls.queryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &pathCount, paths.data(), &modeCount, modes.data(), nullptr);
        if (status == ERROR_SUCCESS) {
            paths.resize(std::min<std::size_t>(pathCount, paths.size()));
            return paths;
        }
        if (status != ERROR_INSUFFICIENT_BUFFER)
            return {};
    }
    return {};
}

bool sourceNamed(const GdiSystemCalls &calls, const DISPLAYCONFIG_PATH_SOURCE_INFO &source, const wchar_t *gdiName)
{
    DISPLAYCONFIG_SOURCE_DEVICE_NAME name{};
    name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    name.header.size = sizeof name;
    name.header.adapterId = source.adapterId;
    name.header.id = source.id;
    return calls.displayConfigGetDeviceInfo(&name.header) == ERROR_SUCCESS &&
           CompareStringOrdinal(name.viewGdiDeviceName, -1, gdiName, -1, TRUE) == CSTR_EQUAL;
}

// The newer query where the system answers it (it tells HDR from Windows 11's
// automatic colour management); the older one otherwise. A system that
// answers neither (Windows before 10 1709, Wine) shows SDR.
ColourPipeline targetPipeline(const GdiSystemCalls &calls, const DISPLAYCONFIG_PATH_TARGET_INFO &target)
{
    AdvancedColorInfo2 current{};
    current.header.type = kAdvancedColorInfo2;
    current.header.size = sizeof current;
    current.header.adapterId = target.adapterId;
    current.header.id = target.id;
    if (calls.displayConfigGetDeviceInfo(&current.header) == ERROR_SUCCESS) {
        if (current.activeColorMode == kActiveColorModeHdr)
            return ColourPipeline::Hdr;
        return current.activeColorMode == kActiveColorModeWcg ? ColourPipeline::WideColour : ColourPipeline::Sdr;
    }
    DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO older{};
    older.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO;
    older.header.size = sizeof older;
    older.header.adapterId = target.adapterId;
    older.header.id = target.id;
    if (calls.displayConfigGetDeviceInfo(&older.header) != ERROR_SUCCESS || !older.advancedColorEnabled ||
        older.advancedColorForceDisabled)
        return ColourPipeline::Sdr;
    return older.wideColorEnforced ? ColourPipeline::WideColour : ColourPipeline::Hdr;
}

// Asked at every open, so a monitor whose HDR was switched off is back under
// the lock at the next pass. Of clones, the most advanced target decides: the
// one ramp reaches them all.
MonitorColour monitorColour(const GdiSystemCalls &calls, const wchar_t *gdiName)
{
    MonitorColour colour;
    if (!calls.displayConfigGetDeviceInfo)
        return colour;
    for (const DISPLAYCONFIG_PATH_INFO &path : activePaths(calls)) {
        if (!sourceNamed(calls, path.sourceInfo, gdiName))
            continue;
        colour.found = true;
        colour.adapter = path.sourceInfo.adapterId;
        colour.source = path.sourceInfo.id;
        colour.pipeline = std::max(colour.pipeline, targetPipeline(calls, path.targetInfo));
    }
    return colour;
}

const char *pipelineRefusal(ColourPipeline pipeline)
{
    switch (pipeline) {
    case ColourPipeline::Hdr:
        return "HDR is on: Windows ignores or misapplies gamma ramps; calibrate it with an HDR/advanced-colour profile";
    case ColourPipeline::WideColour:
        return "advanced colour (automatic colour management) is on: Windows ignores or misapplies gamma ramps; "
               "calibrate it with an HDR/advanced-colour profile";
    case ColourPipeline::Sdr:
        break;
    }
    return "";
}

// A profile name as Windows keeps it (a file in its colour folder) made a path.
std::wstring inColourFolder(const GdiSystemCalls &calls, std::wstring name)
{
    if (name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos || !calls.getColorDirectory)
        return name;
    DWORD bytes = 0;
    calls.getColorDirectory(nullptr, nullptr, &bytes);
    if (bytes < sizeof(wchar_t))
        return name;
    std::wstring folder(bytes / sizeof(wchar_t), L'\0');
    if (!calls.getColorDirectory(nullptr, folder.data(), &bytes))
        return name;
    folder.resize(wcsnlen(folder.c_str(), folder.size()));
    return folder.empty() ? name : folder + L"\\" + name;
}

constexpr WCS_PROFILE_MANAGEMENT_SCOPE kScopesInOrder[] = {WCS_PROFILE_MANAGEMENT_SCOPE_CURRENT_USER,
                                                           WCS_PROFILE_MANAGEMENT_SCOPE_SYSTEM_WIDE};

// The advanced-colour default, as Windows' colour settings show it for a
// display in HDR or automatic colour management.
std::wstring advancedColourDefault(const GdiSystemCalls &calls, const MonitorColour &colour)
{
    if (!calls.colorProfileGetDisplayDefault || !colour.found)
        return {};
    for (WCS_PROFILE_MANAGEMENT_SCOPE scope : kScopesInOrder) {
        LPWSTR name = nullptr;
        const HRESULT status = calls.colorProfileGetDisplayDefault(scope, colour.adapter, colour.source, CPT_ICC,
                                                                   kExtendedDisplayColorMode, &name);
        std::wstring found = SUCCEEDED(status) && name ? std::wstring(name) : std::wstring();
        if (name)
            LocalFree(name);
        if (!found.empty())
            return found;
    }
    return {};
}

// The default Windows keeps for the monitor device, the user's own
// association ("Use my settings for this device") first. The size is asked
// first, as the documentation wants; a system that cannot answer it (Wine)
// is not asked for the name.
std::wstring wcsDefault(const GdiSystemCalls &calls, const wchar_t *gdiName)
{
    if (!calls.getDefaultColorProfileSize || !calls.getDefaultColorProfile)
        return {};
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    if (!EnumDisplayDevicesW(gdiName, 0, &device, 0))
        return {};
    // The monitor device's registry key names it to colour management; its
    // device ID, the other name in use for it, is asked after that.
    const wchar_t *names[] = {device.DeviceKey, device.DeviceID};
    for (WCS_PROFILE_MANAGEMENT_SCOPE scope : kScopesInOrder) {
        for (const wchar_t *deviceName : names) {
            if (deviceName[0] == L'\0')
                continue;
            DWORD bytes = 0;
            if (!calls.getDefaultColorProfileSize(scope, deviceName, CPT_ICC, CPST_NONE, 0, &bytes) ||
                bytes < 2 * sizeof(wchar_t))
                continue;
            std::wstring name(bytes / sizeof(wchar_t), L'\0');
            if (!calls.getDefaultColorProfile(scope, deviceName, CPT_ICC, CPST_NONE, 0, bytes, name.data()))
                continue;
            name.resize(wcsnlen(name.c_str(), name.size()));
            if (!name.empty())
                return name;
        }
    }
    return {};
}

// The profile Reset loads: the one Windows' colour settings show for the
// monitor, else the one GDI hands the device context.
std::wstring systemProfilePath(const GdiSystemCalls &calls, HDC dc, const wchar_t *gdiName,
                               const MonitorColour &colour)
{
    std::wstring name;
    if (colour.pipeline != ColourPipeline::Sdr)
        name = advancedColourDefault(calls, colour);
    if (name.empty() && gdiName)
        name = wcsDefault(calls, gdiName);
    if (!name.empty())
        return inColourFolder(calls, std::move(name));
    return currentIcmProfile(calls, dc);
}

// Whether a usable profile file is associated, asked of the file system
// alone: a regular file, not empty, within the cap. Its contents are not read.
bool associatedProfileExists(const std::wstring &path)
{
    FileStatus status;
    return !path.empty() && statPath(path, status) &&
           status.kind == FileStatus::Kind::Regular && status.size > 0 &&
           status.size <= kMaxProfileBytes;
}

// The associated profile's bytes, or nothing and `whyNone` telling why.
std::vector<std::uint8_t> readAssociatedProfile(const std::wstring &path, std::string *whyNone)
{
    const auto refuse = [&](const std::string &why) {
        if (whyNone)
            *whyNone = "its associated profile " + toUtf8(path.c_str()) + " " + why;
        return std::vector<std::uint8_t>{};
    };
    RegularFile file(path);
    if (!file.isOpen())
        return refuse("cannot be read: " + file.error());
    if (file.size() == 0)
        return refuse("is empty");
    if (file.size() > kMaxProfileBytes)
        return refuse("is " + profileSizeText(file.size()) + ", more than the " + profileSizeText(kMaxProfileBytes) +
                      " a profile may have");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size()));
    if (!file.readFully(bytes.data(), bytes.size(), 0))
        return refuse("cannot be read: it ended early or a read failed");
    return bytes;
}

// GdiIcmGammaRange as the 64-bit registry holds it, where GDI reads it; no
// limit to tell where the table has no registry call (a test's).
RampRangeLimit::RampRange rampRangeOf(const GdiSystemCalls &calls)
{
    if (!calls.regGetValue)
        return RampRangeLimit::RampRange::Unrestricted;
    DWORD value = 0;
    DWORD bytes = sizeof value;
    const LSTATUS status = calls.regGetValue(HKEY_LOCAL_MACHINE, kIcmKey, kGammaRangeValue,
                                             RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &value, &bytes);
    return status == ERROR_SUCCESS && value >= kFullGammaRange ? RampRangeLimit::RampRange::Full
                                                               : RampRangeLimit::RampRange::Restricted;
}

// Owns one DC. The screen context comes from the window manager's cache and
// goes back with ReleaseDC; a created one is deleted. Mixing the two up leaks
// or corrupts, so the kind is fixed with the handle.
class DeviceContext final : public MonitorContext {
public:
    enum class Kind { Screen, Created };

    DeviceContext(HDC dc, Kind kind, const GdiSystemCalls &calls, std::wstring gdiName)
        : dc_(dc), kind_(kind), calls_(calls), gdiName_(std::move(gdiName)),
          colour_(gdiName_.empty() ? MonitorColour{} : monitorColour(calls_, gdiName_.c_str()))
    {
    }
    ~DeviceContext() override
    {
        if (kind_ == Kind::Screen)
            ReleaseDC(nullptr, dc_);
        else
            DeleteDC(dc_);
    }
    DeviceContext(const DeviceContext &) = delete;
    DeviceContext &operator=(const DeviceContext &) = delete;

    int gammaSize() const override { return GammaRamp::kEntries; }

    bool readGamma(DeviceRamp &ramp) override
    {
        GammaRamp block;  // exactly the device's 3 x 256 block
        if (!GetDeviceGammaRamp(dc_, &block))
            return false;
        ramp.red.assign(block.red.begin(), block.red.end());
        ramp.green.assign(block.green.begin(), block.green.end());
        ramp.blue.assign(block.blue.begin(), block.blue.end());
        return true;
    }

    bool writeGamma(const DeviceRamp &ramp) override
    {
        if (colour_.pipeline != ColourPipeline::Sdr)
            return false;
        if (ramp.size() != GammaRamp::kEntries || ramp.green.size() != ramp.red.size() ||
            ramp.blue.size() != ramp.red.size())
            return false;
        GammaRamp block;
        std::copy(ramp.red.begin(), ramp.red.end(), block.red.begin());
        std::copy(ramp.green.begin(), ramp.green.end(), block.green.begin());
        std::copy(ramp.blue.begin(), ramp.blue.end(), block.blue.begin());
        return SetDeviceGammaRamp(dc_, &block) != 0;
    }

    // Drivers may keep fewer bits than GDI's 16 and report what they keep
    // (Wine keeps 8): within one 8-bit step, the device holds the ramp.
    // Anything further off is a ramp the driver did not take.
    bool holds(const DeviceRamp &reported, const DeviceRamp &wanted) const override
    {
        // Whatever it reports, no ramp of Gamvex's is in force there.
        if (colour_.pipeline != ColourPipeline::Sdr || reported.size() != wanted.size())
            return false;
        const auto close = [](const std::vector<std::uint16_t> &a, const std::vector<std::uint16_t> &b) {
            for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
                if ((a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]) > 256)
                    return false;
            return a.size() == b.size();
        };
        return close(reported.red, wanted.red) && close(reported.green, wanted.green) &&
               close(reported.blue, wanted.blue);
    }

    // Nothing is written in the advanced-colour pipeline: the reason is that
    // pipeline, not the driver, and the registry hint would mislead.
    MonitorResult writeVerified(const DeviceRamp &ramp) override
    {
        if (colour_.pipeline != ColourPipeline::Sdr)
            return MonitorResult{MonitorOutcome::DeviceRefused, pipelineRefusal(colour_.pipeline)};
        return MonitorContext::writeVerified(ramp);
    }

    // GDI's own limit is the usual cause while the value that lifts it is
    // missing; with it in force, the driver refused on its own account.
    std::string refusalHint() const override
    {
        if (rampRangeOf(calls_) != RampRangeLimit::RampRange::Restricted)
            return {};
        return "Windows takes only ramps close to the linear one unless GdiIcmGammaRange is 256 under "
               "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ICM";
    }

    std::vector<std::uint8_t> systemProfile(std::string *whyNone) override
    {
        const std::wstring path = profilePath();
        if (path.empty()) {
            if (whyNone)
                *whyNone = "no profile is associated with this display";
            return {};
        }
        return readAssociatedProfile(path, whyNone);
    }

    bool systemProfileExists() { return associatedProfileExists(profilePath()); }

private:
    std::wstring profilePath() const
    {
        return systemProfilePath(calls_, dc_, gdiName_.empty() ? nullptr : gdiName_.c_str(), colour_);
    }

    HDC dc_;
    Kind kind_;
    GdiSystemCalls calls_;
    std::wstring gdiName_;  // empty: the screen context
    MonitorColour colour_;
};



// The screen context stands for the primary monitor: its pipeline and its
// profile are that monitor's.
std::unique_ptr<DeviceContext> screenContext(const GdiSystemCalls &calls)
{
    MONITORINFOEXW primary;
    std::wstring name = primaryMonitor(primary) ? std::wstring(primary.szDevice) : std::wstring();
    HDC screen = GetDC(nullptr);
    if (!screen)
        return nullptr;
    return std::make_unique<DeviceContext>(screen, DeviceContext::Kind::Screen, calls, std::move(name));
}

std::unique_ptr<DeviceContext> deviceContext(const GdiSystemCalls &calls, const MONITORINFOEXW &monitor)
{
    HDC dc = CreateDCW(nullptr, monitor.szDevice, nullptr, nullptr);
    if (!dc)
        return nullptr;
    return std::make_unique<DeviceContext>(dc, DeviceContext::Kind::Created, calls, monitor.szDevice);
}

// GUID_DEVINTERFACE_MONITOR: the interface class every monitor device has.
// Spelt out, so that no header has to be told to define it.
constexpr GUID kMonitorInterface = {0xe6f07b5f, 0xee97, 0x4a90, {0xb0, 0x76, 0x33, 0xf5, 0x7b, 0xf4, 0xea, 0xa7}};

// An EDID with every extension block a monitor can announce is 32 KiB; a
// registry value beyond that is no EDID.
constexpr DWORD kMaxEdid = 256 * 128;

// A handle of the setup or registry API, closed when it goes. Both say "none"
// with INVALID_HANDLE_VALUE (SetupDiOpenDevRegKey too); null is never one.
template <typename Handle, auto close>
class ScopedHandle {
public:
    explicit ScopedHandle(Handle handle) : handle_(handle) {}
    ~ScopedHandle()
    {
        if (valid())
            close(handle_);
    }
    ScopedHandle(const ScopedHandle &) = delete;
    ScopedHandle &operator=(const ScopedHandle &) = delete;
    bool valid() const { return handle_ && handle_ != static_cast<Handle>(INVALID_HANDLE_VALUE); }
    Handle get() const { return handle_; }

private:
    Handle handle_;
};

using DeviceInfoList = ScopedHandle<HDEVINFO, SetupDiDestroyDeviceInfoList>;
using RegistryKey = ScopedHandle<HKEY, RegCloseKey>;

// The "EDID" value of a monitor device's key, where the monitor's driver
// keeps what the screen said about itself; empty when there is none.
std::vector<std::uint8_t> deviceEdid(HDEVINFO set, SP_DEVINFO_DATA &device)
{
    const RegistryKey key(SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));
    if (!key.valid())
        return {};
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), L"EDID", nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_BINARY || size == 0 || size > kMaxEdid)
        return {};
    std::vector<std::uint8_t> edid(size);
    if (RegQueryValueExW(key.get(), L"EDID", nullptr, &type, edid.data(), &size) != ERROR_SUCCESS ||
        type != REG_BINARY)
        return {};
    edid.resize(std::min<std::size_t>(size, edid.size()));
    return edid;
}

struct InterfaceEdid {
    std::wstring interfacePath;
    std::vector<std::uint8_t> edid;
};

// Every present monitor device's interface path with its EDID.
std::vector<InterfaceEdid> monitorEdids()
{
    std::vector<InterfaceEdid> found;
    const DeviceInfoList set(
        SetupDiGetClassDevsW(&kMonitorInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set.valid())
        return found;
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    for (DWORD member = 0;
         SetupDiEnumDeviceInterfaces(set.get(), nullptr, &kMonitorInterface, member, &interfaceData); ++member) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set.get(), &interfaceData, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            continue;
        // DWORD-sized elements: the record starts with one.
        std::vector<DWORD> buffer((size + sizeof(DWORD) - 1) / sizeof(DWORD));
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiGetDeviceInterfaceDetailW(set.get(), &interfaceData, detail, size, nullptr, &device))
            continue;
        found.push_back({detail->DevicePath, deviceEdid(set.get(), device)});
    }
    return found;
}

// Where the monitor is and what Windows calls it; its identity from the EDID
// kept for its device interface (matched without regard to case: the two
// APIs spell the path differently).
void identify(const MONITORINFOEXW &monitor, const std::vector<InterfaceEdid> &edids, MonitorInfo &info)
{
    info.name = toUtf8(monitor.szDevice);
    info.connectors = {info.name};
    info.model.clear();
    std::string interfacePath;
    std::span<const std::uint8_t> edid;
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    if (EnumDisplayDevicesW(monitor.szDevice, 0, &device, EDD_GET_DEVICE_INTERFACE_NAME)) {
        interfacePath = toUtf8(device.DeviceID);
        info.model = toUtf8(device.DeviceString);
        for (const InterfaceEdid &known : edids)
            if (device.DeviceID[0] != L'\0' &&
                CompareStringOrdinal(known.interfacePath.c_str(), -1, device.DeviceID, -1, TRUE) == CSTR_EQUAL)
                edid = known.edid;
    }
    identifyGdiMonitor(info, interfacePath, edid);
    const RECT &area = monitor.rcMonitor;
    info.x = static_cast<int>(area.left);
    info.y = static_cast<int>(area.top);
    info.width = static_cast<int>(area.right - area.left);
    info.height = static_cast<int>(area.bottom - area.top);
}

std::vector<MONITORINFOEXW> collectMonitors(const GdiSystemCalls &calls, bool &ok)
{
    std::vector<MONITORINFOEXW> found;
    ok = calls.enumDisplayMonitors(nullptr, nullptr, collectMonitor, reinterpret_cast<LPARAM>(&found)) != 0;
    return found;
}

// The whole enumeration, identities unique within it.
std::vector<MonitorInfo> identifyAll(const std::vector<MONITORINFOEXW> &found)
{
    const std::vector<InterfaceEdid> edids = monitorEdids();
    std::vector<MonitorInfo> monitors(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        identify(found[i], edids, monitors[i]);
        monitors[i].gammaSize = GammaRamp::kEntries;
    }
    makeIdentitiesUnique(monitors);
    return monitors;
}

}  // namespace

SystemColourCalls::SystemColourCalls()
{
    calls_.enumDisplayMonitors = EnumDisplayMonitors;
    calls_.getDisplayConfigBufferSizes = GetDisplayConfigBufferSizes;
    calls_.queryDisplayConfig = QueryDisplayConfig;
    calls_.displayConfigGetDeviceInfo = DisplayConfigGetDeviceInfo;
    calls_.getIcmProfile = GetICMProfileW;
    calls_.regGetValue = RegGetValueW;
    calls_.shellExecuteEx = ShellExecuteExW;
    // Looked up by name: MinGW's import library lacks some of them, and the
    // newest are not on every Windows.
    mscms_ = LoadLibraryExW(L"mscms.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!mscms_)
        return;
    const auto resolve = [this](auto &pointer, const char *name) {
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(
            reinterpret_cast<void *>(GetProcAddress(mscms_, name)));
    };
    resolve(calls_.getColorDirectory, "GetColorDirectoryW");
    resolve(calls_.getDefaultColorProfileSize, "WcsGetDefaultColorProfileSize");
    resolve(calls_.getDefaultColorProfile, "WcsGetDefaultColorProfile");
    resolve(calls_.colorProfileGetDisplayDefault, "ColorProfileGetDisplayDefault");
    // Wine exports these two as stubs that raise an exception when called;
    // there is no loader of Windows' to fight under Wine anyway.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll && GetProcAddress(ntdll, "wine_get_version"))
        return;
    resolve(calls_.getCalibrationManagementState, "WcsGetCalibrationManagementState");
    resolve(calls_.setCalibrationManagementState, "WcsSetCalibrationManagementState");
}

SystemColourCalls::~SystemColourCalls()
{
    if (mscms_)
        FreeLibrary(mscms_);
}

GdiBackend::GdiBackend() : system_(std::make_unique<SystemColourCalls>()), calls_(system_->calls()) {}

GdiBackend::GdiBackend(const GdiSystemCalls &calls) : calls_(calls) {}

GdiBackend::~GdiBackend() = default;

std::string GdiBackend::systemLoaderNote()
{
    BOOL on = FALSE;
    if (!calls_.getCalibrationManagementState || !calls_.getCalibrationManagementState(&on) || !on)
        return {};
    return "Windows loads display calibration itself (\"Use Windows display calibration\" in Color Management, "
           "Advanced): it puts the associated profile's calibration back on its own schedule, so it and Gamvex "
           "fight over the ramp, or load one profile twice. Turn it off there, or in Gamvex's settings, while "
           "Gamvex holds your monitors.";
}

std::optional<bool> GdiBackend::systemLoaderOn()
{
    BOOL on = FALSE;
    if (!calls_.getCalibrationManagementState || !calls_.getCalibrationManagementState(&on))
        return std::nullopt;
    return on != FALSE;
}

bool GdiBackend::setSystemLoader(bool on, std::string *why)
{
    if (!calls_.setCalibrationManagementState) {
        if (why)
            *why = "this system has no calibration loader of Windows' to switch";
        return false;
    }
    if (calls_.setCalibrationManagementState(on ? TRUE : FALSE))
        return true;
    if (why)
        *why = "Windows refused to switch its calibration loader (error " + std::to_string(GetLastError()) + ")";
    return false;
}

RampRangeLimit::RampRange GdiBackend::rampRange()
{
    return rampRangeOf(calls_);
}

bool GdiBackend::requestFullRampRange(std::string *why)
{
    const auto fail = [why](std::string reason) {
        if (why)
            *why = std::move(reason);
        return false;
    };
    if (!calls_.shellExecuteEx)
        return fail("this system cannot ask for an administrator's consent");
    // reg.exe from the system folder by its full path: nothing on the
    // search path or in the working folder can stand in for it.
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return fail("the system folder is unknown (error " + std::to_string(GetLastError()) + ")");
    const std::wstring program = std::wstring(system) + L"\\reg.exe";
    const std::wstring arguments = std::wstring(L"add \"HKLM\\") + kIcmKey + L"\" /v " + kGammaRangeValue +
                                   L" /t REG_DWORD /d " + std::to_wstring(kFullGammaRange) + L" /f /reg:64";
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    request.lpVerb = L"runas";
    request.lpFile = program.c_str();
    request.lpParameters = arguments.c_str();
    request.nShow = SW_HIDE;
    if (!calls_.shellExecuteEx(&request)) {
        const DWORD error = GetLastError();
        if (error == ERROR_CANCELLED)
            return fail("Windows' consent prompt was declined: nothing changed");
        return fail("reg.exe could not be started as administrator (error " + std::to_string(error) + ")");
    }
    if (request.hProcess) {
        // The prompt has been answered by now; reg.exe itself takes a moment.
        WaitForSingleObject(request.hProcess, 30000);
        DWORD exitCode = 1;
        const bool ended = GetExitCodeProcess(request.hProcess, &exitCode) && exitCode != STILL_ACTIVE;
        CloseHandle(request.hProcess);
        if (!ended || exitCode != 0)
            return fail("reg.exe did not set the value (exit code " + std::to_string(exitCode) + ")");
    }
    // What counts is the value, read back as GDI will read it.
    if (rampRangeOf(calls_) != RampRange::Full)
        return fail("GdiIcmGammaRange is still not 256 after reg.exe ran");
    return true;
}

std::string GdiBackend::profileRefusal(const std::filesystem::path &profile)
{
    if (profileHasTag(profile, "MHC2") != 1)
        return {};
    return "it carries Microsoft's MHC2 tag: it is made for Windows' own colour pipeline (advanced colour), not for "
           "loading its calibration as a gamma ramp; associate it with the display in Windows' colour settings "
           "instead";
}

bool GdiBackend::drainEvents(bool sourceWoke)
{
    return sourceWoke;
}

int GdiBackend::countMonitors()
{
    int counter = 0;
    if (!calls_.enumDisplayMonitors(nullptr, nullptr, countMonitor, reinterpret_cast<LPARAM>(&counter)))
        return -1;
    return counter;
}

MonitorContextPtr GdiBackend::openMonitorContext(int index)
{
    if (index == -1)
        return screenContext(calls_);
    MONITORINFOEXW monitor;
    return findMonitor(calls_, index, monitor) ? deviceContext(calls_, monitor) : nullptr;
}

bool GdiBackend::describeMonitor(int index, MonitorInfo &info)
{
    bool enumerated = false;
    const std::vector<MONITORINFOEXW> found = collectMonitors(calls_, enumerated);
    if (!enumerated)
        return false;
    MONITORINFOEXW monitor;
    std::size_t position = found.size();
    if (index == -1) {
        if (!primaryMonitor(monitor))
            return false;
        for (std::size_t i = 0; i < found.size() && position == found.size(); ++i)
            if (std::wcscmp(found[i].szDevice, monitor.szDevice) == 0)
                position = i;
    } else if (index >= 0 && static_cast<std::size_t>(index) < found.size()) {
        position = static_cast<std::size_t>(index);
        monitor = found[position];
    } else {
        return false;
    }
    // The identity depends on the others: twins tell themselves apart.
    std::vector<MonitorInfo> monitors = identifyAll(found);
    if (position < monitors.size())
        info = std::move(monitors[position]);
    else
        identify(monitor, monitorEdids(), info);
    info.gammaSize = 0;
    info.hasSystemProfile = false;
    if (std::unique_ptr<DeviceContext> context = index == -1 ? screenContext(calls_) : deviceContext(calls_, monitor)) {
        DeviceRamp ramp;
        info.gammaSize = context->readGamma(ramp) ? context->gammaSize() : 0;
        info.hasSystemProfile = context->systemProfileExists();
    }
    return true;
}

std::vector<MonitorInfo> GdiBackend::identifyMonitors()
{
    bool enumerated = false;
    const std::vector<MONITORINFOEXW> found = collectMonitors(calls_, enumerated);
    return enumerated ? identifyAll(found) : std::vector<MonitorInfo>{};
}

void identifyGdiMonitor(MonitorInfo &info, const std::string &interfacePath, std::span<const std::uint8_t> edid)
{
    const std::string portBound = interfacePath.empty() ? info.name : interfacePath;
    const std::optional<EdidIdentity> parsed = parseEdid(edid);
    if (!parsed) {
        info.identity = portBound;
        info.formerIdentity.clear();
        return;
    }
    info.identity = monitorIdentity(parsed, monitoridentity::connectorOf(info));
    info.formerIdentity = portBound;
    if (!parsed->modelName.empty())
        info.model = parsed->modelName;
}

// GDI is asked nothing that a short command could spare.
std::unique_ptr<DisplayBackend> createPlatformBackend(BackendUse)
{
    return std::make_unique<GdiBackend>();
}
