#include "display/gdibackend.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <setupapi.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "display/edid.h"
#include "ramp/regularfile.h"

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
bool findMonitor(int index, MONITORINFOEXW &info)
{
    MonitorLookup lookup{index};
    EnumDisplayMonitors(nullptr, nullptr, lookUpMonitor, reinterpret_cast<LPARAM>(&lookup));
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
std::wstring systemProfilePath(HDC dc)
{
    SetICMMode(dc, ICM_ON);
    std::wstring name(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD size = static_cast<DWORD>(name.size());
        name[0] = L'\0';
        if (GetICMProfileW(dc, &size, name.data())) {
            name.resize(wcsnlen(name.c_str(), name.size()));
            return name;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= name.size())
            return {};
        name.assign(size, L'\0');
    }
    return {};
}

std::string sizeText(std::uint64_t bytes)
{
    constexpr std::uint64_t kMiB = 1024 * 1024;
    return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB";
}

// Whether a usable profile file is associated, asked of the file system
// alone: a regular file, not empty, within the cap. Its contents are not read.
bool associatedProfileExists(const std::wstring &path)
{
    FileStatus status;
    return !path.empty() && statPath(path, status) &&
           status.kind == FileStatus::Kind::Regular && status.size > 0 &&
           status.size <= kMaxAssociatedProfile;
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
    if (file.size() > kMaxAssociatedProfile)
        return refuse("is " + sizeText(file.size()) + ", more than the " + sizeText(kMaxAssociatedProfile) +
                      " a profile may have");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size()));
    if (!file.readFully(bytes.data(), bytes.size(), 0))
        return refuse("cannot be read: it ended early or a read failed");
    return bytes;
}

// Owns one DC. The screen context comes from the window manager's cache and
// goes back with ReleaseDC; a created one is deleted. Mixing the two up leaks
// or corrupts, so the kind is fixed with the handle.
class DeviceContext final : public MonitorContext {
public:
    enum class Kind { Screen, Created };

    DeviceContext(HDC dc, Kind kind) : dc_(dc), kind_(kind) {}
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
        if (reported.size() != wanted.size())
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

    // GDI's own limit is the usual cause, and only an administrator lifts it;
    // Gamvex never writes HKLM itself.
    std::string refusalHint() const override
    {
        return "Windows takes only ramps close to the linear one unless an administrator sets the "
               "DWORD value GdiIcmGammaRange to 256 under "
               "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ICM";
    }

    std::vector<std::uint8_t> systemProfile(std::string *whyNone) override
    {
        const std::wstring path = systemProfilePath(dc_);
        if (path.empty()) {
            if (whyNone)
                *whyNone = "no profile is associated with this display";
            return {};
        }
        return readAssociatedProfile(path, whyNone);
    }

    bool systemProfileExists() { return associatedProfileExists(systemProfilePath(dc_)); }

private:
    HDC dc_;
    Kind kind_;
};

std::unique_ptr<DeviceContext> screenContext()
{
    HDC screen = GetDC(nullptr);
    if (!screen)
        return nullptr;
    return std::make_unique<DeviceContext>(screen, DeviceContext::Kind::Screen);
}

std::unique_ptr<DeviceContext> deviceContext(const MONITORINFOEXW &monitor)
{
    HDC dc = CreateDCW(nullptr, monitor.szDevice, nullptr, nullptr);
    if (!dc)
        return nullptr;
    return std::make_unique<DeviceContext>(dc, DeviceContext::Kind::Created);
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

std::vector<MONITORINFOEXW> collectMonitors(bool &ok)
{
    std::vector<MONITORINFOEXW> found;
    ok = EnumDisplayMonitors(nullptr, nullptr, collectMonitor, reinterpret_cast<LPARAM>(&found)) != 0;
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

int GdiBackend::countMonitors()
{
    int counter = 0;
    if (!EnumDisplayMonitors(nullptr, nullptr, countMonitor, reinterpret_cast<LPARAM>(&counter)))
        return -1;
    return counter;
}

MonitorContextPtr GdiBackend::openMonitorContext(int index)
{
    if (index == -1)
        return screenContext();
    MONITORINFOEXW monitor;
    return findMonitor(index, monitor) ? deviceContext(monitor) : nullptr;
}

bool GdiBackend::describeMonitor(int index, MonitorInfo &info)
{
    bool enumerated = false;
    const std::vector<MONITORINFOEXW> found = collectMonitors(enumerated);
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
    if (std::unique_ptr<DeviceContext> context = index == -1 ? screenContext() : deviceContext(monitor)) {
        DeviceRamp ramp;
        info.gammaSize = context->readGamma(ramp) ? context->gammaSize() : 0;
        info.hasSystemProfile = context->systemProfileExists();
    }
    return true;
}

std::vector<MonitorInfo> GdiBackend::identifyMonitors()
{
    bool enumerated = false;
    const std::vector<MONITORINFOEXW> found = collectMonitors(enumerated);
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
