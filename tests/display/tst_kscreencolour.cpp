// KDE Plasma 6 through kscreen-doctor. No KWin runs here: a recording
// stand-in (fakekscreendoctor.cpp) is put first in PATH. It parses settings
// as kscreen-doctor does and lists outputs as each Plasma version does, so
// the tests hold Gamvex to the exact argument vectors it builds, to what
// those mean to kscreen-doctor (the path that arrives), and to the read-back.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/displaybackend.h"
#include "display/kscreencolour.h"
#include "display/profilestore.h"
#include "hangguard.h"
#include "scopedenv.h"

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

struct FakeOutput {
    std::string id, name;
    bool capable = true;
    std::string source = "sRGB";
    std::string profile;
    friend bool operator==(const FakeOutput &, const FakeOutput &) = default;
};

// A straight line from 0 to top on all three channels, rounded down: for top 60000, entry 128 is
// 128 * 60000 / 255 = 30117 and entry 255 is 60000. Keep top within 0 to 65535, or the cast wraps.
// Tests use different tops where they need profiles that can be told apart.
GammaRamp rampOf(int top)
{
    GammaRamp ramp;
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint16_t>(i * top / 255);
        ramp.red[std::size_t(i)] = ramp.green[std::size_t(i)] = ramp.blue[std::size_t(i)] = v;
    }
    return ramp;
}

// The output's name serves both as the monitor's name and as its single connector; the other
// fields keep their defaults.
MonitorInfo monitorNamed(const std::string &name)
{
    MonitorInfo monitor;
    monitor.name = name;
    monitor.connectors = {name};
    return monitor;
}

QString text(const std::string &s) { return QString::fromStdString(s); }

}  // namespace

class KScreenColourTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Guards for the changed variables, oldest first. One variable can appear more than once:
    // init() sets it, then a test sets it again.
    std::vector<std::unique_ptr<ScopedEnv>> env_;

    // Usable only between init() and cleanup(), as it reads dir_. encodeName() gives the bytes
    // that the file system uses for the path.
    fs::path root() const { return QFile::encodeName(dir_->path()).toStdString(); }
    fs::path stateFile() const { return root() / "outputs"; }
    fs::path logFile() const { return root() / "calls"; }

    // The change lasts until cleanup() and not just to the end of the calling block, so a helper
    // or a branch can set a variable for the rest of the test.
    void setEnv(const char *name, const QByteArray &value)
    {
        env_.push_back(std::make_unique<ScopedEnv>(name, value));
    }

    // Replaces the whole list; an empty vector leaves an empty file, which is the "no outputs"
    // case. Fields are separated by tabs and outputs by line ends, so no field may contain either.
    void setOutputs(const std::vector<FakeOutput> &outputs)
    {
        std::ofstream out(stateFile(), std::ios::binary | std::ios::trunc);
        for (const FakeOutput &o : outputs)
            out << o.id << '\t' << o.name << '\t' << (o.capable ? 1 : 0) << '\t' << o.source << '\t'
                << o.profile << '\n';
    }

    std::vector<FakeOutput> outputs() const
    {
        std::vector<FakeOutput> all;
        std::ifstream in(stateFile(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            FakeOutput o;
            std::istringstream fields(line);
            std::string capable;
            std::getline(fields, o.id, '\t');
            std::getline(fields, o.name, '\t');
            std::getline(fields, capable, '\t');
            std::getline(fields, o.source, '\t');
            // The profile is the last field, so it takes the rest of the line, spaces and dots
            // included. With no profile nothing follows the tab, and the field stays empty.
            std::getline(fields, o.profile);
            o.capable = capable == "1";
            all.push_back(o);
        }
        return all;
    }

    // Every argument vector the stand-in was run with, since the last call.
    std::vector<Arguments> calls()
    {
        // The log is a series of records: the number of arguments and a line end, then for each
        // argument its length, a colon, its bytes and one closing byte. Because lengths are given,
        // an argument may itself hold colons, spaces or line ends. If nothing ran there is no
        // file, the text is empty and so is the result.
        std::ifstream in(logFile(), std::ios::binary);
        const std::string log((std::istreambuf_iterator<char>(in)), {});
        std::vector<Arguments> all;
        std::size_t at = 0;
        while (at < log.size()) {
            const std::size_t newline = log.find('\n', at);
            const std::size_t count = std::stoul(log.substr(at, newline - at));
            at = newline + 1;
            Arguments arguments;
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t colon = log.find(':', at);
                const std::size_t length = std::stoul(log.substr(at, colon - at));
                arguments.push_back(log.substr(colon + 1, length));
                // Steps over the colon, the argument and its closing byte. For a call with the
                // single argument -o, the log starts with "1", a line end and "2:-o": the
                // argument's record starts at 2, the colon is at 3, the bytes are at 4 and 5, and
                // the next record begins at 3 + 1 + 2 + 1 = 7.
                at = colon + 1 + length + 1;
            }
            all.push_back(arguments);
        }
        // Removing the log makes the next call start afresh. A log that does not exist is no error
        // here.
        fs::remove(logFile());
        return all;
    }

    std::unique_ptr<KScreenColour> detected(std::chrono::milliseconds timeout = 10s)
    {
        std::string why;
        auto colour = KScreenColour::detect(&why, timeout);
        if (!colour)
            qWarning("not detected: %s", why.c_str());
        // Drops the listing that detection itself made, so that a test's first calls() begins with
        // its own assign() or restore().
        calls();
        return colour;
    }

    // Stores a profile for the ramp, as assign() does, to learn its path. The comparisons work
    // because storing an equal ramp again gives the same path. It writes below XDG_DATA_HOME, so
    // it depends on the value in force at the time of the call.
    fs::path storedFor(const GammaRamp &ramp)
    {
        std::string why;
        return storeProfile({{}, ramp}, &why).path;
    }

private slots:
    void init()
    {
        // Comes first, since root(), stateFile() and logFile() all build on this directory.
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        const fs::path bin = root() / "bin";
        fs::create_directories(bin);
        fs::create_symlink(GAMVEX_FAKE_KSCREEN_DOCTOR, bin / "kscreen-doctor");
        setEnv("PATH", QByteArray(bin.c_str()) + ":" + qgetenv("PATH"));
        setEnv("FAKE_KSCREEN_STATE", stateFile().c_str());
        setEnv("FAKE_KSCREEN_LOG", logFile().c_str());
        setEnv("FAKE_KSCREEN_VERSION", "6.1");
        setEnv("FAKE_KSCREEN_BEHAVIOUR", "");
        // Spaces and dots, doubled and at a name's end, in every path.
        setEnv("XDG_DATA_HOME", QFile::encodeName(dir_->filePath("colour data 2.0/v1..v2.")));
        // Keeps state files inside the temporary directory, away from the user's own and from
        // those of other rows.
        setEnv("XDG_STATE_HOME", QFile::encodeName(dir_->filePath("state")));
        setOutputs({{"1", "DP-1", true, "sRGB", ""}, {"2", "HDMI-A-1", true, "sRGB", ""}});
    }
    void cleanup()
    {
        // Undone newest first, so that a variable set twice goes back through its first change to
        // the value it had before the test. The vector's clear() promises no such order.
        while (!env_.empty())
            env_.pop_back();
        // Qt cannot name a file whose name is not UTF-8, so it cannot remove it.
        std::error_code ec;
        // Must come before dir_.reset(), as root() needs the directory object. The error code
        // keeps a failed removal from throwing out of cleanup().
        fs::remove_all(root(), ec);
        dir_.reset();
    }

    void detect_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason");  // empty: detected
        QTest::newRow("Plasma 6.0") << "6.0" << "" << "";
        QTest::newRow("Plasma 6.1") << "6.1" << "" << "";
        QTest::newRow("Plasma 6.7") << "6.7" << "" << "";
        QTest::newRow("Plasma 5") << "5" << ""
            << "KDE Plasma 6 is needed: this kscreen-doctor (Plasma 5) cannot give an output an ICC profile";
        QTest::newRow("not installed") << "6.1" << "no path"
            << "kscreen-doctor (KDE Plasma's output configuration) was not found in PATH";
        QTest::newRow("failing") << "6.1" << "fail"
            << "kscreen-doctor failed (exit status 1): kscreen.doctor: Invalid config.";
        // The row runs with a timeout of 300 ms, and the message is expected to give that as 1 s.
        QTest::newRow("hanging") << "6.1" << "hang" << "kscreen-doctor did not answer within 1 s";
        QTest::newRow("no outputs") << "6.1" << "no outputs" << "kscreen-doctor lists no outputs";
        // Output that cannot be read as a listing has to end in the same refusal as an empty one,
        // not in a backend without outputs.
        QTest::newRow("broken listing") << "6.1" << "garbage" << "kscreen-doctor lists no outputs";
        QTest::newRow("X11 session") << "6.1" << "all incapable"
            << "KWin gives none of its outputs an ICC profile (it does on Wayland only)";
        // A single capable output is enough for detection; the other one is refused only when it
        // is assigned to, as refusals() shows.
        QTest::newRow("one output capable") << "6.1" << "one capable" << "";
    }

    void detect()
    {
        QFETCH(QString, version);
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        setEnv("FAKE_KSCREEN_VERSION", version.toUtf8());
        // This PATH replaces the whole search path, so a real kscreen-doctor on the machine is not
        // found either. The list setups rewrite the state file, and the last branch passes the
        // word on, including the empty one.
        if (setup == "no path")
            setEnv("PATH", "/nonexistent");
        else if (setup == "no outputs")
            setOutputs({});
        else if (setup == "all incapable" || setup == "one capable")
            setOutputs({{"1", "DP-1", false, "sRGB", ""}, {"2", "DP-2", setup == "one capable", "sRGB", ""}});
        else
            setEnv("FAKE_KSCREEN_BEHAVIOUR", setup.toUtf8());
        const HangGuard guard(60, "detecting a hanging kscreen-doctor");
        std::string why;
        // Only the hanging row gets the short timeout, to end quickly. The others keep 10 s, so
        // that a slow machine does not turn a good answer into a timeout.
        const auto colour = KScreenColour::detect(&why, setup == "hang" ? 300ms : 10s);
        // Null and a reason must go together: a refusal without a text fails, and so does a
        // success that leaves one behind.
        QCOMPARE(colour == nullptr, !reason.isEmpty());
        QCOMPARE(text(why), reason);
        if (colour)
            QCOMPARE(text(colour->name()), QString("KDE Plasma"));
    }

    // The settings for each Plasma version, and what kscreen-doctor makes of
    // them: the whole path, the source ICC.
    void assignArguments_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("output");
        // What stands for the output in the setting: its name, or its id where the name would be
        // ambiguous.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("setsSource");
        QTest::newRow("6.0") << "6.0" << "DP-1" << "DP-1" << false;
        QTest::newRow("6.1") << "6.1" << "DP-1" << "DP-1" << true;
        QTest::newRow("6.7") << "6.7" << "DP-1" << "DP-1" << true;
        // Dots separate the parts of a setting, so "output.Virtual.1.iccprofile" could not be
        // split correctly. The id 7 is expected instead, giving "output.7.iccprofile." and the
        // path.
        QTest::newRow("output name with dots") << "6.7" << "Virtual.1" << "7" << true;
    }

    void assignArguments()
    {
        QFETCH(QString, version);
        QFETCH(QString, output);
        QFETCH(QString, address);
        QFETCH(bool, setsSource);
        setEnv("FAKE_KSCREEN_VERSION", version.toUtf8());
        // The source starts as EDID so that the change to ICC can be seen. The second output is
        // there to show that it is left alone.
        setOutputs({{"7", output.toStdString(), true, "EDID", ""}, {"8", "HDMI-A-1", true, "sRGB", ""}});
        const auto colour = detected();
        QVERIFY(colour);

        const MonitorResult result =
            colour->assign(monitorNamed(output.toStdString()), {{}, rampOf(60000)}, ApplyMode::AlwaysWrite);
        QCOMPARE(result.outcome, MonitorOutcome::Written);
        QCOMPARE(text(result.reason), QString());

        const std::string path = storedFor(rampOf(60000)).string();
        const std::string prefix = "output." + address.toStdString() + ".";
        // The path goes in as it is, unquoted and unescaped, since it is part of one argument and
        // passes through no shell. The setup's doubled dots and spaces have to arrive intact.
        Arguments set{prefix + "iccprofile." + path};
        if (setsSource)
            set.push_back(prefix + "colorProfileSource.ICC");
        // One assignment is three runs: a listing to find the output, one call with all its
        // settings, and a listing to confirm the result. Both settings share a call, so the
        // profile and its source are not set by separate runs.
        QCOMPARE(calls(), (std::vector<Arguments>{{"-o"}, set, {"-o"}}));
        const FakeOutput now = outputs().front();
        QCOMPARE(now.profile, path);
        // With 6.0 no source is set, so there is nothing to compare.
        if (version != "6.0")
            QCOMPARE(now.source, std::string("ICC"));
        QCOMPARE(outputs().back(), (FakeOutput{"8", "HDMI-A-1", true, "sRGB", ""}));
        // The reason pointer may be null when the caller has no use for the text.
        QCOMPARE(text(colour->assignedProfile(monitorNamed(output.toStdString()), nullptr)), text(path));
    }

    // The first assignment remembers what the output had; Reset, in a later
    // run, gives it back exactly, once.
    void rememberAndRestore_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("source");
        QTest::newRow("6.0, none") << "6.0" << "" << "sRGB";
        QTest::newRow("6.0, a profile") << "6.0" << "/usr/share/color/icc/vendor 1.2.icc" << "sRGB";
        QTest::newRow("6.1, none") << "6.1" << "" << "sRGB";
        // The hard case for a restore: the path is kept but not in use, so both the path and the
        // source EDID must come back. Giving back the path with the source ICC would switch on a
        // profile that was off.
        QTest::newRow("6.1, EDID with a profile kept") << "6.1" << "/home/u/cal..v2.icc" << "EDID";
        QTest::newRow("6.1, a profile") << "6.1" << "/home/u/cal.icc" << "ICC";
        QTest::newRow("6.7, sRGB with a profile kept") << "6.7" << "/home/u/cal.icc" << "sRGB";
        QTest::newRow("6.7, EDID") << "6.7" << "" << "EDID";
    }

    void rememberAndRestore()
    {
        QFETCH(QString, version);
        QFETCH(QString, profile);
        QFETCH(QString, source);
        setEnv("FAKE_KSCREEN_VERSION", version.toUtf8());
        const FakeOutput before{"1", "DP-1", true, source.toStdString(), profile.toStdString()};
        // Has a profile of its own, so a memory or a setting that went to the wrong output would
        // show.
        const FakeOutput other{"2", "HDMI-A-1", true, "ICC", "/home/u/tv.icc"};
        setOutputs({before, other});
        const MonitorInfo monitor = monitorNamed("DP-1");
        {
            // The block ends the first object's life, so the later one can know the earlier
            // profile only from what was stored outside it.
            const auto colour = detected();
            QVERIFY(colour);
            QCOMPARE(colour->assign(monitor, {{}, rampOf(50000)}, ApplyMode::AlwaysWrite).outcome,
                     MonitorOutcome::Written);
            // A second assignment must leave the memory alone. If it remembered the output again,
            // Reset would return the profile of ramp 50000 instead of what the output had at
            // first.
            QCOMPARE(colour->assign(monitor, {{}, rampOf(40000)}, ApplyMode::IfChanged).outcome,
                     MonitorOutcome::Written);
            QCOMPARE(outputs().front().profile, storedFor(rampOf(40000)).string());
        }
        calls();

        const auto later = detected();
        QVERIFY(later);
        const MonitorResult result = later->restore(monitor);
        QCOMPARE(result.outcome, MonitorOutcome::Written);
        QCOMPARE(text(result.reason), QString());
        // With no earlier profile the setting ends right after the dot, "output.DP-1.iccprofile.",
        // and the empty path takes the profile away.
        Arguments set{"output.DP-1.iccprofile." + profile.toStdString()};
        if (version != "6.0")
            set.push_back("output.DP-1.colorProfileSource." + source.toStdString());
        QCOMPARE(calls(), (std::vector<Arguments>{{"-o"}, set, {"-o"}}));
        FakeOutput expected = before;
        if (version == "6.0")
            expected.source = outputs().front().source;  // not shown, not given
        QCOMPARE(outputs().front(), expected);
        QCOMPARE(outputs().back(), other);

        // Nothing is left to give back.
        QCOMPARE(later->restore(monitor).outcome, MonitorOutcome::Unchanged);
        // A single listing and no setting: the first Reset used up the memory, so a second one
        // cannot overwrite what the user has chosen since.
        QCOMPARE(calls(), (std::vector<Arguments>{{"-o"}}));
    }

    // A Reset without a memory: Gamvex's own profile goes (sRGB), anyone
    // else's stays.
    void restoreWithoutMemory()
    {
        // Stored without an assignment, so the output shows one of Gamvex's profiles although
        // nothing was remembered for it.
        const fs::path ours = storedFor(rampOf(30000));
        setOutputs({{"1", "DP-1", true, "ICC", ours.string()}, {"2", "HDMI-A-1", true, "ICC", "/home/u/tv.icc"}});
        const auto colour = detected();
        QVERIFY(colour);
        QCOMPARE(colour->restore(monitorNamed("DP-1")).outcome, MonitorOutcome::Written);
        QCOMPARE(colour->restore(monitorNamed("HDMI-A-1")).outcome, MonitorOutcome::Unchanged);
        QCOMPARE(outputs(), (std::vector<FakeOutput>{{"1", "DP-1", true, "sRGB", ""},
                                                     {"2", "HDMI-A-1", true, "ICC", "/home/u/tv.icc"}}));

        // Nor is Gamvex's own profile ever remembered as the one before.
        setOutputs({{"1", "DP-1", true, "ICC", ours.string()}});
        QCOMPARE(colour->assign(monitorNamed("DP-1"), {{}, rampOf(20000)}, ApplyMode::AlwaysWrite).outcome,
                 MonitorOutcome::Written);
        QCOMPARE(colour->restore(monitorNamed("DP-1")).outcome, MonitorOutcome::Written);
        // Had the assignment remembered the profile of ramp 30000, Reset would have put that back.
        // The output ends with sRGB and no profile instead.
        QCOMPARE(outputs(), (std::vector<FakeOutput>{{"1", "DP-1", true, "sRGB", ""}}));
    }

    // Two runs at once, each assigning to its own output: both outputs'
    // earlier profiles are remembered, and Reset gives each back. Repeated,
    // as the runs interleave differently each time.
    void concurrentAssignments()
    {
        // The calls of two runs would arrive in one log in no fixed order; this test goes by
        // outcomes and outputs alone.
        setEnv("FAKE_KSCREEN_LOG", "");
        const FakeOutput first{"1", "DP-1", true, "ICC", "/home/u/vendor-dp.icc"};
        const FakeOutput second{"2", "HDMI-A-1", true, "EDID", "/home/u/vendor-tv.icc"};
        for (int round = 1; round <= 10; ++round) {
            setOutputs({first, second});
            // Each thread detects for itself, as separate runs would, so the two share no object.
            // The result goes out through a reference and is checked in the test's own thread
            // after the joins.
            const auto assignTo = [](const std::string &output, int top, MonitorResult &result) {
                std::string why;
                const auto colour = KScreenColour::detect(&why);
                result = colour ? colour->assign(monitorNamed(output), {{}, rampOf(top)}, ApplyMode::AlwaysWrite)
                                : MonitorResult{MonitorOutcome::NoContext, why};
            };
            MonitorResult one, two;
            // std::thread copies its arguments, so std::ref is needed for the results to reach one
            // and two. Both must outlive the threads, and the joins below see to that.
            std::thread a(assignTo, "DP-1", 50000, std::ref(one));
            std::thread b(assignTo, "HDMI-A-1", 40000, std::ref(two));
            a.join();
            b.join();
            QCOMPARE(one.outcome, MonitorOutcome::Written);
            QCOMPARE(two.outcome, MonitorOutcome::Written);

            std::string why;
            // A third object does the Reset, so it depends on what both runs stored. If one run
            // overwrote the other's entry, one of the two outputs would not get its earlier
            // profile back.
            const auto later = KScreenColour::detect(&why);
            QVERIFY2(later, why.c_str());
            QCOMPARE(later->restore(monitorNamed("DP-1")).outcome, MonitorOutcome::Written);
            QCOMPARE(later->restore(monitorNamed("HDMI-A-1")).outcome, MonitorOutcome::Written);
            QVERIFY2(outputs() == (std::vector<FakeOutput>{first, second}),
                     qPrintable(QString("round %1: an earlier profile was lost").arg(round)));
        }
    }

    // The lock's pass: nothing is set while the output has Gamvex's profile;
    // another program's profile (or source) is replaced and said once.
    void unchangedAndReplaced()
    {
        const auto colour = detected();
        QVERIFY(colour);
        const MonitorInfo monitor = monitorNamed("DP-1");
        const ProfileToAssign ours{{}, rampOf(55000)};
        QCOMPARE(colour->assign(monitor, ours, ApplyMode::IfChanged).outcome, MonitorOutcome::Written);
        calls();
        // Kept for the loop below, where the same path appears with another source.
        const std::string path = outputs().front().profile;

        QCOMPARE(colour->assign(monitor, ours, ApplyMode::IfChanged).outcome, MonitorOutcome::Unchanged);
        // Deciding that nothing has changed takes one listing, with no setting and no second
        // listing.
        QCOMPARE(calls(), (std::vector<Arguments>{{"-o"}}));

        const MonitorResult again = colour->assign(monitor, ours, ApplyMode::AlwaysWrite);
        QCOMPARE(again.outcome, MonitorOutcome::Written);
        QCOMPARE(text(again.reason), QString());
        // AlwaysWrite sets the profile again although it is in force: listing, setting, listing.
        // The reason stays empty, because nobody else's profile was replaced.
        QCOMPARE(calls().size(), std::size_t(3));

        // Two ways to lose the output: another path with the source ICC, and Gamvex's own path
        // with the source EDID. In the second the path still matches, so comparing paths alone
        // would wrongly report Unchanged.
        for (const FakeOutput &theirs : {FakeOutput{"1", "DP-1", true, "ICC", "/home/u/other.icc"},
                                         FakeOutput{"1", "DP-1", true, "EDID", path}}) {
            setOutputs({theirs, {"2", "HDMI-A-1", true, "sRGB", ""}});
            const MonitorResult back = colour->assign(monitor, ours, ApplyMode::IfChanged);
            QCOMPARE(back.outcome, MonitorOutcome::Written);
            QCOMPARE(text(back.reason), QString(DesktopColour::kReplacedNote));
            QCOMPARE(outputs().front(), (FakeOutput{"1", "DP-1", true, "ICC", path}));
            // Gamvex's profile is in force again, so the next pass writes nothing and the note is
            // not repeated.
            QCOMPARE(colour->assign(monitor, ours, ApplyMode::IfChanged).outcome, MonitorOutcome::Unchanged);
        }

        // The user's next choice is no replacement.
        const MonitorResult next = colour->assign(monitor, {{}, rampOf(45000)}, ApplyMode::IfChanged);
        QCOMPARE(next.outcome, MonitorOutcome::Written);
        QCOMPARE(text(next.reason), QString());

        // Reset still gives back what came before Gamvex.
        QCOMPARE(colour->restore(monitor).outcome, MonitorOutcome::Written);
        // Neither other.icc nor the EDID state from the loop has become the memory; it still holds
        // the sRGB state from before the first assignment.
        QCOMPARE(outputs().front(), (FakeOutput{"1", "DP-1", true, "sRGB", ""}));
    }

    // Whatever goes wrong gives a reason and never success, and the output
    // keeps what it had.
    void refusals_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("monitor");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("reason");
        // Tells faults found before any setting, such as an unknown output, from those that show
        // only during or after the setting call.
        QTest::addColumn<bool>("triesToSet");
        // NoContext is for a listing that fails or lacks the output, DesktopRefused for an output
        // that is there but did not get the profile. They are passed as int, which needs no meta
        // type registration in a test table.
        const int refused = int(MonitorOutcome::DesktopRefused), none = int(MonitorOutcome::NoContext);
        QTest::newRow("setting fails") << "fail-set" << "DP-1" << refused
            << "kscreen-doctor failed (exit status 1): kscreen.doctor: Invalid config." << true;
        QTest::newRow("setting hangs") << "hang-set" << "DP-1" << refused
            << "kscreen-doctor did not answer within 1 s" << true;
        QTest::newRow("KWin refuses") << "ignore-set" << "DP-1" << refused
            << "KWin refused the setting: applying config failed! the output configuration was rejected" << true;
        // The setting call reports no error here, so only the listing made afterwards can reveal
        // that the profile was not taken.
        QTest::newRow("setting silently lost") << "drop-set" << "DP-1" << refused
            << "KWin kept another profile for the output DP-1" << true;
        QTest::newRow("listing fails") << "fail" << "DP-1" << none
            << "kscreen-doctor failed (exit status 1): kscreen.doctor: Invalid config." << false;
        QTest::newRow("listing hangs") << "hang" << "DP-1" << none
            << "kscreen-doctor did not answer within 1 s" << false;
        QTest::newRow("no such output") << "" << "DP-9" << none << "KWin has no output DP-9" << false;
        QTest::newRow("output without ICC") << "incapable" << "DP-1" << refused
            << "KWin cannot give the output DP-1 an ICC profile" << false;
        QTest::newRow("path with a line break") << "line break" << "DP-1" << refused
            << "kscreen-doctor cannot take a file name with a control character (a line break, a tab)" << false;
        // The empty text means that any reason will do, as long as there is one.
        QTest::newRow("path not UTF-8") << "latin-1" << "DP-1" << refused << "" << false;
    }

    void refusals()
    {
        QFETCH(QString, setup);
        QFETCH(QString, monitor);
        QFETCH(int, outcome);
        QFETCH(QString, reason);
        QFETCH(bool, triesToSet);
        // The second output stays capable, so detection still succeeds in the "incapable" row and
        // the refusal comes from assign().
        const std::vector<FakeOutput> before{{"1", "DP-1", setup != "incapable", "EDID", "/home/u/mine.icc"},
                                             {"2", "HDMI-A-1", true, "sRGB", ""}};
        setOutputs(before);
        // Detection has to come before the fault is switched on, or rows such as "fail" and "hang"
        // would end here. The 300 ms carry over to the hanging calls below.
        const auto colour = detected(300ms);
        QVERIFY(colour);
        // These rows change the data directory after detection, so the awkward path first appears
        // when assign() stores the profile. In the second one, the byte e9 alone at the end of the
        // name is not valid UTF-8.
        if (setup == "line break")
            setEnv("XDG_DATA_HOME", QFile::encodeName(dir_->filePath("two\nlines")));
        else if (setup == "latin-1")
            setEnv("XDG_DATA_HOME", QFile::encodeName(dir_->path()) + "/caf\xe9");
        else if (setup != "incapable")
            setEnv("FAKE_KSCREEN_BEHAVIOUR", setup.toUtf8());

        const HangGuard guard(60, "assigning through a hanging kscreen-doctor");
        const MonitorResult result =
            colour->assign(monitorNamed(monitor.toStdString()), {{}, rampOf(50000)}, ApplyMode::IfChanged);
        QVERIFY(!result.succeeded());
        QCOMPARE(int(result.outcome), outcome);
        if (!reason.isEmpty())
            QCOMPARE(text(result.reason), reason);
        else
            QVERIFY(!result.reason.empty());
        const std::vector<Arguments> made = calls();
        // The first call is the listing, so more than one means that a setting was attempted.
        QCOMPARE(made.size() > 1, triesToSet);
        QCOMPARE(outputs(), before);
        // Reset afterwards leaves the output as it was too.
        setEnv("FAKE_KSCREEN_BEHAVIOUR", "");
        // Success is enough, whether or not anything had to be written. The two path rows still
        // have their awkward data directory at this point, so Reset must also work with that.
        QVERIFY(colour->restore(monitorNamed("DP-1")).succeeded());
        QCOMPARE(outputs(), before);
    }

    // What is in force: the path only while the source is ICC (6.1 and
    // later); nothing to tell of the ramp.
    void assignedProfileAndRamp()
    {
        // One output for each answer: a profile in force, a profile kept but unused, an output
        // that cannot take one, and a plain sRGB output.
        setOutputs({{"1", "DP-1", true, "ICC", "/home/u/a b.icc"}, {"2", "HDMI-A-1", true, "EDID", "/home/u/b.icc"},
                    {"3", "eDP-1", false, "sRGB", ""}, {"4", "DP-2", true, "sRGB", ""}});
        const auto colour = detected();
        QVERIFY(colour);
        // Starts with old text to show that a call that succeeds clears it. An empty path with an
        // empty reason means no profile; an empty path with a reason means that the question could
        // not be answered.
        std::string why = "stale";
        QCOMPARE(text(colour->assignedProfile(monitorNamed("DP-1"), &why)), QString("/home/u/a b.icc"));
        QCOMPARE(text(why), QString());
        QCOMPARE(text(colour->assignedProfile(monitorNamed("HDMI-A-1"), &why)), QString());
        QCOMPARE(text(why), QString());
        QCOMPARE(text(colour->assignedProfile(monitorNamed("DP-2"), &why)), QString());
        QCOMPARE(text(why), QString());
        QCOMPARE(text(colour->assignedProfile(monitorNamed("eDP-1"), &why)), QString());
        QCOMPARE(text(why), QString("KWin cannot give the output eDP-1 an ICC profile"));
        QCOMPARE(text(colour->assignedProfile(monitorNamed("DP-7"), &why)), QString());
        QCOMPARE(text(why), QString("KWin has no output DP-7"));

        // The same object now meets a 6.0 listing, which does not show the source. The path kept
        // for HDMI-A-1 then counts as in force, so the answer must follow the current listing and
        // not the version seen at detection.
        setEnv("FAKE_KSCREEN_VERSION", "6.0");
        QCOMPARE(text(colour->assignedProfile(monitorNamed("HDMI-A-1"), &why)), QString("/home/u/b.icc"));

        GammaRamp ramp;
        // The ramp cannot be read through this backend, so the call must return false and say why.
        QVERIFY(!colour->readRamp(monitorNamed("DP-1"), ramp, &why));
        QVERIFY(!why.empty());
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(KScreenColourTest)
#include "tst_kscreencolour.moc"
