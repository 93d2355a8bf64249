#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QSize>
#include <QString>
#include <QStringList>

#include "display/displaybackend.h"
#include "ramp/gammaramp.h"

// Exit statuses, documented in the usage text.
namespace ExitCode {
inline constexpr int Ok = 0;
inline constexpr int FileError = 2;     // a file cannot be opened, read or written
inline constexpr int NoGammaTable = 3;  // a file or system profile holds no usable table
inline constexpr int NoDisplay = 4;     // no X display, or the monitors cannot be enumerated
inline constexpr int NoSuchMonitor = 5;
inline constexpr int DeviceRefused = 6;  // the monitor's ramp cannot be read or set
inline constexpr int Usage = 64;
}  // namespace ExitCode

void printOut(const QString &text);  // a line on stdout
void printError(const QString &text);  // a line on stderr, as is

// "gamvexctl: TEXT" on stderr; returns `code` so callers can return it.
int fail(int code, const QString &text);

// The message and status when a monitor's ramp cannot be set (no context, or
// the device refused it).
int rampRefused(int monitorIndex);

// The usage error: the message and the command's synopsis on stderr.
int usageError(const char *command, const QString &text);

// The options the commands share. Parsing stops at "--"; anything else that
// starts with "-" and is not allowed is a usage error. With -h/--help (and no
// usage error) the command's usage is printed and the result is empty with
// `exitCode` 0: the command has nothing more to do.
struct Options {
    std::optional<QString> monitor;  // -m / --monitor
    std::optional<QString> output;   // -o / --output
    std::optional<QString> plot;     // --plot
    std::optional<QString> size;     // --size
    bool json = false;
    QStringList files;
};
enum OptionSet { AllowMonitor = 1, AllowJson = 2, AllowOutput = 4, AllowPlot = 8, AllowSize = 16 };
std::optional<Options> parseOptions(const char *command, const QStringList &arguments,
                                    int allowed, int &exitCode);

// A monitor option: "all" gives -1 in `all`; otherwise a non-negative index.
struct MonitorChoice {
    bool all = false;
    int index = 0;
};
std::optional<MonitorChoice> parseMonitor(const QString &text, bool allowAll);

void printCommandHelp(const char *command);

// The ramp as 256 lines "R G B", or one JSON object.
void printRamp(const GammaRamp &ramp, bool json);

// The platform's backend with its monitor count; on failure the message is
// printed and the count is -1.
struct Monitors {
    std::unique_ptr<DisplayBackend> backend;
    int count = -1;
};
Monitors connectMonitors();

// Exit status for a file that loadRampFromFile refused (result 0 or -1),
// with the one-line message naming the file and the reason.
int reportUnusableFile(const QString &path, int loadResult);

// The monitors a choice names, given the count; on failure the message is
// printed, `exitCode` set and the result empty.
std::optional<std::vector<int>> chosenMonitors(const MonitorChoice &choice, int count,
                                               int &exitCode);

// A picture size "WxH", each side 16 .. 16384 pixels.
std::optional<QSize> parsePlotSize(const QString &text);

// Writes the curves of `ramp` as a PNG picture to `path`, replacing the file
// only once the whole picture is written; the exit status.
int writeCurvePlot(const GammaRamp &ramp, const QString &path, QSize size);

// The picture options of a command: the size given with --size (usage error
// when it is not a size) or the default size.
std::optional<QSize> plotSizeOption(const char *command, const Options &options, int &exitCode);

// Whether the command line (after the program name) draws a picture, and so
// needs the fonts of a QGuiApplication.
bool drawsPicture(const QStringList &arguments);

// The monitor option of a command, parsed, with `fallback` when it is absent
// (no fallback: the option is required). Usage errors set `exitCode`.
std::optional<MonitorChoice> monitorOption(const char *command, const Options &options,
                                           bool allowAll, const char *fallback, int &exitCode);
