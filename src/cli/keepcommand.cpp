#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/exitcodes.h"
#include "cli/monitors.h"
#include "cli/output.h"
#include "base/text.h"
#include "cli/rampinput.h"
#include "cli/usage.h"
#include "lock/instancelock.h"
#include "lock/lockfromsettings.h"
#include "lock/lockloop.h"
#include "settings/settingsfile.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// One FILE and the monitor named before it.
struct KeptFile {
    std::string monitor;
    std::string file;
};

// "[-m N|all] FILE" pairs, in order; false with `error` set on a usage error.
bool parsePairs(const Arguments &arguments, std::vector<KeptFile> &pairs, bool &help, std::string &error)
{
    std::string pending;
    bool onlyFiles = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (!onlyFiles && argument == "--") {
            onlyFiles = true;
        } else if (!onlyFiles && isHelpOption(argument)) {
            help = true;
        } else if (!onlyFiles && (argument == "-m" || argument == "--monitor")) {
            if (i + 1 == arguments.size()) {
                error = argument + " needs a monitor";
                return false;
            }
            pending = arguments[++i];
        } else if (!onlyFiles && argument.starts_with("--monitor=")) {
            pending = argument.substr(10);
        } else if (!onlyFiles && argument.size() > 1 && argument.starts_with('-')) {
            error = "unknown option " + argument;
            return false;
        } else {
            pairs.push_back({pending.empty() ? "0" : pending, argument});
            pending.clear();
        }
    }
    if (!pending.empty()) {
        error = "-m " + pending + " needs a FILE after it";
        return false;
    }
    return true;
}

// Prints the lock's news, one line per monitor whose state changed.
class KeeperLines final : public LockListener {
public:
    explicit KeeperLines(StandardOutput &out) : out_(out) {}

    void statesChanged(const std::vector<StateChange> &changes) override
    {
        for (const StateChange &change : changes) {
            std::string name = outsideLine(change.info.displayName());
            out_.lineNow("monitor " + std::to_string(change.monitor) + " (" + name + "): " +
                         describeState(change.state));
        }
    }
    void monitorsChanged() override {}
    // Once the temperature has settled: a transition's steps would be a line
    // every few seconds.
    void temperatureChanged(int kelvin, bool settled) override
    {
        if (!settled)
            return;
        out_.lineNow(kelvin == kNeutralTemperature ? std::string("night light: neutral (the calibration alone)")
                                                   : "night light: " + std::to_string(kelvin) + " K");
    }
    void displayLost(const std::string &why) override { lost_ = outsideLine(why); }

    const std::string &lost() const { return lost_; }

private:
    StandardOutput &out_;
    std::string lost_;
};

#ifdef _WIN32
// A console's Ctrl+C, Ctrl+Break, its closing, a logoff: the loop ends as on
// SIGTERM. Global: the system calls the handler with nothing of ours.
LockLoop *signalledLoop = nullptr;

BOOL WINAPI endOnConsoleEvent(DWORD)
{
    if (signalledLoop)
        signalledLoop->stop();
    return TRUE;
}

void stopOnSignals(LockLoop &loop)
{
    signalledLoop = &loop;
    SetConsoleCtrlHandler(endOnConsoleEvent, TRUE);
}
#else
// Global: a signal handler gets nothing but the signal's number. stop() only
// stores a flag and writes to an eventfd, both safe in a handler.
LockLoop *signalledLoop = nullptr;

void endOnSignal(int)
{
    if (signalledLoop)
        signalledLoop->stop();
}

void stopOnSignals(LockLoop &loop)
{
    signalledLoop = &loop;
    struct sigaction action {};
    action.sa_handler = endOnSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}
#endif

// The settings file holds choices to keep: said before anything starts.
bool settingsHoldChoices(const SettingsFileRead &read, int &exitCode)
{
    if (!read.error.empty()) {
        exitCode = fail(ExitCode::FileError, read.error);
        return false;
    }
    const bool any = std::any_of(read.settings.monitorSlots.begin(), read.settings.monitorSlots.end(),
                                 [](const SettingsSlot &stored) { return !stored.path.empty(); });
    if (!any) {
        exitCode = fail(ExitCode::Usage, "no profile is chosen in Gamvex's settings (" +
                                             pathInText(settingsFilePath()) +
                                             "): choose them in the window, or give FILEs to keep");
        return false;
    }
    return true;
}

// The window's choices by the window's rule, but a missing file is kept
// (MissingProfile::Kept). Identities guessed for an older file are written,
// as the window writes them: the window and the keeper then give each slot
// the same monitor from now on, whichever starts next.
SlotChoices choicesFromStoredSettings(const StoredSettings &stored, const std::vector<MonitorInfo> &monitors,
                                      StandardOutput &out)
{
    std::vector<std::string> present;
    for (const MonitorInfo &monitor : monitors)
        present.push_back(monitor.identity);
    const StoredChoices result = choicesFromSettings(stored, present, MissingProfile::Kept);
    if (std::string why; !result.adopted.save(&why))
        out.lineNow(outsideLine(why) + " (the monitors' identities are guessed again at the next start)");
    return result.choices;
}

// The files of the command line, each on the monitors named before it,
// known by their identities from now on.
bool choicesFromArguments(const std::vector<KeptFile> &pairs, Monitors &monitors, SlotChoices &choices,
                          int &exitCode)
{
    const std::vector<MonitorInfo> present = monitors.backend->identifyMonitors();
    int slot = 0;
    for (const KeptFile &pair : pairs) {
        const std::optional<MonitorChoice> choice = parseMonitor(pair.monitor, true);
        if (!choice) {
            exitCode = usageError("keep", "bad monitor '" + pair.monitor +
                                              "' (expected an index, a connector or 'all')");
            return false;
        }
        // Read once here: a file that gives no ramp is said before anything starts.
        GammaRamp ramp;
        const std::filesystem::path path = argumentPath(pair.file);
        if (const int status = loadRampArgument(path, ramp); status != ExitCode::Ok) {
            exitCode = status;
            return false;
        }
        const std::optional<std::vector<int>> targets = chosenMonitors(*choice, monitors, exitCode);
        if (!targets)
            return false;
        for (const int index : *targets) {
            if (slot == kMonitorSlots) {
                exitCode = usageError("keep", "more than " + std::to_string(kMonitorSlots) + " monitors");
                return false;
            }
            const std::string identity =
                index < static_cast<int>(present.size()) ? present[static_cast<std::size_t>(index)].identity : "";
            choices[static_cast<std::size_t>(slot++)] = SlotChoice{path, identity};
        }
    }
    return true;
}

}  // namespace

int runKeep(const Arguments &arguments, StandardOutput &out)
{
    std::vector<KeptFile> pairs;
    bool help = false;
    std::string error;
    if (!parsePairs(arguments, pairs, help, error))
        return usageError("keep", error);
    if (help) {
        out.line(commandHelp("keep"));
        return ExitCode::Ok;
    }

    // The window and a keeper never hold the monitors together: each would
    // rewrite what the other holds.
    InstanceLock instance(InstanceLock::Holder::Keeper);
    switch (instance.acquire()) {
    case InstanceLock::State::Held:
        break;
    case InstanceLock::State::HeldByAnother:
        return fail(ExitCode::Busy,
                    instance.holderOfOther() == InstanceLock::Holder::Keeper
                        ? "another 'gamvexctl keep' already holds the monitors"
                        : "the Gamvex window is running and holds the monitors with its lock: quit it "
                          "first (its tray menu's Quit), or let its lock keep them");
    case InstanceLock::State::Unusable:
        return fail(ExitCode::Busy, "cannot make sure that only one program holds the monitors: " +
                                        instance.failure());
    }

    SlotChoices choices;
    int exitCode = ExitCode::Ok;
    // The night light is the window's in either case: files given here are
    // composed with the same temperature.
    // The pause list too, whichever files are kept: a profiler measures the
    // same whoever holds the ramp. Without a settings file, the defaults.
    const SettingsFileRead read = readSettingsFile();
    if (pairs.empty() && !settingsHoldChoices(read, exitCode))
        return exitCode;
    if (const std::string problem = nightSettingsFromTexts(read.settings.nightTexts).problem;
        !problem.empty() && read.error.empty())
        out.lineNow("night light off: " + outsideLine(problem));
    // Resident: it follows the display's events for as long as it runs.
    Monitors monitors = connectMonitors(true, BackendUse::Resident);
    if (monitors.count < 0)
        return ExitCode::NoDisplay;
    if (!pairs.empty() && !choicesFromArguments(pairs, monitors, choices, exitCode))
        return exitCode;

    KeeperLines lines(out);
    LockLoop lock(*monitors.backend, lines, lockPeriodMs());
    if (!lock.identifyMonitors())
        return fail(ExitCode::NoDisplay, "cannot enumerate monitors");
    if (pairs.empty())
        choices = choicesFromStoredSettings(read.settings, lock.monitors(), out);
    setUpLock(lock, read.settings, choices);
    stopOnSignals(lock);
    // Written once whatever the monitors hold, then kept.
    lock.setLocked(true, false);
    lock.applyNow();
    // The system's own loader would fight the keeper for as long as it runs.
    if (const std::string note = lock.withBackend([](DisplayBackend &display) {
            SystemLoaderControl *loader = display.systemLoader();
            return loader ? loader->systemLoaderNote() : std::string();
        });
        !note.empty())
        out.lineNow(note);
    std::string failure;
    const int status = lock.run(&failure);
    signalledLoop = nullptr;
    if (!failure.empty())
        return fail(ExitCode::DeviceRefused, failure);
    if (status != 0)
        return fail(ExitCode::DeviceRefused, lines.lost().empty() ? "the display went away" : lines.lost());
    return ExitCode::Ok;
}
