#pragma once

// gamvexctl's exit statuses, as the usage text and the manual page list them.
namespace ExitCode {
inline constexpr int Ok = 0;
inline constexpr int FileError = 2;      // a file cannot be opened, read or written
inline constexpr int NoGammaTable = 3;   // a file holds no usable table
inline constexpr int NoDisplay = 4;      // no display, no way to set ramps on it, or no enumeration
inline constexpr int NoSuchMonitor = 5;
inline constexpr int DeviceRefused = 6;  // the monitor's ramp cannot be read or set
inline constexpr int OutputFailed = 7;   // standard output cannot be written
inline constexpr int Busy = 8;           // keep: the window or another keeper holds the monitors
inline constexpr int Usage = 64;
}  // namespace ExitCode
