#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "display/displaybackend.h"
#include "display/monitorresult.h"

// A monitor option: every monitor, one index (never negative), or the
// monitor on a connector ("HDMI-1"; any output of a cloned pair).
struct MonitorChoice {
    bool all = false;
    int index = 0;
    std::string connector;
};
std::optional<MonitorChoice> parseMonitor(std::string_view text, bool allowAll);

// The monitor option of a command, parsed, with `fallback` when it is absent
// (no fallback: the option is required). Usage errors set `exitCode`.
std::optional<MonitorChoice> monitorOption(const char *command, const Options &options,
                                           bool allowAll, const char *fallback, int &exitCode);

// The platform's backend with its monitor count; on failure the message is
// printed and the count is -1 (exit with ExitCode::NoDisplay). A command that
// sets or reads ramps (`touchesRamps`) fails the same way on a desktop that
// lets no program set them. A command is over in moments: the monitors it
// finds at its start are its monitors, unless it stays to hold them
// (BackendUse::Resident).
struct Monitors {
    std::unique_ptr<DisplayBackend> backend;
    int count = -1;
};
Monitors connectMonitors(bool touchesRamps = true, BackendUse use = BackendUse::OneShot);

// The monitors a choice names; on failure the message is printed,
// `exitCode` set and the result empty.
std::optional<std::vector<int>> chosenMonitors(const MonitorChoice &choice, Monitors &monitors,
                                               int &exitCode);

// The one monitor a choice names (for commands that take no "all").
std::optional<int> chosenMonitor(const MonitorChoice &choice, Monitors &monitors, int &exitCode);

// The exit status for what became of an operation on `monitor`; a monitor
// without a context because it is not there (`monitor` >= `monitorCount`)
// is "no such monitor". The one place outcomes become statuses.
int exitCodeFor(const MonitorResult &result, int monitor, int monitorCount);

// "monitor N: " and the result's reason, or `otherwise` where it gives none.
std::string monitorMessage(int monitor, const MonitorResult &result, const std::string &otherwise);
