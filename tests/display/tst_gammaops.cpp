// The per-monitor gamma operations over the in-process backend: what no real
// server can show (failed enumeration, no monitor, 33 monitors, a refused
// context or read) and the file rules that decide what reaches a monitor.

#include <cstdlib>
#include <memory>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "fakebackend.h"
#include "gammafixtures.h"
#include "display/desktopbackend.h"
#include "display/desktopcolour.h"
#include "display/gammaops.h"
#include "ramp/rampload.h"

using namespace fixtures;

namespace {

// Records every grab failure's message as the user is shown it, and checks
// that no context is open when it is told (the window's message box is
// modal).
struct ReportLog {
    FakeBackend *backend = nullptr;
    QStringList messages;
    int contextsOpenWhileReporting = 0;
    bool grab(int monitor, const QString &file)
    {
        const MonitorResult result = grabRampToFile(*backend, monitor, fsPath(file));
        if (!result.succeeded()) {
            messages << QString::fromStdString(grabFailureMessage(result, monitor, file.toStdString()));
            contextsOpenWhileReporting += backend->openContexts;
        }
        return result.succeeded();
    }
};


int totalWrites(const FakeBackend &backend)
{
    int writes = 0;
    for (const auto &monitor : backend.monitors)
        writes += monitor.writes;
    return writes;
}

// A desktop that applies the profiles itself and takes every one.
class AssigningDesktop final : public DesktopColour {
public:
    std::string name() const override { return "a desktop"; }
    MonitorResult assign(const MonitorInfo &, const ProfileToAssign &, ApplyMode) override
    {
        return {MonitorOutcome::Written, {}};
    }
    MonitorResult restore(const MonitorInfo &) override { return {MonitorOutcome::Written, {}}; }
    std::string assignedProfile(const MonitorInfo &, std::string *) override { return {}; }
    bool readRamp(const MonitorInfo &, GammaRamp &, std::string *) override { return false; }
};

}  // namespace

class GammaOpsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString path(const QString &name) const { return dir_.filePath(name); }
    QString writeProfile(const QString &name, const GammaRamp &ramp)
    {
        const QString file = path(name);
        QDir().mkpath(QFileInfo(file).path());
        return writeBytes(file, profileFor(ramp)) ? file : QString();
    }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // Every operation on a backend that has nothing to give: nothing is
    // written, nothing is left open, a grab says which monitor failed.
    void unreachableMonitor_data()
    {
        QTest::addColumn<int>("monitors");
        QTest::addColumn<bool>("enumerationFails");
        QTest::addColumn<int>("refusingMonitor");
        QTest::addColumn<int>("monitor");
        QTest::newRow("enumeration fails") << 2 << true << -1 << 0;
        QTest::newRow("no monitor at all") << 0 << false << -1 << 0;
        QTest::newRow("index past the end") << 2 << false << -1 << 2;
        QTest::newRow("negative index") << 2 << false << -1 << -2;
        QTest::newRow("context refused") << 2 << false << 1 << 1;
    }
    void unreachableMonitor()
    {
        QFETCH(int, monitors);
        QFETCH(bool, enumerationFails);
        QFETCH(int, refusingMonitor);
        QFETCH(int, monitor);
        FakeBackend backend(monitors);
        backend.enumerationFails = enumerationFails;
        if (refusingMonitor >= 0)
            backend.monitors[static_cast<std::size_t>(refusingMonitor)].refuseContext = true;
        for (auto &m : backend.monitors)
            m.profile = profileFor(distinctRamp(3));
        const std::vector<FakeBackend::Monitor> before = backend.monitors;
        const QString profile = writeProfile(QStringLiteral("unreachable.icc"), distinctRamp());
        const QString snapshot = path(QStringLiteral("unreachable.gvx"));
        QVERIFY(writeBytes(snapshot, snapshotBytes(distinctRamp())));

        QCOMPARE(applyFile(backend, monitor, profile), ApplyResult::Failed);
        QCOMPARE(applyFile(backend, monitor, snapshot), ApplyResult::Failed);
        QCOMPARE(applyFile(backend, monitor, QString()), ApplyResult::Failed);
        QVERIFY(!applySnapshotFile(backend, monitor, snapshot));
        GammaRamp ramp;
        QVERIFY(!readMonitorRamp(backend, monitor, ramp).succeeded());

        ReportLog log{&backend, {}, 0};
        const QString target = path(QStringLiteral("never-written.gvx"));
        QVERIFY(!log.grab(monitor, target));
        QCOMPARE(log.messages,
                 QStringList{QStringLiteral("Couldn't grab current gamma ramp for monitor %1").arg(monitor)});
        QVERIFY(!QFile::exists(target));

        QCOMPARE(totalWrites(backend), 0);
        for (std::size_t i = 0; i < backend.monitors.size(); ++i)
            QCOMPARE(backend.monitors[i].ramp, before[i].ramp);
        QCOMPARE(backend.openContexts, 0);
    }

    // Monitor indices are not capped at the window's 32 rows here.
    void thirtyThreeMonitors()
    {
        FakeBackend backend(33);
        QCOMPARE(backend.countMonitors(), 33);
        const GammaRamp wanted = distinctRamp(5);
        QCOMPARE(applyFile(backend, 32, writeProfile(QStringLiteral("m32.icc"), wanted)),
                 ApplyResult::Written);
        QCOMPARE(backend.monitors[32].ramp, deviceRamp(wanted));
        QCOMPARE(totalWrites(backend), 1);
        QCOMPARE(applyFile(backend, 33, path(QStringLiteral("m32.icc"))), ApplyResult::Failed);
        QCOMPARE(backend.openContexts, 0);
    }

    // After a monitor goes away, indices follow the new enumeration.
    void detachedMonitor()
    {
        FakeBackend backend(3);
        backend.monitors.erase(backend.monitors.begin() + 1);
        const GammaRamp wanted = distinctRamp(1);
        QCOMPARE(applyFile(backend, 1, writeProfile(QStringLiteral("d.icc"), wanted)),
                 ApplyResult::Written);
        QCOMPARE(backend.monitors[1].name, std::string("FAKE2"));
        QCOMPARE(backend.monitors[1].ramp, deviceRamp(wanted));
        ReportLog log{&backend, {}, 0};
        QVERIFY(!log.grab(2, path(QStringLiteral("d.gvx"))));
        QCOMPARE(log.messages, QStringList{QStringLiteral("Couldn't grab current gamma ramp for monitor 2")});
        QCOMPARE(backend.openContexts, 0);
    }

    // A name ending in .gvx (any case) is a snapshot; so is, whatever its
    // name, a snapshot's own content (1539 bytes starting "GVX", which no
    // profile can be). Anything else is a profile.
    void snapshotOrProfile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("holdsSnapshot");  // else a profile
        QTest::addColumn<bool>("applied");
        QTest::newRow(".gvx") << "a.gvx" << true << true;
        QTest::newRow(".GVX") << "b.GVX" << true << true;
        QTest::newRow(".gVx") << "c.gVx" << true << true;
        QTest::newRow("snapshot named .gvx.icc") << "d.gvx.icc" << true << true;
        QTest::newRow("profile named .gvx.icc") << "e.gvx.icc" << false << true;
        QTest::newRow("profile named .icc.gvx") << "f.icc.gvx" << false << false;
        QTest::newRow("snapshot named .gvxx") << "g.gvxx" << true << true;
        QTest::newRow("snapshot named .GVX.") << "h.GVX." << true << true;
    }
    void snapshotOrProfile()
    {
        QFETCH(QString, name);
        QFETCH(bool, holdsSnapshot);
        QFETCH(bool, applied);
        const GammaRamp wanted = distinctRamp(2);
        const QString file = path(name);
        QVERIFY(holdsSnapshot ? writeBytes(file, snapshotBytes(wanted))
                              : writeBytes(file, profileFor(wanted)));
        FakeBackend backend(1);
        const DeviceRamp before = backend.monitors[0].ramp;
        QCOMPARE(applyFile(backend, 0, file),
                 applied ? ApplyResult::Written : ApplyResult::Failed);
        QCOMPARE(backend.monitors[0].ramp, applied ? deviceRamp(wanted) : before);
        GammaRamp loaded = identityRamp();
        QCOMPARE(loadRampFromFile(fsPath(file), loaded) == 1, applied);
        QCOMPARE(loaded, applied ? wanted : identityRamp());
        QCOMPARE(backend.openContexts, 0);
    }

    // Only an exact 1539-byte file is a snapshot; its magic is not looked at.
    // A refused file never costs a context.
    void snapshotSize_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("magic");
        QTest::addColumn<bool>("applied");
        QTest::newRow("1538 bytes") << 1538 << QByteArray("GVX") << false;
        QTest::newRow("1540 bytes") << 1540 << QByteArray("GVX") << false;
        QTest::newRow("empty") << 0 << QByteArray("GVX") << false;
        QTest::newRow("1539 bytes, other magic") << 1539 << QByteArray("ICC") << true;
    }
    void snapshotSize()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, magic);
        QFETCH(bool, applied);
        const QString file = path(QStringLiteral("size%1.gvx").arg(size));
        QVERIFY(writeBytes(file, snapshotBytes(distinctRamp(4), size, magic.constData())));
        for (bool throughProfilePath : {true, false}) {
            FakeBackend backend(1);
            const DeviceRamp before = backend.monitors[0].ramp;
            const bool result = throughProfilePath
                                    ? applyFile(backend, 0, file) == ApplyResult::Written
                                    : applySnapshotFile(backend, 0, file);
            QCOMPARE(result, applied);
            QCOMPARE(backend.monitors[0].ramp, applied ? deviceRamp(distinctRamp(4)) : before);
            QCOMPARE(backend.opened, applied ? 1 : 0);
        }
        GammaRamp untouched = identityRamp();
        QCOMPARE(loadRampFromFile(fsPath(file), untouched), applied ? 1 : 0);
        if (!applied)
            QCOMPARE(untouched, identityRamp());
    }

    void loadResults_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("result");
        QTest::newRow("missing profile") << "missing.icc" << -1;
        QTest::newRow("missing snapshot") << "missing.gvx" << -1;
        QTest::newRow("profile without table") << "notable.icc" << 0;
        QTest::newRow("directory as snapshot") << "folder.gvx" << -1;
        QTest::newRow("empty path") << "" << -1;
    }
    void loadResults()
    {
        QFETCH(QString, name);
        QFETCH(int, result);
        QVERIFY(writeBytes(path(QStringLiteral("notable.icc")), profileWithoutTable()));
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("folder.gvx")));
        GammaRamp ramp = distinctRamp(9);
        QCOMPARE(loadRampFromFile(fsPath(name.isEmpty() ? name : path(name)), ramp), result);
        QCOMPARE(ramp, distinctRamp(9));
    }

    // A path reaches the reader as the file system's bytes, whatever its
    // length or script; a long path is never taken for "the system profile".
    void pathsReachTheReader_data()
    {
        QTest::addColumn<QString>("relative");
        const QString longFolder = QString(120, QLatin1Char('d')) + QLatin1Char('/') +
                                   QString(120, QLatin1Char('e')) + QLatin1Char('/');
        QTest::newRow("long profile path") << longFolder + QStringLiteral("profile.icc");
        QTest::newRow("long snapshot path") << longFolder + QStringLiteral("ramp.GVX");
        QTest::newRow("Greek and Japanese") << QStringLiteral("Ωμέγα/モニター.icc");
        QTest::newRow("Cyrillic snapshot") << QStringLiteral("Снимок.gvx");
        QTest::newRow("Latin-1 accents") << QStringLiteral("écran ü.icm");
    }
    void pathsReachTheReader()
    {
        QFETCH(QString, relative);
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).path());
        const GammaRamp wanted = distinctRamp(6);
        const bool snapshot = relative.endsWith(QLatin1String("gvx"), Qt::CaseInsensitive);
        QVERIFY(snapshot ? writeBytes(file, snapshotBytes(wanted)) : writeBytes(file, profileFor(wanted)));
        if (relative.size() > 200)
            QVERIFY(QFile::encodeName(file).size() > 254);

        FakeBackend backend(1);
        backend.monitors[0].profile = profileFor(distinctRamp(7));  // must not be used
        QCOMPARE(applyFile(backend, 0, file), ApplyResult::Written);
        QCOMPARE(backend.monitors[0].ramp, deviceRamp(wanted));

        // The same long or foreign path to a missing file applies nothing.
        backend.monitors[0].ramp = flatDeviceRamp(1234);
        QCOMPARE(applyFile(backend, 0, file + QStringLiteral(".missing")), ApplyResult::Failed);
        QCOMPARE(backend.monitors[0].ramp, flatDeviceRamp(1234));
        QCOMPARE(backend.openContexts, 0);
    }

    // An empty path is the system's profile for that one monitor. Without
    // one that has a usable gamma table, the monitor gets the linear ramp
    // (what it shows uncalibrated), resampled to its size, and the result
    // says why as a note.
    void systemProfile_data()
    {
        QTest::addColumn<int>("kind");  // 0 none published, 1 with table, 2 without table, 3 garbage
        QTest::addColumn<int>("gammaSize");
        QTest::addColumn<QString>("note");  // "" when the profile's ramp was loaded
        QTest::newRow("none published") << 0 << 256
                                        << "no system profile with a usable gamma table "
                                           "(no profile is published); the linear ramp was loaded";
        QTest::newRow("none published, 1024 entries") << 0 << 1024
                                                      << "no system profile with a usable gamma table "
                                                         "(no profile is published); the linear ramp was loaded";
        QTest::newRow("with a gamma table") << 1 << 256 << "";
        QTest::newRow("with a gamma table, 1024 entries") << 1 << 1024 << "";
        QTest::newRow("without a gamma table") << 2 << 256
                                               << "its system profile has no usable gamma table "
                                                  "(no vcgt or mLUT tag); the linear ramp was loaded";
        QTest::newRow("not a profile") << 3 << 256
                                       << "its system profile has no usable gamma table "
                                          "(not a profile: too short for a tag table); the linear ramp was loaded";
    }
    void systemProfile()
    {
        QFETCH(int, kind);
        QFETCH(int, gammaSize);
        QFETCH(QString, note);
        FakeBackend backend(2, gammaSize);
        const GammaRamp wanted = distinctRamp(8);
        auto &monitor = backend.monitors[1];
        if (kind == 1)
            monitor.profile = profileFor(wanted);
        else if (kind == 2)
            monitor.profile = profileWithoutTable();
        else if (kind == 3)
            monitor.profile = {1, 2, 3};
        backend.monitors[0].profile = profileFor(distinctRamp(9));
        monitor.ramp = flatDeviceRamp(777, gammaSize);
        const MonitorResult result = applyProfileToMonitor(backend, 1, {});
        QCOMPARE(result.outcome, MonitorOutcome::Written);
        QCOMPARE(QString::fromStdString(result.reason), note);
        QCOMPARE(monitor.ramp, resampleToDevice(kind == 1 ? wanted : identityRamp(), gammaSize));
        QCOMPARE(monitor.writes, 1);
        QCOMPARE(backend.monitors[0].writes, 0);
        QCOMPARE(backend.openContexts, 0);
    }

    void grabFailures_data()
    {
        QTest::addColumn<int>("monitor");
        QTest::addColumn<bool>("refuseRead");
        QTest::addColumn<QString>("target");  // relative to the temp dir
        QTest::addColumn<QString>("message");  // %1: the full target path
        QTest::newRow("read refused") << 1 << true << "ok.gvx"
                                      << "Couldn't grab current gamma ramp for monitor 1";
        QTest::newRow("no such monitor") << 7 << false << "ok.gvx"
                                         << "Couldn't grab current gamma ramp for monitor 7";
        QTest::newRow("folder missing") << 0 << false << "no/such/folder/x.gvx" << "Couldn't write to %1";
        QTest::newRow("parent is a file") << 0 << false << "plain-file/x.gvx" << "Couldn't write to %1";
        QTest::newRow("target is a folder") << 0 << false << "a-folder.gvx" << "Couldn't write to %1";
    }
    void grabFailures()
    {
        QFETCH(int, monitor);
        QFETCH(bool, refuseRead);
        QFETCH(QString, target);
        QFETCH(QString, message);
        QVERIFY(writeBytes(path(QStringLiteral("plain-file")), QByteArray("x")));
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("a-folder.gvx")));
        QFile::remove(path(QStringLiteral("ok.gvx")));
        FakeBackend backend(2);
        backend.monitors[1].refuseRead = refuseRead;
        const QString file = path(target);
        ReportLog log{&backend, {}, 0};
        QVERIFY(!log.grab(monitor, file));
        QCOMPARE(log.messages, QStringList{message.contains(QLatin1String("%1")) ? message.arg(file) : message});
        QCOMPARE(log.contextsOpenWhileReporting, 0);
        QVERIFY(!QFileInfo(file).isFile());
        QCOMPARE(totalWrites(backend), 0);
        QCOMPARE(backend.openContexts, 0);
        // The result alone tells the failure, without any message.
        QVERIFY(!grabRampToFile(backend, monitor, fsPath(file)).succeeded());
    }

    // Grab, spoil, apply: the monitor is back where it was, at any gamma size.
    void grabThenApply_data()
    {
        QTest::addColumn<int>("gammaSize");
        QTest::newRow("256") << 256;
        QTest::newRow("1024") << 1024;
        QTest::newRow("4096") << 4096;
    }
    void grabThenApply()
    {
        QFETCH(int, gammaSize);
        FakeBackend backend(2, gammaSize);
        const GammaRamp wanted = gammaSize == 256 ? distinctRamp(10) : smoothRamp();
        QCOMPARE(applyFile(backend, 1, writeProfile(QStringLiteral("g.icc"), wanted)),
                 ApplyResult::Written);
        const DeviceRamp set = backend.monitors[1].ramp;
        QCOMPARE(set.size(), gammaSize);
        const QString file = path(QStringLiteral("grab%1.gvx").arg(gammaSize));
        QVERIFY(grabRampToFile(backend, 1, fsPath(file)).succeeded());
        QCOMPARE(backend.monitors[1].writes, 1);
        QCOMPARE(QFileInfo(file).size(), 1539);
        GammaRamp grabbed;
        QCOMPARE(loadRampFromFile(fsPath(file), grabbed), 1);
        for (std::size_t i = 0; i < 256; ++i) {
            QVERIFY(std::abs(grabbed.red[i] - wanted.red[i]) <= (gammaSize == 256 ? 0 : 1));
            QVERIFY(std::abs(grabbed.green[i] - wanted.green[i]) <= (gammaSize == 256 ? 0 : 1));
            QVERIFY(std::abs(grabbed.blue[i] - wanted.blue[i]) <= (gammaSize == 256 ? 0 : 1));
        }
        backend.monitors[1].ramp = flatDeviceRamp(0, gammaSize);
        QVERIFY(applySnapshotFile(backend, 1, file));
        if (gammaSize == 256)
            QCOMPARE(backend.monitors[1].ramp, set);
        QCOMPARE(backend.monitors[1].ramp.size(), gammaSize);
        QCOMPARE(backend.openContexts, 0);
    }

    // The lock writes only when the device holds something else; a device
    // that cannot be read is written all the same.
    void ifChanged_data()
    {
        QTest::addColumn<bool>("deviceHoldsRamp");
        QTest::addColumn<bool>("refuseRead");
        QTest::addColumn<int>("expected");  // ApplyResult
        QTest::newRow("equal") << true << false << int(ApplyResult::Unchanged);
        QTest::newRow("different") << false << false << int(ApplyResult::Written);
        QTest::newRow("unreadable") << true << true << int(ApplyResult::Written);
    }
    void ifChanged()
    {
        QFETCH(bool, deviceHoldsRamp);
        QFETCH(bool, refuseRead);
        QFETCH(int, expected);
        const GammaRamp wanted = distinctRamp(11);
        const QString profile = writeProfile(QStringLiteral("lock.icc"), wanted);
        const QString snapshot = path(QStringLiteral("lock.gvx"));
        QVERIFY(writeBytes(snapshot, snapshotBytes(wanted)));
        for (int gammaSize : {256, 1024}) {
            const DeviceRamp onDevice = resampleToDevice(wanted, gammaSize);
            for (const QString &file : {profile, snapshot, QString()}) {
                FakeBackend backend(1, gammaSize);
                if (deviceHoldsRamp)
                    backend.monitors[0].ramp = onDevice;
                backend.monitors[0].refuseRead = refuseRead;
                backend.monitors[0].profile = profileFor(wanted);
                QCOMPARE(int(applyFile(backend, 0, file, ApplyMode::IfChanged)), expected);
                QCOMPARE(backend.monitors[0].writes, expected == int(ApplyResult::Written) ? 1 : 0);
                QCOMPARE(backend.monitors[0].ramp, onDevice);
                // The user's own Apply always writes.
                QCOMPARE(applyFile(backend, 0, file), ApplyResult::Written);
                QCOMPARE(backend.monitors[0].writes, expected == int(ApplyResult::Written) ? 2 : 1);
                QCOMPARE(backend.openContexts, 0);
            }
            FakeBackend backend(1, gammaSize);
            backend.monitors[0].ramp = onDevice;
            QVERIFY(applySnapshotFile(backend, 0, snapshot, ApplyMode::IfChanged));
            QCOMPARE(backend.monitors[0].writes, 0);
        }
    }

    // Every failure says why, naming the file where one is at fault (the
    // caller names the monitor); the outcome
    // tells the kinds apart.
    void failureReasons_data()
    {
        QTest::addColumn<int>("setUp");  // see the switch below
        QTest::addColumn<int>("monitor");
        QTest::addColumn<QString>("file");  // relative to the temp dir; "" the system profile
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("reason");  // %1: the full file path
        QTest::newRow("no such monitor") << 0 << 2 << "ok.icc" << int(MonitorOutcome::NoContext)
                                         << "no such monitor, or it has no gamma ramp";
        QTest::newRow("primary, no monitor at all") << 3 << -1 << "ok.icc" << int(MonitorOutcome::NoContext)
                                         << "no such monitor, or it has no gamma ramp";
        QTest::newRow("device refuses") << 1 << 0 << "ok.icc" << int(MonitorOutcome::DeviceRefused)
                                        << "the driver refused its gamma ramp";
        // The linear ramp that stands in for a missing system profile is
        // written like any other, and a refusal is a failure all the same.
        QTest::newRow("none published, device refuses") << 1 << 0 << "" << int(MonitorOutcome::DeviceRefused)
                                                        << "the driver refused its gamma ramp";
        QTest::newRow("missing file") << 0 << 0 << "missing.icc" << int(MonitorOutcome::FileUnreadable)
                                      << "%1: cannot read: No such file or directory";
        QTest::newRow("profile without table") << 0 << 0 << "notable.icc" << int(MonitorOutcome::NoUsableTable)
                                               << "%1: no usable gamma table";
    }
    void failureReasons()
    {
        QFETCH(int, setUp);
        QFETCH(int, monitor);
        QFETCH(QString, file);
        QFETCH(int, outcome);
        QFETCH(QString, reason);
        QVERIFY(!writeProfile(QStringLiteral("ok.icc"), distinctRamp(1)).isEmpty());
        QVERIFY(writeBytes(path(QStringLiteral("notable.icc")), profileWithoutTable()));
        FakeBackend backend(setUp == 3 ? 0 : 2);
        if (setUp == 1)
            backend.monitors[0].refuseWrite = true;
        if (setUp == 2)
            backend.monitors[1].profile = profileWithoutTable();
        const QString full = file.isEmpty() ? QString() : path(file);
        const MonitorResult result = applyProfileToMonitor(backend, monitor, fsPath(full));
        QCOMPARE(int(result.outcome), outcome);
        QVERIFY(!result.succeeded());
        // The reader's own words may go on after what is checked here.
        const QString expected = reason.contains(QLatin1String("%1")) ? reason.arg(full) : reason;
        QVERIFY2(QString::fromStdString(result.reason).startsWith(expected), result.reason.c_str());
        QCOMPARE(totalWrites(backend), 0);
    }

    // A grab that cannot write its file says so with the writer's reason, and
    // the user's message is exactly the short one.
    void grabResult()
    {
        FakeBackend backend(1);
        const QString file = path(QStringLiteral("no-such-folder/x.gvx"));
        const MonitorResult result = grabRampToFile(backend, 0, fsPath(file));
        QCOMPARE(result.outcome, MonitorOutcome::FileNotWritten);
        QVERIFY2(QString::fromStdString(result.reason).startsWith(file + QStringLiteral(": ")),
                 result.reason.c_str());
        QVERIFY(result.reason.size() > file.toStdString().size() + 2);
        QCOMPARE(grabFailureMessage(result, 0, "shown path"), std::string("Couldn't write to shown path"));
        const MonitorResult unread = grabRampToFile(backend, 4, fsPath(path(QStringLiteral("y.gvx"))));
        QCOMPARE(unread.outcome, MonitorOutcome::NoContext);
        QCOMPARE(grabFailureMessage(unread, 4, "y.gvx"),
                 std::string("Couldn't grab current gamma ramp for monitor 4"));
        backend.monitors[0].refuseRead = true;
        QCOMPARE(grabRampToFile(backend, 0, fsPath(path(QStringLiteral("z.gvx")))).outcome,
                 MonitorOutcome::ReadRefused);
    }

    // The lock's pass over several monitors: one result per request in
    // order; only what differs is written; a monitor that cannot be read is
    // written all the same; one that is gone fails alone; -1 is the primary.
    void lockPass()
    {
        FakeBackend backend(3, 1024);
        const GammaRamp kept = distinctRamp(1), wanted = distinctRamp(2);
        backend.monitors[0].ramp = resampleToDevice(kept, 1024);  // holds what it should
        backend.monitors[2].refuseRead = true;
        const std::vector<MonitorRampRequest> requests{
            {0, kept, {}}, {1, wanted, {}}, {2, wanted, {}}, {5, wanted, {}}, {-1, kept, {}}};
        const std::vector<MonitorResult> results =
            applyRampsToMonitors(backend, requests, ApplyMode::IfChanged);
        QCOMPARE(results.size(), requests.size());
        QCOMPARE(results[0].outcome, MonitorOutcome::Unchanged);
        QCOMPARE(results[1].outcome, MonitorOutcome::Written);
        QCOMPARE(results[2].outcome, MonitorOutcome::Written);
        QCOMPARE(results[3].outcome, MonitorOutcome::NoContext);
        QCOMPARE(results[3].reason, std::string("no such monitor, or it has no gamma ramp"));
        QCOMPARE(results[4].outcome, MonitorOutcome::Unchanged);
        QCOMPARE(backend.monitors[0].writes, 0);
        QCOMPARE(backend.monitors[1].ramp, resampleToDevice(wanted, 1024));
        QCOMPARE(backend.monitors[2].writes, 1);
        QCOMPARE(backend.openContexts, 0);

        // Nothing differs now: a second pass writes nothing; Always writes all.
        backend.monitors[2].refuseRead = false;
        for (const MonitorResult &result : applyRampsToMonitors(
                 backend, std::span(requests).first(3), ApplyMode::IfChanged))
            QCOMPARE(result.outcome, MonitorOutcome::Unchanged);
        QCOMPARE(totalWrites(backend), 2);
        backend.monitors[1].refuseWrite = true;
        const std::vector<MonitorResult> always =
            applyRampsToMonitors(backend, std::span(requests).first(3), ApplyMode::AlwaysWrite);
        QCOMPARE(always[0].outcome, MonitorOutcome::Written);
        QCOMPARE(always[1].outcome, MonitorOutcome::DeviceRefused);
        QCOMPARE(always[1].reason, std::string("the driver refused its gamma ramp"));
        QCOMPARE(always[2].outcome, MonitorOutcome::Written);
        QCOMPARE(totalWrites(backend), 4);

        // A driver that says yes and keeps its old ramp is found out by the
        // read-back, in a pass and in a single apply alike, and the lock
        // does not take it for held at its next pass either.
        backend.monitors[1].refuseWrite = false;
        backend.monitors[1].ignoreWrite = true;
        backend.monitors[1].ramp = resampleToDevice(kept, 1024);
        for (const ApplyMode mode : {ApplyMode::AlwaysWrite, ApplyMode::IfChanged}) {
            const std::vector<MonitorResult> ignored =
                applyRampsToMonitors(backend, std::span(requests).first(3), mode);
            QCOMPARE(ignored[1].outcome, MonitorOutcome::DeviceRefused);
            QCOMPARE(ignored[1].reason,
                     std::string("the driver took its gamma ramp but holds a different one"));
            const MonitorResult single = applyRampToMonitor(backend, 1, wanted, mode);
            QCOMPARE(single.outcome, MonitorOutcome::DeviceRefused);
        }
        QCOMPARE(backend.monitors[1].ramp, resampleToDevice(kept, 1024));
        QCOMPARE(backend.openContexts, 0);
    }

    // The pass's gate is asked once, after the read-back and before any
    // write, and only when something is to be written; saying no holds back
    // every write of the pass and nothing else. Where the desktop assigns
    // the profiles, it is asked before the first assignment.
    void writeGate_data()
    {
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<bool>("differs");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<int>("asked");
        QTest::addColumn<QString>("outcomes");  // per request: W written, U unchanged, H held back, N none
        QTest::newRow("ramps right: not asked") << false << false << false << 0 << "UUN";
        QTest::newRow("one differs, held back") << false << true << false << 1 << "UHN";
        QTest::newRow("one differs, let through") << false << true << true << 1 << "UWN";
        QTest::newRow("desktop, held back") << true << false << false << 1 << "HHN";
        QTest::newRow("desktop, let through") << true << false << true << 1 << "WWN";
    }
    void writeGate()
    {
        QFETCH(bool, desktop);
        QFETCH(bool, differs);
        QFETCH(bool, allowed);
        QFETCH(int, asked);
        QFETCH(QString, outcomes);
        FakeBackend backend(2);
        DesktopBackend desktopBackend(backend, std::make_unique<AssigningDesktop>());
        DisplayBackend &passing = desktop ? static_cast<DisplayBackend &>(desktopBackend) : backend;
        const GammaRamp kept = distinctRamp(1);
        backend.monitors[0].ramp = resampleToDevice(kept, 256);
        backend.monitors[1].ramp = resampleToDevice(differs ? distinctRamp(2) : kept, 256);
        const std::vector<MonitorRampRequest> requests{{0, kept, {}}, {1, kept, {}}, {7, kept, {}}};
        int askedNow = 0, writtenBeforeAsked = -1;
        const std::vector<MonitorResult> results =
            applyRampsToMonitors(passing, requests, ApplyMode::IfChanged, {}, [&] {
                ++askedNow;
                writtenBeforeAsked = totalWrites(backend);
                return allowed;
            });
        QCOMPARE(askedNow, asked);
        QCOMPARE(writtenBeforeAsked, asked ? 0 : -1);
        QString seen;
        for (const MonitorResult &result : results)
            seen += result.outcome == MonitorOutcome::Written     ? 'W'
                    : result.outcome == MonitorOutcome::Unchanged ? 'U'
                    : result.outcome == MonitorOutcome::HeldBack  ? 'H'
                                                                  : 'N';
        QCOMPARE(seen, outcomes);
        QCOMPARE(totalWrites(backend), outcomes.count('W') && !desktop ? 1 : 0);
    }

    // A platform's word on why ramps get refused rides with every refusal,
    // from a single apply and from the lock's pass, and with nothing else.
    void refusalHint_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<bool>("ignore");
        QTest::addColumn<bool>("pass");
        QTest::addColumn<QString>("reason");
        const QString refused = "the driver refused its gamma ramp (raise the limit)";
        const QString kept = "the driver took its gamma ramp but holds a different one (raise the limit)";
        QTest::newRow("refused, apply") << true << false << false << refused;
        QTest::newRow("refused, pass") << true << false << true << refused;
        QTest::newRow("kept another, apply") << false << true << false << kept;
        QTest::newRow("kept another, pass") << false << true << true << kept;
        QTest::newRow("held, apply") << false << false << false << QString();
        QTest::newRow("held, pass") << false << false << true << QString();
    }
    void refusalHint()
    {
        QFETCH(bool, refuse);
        QFETCH(bool, ignore);
        QFETCH(bool, pass);
        QFETCH(QString, reason);
        FakeBackend backend(1, 256);
        backend.monitors[0].refusalHint = "raise the limit";
        backend.monitors[0].refuseWrite = refuse;
        backend.monitors[0].ignoreWrite = ignore;
        const GammaRamp wanted = distinctRamp(12);
        const std::vector<MonitorRampRequest> requests{{0, wanted, {}}};
        const MonitorResult result =
            pass ? applyRampsToMonitors(backend, requests, ApplyMode::IfChanged).at(0)
                 : applyRampToMonitor(backend, 0, wanted, ApplyMode::IfChanged);
        QCOMPARE(QString::fromStdString(result.reason), reason);
        QCOMPARE(result.succeeded(), reason.isEmpty());
    }

    // Choices kept by identity follow their monitor to any index and apply
    // to nothing while it is away; one kept by index does not take a
    // monitor that a choice by identity holds; no device gets two writes.
    void passByIdentity()
    {
        FakeBackend backend(3, 256);
        backend.monitors[0].identity = "DEL-A0B4-00000001";
        backend.monitors[1].identity = "DEL-A0B4-00000002";
        backend.monitors[2].identity = "@HDMI-1";
        const GammaRamp first = distinctRamp(1), second = distinctRamp(2), third = distinctRamp(3);
        const std::vector<MonitorRampRequest> requests{{0, first, "DEL-A0B4-00000001"},
                                                       {1, second, "DEL-A0B4-00000002"},
                                                       {2, third, {}}};
        const auto run = [&] { return applyRampsToMonitors(backend, requests, ApplyMode::IfChanged); };
        for (const MonitorResult &result : run())
            QCOMPARE(result.outcome, MonitorOutcome::Written);

        // The first monitor goes: the others move up one index each.
        backend.monitors.erase(backend.monitors.begin());
        const std::vector<MonitorResult> detached = run();
        QCOMPARE(detached[0].outcome, MonitorOutcome::NoContext);
        QCOMPARE(detached[0].reason,
                 std::string("not connected, or it has no gamma ramp"));
        QCOMPARE(detached[1].outcome, MonitorOutcome::Unchanged);  // still its own ramp, at index 0
        QCOMPARE(detached[2].outcome, MonitorOutcome::NoContext);  // index 2 is gone
        QCOMPARE(backend.monitors[0].ramp, resampleToDevice(second, 256));
        QCOMPARE(backend.monitors[1].ramp, resampleToDevice(third, 256));

        // Kept by index, it now reaches the monitor of another choice: that
        // one wins, and the device is written once.
        const std::vector<MonitorRampRequest> clash{{0, third, {}}, {1, second, "DEL-A0B4-00000002"}};
        backend.monitors[0].ramp = resampleToDevice(first, 256);
        const int writesBefore = totalWrites(backend);
        const std::vector<MonitorResult> fought = applyRampsToMonitors(backend, clash, ApplyMode::AlwaysWrite);
        QCOMPARE(fought[0].outcome, MonitorOutcome::NoContext);
        QCOMPARE(fought[1].outcome, MonitorOutcome::Written);
        QCOMPARE(totalWrites(backend), writesBefore + 1);
        QCOMPARE(backend.monitors[0].ramp, resampleToDevice(second, 256));
        QCOMPARE(backend.openContexts, 0);
    }

    // Without a display the platform's backend still exists and says -1.
    void platformBackendWithoutDisplay_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::newRow("unset") << QByteArray();
        QTest::newRow("nobody there") << QByteArray(":4711");
    }
    void platformBackendWithoutDisplay()
    {
        QFETCH(QByteArray, display);
        const QByteArray saved = qgetenv("DISPLAY");
        if (display.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", display);
        std::unique_ptr<DisplayBackend> backend = createPlatformBackend();
        qputenv("DISPLAY", saved);
        QVERIFY(backend);
        QCOMPARE(backend->countMonitors(), -1);
        QVERIFY(!backend->openMonitorContext(0));
        QVERIFY(!backend->openMonitorContext(-1));
        MonitorInfo info;
        QVERIFY(!backend->describeMonitor(0, info));
        QCOMPARE(backend->eventSource().descriptor, -1);
        QVERIFY(!backend->processEvents());
        const QString target = path(QStringLiteral("nodisplay.gvx"));
        const MonitorResult grabbed = grabRampToFile(*backend, 0, fsPath(target));
        QVERIFY(!grabbed.succeeded());
        QCOMPARE(grabFailureMessage(grabbed, 0, target.toStdString()),
                 std::string("Couldn't grab current gamma ramp for monitor 0"));
    }
};

QTEST_GUILESS_MAIN(GammaOpsTest)
#include "tst_gammaops.moc"
