#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "display/displaybackend.h"
#include "lock/monitorstates.h"
#include "lock/profileapplier.h"
#include "lock/runningprograms.h"
#include "lock/slottable.h"
#include "nightlight/schedule.h"

class LockWait;

// The same monitors at the same indices: nothing came, went or moved.
bool sameScreens(const std::vector<MonitorInfo> &before, const std::vector<MonitorInfo> &now);

// A monitor whose state changed in a pass.
struct StateChange {
    int monitor = -1;  // its index now
    MonitorInfo info;  // as enumerated
    MonitorState state;
    bool announce = false;  // it was held and now fails: say it, once
};

// Whoever shows the lock: the window, or the keeper's lines. Called on the
// thread that ran the pass (the loop's own, or the caller of a command) with
// the loop's lock held: a listener copies what it needs or posts it to its
// own thread, and never calls back into the loop from here.
class LockListener {
public:
    virtual ~LockListener() = default;
    virtual void statesChanged(const std::vector<StateChange> &changes) = 0;
    // The monitors as enumerated are not those seen before: one came, went
    // or moved to another index.
    virtual void monitorsChanged() = 0;
    // The display is gone (the server ended, the compositor went): nothing
    // can reach a monitor any more, and run() returns.
    virtual void displayLost(const std::string &why) = 0;
    // The colour temperature the ramps show now changed (kNeutralTemperature:
    // the calibrations alone). `settled`: it is the day or the night
    // temperature (or neutral), not a step of a transition.
    virtual void temperatureChanged(int /*kelvin*/, bool /*settled*/) {}
};

// The system a program is made for: a name means that program only there.
enum class ProgramPlatform { Linux, Windows };
#ifdef _WIN32
inline constexpr ProgramPlatform kThisPlatform = ProgramPlatform::Windows;
#else
inline constexpr ProgramPlatform kThisPlatform = ProgramPlatform::Linux;
#endif

// Programs that set a colour temperature through the same gamma ramps: while
// one runs, the lock gives way instead of undoing its work every period.
// Each is looked for only where it runs: on another system the same name is
// some other program (f.lux runs as flux.exe on Windows, and a Linux "flux"
// is not f.lux). On Windows a name also matches its ".exe".
struct OtherNightLightProgram {
    const char *name;
    bool onLinux;
    bool onWindows;
};
inline constexpr OtherNightLightProgram kOtherNightLightPrograms[] = {
    {"redshift", true, true}, {"gammastep", true, false},  {"wlsunset", true, false}, {"sct", true, false},
    {"xsct", true, false},    {"hyprsunset", true, false}, {"flux", false, true},
};
// The names of kOtherNightLightPrograms that run on `platform`, in its order.
std::vector<std::string> otherNightLightPrograms(ProgramPlatform platform);

// The lock, without any toolkit: the window and `gamvexctl keep` each run
// one. It owns the period, the display's events and the pass, and tells its
// listener about state changes only; a period in which nothing changed
// costs one wake-up, one stat per chosen file and one round trip to the
// display. The pause list and the other night lights are looked for only
// when a pass is about to write (a ramp changed behind the lock's back, a
// step of the night light, a display change): while every ramp reads back
// as written, nothing is written whoever runs, and nothing is looked for.
//
// Every public function may be called from any thread: one mutex keeps the
// backend, the choices and the states, so a command (Apply, a new choice, a
// grab through withBackend) never meets a pass halfway.
class LockLoop {
public:
    static constexpr int kPeriodMs = 3000;
    // A burst of display events (a mode set alone brings several) gives one
    // pass this long after the last of them, so a re-apply never chases its
    // own tail.
    static constexpr int kSettleMs = 50;
    // While a listed program pauses the lock, the ramps are read back and
    // its end looked for this often, so the calibration comes back at once.
    static constexpr int kPauseCheckMs = 500;

    LockLoop(DisplayBackend &backend, LockListener &listener, int periodMs = kPeriodMs);
    ~LockLoop();
    LockLoop(const LockLoop &) = delete;
    LockLoop &operator=(const LockLoop &) = delete;

    // Counts and identifies the monitors; false when they cannot be counted.
    bool identifyMonitors();
    bool monitorsEnumerated() const;

    std::vector<MonitorInfo> monitors() const;
    MonitorSlots slotTable() const;
    SlotChoices choices() const;
    MonitorState stateOf(const std::string &identity) const;
    bool locked() const;
    int periodMs() const { return periodMs_; }

    void setChoices(const SlotChoices &choices);
    // One slot's new choice; its monitor shows "not applied yet".
    void setChoice(int slot, const SlotChoice &choice);
    void setPausePrograms(std::vector<std::string> names);
    // Where the listed programs are looked for (tests give a watch over a
    // folder shaped like the process table).
    void setProgramWatch(RunningProgramsWatch watch);
    // The night light: its schedule and the tray's switch. Every pass asks
    // them for the temperature at that moment and composes it with each
    // chosen ramp. Where the desktop applies the profiles (GNOME, KDE) its
    // own night light does this, and the temperature stays neutral.
    void setNightLight(const NightSchedule &schedule, const std::optional<NightOverride> &override);
    // Where the moment comes from (tests make time pass faster); the system
    // clock otherwise.
    void setClock(std::function<std::time_t()> clock);
    // The temperature the last pass composed (kNeutralTemperature: none).
    int temperature() const;
    // The temperature the night light gives now, whether the lock holds or not.
    int scheduledTemperature() const;

    // On: a pass at once that writes only what differs (unless `passNow` is
    // false: the first pass is then the first period's), then one every
    // period. Off: no more passes (display events are still followed).
    void setLocked(bool on, bool passNow = true);
    // Apply: every chosen ramp written, whether locked or not, never paused.
    void applyNow();
    // Reset: the lock off, every monitor given its system profile.
    void resetToSystemProfiles();
    // A period's pass, as run() makes it (for callers with a timer of their own).
    void tick();
    // What run() does once a burst of display events has settled.
    void displayChanged();
    // What run() does after a resume, an unlock or the display coming on:
    // the same, with every held ramp written again (ApplyMode::Rewrite).
    void resumed();

    // Asks the system, through its consent prompt, to lift the limit on how
    // far a ramp may go (RampRangeLimit::requestFullRampRange), while the
    // passes go on.
    bool requestFullRampRange(std::string *why);

    // Anything else that needs the display (a grab, a question), between passes.
    template <typename Action>
    auto withBackend(Action &&action)
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        return action(backend_);
    }

    // Follows the period and the display's events until stop() (0) or until
    // the display is lost (1). `failure` (if given) gets why it could not
    // wait at all (status 1 too).
    int run(std::string *failure = nullptr);
    // Any thread; on POSIX also a signal handler.
    void stop();

private:
    void pass(ApplyMode mode);
    void followDisplayChange();
    void enumerate();
    void record(int monitor, const MonitorState &state, std::vector<StateChange> &changes);
    void tell(std::vector<StateChange> &changes);
    void updatePeriod();
    // The program that pauses the lock now, and whether it is another night light.
    std::string pausingProgram(bool &otherNightLight);
    int temperatureNow() const;

    mutable std::mutex mutex_;
    DisplayBackend &backend_;
    LockListener &listener_;
    const int periodMs_;
    ProfileApplier applier_;
    SlotChoices choices_;
    std::vector<MonitorInfo> monitors_;
    MonitorSlots table_;
    bool enumerated_ = false;
    bool locked_ = false;
    bool paused_ = false;
    bool rewriteOwed_ = false;  // a resume came: the next display pass rewrites
    bool rewriteHeldBack_ = false;  // a rewrite was held back: the next pass that may write makes it
    std::vector<std::string> pausePrograms_;
    RunningProgramsWatch pauseWatch_;
    NightSchedule nightSchedule_;
    std::optional<NightOverride> nightOverride_;
    std::function<std::time_t()> clock_;
    MonitorStateBook states_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<LockWait *> wait_{nullptr};
    std::atomic<int> stopsUnderway_{0};
};
