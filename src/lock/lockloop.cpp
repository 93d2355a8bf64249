#include "lock/lockloop.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "lock/lockwait.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::vector<std::string> otherNightLightPrograms(ProgramPlatform platform)
{
    std::vector<std::string> names;
    for (const OtherNightLightProgram &program : kOtherNightLightPrograms)
        if (platform == ProgramPlatform::Linux ? program.onLinux : program.onWindows)
            names.emplace_back(program.name);
    return names;
}

bool sameScreens(const std::vector<MonitorInfo> &before, const std::vector<MonitorInfo> &now)
{
    return std::equal(before.begin(), before.end(), now.begin(), now.end(),
                      [](const MonitorInfo &a, const MonitorInfo &b) { return a.identity == b.identity; });
}

LockLoop::LockLoop(DisplayBackend &backend, LockListener &listener, int periodMs)
    : backend_(backend), listener_(listener), periodMs_(periodMs > 0 ? periodMs : kPeriodMs), applier_(backend)
{
}

LockLoop::~LockLoop() = default;

bool LockLoop::identifyMonitors()
{
    const std::lock_guard<std::mutex> guard(mutex_);
    enumerate();
    return enumerated_;
}

void LockLoop::enumerate()
{
    if (backend_.countMonitors() < 0) {
        // After the start the loop goes on with what it knew: the next
        // display change may enumerate.
        return;
    }
    // A monitor that went while it was being looked at: the list follows
    // what was seen.
    monitors_ = backend_.identifyMonitors();
    enumerated_ = true;
    table_ = MonitorSlots(choices_, monitors_);
}

bool LockLoop::monitorsEnumerated() const
{
    const std::lock_guard<std::mutex> guard(mutex_);
    return enumerated_;
}

std::vector<MonitorInfo> LockLoop::monitors() const
{
    const std::lock_guard<std::mutex> guard(mutex_);
    return monitors_;
}

MonitorSlots LockLoop::slotTable() const
{
    const std::lock_guard<std::mutex> guard(mutex_);
    return table_;
}

SlotChoices LockLoop::choices() const
{
    const std::lock_guard<std::mutex> guard(mutex_);
    return choices_;
}

MonitorState LockLoop::stateOf(const std::string &identity) const
{
    const std::lock_guard<std::mutex> guard(mutex_);
    return states_.state(identity);
}

bool LockLoop::locked() const
{
    const std::lock_guard<std::mutex> guard(mutex_);
    return locked_;
}

void LockLoop::setChoices(const SlotChoices &choices)
{
    const std::lock_guard<std::mutex> guard(mutex_);
    choices_ = choices;
    for (int slot = 0; slot < kMonitorSlots; ++slot)
        applier_.setSlot(slot, choices_[static_cast<std::size_t>(slot)].path);
    table_ = MonitorSlots(choices_, monitors_);
}

void LockLoop::setChoice(int slot, const SlotChoice &choice)
{
    if (slot < 0 || slot >= kMonitorSlots)
        return;
    const std::lock_guard<std::mutex> guard(mutex_);
    choices_[static_cast<std::size_t>(slot)] = choice;
    applier_.setSlot(slot, choice.path);
    table_ = MonitorSlots(choices_, monitors_);
    std::vector<StateChange> changes;
    const int monitor = table_.monitorOf(slot);
    if (monitor >= 0)
        record(monitor, {MonitorCondition::NotApplied, {}}, changes);
    tell(changes);
}

void LockLoop::setPausePrograms(std::vector<std::string> names)
{
    const std::lock_guard<std::mutex> guard(mutex_);
    pausePrograms_ = std::move(names);
}

void LockLoop::setProgramWatch(RunningProgramsWatch watch)
{
    const std::lock_guard<std::mutex> guard(mutex_);
    pauseWatch_ = std::move(watch);
}

void LockLoop::setNightLight(const NightSchedule &schedule, const std::optional<NightOverride> &override)
{
    const std::lock_guard<std::mutex> guard(mutex_);
    nightSchedule_ = schedule;
    nightOverride_ = override;
}

void LockLoop::setClock(std::function<std::time_t()> clock)
{
    const std::lock_guard<std::mutex> guard(mutex_);
    clock_ = std::move(clock);
}

int LockLoop::temperature() const
{
    const std::lock_guard<std::mutex> guard(mutex_);
    return applier_.temperature();
}

int LockLoop::scheduledTemperature() const
{
    const std::lock_guard<std::mutex> guard(mutex_);
    return temperatureNow();
}

int LockLoop::temperatureNow() const
{
    if (backend_.composesOwnNightLight())
        return kNeutralTemperature;
    const std::time_t now = clock_ ? clock_() : std::time(nullptr);
    return temperatureWithOverride(nightSchedule_, nightOverride_, now);
}

void LockLoop::setLocked(bool on, bool passNow)
{
    const std::lock_guard<std::mutex> guard(mutex_);
    locked_ = on;
    paused_ = false;
    // A pass that finds a monitor already right writes nothing.
    if (on && passNow)
        pass(ApplyMode::IfChanged);
    updatePeriod();
}

void LockLoop::applyNow()
{
    const std::lock_guard<std::mutex> guard(mutex_);
    pass(ApplyMode::AlwaysWrite);
}

void LockLoop::tick()
{
    const std::lock_guard<std::mutex> guard(mutex_);
    if (locked_)
        pass(ApplyMode::IfChanged);
}

void LockLoop::resetToSystemProfiles()
{
    const std::lock_guard<std::mutex> guard(mutex_);
    locked_ = false;
    paused_ = false;
    updatePeriod();
    if (!enumerated_)
        return;
    const std::vector<MonitorResult> results =
        applier_.resetToSystemProfiles(static_cast<int>(monitors_.size()));
    std::vector<StateChange> changes;
    for (std::size_t monitor = 0; monitor < results.size() && monitor < monitors_.size(); ++monitor) {
        const MonitorResult &result = results[monitor];
        MonitorState state = stateFromResult(result, false);
        if (result.succeeded())
            state = {MonitorCondition::SystemProfile,
                     result.reason.empty() ? std::string() : "no usable system profile: linear ramp"};
        record(static_cast<int>(monitor), state, changes);
    }
    tell(changes);
}

void LockLoop::displayChanged()
{
    const std::lock_guard<std::mutex> guard(mutex_);
    followDisplayChange();
}

void LockLoop::resumed()
{
    const std::lock_guard<std::mutex> guard(mutex_);
    rewriteOwed_ = true;
    followDisplayChange();
}

bool LockLoop::requestFullRampRange(std::string *why)
{
    // Not under the mutex: the consent prompt stays open for as long as the
    // user leaves it, and meanwhile the lock keeps its monitors and its
    // window answers the system.
    RampRangeLimit *limit = backend_.rampRangeLimit();
    if (limit)
        return limit->requestFullRampRange(why);
    if (why)
        *why = "this system sets no limit on how far a ramp may go";
    return false;
}

std::string LockLoop::pausingProgram(bool &otherNightLight)
{
    // The desktop that applies profiles itself composes its own night light;
    // nothing of ours is rewritten there every period.
    std::vector<std::string> watched = pausePrograms_;
    if (!backend_.composesOwnNightLight())
        for (std::string &name : otherNightLightPrograms(kThisPlatform))
            watched.push_back(std::move(name));
    otherNightLight = false;
    if (watched.empty())
        return {};
    const std::vector<std::string> running = pauseWatch_.running(watched);
    if (running.empty())
        return {};
    // The user's own list first: that program was named on purpose.
    for (const std::string &name : running)
        if (std::find(pausePrograms_.begin(), pausePrograms_.end(), name) != pausePrograms_.end())
            return name;
    otherNightLight = true;
    return running.front();
}

void LockLoop::updatePeriod()
{
    LockWait *wait = wait_.load();
    if (!wait)
        return;
    wait->setPeriod(!locked_ ? 0 : paused_ ? kPauseCheckMs : periodMs_);
}

void LockLoop::pass(ApplyMode mode)
{
    if (!enumerated_)
        return;
    if (mode == ApplyMode::IfChanged && rewriteHeldBack_)
        mode = ApplyMode::Rewrite;
    std::vector<StateChange> changes;
    // A listed program sets its own ramp on purpose: the lock neither
    // restores nor writes while it runs. It is looked for only once the pass
    // knows it would write: a ramp that reads back as written is left alone
    // whoever runs. The user's own Apply still writes.
    struct GivenWay {
        std::string to;  // the program; empty while the pass may write
        bool otherNightLight = false;
    } pause;
    WriteGate mayWrite;
    if (mode != ApplyMode::AlwaysWrite && locked_)
        mayWrite = [this, &pause] {
            pause.to = pausingProgram(pause.otherNightLight);
            return pause.to.empty();
        };

    // A step of a transition is an ordinary write: between two steps the
    // composed ramp is the one the device holds, and nothing is written.
    const int shownTemperature = applier_.temperature();
    if (const int wanted = temperatureNow(); wanted != shownTemperature)
        applier_.setTemperature(wanted);
    const std::vector<ProfileApplier::SlotResult> results = applier_.applyChosen(mode, table_, mayWrite);
    for (int monitor = 0; monitor < static_cast<int>(monitors_.size()); ++monitor) {
        const int slot = table_.slotOf(monitor);
        for (const ProfileApplier::SlotResult &result : results) {
            if (result.slot != slot)
                continue;
            if (result.result.outcome != MonitorOutcome::HeldBack)
                record(monitor, stateFromResult(result.result, locked_), changes);
            else if (pause.otherNightLight)
                record(monitor, {MonitorCondition::OtherNightLight, pause.to}, changes);
            else
                record(monitor, {MonitorCondition::Paused, "while " + pause.to + " runs"}, changes);
        }
    }
    const bool paused = !pause.to.empty();
    if (paused) {
        // The step that was held back is taken by the first pass that writes.
        applier_.setTemperature(shownTemperature);
    } else if (const int now = applier_.temperature(); now != shownTemperature) {
        listener_.temperatureChanged(now, now == kNeutralTemperature || now == nightSchedule_.dayTemperature ||
                                              now == nightSchedule_.nightTemperature);
    }
    if (mode == ApplyMode::Rewrite)
        rewriteHeldBack_ = paused;
    if (paused_ != paused) {
        paused_ = paused;
        updatePeriod();
    }
    tell(changes);
    // Events that came while a reply was awaited sit in the connection's
    // queue without making its descriptor readable again.
    if (backend_.processEvents())
        followDisplayChange();
}

void LockLoop::followDisplayChange()
{
    if (!enumerated_)
        return;
    const std::vector<MonitorInfo> before = monitors_;
    enumerate();
    if (!sameScreens(before, monitors_))
        listener_.monitorsChanged();
    // A mode set, a monitor coming back or a resume usually resets the
    // ramps: under the lock they are put back now, not at the next period;
    // after a resume or an unlock, even where they read back right.
    const bool rewrite = std::exchange(rewriteOwed_, false);
    if (locked_)
        pass(rewrite ? ApplyMode::Rewrite : ApplyMode::IfChanged);
}

void LockLoop::record(int monitor, const MonitorState &state, std::vector<StateChange> &changes)
{
    const MonitorInfo &info = monitors_[static_cast<std::size_t>(monitor)];
    const MonitorStateBook::Recorded recorded = states_.record(info.identity, state);
    if (recorded.changed || recorded.announce)
        changes.push_back({monitor, info, recorded.state, recorded.announce});
}

void LockLoop::tell(std::vector<StateChange> &changes)
{
    if (!changes.empty())
        listener_.statesChanged(changes);
    changes.clear();
}

void LockLoop::stop()
{
    stopRequested_ = true;
    // run() may be ending on its own at this moment; it waits for a stop()
    // that saw its wait before that wait goes (see the end of run()).
    ++stopsUnderway_;
    if (LockWait *wait = wait_.load())
        wait->stop();
    --stopsUnderway_;
}

int LockLoop::run(std::string *failure)
{
    int descriptor = -1;
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        // Where the source is the wait's own window messages (Windows), the
        // wait hears them without a descriptor.
        descriptor = backend_.eventSource().descriptor;
    }
    LockWait wait(descriptor);
    if (!wait.failure().empty()) {
        if (failure)
            *failure = wait.failure();
        return 1;
    }
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        wait_ = &wait;
        updatePeriod();
    }
    // The wait is known before the flag is looked at: a stop() in between
    // reaches one or the other.
    int status = 0;
    bool settling = false;
    Clock::time_point settleAt{};
    while (!stopRequested_) {
        int deadlineMs = -1;
        if (settling) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settleAt - Clock::now());
            deadlineMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        const LockWait::Woken woken = wait.wait(deadlineMs);
        if (woken == LockWait::Woken::Stop)
            break;
        const std::lock_guard<std::mutex> guard(mutex_);
        if (woken == LockWait::Woken::Period) {
            // A period that ends while a display change settles would pass
            // over the monitors as they were: one that just went would be
            // told as refused. It follows the change now instead, which
            // passes under the lock.
            if (settling) {
                settling = false;
                followDisplayChange();
            } else if (locked_) {
                pass(ApplyMode::IfChanged);
            }
        } else if (woken == LockWait::Woken::Display || woken == LockWait::Woken::Resume) {
            if (woken == LockWait::Woken::Resume)
                rewriteOwed_ = true;
            if (woken == LockWait::Woken::Resume || backend_.processEventsAfterWake()) {
                settling = true;
                settleAt = Clock::now() + std::chrono::milliseconds(kSettleMs);
            }
        } else if (settling && Clock::now() >= settleAt) {
            settling = false;
            followDisplayChange();
        }
        // A dead connection's descriptor stays readable: without this the
        // loop would spin.
        if (const std::string why = backend_.hindrance().endedWhy(); !why.empty()) {
            listener_.displayLost(why);
            status = 1;
            break;
        }
    }
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        wait_ = nullptr;
    }
    // A stop() from another thread that loaded the wait before it was
    // cleared is finished before the wait goes. (A signal handler on this
    // thread has finished before we get here.)
    while (stopsUnderway_ != 0)
        std::this_thread::yield();
    return status;
}
