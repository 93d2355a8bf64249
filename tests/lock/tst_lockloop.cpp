// What only the lock's loop decides, on the in-process backend: how run()
// ends (stop() from another thread, the display lost), what a pause-list
// program does to the passes and to the period, and which states reach the
// listener (changes only, never a period in which nothing changed).

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "fakebackend.h"
#include "display/desktopbackend.h"
#include "display/desktopcolour.h"
#include "lock/lockloop.h"
#include "nightlight/compose.h"
#include "ramp/rampload.h"

namespace {

// What the loop told, collected from whichever thread it ran on.
class RecordingListener final : public LockListener {
public:
    void statesChanged(const std::vector<StateChange> &changes) override
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        for (const StateChange &change : changes)
            told_.push_back(change);
    }
    void monitorsChanged() override {}
    void displayLost(const std::string &why) override
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        lost_.push_back(why);
    }
    void temperatureChanged(int kelvin, bool) override
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        temperatures_.push_back(kelvin);
    }
    std::vector<int> takeTemperatures()
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(temperatures_, {});
    }

    // What was told since the last call.
    std::vector<StateChange> take()
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(told_, {});
    }
    std::vector<std::string> lost()
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        return lost_;
    }

private:
    std::mutex mutex_;
    std::vector<StateChange> told_;
    std::vector<std::string> lost_;
    std::vector<int> temperatures_;
};

// run() on a thread of its own; stopped and waited for when the test ends,
// even by a failed check.
class RunningLoop {
public:
    explicit RunningLoop(LockLoop &loop)
        : loop_(loop), status_(std::async(std::launch::async, [&loop] { return loop.run(); }))
    {
    }
    ~RunningLoop()
    {
        loop_.stop();
        if (status_.valid())
            status_.wait();
    }
    RunningLoop(const RunningLoop &) = delete;
    RunningLoop &operator=(const RunningLoop &) = delete;

    // What run() returned; -1 when it has not returned within the test's
    // patience (not a timing check: a run() that waited for a period of a
    // minute would not return before it).
    int status()
    {
        if (status_.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return -1;
        return status_.get();
    }

private:
    LockLoop &loop_;
    std::future<int> status_;
};

// A snapshot (.gvx) of the straight line scaled by `top`/65535.
std::filesystem::path writeSnapshot(const QTemporaryDir &dir, const char *name, int top)
{
    const std::filesystem::path path = std::filesystem::path(dir.path().toStdString()) / name;
    std::ofstream file(path, std::ios::binary);
    file.write("GVX", 3);
    for (int channel = 0; channel < 3; ++channel)
        for (int i = 0; i < 256; ++i) {
            const int value = i * top / 255;
            const char bytes[2] = {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
            file.write(bytes, 2);
        }
    return path;
}

// Each monitor of the backend chosen by its identity, all with one file.
SlotChoices everyMonitor(FakeBackend &backend, const std::filesystem::path &file)
{
    SlotChoices choices;
    MonitorInfo info;
    for (int i = 0; i < static_cast<int>(backend.monitors.size()); ++i)
        if (backend.describeMonitor(i, info))
            choices[static_cast<std::size_t>(i)] = {file, info.identity};
    return choices;
}

// A desktop that applies profiles itself: it keeps what it was given.
class RecordingDesktop final : public DesktopColour {
public:
    std::string name() const override { return "a desktop"; }
    MonitorResult assign(const MonitorInfo &, const ProfileToAssign &profile, ApplyMode) override
    {
        assigned.push_back(profile);
        return {MonitorOutcome::Written, {}};
    }
    MonitorResult restore(const MonitorInfo &) override { return {MonitorOutcome::Written, {}}; }
    std::string assignedProfile(const MonitorInfo &, std::string *) override { return {}; }
    bool readRamp(const MonitorInfo &, GammaRamp &, std::string *) override { return false; }

    std::vector<ProfileToAssign> assigned;
};

// A folder shaped like the process table, and how often it was opened:
// each open is one look at the table.
class WatchedProcessTable {
public:
    WatchedProcessTable() : notify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        QVERIFY(dir_.isValid());
        QVERIFY(notify_ >= 0);
        QVERIFY(::inotify_add_watch(notify_, root().c_str(), IN_OPEN) >= 0);
        add("1", "init");
    }
    ~WatchedProcessTable() { ::close(notify_); }
    WatchedProcessTable(const WatchedProcessTable &) = delete;
    WatchedProcessTable &operator=(const WatchedProcessTable &) = delete;

    std::filesystem::path root() const { return dir_.path().toStdString(); }

    void add(const std::string &number, const std::string &command)
    {
        std::filesystem::create_directories(root() / number);
        std::ofstream(root() / number / "comm") << command << '\n';
    }
    void remove(const std::string &number) { std::filesystem::remove_all(root() / number); }

    // Looks at the table since the last call.
    int looks()
    {
        int looks = 0;
        alignas(inotify_event) char buffer[4096];
        ssize_t count;
        while ((count = ::read(notify_, buffer, sizeof buffer)) > 0)
            for (ssize_t at = 0; at < count;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if ((event->mask & IN_OPEN) && event->len == 0)
                    ++looks;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return looks;
    }

private:
    QTemporaryDir dir_;
    int notify_;
};

std::string conditionsOf(const std::vector<StateChange> &changes)
{
    std::string text;
    for (const StateChange &change : changes)
        text += (text.empty() ? "" : ", ") + std::to_string(change.monitor) + ": " + describeState(change.state);
    return text;
}

}  // namespace

class TestLockLoop : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(dir_.isValid());
        ramp_ = writeSnapshot(dir_, "kept.gvx", 60000);
    }

    void stopEndsRun_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("unlocked: no period at all") << false << false;
        QTest::newRow("locked, a period of a minute") << true << false;
        QTest::newRow("stopped before run() starts") << true << true;
    }
    void stopEndsRun()
    {
        QFETCH(bool, locked);
        QFETCH(bool, stopFirst);
        FakeBackend backend(2);
        RecordingListener listener;
        LockLoop loop(backend, listener, 60000);
        QVERIFY(loop.identifyMonitors());
        loop.setChoices(everyMonitor(backend, ramp_));
        loop.setLocked(locked);
        if (stopFirst)
            loop.stop();
        RunningLoop running(loop);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto asked = std::chrono::steady_clock::now();
        loop.stop();
        const int status = running.status();
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked);
        qInfo("run() returned %lld us after stop()", static_cast<long long>(took.count()));
        QCOMPARE(status, 0);
        QVERIFY(listener.lost().empty());
    }

    // A listed program that runs: passes write nothing and say "paused";
    // the period becomes short, so its end brings the ramps back long before
    // the next period of a minute.
    void pauseProgram()
    {
        const QString program = dir_.filePath("gvxpausekid");
        QVERIFY(QFile::copy("/bin/sleep", program));
        QProcess kid;
        kid.start(program, {"600"});
        QVERIFY(kid.waitForStarted());

        FakeBackend backend(2);
        RecordingListener listener;
        LockLoop loop(backend, listener, 60000);
        QVERIFY(loop.identifyMonitors());
        loop.setChoices(everyMonitor(backend, ramp_));
        loop.setPausePrograms({"gvxpausekid"});
        loop.setLocked(true);
        const std::vector<StateChange> paused = listener.take();
        QCOMPARE(conditionsOf(paused), std::string("0: paused (while gvxpausekid runs), 1: paused (while gvxpausekid runs)"));
        QCOMPARE(backend.monitors[0].writes + backend.monitors[1].writes, 0);

        RunningLoop running(loop);
        kid.kill();
        QVERIFY(kid.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(loop.stateOf("FAKE-FAKE1").condition == MonitorCondition::Held, 20000);
        loop.stop();
        QCOMPARE(running.status(), 0);
        QCOMPARE(conditionsOf(listener.take()), std::string("0: held, 1: held"));
        QCOMPARE(backend.monitors[0].writes, 1);
    }

    // The process table is looked at only when a pass is about to write:
    // while the ramps read back as written a listed program costs nothing
    // and the monitors stay held; once a write is due (another program's
    // ramp, a step of the night light, a resume) it is held back while the
    // program runs, and made by the first pass after it ends.
    void pauseOnlyWhenAWriteIsDue_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("pausedAs");
        QTest::newRow("a ramp changed behind the lock") << "ramp" << "gvxgame" << "paused (while gvxgame runs)";
        QTest::newRow("a step of the night light") << "night" << "gvxgame" << "paused (while gvxgame runs)";
        QTest::newRow("a resume") << "resume" << "gvxgame" << "paused (while gvxgame runs)";
        QTest::newRow("another night light, a ramp changed")
            << "ramp" << "redshift"
            << "another program changes this monitor's colours: use Gamvex's night light instead (redshift)";
    }
    void pauseOnlyWhenAWriteIsDue()
    {
        QFETCH(QString, cause);
        QFETCH(QString, listed);
        QFETCH(QString, pausedAs);
        qputenv("TZ", "UTC");
        tzset();
        WatchedProcessTable table;
        FakeBackend backend(2);
        RecordingListener listener;
        LockLoop loop(backend, listener, 60000);
        QVERIFY(loop.identifyMonitors());
        loop.setChoices(everyMonitor(backend, ramp_));
        loop.setPausePrograms({"gvxgame"});
        loop.setProgramWatch(RunningProgramsWatch(table.root()));
        std::time_t now = 12 * 3600;
        loop.setClock([&now] { return now; });
        NightSchedule schedule;
        schedule.mode = NightMode::FixedTimes;
        schedule.nightStartMinute = 21 * 60;
        schedule.nightEndMinute = 7 * 60;
        schedule.transitionMinutes = 20;
        loop.setNightLight(schedule, std::nullopt);
        loop.setLocked(true);
        QCOMPARE(conditionsOf(listener.take()), std::string("0: held, 1: held"));
        const auto writes = [&backend] { return backend.monitors[0].writes + backend.monitors[1].writes; };
        const int written = writes();
        QCOMPARE(written, 2);
        table.looks();

        table.add("4242", listed.toStdString());
        for (int period = 0; period < 3; ++period)
            loop.tick();
        QCOMPARE(table.looks(), 0);
        QVERIFY(listener.take().empty());
        QCOMPARE(loop.stateOf("FAKE-FAKE0").condition, MonitorCondition::Held);

        const DeviceRamp theirs = [&backend] {
            DeviceRamp ramp = backend.monitors[0].ramp;
            ramp.green[128] = 7;
            return ramp;
        }();
        std::string told = "0: " + pausedAs.toStdString() + ", 1: " + pausedAs.toStdString();
        if (cause == "ramp") {
            backend.monitors[0].ramp = theirs;
            told = "0: " + pausedAs.toStdString();
            loop.tick();
        } else if (cause == "night") {
            now = 21 * 3600 + 600;
            loop.tick();
        } else {
            loop.resumed();
        }
        QVERIFY(table.looks() >= 1);
        QCOMPARE(writes(), written);
        QCOMPARE(conditionsOf(listener.take()), told);
        QVERIFY(listener.takeTemperatures().empty());
        if (cause == "ramp") {
            QVERIFY(backend.monitors[0].ramp == theirs);
            QCOMPARE(loop.stateOf("FAKE-FAKE1").condition, MonitorCondition::Held);
        }
        // Still running: the next pass looks again and still writes nothing.
        loop.tick();
        QCOMPARE(table.looks(), 1);
        QCOMPARE(writes(), written);
        QVERIFY(listener.take().empty());

        table.remove("4242");
        loop.tick();
        QVERIFY(writes() > written);
        QCOMPARE(conditionsOf(listener.take()), cause == "ramp" ? std::string("0: held") : std::string("0: held, 1: held"));
        if (cause == "night")
            QCOMPARE(listener.takeTemperatures(), std::vector<int>{5500});
        const int after = writes();
        loop.tick();
        QCOMPARE(writes(), after);
        QCOMPARE(table.looks(), 1);
    }

    // Another night light is known by a name only where it runs: a Linux
    // program called "flux" is not f.lux (flux.exe on Windows), and the lock
    // writes on. On Linux the loop is run over a table holding the process;
    // on Windows a name finds an executable ignoring case, also without its
    // ".exe".
    void otherNightLightsWhereTheyRun_data()
    {
        QTest::addColumn<bool>("onWindows");
        QTest::addColumn<QString>("process");
        QTest::addColumn<QString>("givesWayTo");  // empty: the lock writes
        QTest::newRow("Linux: redshift") << false << "redshift" << "redshift";
        QTest::newRow("Linux: gammastep") << false << "gammastep" << "gammastep";
        QTest::newRow("Linux: wlsunset") << false << "wlsunset" << "wlsunset";
        QTest::newRow("Linux: xsct") << false << "xsct" << "xsct";
        QTest::newRow("Linux: hyprsunset") << false << "hyprsunset" << "hyprsunset";
        QTest::newRow("Linux: a program named flux") << false << "flux" << "";
        QTest::newRow("Linux: flux.exe under Wine") << false << "flux.exe" << "";
        QTest::newRow("Windows: f.lux") << true << "flux.exe" << "flux";
        QTest::newRow("Windows: f.lux in capitals") << true << "FLUX.EXE" << "flux";
        QTest::newRow("Windows: redshift") << true << "redshift.exe" << "redshift";
        QTest::newRow("Windows: gammastep is not made for it") << true << "gammastep.exe" << "";
        QTest::newRow("Windows: sct is some other program") << true << "sct.exe" << "";
    }
    void otherNightLightsWhereTheyRun()
    {
        QFETCH(bool, onWindows);
        QFETCH(QString, process);
        QFETCH(QString, givesWayTo);
        if (onWindows) {
            QString found;
            for (const std::string &name : otherNightLightPrograms(ProgramPlatform::Windows)) {
                const QString listed = QString::fromStdString(name);
                if (process.compare(listed, Qt::CaseInsensitive) == 0 ||
                    process.compare(listed + ".exe", Qt::CaseInsensitive) == 0)
                    found = listed;
            }
            QCOMPARE(found, givesWayTo);
            return;
        }
        WatchedProcessTable table;
        table.add("4242", process.toStdString());
        FakeBackend backend(1);
        RecordingListener listener;
        LockLoop loop(backend, listener, 60000);
        QVERIFY(loop.identifyMonitors());
        loop.setChoices(everyMonitor(backend, ramp_));
        loop.setProgramWatch(RunningProgramsWatch(table.root()));
        loop.setLocked(true);
        const MonitorState state = loop.stateOf("FAKE-FAKE0");
        if (givesWayTo.isEmpty()) {
            QCOMPARE(describeState(state), std::string("held"));
            QCOMPARE(backend.monitors[0].writes, 1);
        } else {
            QCOMPARE(state.condition, MonitorCondition::OtherNightLight);
            QCOMPARE(QString::fromStdString(state.detail), givesWayTo);
            QCOMPARE(backend.monitors[0].writes, 0);
        }
    }

    // The night light rides on the lock's passes: each pass composes the
    // temperature of its moment with the calibration; a pass within one
    // 10 K step writes nothing; at the day's 6500 K the calibration goes out
    // as it is; the tray's switch holds until the schedule's next change.
    void nightLightPasses()
    {
        qputenv("TZ", "UTC");
        tzset();
        FakeBackend backend(1);
        RecordingListener listener;
        LockLoop loop(backend, listener, 60000);
        QVERIFY(loop.identifyMonitors());
        loop.setChoices(everyMonitor(backend, ramp_));
        std::time_t now = 12 * 3600;  // 1970-01-01 12:00 UTC
        loop.setClock([&now] { return now; });
        NightSchedule schedule;
        schedule.mode = NightMode::FixedTimes;
        schedule.nightStartMinute = 21 * 60;
        schedule.nightEndMinute = 7 * 60;
        schedule.transitionMinutes = 20;  // 6500 K to 4500 K: 200 steps of 6 s
        loop.setNightLight(schedule, std::nullopt);
        GammaRamp calibration;
        QCOMPARE(loadRampFromFile(ramp_, calibration), 1);
        const auto composedAt = [&](int kelvin) {
            return resampleToDevice(composeWithTemperature(calibration, *whitePointAt(kelvin)), 256);
        };

        struct Step {
            const char *what;
            std::time_t at;
            int writes;         // by the pass at that moment
            int temperature;    // what the monitor shows after it
        };
        const std::vector<Step> steps = {
            {"by day: the calibration itself", 12 * 3600, 1, 6500},
            {"a pass by day writes nothing", 13 * 3600, 0, 6500},
            {"the transition's first step", 21 * 3600 + 4, 1, 6490},
            {"within the same step: nothing", 21 * 3600 + 8, 0, 6490},
            {"halfway", 21 * 3600 + 600, 1, 5500},
            {"night", 23 * 3600, 1, 4500},
            {"night goes on: nothing", 23 * 3600 + 60, 0, 4500},
            {"the next morning's day", 32 * 3600, 1, 6500},
        };
        loop.setLocked(true, false);
        for (const Step &step : steps) {
            now = step.at;
            const int before = backend.monitors[0].writes;
            loop.tick();
            const std::string what = step.what;
            QVERIFY2(backend.monitors[0].writes - before == step.writes, (what + ": writes").c_str());
            QVERIFY2(backend.monitors[0].ramp == composedAt(step.temperature), (what + ": ramp").c_str());
            QCOMPARE(loop.temperature(), step.temperature);
        }
        // At 6500 K nothing was composed: the file's ramp bit for bit.
        QVERIFY(backend.monitors[0].ramp == resampleToDevice(calibration, 256));
        QCOMPARE(listener.takeTemperatures(), (std::vector<int>{6490, 5500, 4500, 6500}));

        // The switch at midday: the night temperature until the evening
        // transition begins, then the schedule again.
        now = 12 * 3600;
        loop.setNightLight(schedule, overrideFrom(schedule, true, now));
        loop.tick();
        QVERIFY(backend.monitors[0].ramp == composedAt(4500));
        now = 21 * 3600 - 1;
        loop.tick();
        QCOMPARE(loop.temperature(), 4500);
        now = 21 * 3600 + 6;
        loop.tick();
        QCOMPARE(loop.temperature(), 6490);
        // Switched off during the night's transition: neutral until it is over.
        now = 21 * 3600 + 300;
        loop.setNightLight(schedule, overrideFrom(schedule, false, now));
        loop.tick();
        QCOMPARE(loop.temperature(), 6500);
        now = 21 * 3600 + 1190;
        loop.tick();
        QCOMPARE(loop.temperature(), 6500);
        now = 21 * 3600 + 1200;
        loop.tick();
        QCOMPARE(loop.temperature(), 4500);
    }

    // Where the desktop applies the profiles, its own night light composes
    // with them: the lock's temperature stays neutral whatever the switch
    // says, the file goes to the desktop as it is, and another night-light
    // program is the desktop's business.
    void desktopKeepsItsOwnNightLight()
    {
        const QString program = dir_.filePath("redshift");
        QVERIFY(QFile::copy("/bin/sleep", program));
        QProcess kid;
        kid.start(program, {"600"});
        QVERIFY(kid.waitForStarted());

        FakeBackend monitors(1);
        auto desktop = std::make_unique<RecordingDesktop>();
        RecordingDesktop &assigned = *desktop;
        DesktopBackend backend(monitors, std::move(desktop));
        RecordingListener listener;
        LockLoop loop(backend, listener, 60000);
        QVERIFY(loop.identifyMonitors());
        loop.setChoices(everyMonitor(monitors, ramp_));
        NightSchedule schedule;
        loop.setNightLight(schedule, NightOverride{true, std::nullopt});
        QCOMPARE(loop.scheduledTemperature(), kNeutralTemperature);
        loop.setLocked(true);
        QCOMPARE(conditionsOf(listener.take()), std::string("0: held"));
        QVERIFY(listener.takeTemperatures().empty());
        QCOMPARE(assigned.assigned.size(), std::size_t(1));
        QCOMPARE(assigned.assigned[0].file, ramp_);
        GammaRamp calibration;
        QCOMPARE(loadRampFromFile(ramp_, calibration), 1);
        QVERIFY(assigned.assigned[0].ramp == calibration);
        kid.kill();
        QVERIFY(kid.waitForFinished());
    }

    // Another night-light program gives way like a listed one, and says so
    // in words that tell the user what to do instead, announced once.
    void otherNightLightProgram()
    {
        const QString program = dir_.filePath("gammastep");
        QVERIFY(QFile::copy("/bin/sleep", program));
        QProcess kid;
        kid.start(program, {"600"});
        QVERIFY(kid.waitForStarted());

        FakeBackend backend(1);
        RecordingListener listener;
        LockLoop loop(backend, listener, 60000);
        QVERIFY(loop.identifyMonitors());
        loop.setChoices(everyMonitor(backend, ramp_));
        loop.setLocked(true);
        std::vector<StateChange> told = listener.take();
        QCOMPARE(conditionsOf(told), std::string("0: another program changes this monitor's colours: use Gamvex's "
                                                 "night light instead (gammastep)"));
        QVERIFY(told.front().announce);
        loop.tick();
        QVERIFY(listener.take().empty());
        QCOMPARE(backend.monitors[0].writes, 0);
        kid.kill();
        QVERIFY(kid.waitForFinished());
        loop.tick();
        QCOMPARE(conditionsOf(listener.take()), std::string("0: held"));
        QCOMPARE(backend.monitors[0].writes, 1);
    }

    // The listener hears of a state when it changes, and of nothing else.
    void onlyChangesAreTold()
    {
        FakeBackend backend(2);
        RecordingListener listener;
        LockLoop loop(backend, listener, 60000);
        QVERIFY(loop.identifyMonitors());
        loop.setChoices(everyMonitor(backend, ramp_));
        loop.setLocked(true, false);
        QVERIFY(listener.take().empty());

        struct Step {
            const char *what;
            std::function<void()> before;
            std::string told;
        };
        const std::vector<Step> steps = {
            {"the first pass", [] {}, "0: held, 1: held"},
            {"a period in which nothing changed", [] {}, ""},
            {"another program's ramp, put back", [&] { backend.monitors[0].ramp.red[9] = 1; }, ""},
            {"a write the driver refuses",
             [&] {
                 backend.monitors[1].ramp.red[9] = 1;
                 backend.monitors[1].refuseWrite = true;
             },
             "1: refused by the driver"},
            {"refused again", [] {}, ""},
            {"taken again", [&] { backend.monitors[1].refuseWrite = false; }, "1: held"},
        };
        for (const Step &step : steps) {
            step.before();
            loop.tick();
            const std::vector<StateChange> told = listener.take();
            std::string text = conditionsOf(told);
            // A refusal's detail names the platform's hint; only its kind matters here.
            if (const auto detail = text.find(" ("); detail != std::string::npos)
                text.erase(detail, text.find(')', detail) - detail + 1);
            QVERIFY2(text == step.told, (std::string(step.what) + ": told '" + text + "'").c_str());
        }
        QCOMPARE(backend.monitors[0].ramp.red[9], static_cast<std::uint16_t>(9 * 60000 / 255));
    }

    // After a resume or an unlock a driver may report the ramp it was given
    // while the panel lost it, or skip reloading the ramp it holds: every
    // held ramp is written again, after a ramp one entry off, though it
    // reads back right. Unlocked, or for a monitor without a choice,
    // nothing is written.
    void resumeRewritesHeldRamps()
    {
        FakeBackend backend(3);
        RecordingListener listener;
        LockLoop loop(backend, listener, 60000);
        QVERIFY(loop.identifyMonitors());
        SlotChoices choices = everyMonitor(backend, ramp_);
        choices[2] = {};
        loop.setChoices(choices);
        loop.resumed();
        QCOMPARE(backend.monitors[0].writes, 0);
        loop.setLocked(true);
        loop.tick();
        QCOMPARE(backend.monitors[0].writes, 1);
        const DeviceRamp kept = backend.monitors[0].ramp;
        listener.take();

        loop.resumed();
        for (int monitor : {0, 1}) {
            QCOMPARE(backend.monitors[static_cast<std::size_t>(monitor)].writes, 3);
            QVERIFY(backend.monitors[static_cast<std::size_t>(monitor)].ramp == kept);
        }
        QCOMPARE(backend.monitors[2].writes, 0);
        QVERIFY(listener.take().empty());
        loop.tick();
        QCOMPARE(backend.monitors[0].writes, 3);
    }

    // A new choice for a slot whose monitor is there: "not applied yet",
    // told at once; for a slot without a monitor: nothing.
    void newChoiceIsNotAppliedYet()
    {
        FakeBackend backend(2);
        RecordingListener listener;
        LockLoop loop(backend, listener, 60000);
        QVERIFY(loop.identifyMonitors());
        loop.setChoices(everyMonitor(backend, ramp_));
        loop.setLocked(true);
        listener.take();
        const std::filesystem::path other = writeSnapshot(dir_, "other.gvx", 50000);
        loop.setChoice(1, {other, "FAKE-FAKE1"});
        QCOMPARE(conditionsOf(listener.take()), std::string("1: not applied yet"));
        QCOMPARE(loop.stateOf("FAKE-FAKE1").condition, MonitorCondition::NotApplied);
        loop.setChoice(2, {other, "FAKE-ELSEWHERE"});
        QVERIFY(listener.take().empty());
        loop.tick();
        QCOMPARE(conditionsOf(listener.take()), std::string("1: held"));
        QCOMPARE(backend.monitors[1].ramp.red[255], static_cast<std::uint16_t>(50000));
    }

    // The display's connection ends for good: the listener is told why and
    // run() returns 1 (its descriptor stays readable; the loop must not spin).
    void displayLostEndsRun()
    {
        FakeBackend backend(1);
        backend.unreachable = "the X server went away";
        RecordingListener listener;
        LockLoop loop(backend, listener, 60000);
        QVERIFY(loop.identifyMonitors());
        loop.setChoices(everyMonitor(backend, ramp_));
        loop.setLocked(true);
        RunningLoop running(loop);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The loop's thread reads it under the loop's mutex.
        loop.withBackend([&](DisplayBackend &) {
            backend.connectionGone = true;
            return 0;
        });
        backend.signalDisplayChange();
        QCOMPARE(running.status(), 1);
        QCOMPARE(listener.lost(), std::vector<std::string>{"the X server went away"});
    }

private:
    QTemporaryDir dir_;
    std::filesystem::path ramp_;
};

QTEST_GUILESS_MAIN(TestLockLoop)
#include "tst_lockloop.moc"
