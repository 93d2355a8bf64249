#pragma once

// The few calls of the Windows colour system that decide what the GDI backend
// may do with a monitor: its advanced-colour (HDR) state, Windows' own
// calibration loader, which profile Windows keeps as the monitor's default,
// and the registry value that lets GDI take ramps far from linear (read, and
// set through an elevated reg.exe); and the enumeration of the monitors
// themselves. The backend goes through this table alone, so that a test can
// put its own answers where Windows (or Wine, which lacks most of them)
// cannot give the ones wanted, or show a monitor arriving.

#include <windows.h>
// After windows.h, which it builds on.
#include <icm.h>
#include <shellapi.h>

#include <cstdint>
#include <memory>

// DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO_2 (Windows 11 24H2) and
// its record, as Microsoft documents them; MinGW's headers stop before them.
inline constexpr auto kAdvancedColorInfo2 = static_cast<DISPLAYCONFIG_DEVICE_INFO_TYPE>(15);

struct AdvancedColorInfo2 {
    DISPLAYCONFIG_DEVICE_INFO_HEADER header;
    // advancedColorSupported (bit 0), advancedColorActive (1), reserved (2),
    // advancedColorLimitedByPolicy (3), highDynamicRangeSupported (4),
    // highDynamicRangeUserEnabled (5), wideColorSupported (6),
    // wideColorUserEnabled (7).
    UINT32 value;
    DISPLAYCONFIG_COLOR_ENCODING colorEncoding;
    UINT32 bitsPerColorChannel;
    UINT32 activeColorMode;  // DISPLAYCONFIG_ADVANCED_COLOR_MODE: 0 SDR, 1 WCG, 2 HDR
};
static_assert(sizeof(AdvancedColorInfo2) == 36, "the size Windows checks in the header");

inline constexpr UINT32 kActiveColorModeWcg = 1;
inline constexpr UINT32 kActiveColorModeHdr = 2;

// COLORPROFILESUBTYPE values newer than MinGW's header (past the range its
// enum holds, hence plain numbers of the enum's size): the profile a display
// uses in advanced colour.
inline constexpr UINT32 kExtendedDisplayColorMode = 8;

// Where GDI's range limit is lifted, and the value that lifts it.
inline constexpr const wchar_t *kIcmKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ICM";
inline constexpr const wchar_t *kGammaRangeValue = L"GdiIcmGammaRange";
inline constexpr DWORD kFullGammaRange = 256;

struct GdiSystemCalls {
    // user32: the monitors of the desktop, as they are now.
    BOOL(WINAPI *enumDisplayMonitors)(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM user) = nullptr;
    // user32 (Windows 7 on).
    LONG(WINAPI *getDisplayConfigBufferSizes)(UINT32 flags, UINT32 *paths, UINT32 *modes) = nullptr;
    LONG(WINAPI *queryDisplayConfig)(UINT32 flags, UINT32 *paths, DISPLAYCONFIG_PATH_INFO *pathArray, UINT32 *modes,
                                     DISPLAYCONFIG_MODE_INFO *modeArray, DISPLAYCONFIG_TOPOLOGY_ID *topology) = nullptr;
    LONG(WINAPI *displayConfigGetDeviceInfo)(DISPLAYCONFIG_DEVICE_INFO_HEADER *request) = nullptr;
    // gdi32.
    BOOL(WINAPI *getIcmProfile)(HDC dc, LPDWORD size, LPWSTR name) = nullptr;
    // mscms, each null where the system does not have it.
    BOOL(WINAPI *getColorDirectory)(PCWSTR machine, PWSTR buffer, PDWORD size) = nullptr;
    BOOL(WINAPI *getCalibrationManagementState)(BOOL *enabled) = nullptr;
    BOOL(WINAPI *setCalibrationManagementState)(BOOL enabled) = nullptr;
    BOOL(WINAPI *getDefaultColorProfileSize)(WCS_PROFILE_MANAGEMENT_SCOPE scope, PCWSTR device, COLORPROFILETYPE type,
                                             COLORPROFILESUBTYPE subtype, DWORD id, PDWORD bytes) = nullptr;
    BOOL(WINAPI *getDefaultColorProfile)(WCS_PROFILE_MANAGEMENT_SCOPE scope, PCWSTR device, COLORPROFILETYPE type,
                                         COLORPROFILESUBTYPE subtype, DWORD id, DWORD bytes, LPWSTR name) = nullptr;
    // Windows 10 2004 on; the name it gives is freed with LocalFree.
    HRESULT(WINAPI *colorProfileGetDisplayDefault)(WCS_PROFILE_MANAGEMENT_SCOPE scope, LUID adapter, UINT32 source,
                                                   COLORPROFILETYPE type, UINT32 subtype, LPWSTR *name) = nullptr;
    // advapi32 and shell32: GdiIcmGammaRange read, and reg.exe started
    // through Windows' consent prompt to set it.
    LSTATUS(WINAPI *regGetValue)(HKEY key, LPCWSTR subkey, LPCWSTR value, DWORD flags, LPDWORD type, PVOID data,
                                 LPDWORD bytes) = nullptr;
    BOOL(WINAPI *shellExecuteEx)(SHELLEXECUTEINFOW *request) = nullptr;
};

// The system's own calls, with mscms loaded for as long as the object lives.
class SystemColourCalls {
public:
    SystemColourCalls();
    ~SystemColourCalls();
    SystemColourCalls(const SystemColourCalls &) = delete;
    SystemColourCalls &operator=(const SystemColourCalls &) = delete;

    const GdiSystemCalls &calls() const { return calls_; }

private:
    HMODULE mscms_ = nullptr;
    GdiSystemCalls calls_;
};
