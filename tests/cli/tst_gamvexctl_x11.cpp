// gamvexctl's monitor commands on a real X server, checked through a
// separate Xlib connection.

#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include "clirunner.h"
#include "edidbuilder.h"
#include "gammafixtures.h"
#include "xprobe.h"
#include "xtestserver.h"

using namespace fixtures;

namespace {
// The tests use k both here and as gamvexctl's monitor number, so they rely on DUMMY0 to DUMMY2
// being numbered 0 to 2; list() checks that order.
std::string output(int k) { return "DUMMY" + std::to_string(k); }
// Each monitor gets its own flat value (1000, 1001, 1002), so a ramp that was left alone differs
// from its neighbours' as well as from an applied one.
DeviceRamp mark(int k) { return flatDeviceRamp(static_cast<std::uint16_t>(1000 + k)); }
}  // namespace

// Each test sets up server state through probe_, runs gamvexctl as a separate process, then checks
// its exit code, its output and the ramps the server holds. The server and the files live for the
// whole run; init() resets the ramps and profiles in between.
class GamvexctlX11Test : public QObject {
    Q_OBJECT

private:
    // Declared before probe_, so it is destroyed after it: the connection goes before the server
    // even if cleanupTestCase() is not reached.
    XTestServer server_;
    std::unique_ptr<XProbe> probe_;
    QTemporaryDir dir_;
    QString path(const QString &name) const { return dir_.filePath(name); }

    DeviceRamp crtc(int k)
    {
        DeviceRamp ramp;
        probe_->readGamma(output(k), ramp);
        return ramp;
    }

private slots:
    // The server must be up before the probe connects. The seeds matter later: 1 for
    // calibration.icc and 2 for grabbed.Gvx are what apply_data() and get() expect.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY2(server_.start(3), "scripts/xserver.sh could not start a server");
        probe_ = std::make_unique<XProbe>();
        QVERIFY(probe_->connected());
        QVERIFY(writeBytes(path(QStringLiteral("calibration.icc")), profileFor(distinctRamp(1))));
        QVERIFY(writeBytes(path(QStringLiteral("grabbed.Gvx")), snapshotBytes(distinctRamp(2))));
        QVERIFY(writeBytes(path(QStringLiteral("notable.icc")), profileWithoutTable()));
        // One byte more than the 1539 of a snapshot, so apply has to refuse it.
        QVERIFY(writeBytes(path(QStringLiteral("long.gvx")), snapshotBytes(distinctRamp(2), 1540)));
    }
    // The probe closes first, because Xlib's default handler ends the process when a connection is
    // used after its server has gone.
    void cleanupTestCase()
    {
        probe_.reset();
        server_.stop();
    }
    // Qt Test runs this before every test function and every data row, so no ramp or profile
    // carries over. It leaves EDID alone; a test that sets one must remove it.
    void init()
    {
        for (int k = 0; k < 3; ++k) {
            probe_->deleteOutputProperty(output(k), "_ICC_PROFILE");
            QVERIFY(probe_->writeGamma(output(k), mark(k)));
        }
        probe_->deleteRootProperty("_ICC_PROFILE");
    }

    void list()
    {
        probe_->setOutputProperty(output(1), "_ICC_PROFILE", profileFor(distinctRamp(1)));
        // The product and serial numbers come back in the id as DEL-A0B4-00001234, the serial
        // padded to eight hex digits, and the 0xfc descriptor text becomes the name. The outputs
        // without an EDID are identified by connector, as in @DUMMY0.
        probe_->setOutputProperty(output(2), "EDID", edidBlock("DEL", 0xa0b4, 0x1234, {{0xfc, "DELL U2412M"}}));
        // QCOMPARE returns from the function when it fails; the guard removes the EDID on that
        // path too.
        const auto cleanUp = qScopeGuard([&] { probe_->deleteOutputProperty(output(2), "EDID"); });
        const CliRun run = runGamvexctl({QStringLiteral("list")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("0 DUMMY0 1024x768+0+0 gamma=256 profile=no id=@DUMMY0 name=DUMMY0\n"
                                         "1 DUMMY1 1024x768+1024+0 gamma=256 profile=yes id=@DUMMY1 name=DUMMY1\n"
                                         "2 DUMMY2 1024x768+2048+0 gamma=256 profile=no id=DEL-A0B4-00001234 "
                                         "name=DELL U2412M\n"));
        QCOMPARE(run.err, QString());
    }

    // A connector's name stands for its monitor wherever -m is taken.
    void monitorByConnector()
    {
        const QString profile = dir_.filePath(QStringLiteral("by-connector.icc"));
        QVERIFY(writeBytes(profile, profileFor(distinctRamp(6))));
        CliRun run = runGamvexctl({"apply", "-m", "DUMMY2", profile});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(crtc(2), deviceRamp(distinctRamp(6)));
        // A neighbour must keep its mark, which shows that the name picked out one monitor.
        QCOMPARE(crtc(1), mark(1));
        run = runGamvexctl({"get", "-m", "DUMMY2"});
        QCOMPARE(run.exitCode, 0);
        // An unknown connector gives the same exit code as an index out of range.
        run = runGamvexctl({"apply", "-m", "HDMI-9", profile});
        QCOMPARE(run.exitCode, 5);
        QCOMPARE(run.err, QStringLiteral("gamvexctl: no monitor on connector HDMI-9 (connected: DUMMY0, DUMMY1, "
                                         "DUMMY2)\n"));
    }

    // Each row must end with the file name, since apply() turns the last argument into a full
    // path. Seed 0 in the failing rows is never used, because their list of changed monitors is
    // empty.
    void apply_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("seed");          // of the ramp applied
        QTest::addColumn<QList<int>>("changed");  // monitors that got it
        QTest::newRow("default monitor 0") << QStringList{"apply", "calibration.icc"} << 0 << 1 << QList<int>{0};
        QTest::newRow("-m 2") << QStringList{"apply", "-m", "2", "calibration.icc"} << 0 << 1 << QList<int>{2};
        QTest::newRow("-m all") << QStringList{"apply", "-m", "all", "calibration.icc"} << 0 << 1
                                << QList<int>{0, 1, 2};
        QTest::newRow("snapshot, --monitor=1") << QStringList{"apply", "--monitor=1", "grabbed.Gvx"} << 0 << 2
                                               << QList<int>{1};
        // Monitors are numbered 0 to 2, so 3 is the first index past the end.
        QTest::newRow("no such monitor") << QStringList{"apply", "-m", "3", "calibration.icc"} << 5 << 0 << QList<int>{};
        QTest::newRow("missing file") << QStringList{"apply", "-m", "all", "missing.icc"} << 2 << 0 << QList<int>{};
        QTest::newRow("no gamma table") << QStringList{"apply", "notable.icc"} << 3 << 0 << QList<int>{};
        QTest::newRow("1540-byte snapshot") << QStringList{"apply", "long.gvx"} << 3 << 0 << QList<int>{};
    }
    void apply()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(int, seed);
        QFETCH(QList<int>, changed);
        arguments.last() = path(arguments.last());
        const CliRun run = runGamvexctl(arguments);
        QCOMPARE(run.exitCode, exitCode);
        // A failure prints exactly one line, even for the missing file with -m all, where three
        // monitors are asked for.
        QCOMPARE(run.err.count(QLatin1Char('\n')), exitCode == 0 ? 0 : 1);
        // All three are read back, not just the target: with -m 2, monitors 0 and 1 must still
        // hold 1000 and 1001.
        for (int k = 0; k < 3; ++k)
            QCOMPARE(crtc(k), changed.contains(k) ? deviceRamp(distinctRamp(seed)) : mark(k));
    }

    // Every monitor is tried; one without a usable system profile gets the
    // linear ramp, which is success, with a note on stderr that says so.
    void reset()
    {
        probe_->setRootProperty("_ICC_PROFILE", profileFor(distinctRamp(3)));  // DUMMY0
        // Monitor 0 takes its profile from the root window's property and monitor 2 from its
        // output's; monitor 1 has neither and so gets the linear ramp.
        probe_->setOutputProperty(output(2), "_ICC_PROFILE", profileFor(distinctRamp(4)));
        const CliRun all = runGamvexctl({QStringLiteral("reset")});
        QCOMPARE(all.exitCode, 0);
        QCOMPARE(all.err, QStringLiteral("gamvexctl: note: monitor 1: no system profile with a usable gamma "
                                         "table (no _ICC_PROFILE_1 is published); the linear ramp was loaded\n"));
        QCOMPARE(all.out, QString());
        QCOMPARE(crtc(0), deviceRamp(distinctRamp(3)));
        QCOMPARE(crtc(1), linearDeviceRamp());
        QCOMPARE(crtc(2), deviceRamp(distinctRamp(4)));

        // Overwrites what the first reset loaded; otherwise the check below would pass even if the
        // second reset did nothing.
        QVERIFY(probe_->writeGamma(output(2), mark(2)));
        const CliRun one = runGamvexctl({QStringLiteral("reset"), QStringLiteral("-m"), QStringLiteral("2")});
        QCOMPARE(one.exitCode, 0);
        QCOMPARE(crtc(2), deviceRamp(distinctRamp(4)));
        QCOMPARE(runGamvexctl({QStringLiteral("reset"), QStringLiteral("-m"), QStringLiteral("7")}).exitCode, 5);
    }

    // The grab messages are the window's own texts, on stderr as they are.
    void grab()
    {
        QVERIFY(probe_->writeGamma(output(1), deviceRamp(distinctRamp(5))));
        const QString file = path(QStringLiteral("out.gvx"));
        const CliRun ok = runGamvexctl({QStringLiteral("grab"), QStringLiteral("-m"), QStringLiteral("1"), file});
        QCOMPARE(ok.exitCode, 0);
        QFile grabbed(file);
        QVERIFY(grabbed.open(QIODevice::ReadOnly));
        // The device has 256 entries per channel, as list() shows, so the grabbed file must match
        // byte for byte with no resampling loss.
        QCOMPARE(grabbed.readAll(), snapshotBytes(distinctRamp(5)));
        // Grabbing only reads; the monitor keeps its ramp.
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(5)));

        const CliRun gone = runGamvexctl({QStringLiteral("grab"), QStringLiteral("-m"), QStringLiteral("5"), file});
        QCOMPARE(gone.exitCode, 5);
        QCOMPARE(gone.err, QStringLiteral("Couldn't grab current gamma ramp for monitor 5\n"));

        const QString unwritable = path(QStringLiteral("no/such/folder/out.gvx"));
        const CliRun denied = runGamvexctl({QStringLiteral("grab"), QStringLiteral("-m"), QStringLiteral("0"), unwritable});
        QCOMPARE(denied.exitCode, 2);
        QCOMPARE(denied.err, QStringLiteral("Couldn't write to %1\n").arg(unwritable));
    }

    // get prints what curves prints for the same ramp.
    void get()
    {
        // The same seed as grabbed.Gvx, so curves on that file must print the same text as get on
        // this monitor.
        QVERIFY(probe_->writeGamma(output(2), deviceRamp(distinctRamp(2))));
        for (const QStringList &format : {QStringList{}, QStringList{QStringLiteral("--json")}}) {
            const CliRun got = runGamvexctl(QStringList{QStringLiteral("get"), QStringLiteral("-m"), QStringLiteral("2")} + format);
            const CliRun curves = runGamvexctl(QStringList{QStringLiteral("curves"), path(QStringLiteral("grabbed.Gvx"))} + format);
            QCOMPARE(got.exitCode, 0);
            QCOMPARE(got.out, curves.out);
        }
        // Monitor 0 still holds the mark from init(), which is 1000 in every entry.
        GammaRamp marked;
        marked.red.fill(1000);
        marked.green.fill(1000);
        marked.blue.fill(1000);
        QCOMPARE(runGamvexctl({QStringLiteral("get"), QStringLiteral("-m"), QStringLiteral("0")}).out,
                 rampLines(marked));
        const CliRun missing = runGamvexctl({QStringLiteral("get"), QStringLiteral("-m"), QStringLiteral("3")});
        QCOMPARE(missing.exitCode, 5);
        QCOMPARE(missing.out, QString());
        // Every write to /dev/full fails for lack of space, so a get whose output is lost must end
        // with exit code 7 and not 0.
        const CliRun full = runCli({{QStringLiteral("get"), QStringLiteral("-m"), QStringLiteral("2")}, std::nullopt,
                                    QStringLiteral(GAMVEXCTL_PATH), QStringLiteral("/dev/full")});
        QCOMPARE(full.exitCode, 7);
    }
};

GAMVEX_XTEST_MAIN(GamvexctlX11Test)
#include "tst_gamvexctl_x11.moc"
