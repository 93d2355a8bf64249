// The X11 backend and the gamma operations on a real X server (Xorg with the
// dummy driver): what they do is checked through a separate Xlib connection.

#include <malloc.h>
#include <poll.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "gammafixtures.h"
#include "display/gammaops.h"
#include "display/x11backend.h"
#include "xprobe.h"
#include "xtestserver.h"

using namespace fixtures;

namespace {

std::string output(int k) { return "DUMMY" + std::to_string(k); }

QString realProfile(const char *name)
{
    return QStringLiteral(GAMVEX_TESTDATA_REAL "/") + QLatin1String(name);
}

// The real profiles are outside the project; where they must be present
// (GAMVEX_REQUIRE_XSERVER=1, as in CI) their absence is a failure.
bool haveRealProfiles()
{
    return QFileInfo::exists(realProfile("argyll_small_dell2412m.icm"));
}

}  // namespace

#define REQUIRE_REAL_PROFILES()                                                                    \
    do {                                                                                           \
        if (!haveRealProfiles()) {                                                                 \
            if (qgetenv("GAMVEX_REQUIRE_XSERVER") == "1")                                          \
                QFAIL("the real profiles of " GAMVEX_TESTDATA_REAL " are missing");                \
            QSKIP("the real profiles folder " GAMVEX_TESTDATA_REAL " is absent");                  \
        }                                                                                          \
    } while (false)

class X11DisplayTest : public QObject {
    Q_OBJECT

private:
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
    void markAll(int count)
    {
        for (int k = 0; k < count; ++k)
            QVERIFY(probe_->writeGamma(output(k), flatDeviceRamp(static_cast<std::uint16_t>(1000 + k))));
    }
    GammaRamp rampOf(const QString &file)
    {
        GammaRamp ramp;
        [&] { QCOMPARE(loadRampFromFile(file, ramp), 1); }();
        return ramp;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY2(server_.start(3), "scripts/xserver.sh could not start a server");
        probe_ = std::make_unique<XProbe>();
        QVERIFY(probe_->connected());
    }
    void cleanupTestCase()
    {
        probe_.reset();
        server_.stop();
    }
    // Every test starts from three monitors, DUMMY0 primary, nothing published.
    void init()
    {
        QVERIFY(server_.setMonitors(3));
        QVERIFY(server_.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY0"), QStringLiteral("--primary")}));
        for (int k = 0; k < 3; ++k)
            probe_->deleteOutputProperty(output(k), "_ICC_PROFILE");
        for (const char *name : {"_ICC_PROFILE", "_ICC_PROFILE_1", "_ICC_PROFILE_2"})
            probe_->deleteRootProperty(name);
    }

    void count_data()
    {
        QTest::addColumn<int>("monitors");
        QTest::newRow("1") << 1;
        QTest::newRow("2") << 2;
        QTest::newRow("3") << 3;
    }
    void count()
    {
        QFETCH(int, monitors);
        QVERIFY(server_.setMonitors(monitors));
        X11Backend backend;
        QCOMPARE(countMonitors(backend), monitors);
        for (int k = 0; k < monitors; ++k) {
            MonitorInfo info;
            QVERIFY(backend.describeMonitor(k, info));
            QCOMPARE(info.name, output(k));
            QCOMPARE(info.x, 1024 * k);
            QCOMPARE(info.y, 0);
            QCOMPARE(info.width, 1024);
            QCOMPARE(info.height, 768);
            QCOMPARE(info.gammaSize, probe_->gammaSize(output(k)));
            QVERIFY(!info.hasSystemProfile);
            MonitorContextPtr context = openMonitorContext(backend, k);
            QVERIFY(context);
            QCOMPARE(context->gammaSize(), 256);
        }
        MonitorInfo info;
        QVERIFY(!backend.describeMonitor(monitors, info));
        QVERIFY(!openMonitorContext(backend, monitors));
        QVERIFY(!openMonitorContext(backend, -2));
    }

    // -1 is the primary output's CRTC, or the first monitor without a primary.
    void wholeDesktop_data()
    {
        QTest::addColumn<QString>("primary");
        QTest::addColumn<int>("expected");
        QTest::newRow("DUMMY2 primary") << "DUMMY2" << 2;
        QTest::newRow("no primary") << "" << 0;
    }
    void wholeDesktop()
    {
        QFETCH(QString, primary);
        QFETCH(int, expected);
        QVERIFY(server_.xrandr(primary.isEmpty() ? QStringList{QStringLiteral("--noprimary")}
                                                 : QStringList{QStringLiteral("--output"), primary,
                                                               QStringLiteral("--primary")}));
        markAll(3);
        X11Backend backend;
        MonitorContextPtr context = openMonitorContext(backend, -1);
        QVERIFY(context);
        QVERIFY(context->writeGamma(deviceRamp(distinctRamp(1))));
        for (int k = 0; k < 3; ++k)
            QCOMPARE(crtc(k), k == expected ? deviceRamp(distinctRamp(1))
                                            : flatDeviceRamp(static_cast<std::uint16_t>(1000 + k)));
    }

    // What the profile gives is what the CRTC holds afterwards, on that
    // monitor only.
    void applyProfile_data()
    {
        QTest::addColumn<QString>("realName");  // empty: a built profile
        QTest::newRow("built table") << "";
        for (const char *name : {"argyll_small_dell2412m.icm", "xrite_i1profiler_surface_go.icc",
                                 "apple_calibrator_hp23es_formula.icc", "adobe_gamma_test.icm"})
            QTest::newRow(name) << name;
    }
    void applyProfile()
    {
        QFETCH(QString, realName);
        QString file = path(QStringLiteral("built.icc"));
        GammaRamp expected = distinctRamp(4);
        if (realName.isEmpty()) {
            QVERIFY(writeBytes(file, profileFor(expected)));
        } else {
            REQUIRE_REAL_PROFILES();
            file = realProfile(realName.toLatin1().constData());
            expected = rampOf(file);
        }
        QVERIFY(server_.setMonitors(2));
        markAll(2);
        X11Backend backend;
        QCOMPARE(applyProfileToMonitor(backend, 1, file), ApplyResult::Written);
        QCOMPARE(crtc(1), deviceRamp(expected));
        QCOMPARE(crtc(0), flatDeviceRamp(1000));
        GammaRamp readBack;
        QVERIFY(readMonitorRamp(backend, 1, readBack));
        QCOMPARE(readBack, expected);
        QCOMPARE(applyProfileToMonitor(backend, 1, file, ApplyMode::IfChanged), ApplyResult::Unchanged);
    }

    void snapshotFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("applied");
        QTest::newRow(".gvx") << "a.gvx" << 1539 << true;
        QTest::newRow(".GVX") << "b.GVX" << 1539 << true;
        QTest::newRow(".gVx") << "c.gVx" << 1539 << true;
        QTest::newRow(".gvx.icc") << "d.gvx.icc" << 1539 << false;
        QTest::newRow("1538 bytes") << "e.gvx" << 1538 << false;
        QTest::newRow("1540 bytes") << "f.gvx" << 1540 << false;
    }
    void snapshotFiles()
    {
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(bool, applied);
        const QString file = path(name);
        QVERIFY(writeBytes(file, snapshotBytes(distinctRamp(5), size)));
        markAll(3);
        X11Backend backend;
        QCOMPARE(applyProfileToMonitor(backend, 2, file) == ApplyResult::Written, applied);
        QCOMPARE(crtc(2), applied ? deviceRamp(distinctRamp(5)) : flatDeviceRamp(1002));
        QCOMPARE(crtc(1), flatDeviceRamp(1001));
    }

    void grabThenApply()
    {
        const DeviceRamp original = deviceRamp(distinctRamp(6));
        QVERIFY(probe_->writeGamma(output(1), original));
        X11Backend backend;
        const QString file = path(QStringLiteral("grabbed.gvx"));
        QStringList messages;
        QVERIFY(grabRampToFile(backend, 1, file, [&messages](const QString &m) { messages << m; }));
        QVERIFY(messages.isEmpty());
        QCOMPARE(crtc(1), original);
        QFile grabbed(file);
        QVERIFY(grabbed.open(QIODevice::ReadOnly));
        QCOMPARE(grabbed.readAll(), snapshotBytes(distinctRamp(6)));

        QVERIFY(probe_->writeGamma(output(1), flatDeviceRamp(5)));
        QCOMPARE(applyProfileToMonitor(backend, 1, file), ApplyResult::Written);
        QCOMPARE(crtc(1), original);
        QVERIFY(probe_->writeGamma(output(1), flatDeviceRamp(5)));
        QVERIFY(applyRampFile(backend, 1, file));
        QCOMPARE(crtc(1), original);
    }

    // The output's own property first; else the root property numbered by
    // the RandR monitor list (primary first), not by our index.
    void systemProfileLookup()
    {
        QVERIFY(server_.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--primary")}));
        probe_->setRootProperty("_ICC_PROFILE", profileFor(distinctRamp(1)));    // DUMMY1
        probe_->setRootProperty("_ICC_PROFILE_1", profileFor(distinctRamp(2)));  // DUMMY0
        probe_->setOutputProperty(output(1), "_ICC_PROFILE", profileFor(distinctRamp(3)));
        X11Backend backend;
        const auto resetAll = [&] {
            markAll(3);
            for (int k = 0; k < 3; ++k)
                applyProfileToMonitor(backend, k, QString());
        };
        resetAll();
        QCOMPARE(crtc(0), deviceRamp(distinctRamp(2)));
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(3)));
        QCOMPARE(crtc(2), flatDeviceRamp(1002));

        probe_->deleteOutputProperty(output(1), "_ICC_PROFILE");
        resetAll();
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(1)));

        // A published profile without a gamma table changes nothing.
        probe_->setRootProperty("_ICC_PROFILE", profileWithoutTable());
        resetAll();
        QCOMPARE(crtc(1), flatDeviceRamp(1001));
        MonitorInfo info;
        QVERIFY(backend.describeMonitor(1, info) && info.hasSystemProfile);
        QVERIFY(backend.describeMonitor(2, info) && !info.hasSystemProfile);
    }

    // ArgyllCMS's dispwin installs a profile as colour managers do; "Reset"
    // loads it, and a monitor without one keeps its ramp.
    void resetLoadsInstalledProfile()
    {
        REQUIRE_REAL_PROFILES();
        const QString first = realProfile("argyll_small_dell2412m.icm");
        const QString second = realProfile("xrite_i1profiler_surface_go.icc");
        QVERIFY(rampOf(first) != rampOf(second));
        // dispwin numbers displays from 1 in the Xinerama order, primary
        // first: with DUMMY1 primary, display 2 is DUMMY0 and 3 is DUMMY2.
        QVERIFY(server_.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--primary")}));
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        for (const auto &[display, profile] : {std::pair{2, first}, std::pair{3, second}}) {
            QProcess dispwin;
            dispwin.setProcessEnvironment(environment);
            dispwin.setProcessChannelMode(QProcess::MergedChannels);
            dispwin.start(QStringLiteral("dispwin"), {QStringLiteral("-d"), QString::number(display),
                                                      QStringLiteral("-I"), profile});
            QVERIFY(dispwin.waitForFinished(60000));
            QVERIFY2(dispwin.exitCode() == 0, dispwin.readAll().constData());
        }

        X11Backend backend;
        for (bool outputPropertiesGone : {false, true}) {
            if (outputPropertiesGone) {
                probe_->deleteOutputProperty(output(0), "_ICC_PROFILE");
                probe_->deleteOutputProperty(output(2), "_ICC_PROFILE");
            }
            markAll(3);
            for (int k = 0; k < countMonitors(backend); ++k)
                applyProfileToMonitor(backend, k, QString());
            QCOMPARE(crtc(0), deviceRamp(rampOf(first)));
            QCOMPARE(crtc(1), flatDeviceRamp(1001));
            QCOMPARE(crtc(2), deviceRamp(rampOf(second)));
        }
    }

    // A monitor detached while the program runs: the change is notified,
    // lookups follow the new order, the old highest index is gone.
    void detachedMonitor()
    {
        X11Backend backend;
        QCOMPARE(countMonitors(backend), 3);
        const int descriptor = backend.changeNotifier();
        QVERIFY(descriptor >= 0);
        backend.processEvents();
        QVERIFY(server_.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--off")}));
        pollfd readable{descriptor, POLLIN, 0};
        QVERIFY(poll(&readable, 1, 10000) == 1);
        QVERIFY(backend.processEvents());
        QVERIFY(!backend.processEvents());

        QCOMPARE(countMonitors(backend), 2);
        MonitorInfo info;
        QVERIFY(backend.describeMonitor(1, info));
        QCOMPARE(info.name, output(2));
        QVERIFY(!openMonitorContext(backend, 2));
        QStringList messages;
        QVERIFY(!grabRampToFile(backend, 2, path(QStringLiteral("gone.gvx")),
                                [&messages](const QString &m) { messages << m; }));
        QCOMPARE(messages, QStringList{QStringLiteral("Couldn't grab current gamma ramp for monitor 2")});
        QVERIFY(!QFile::exists(path(QStringLiteral("gone.gvx"))));

        markAll(1);
        QVERIFY(probe_->writeGamma(output(2), flatDeviceRamp(1002)));
        const QString profile = path(QStringLiteral("detached.icc"));
        QVERIFY(writeBytes(profile, profileFor(distinctRamp(7))));
        QCOMPARE(applyProfileToMonitor(backend, 1, profile), ApplyResult::Written);
        QCOMPARE(crtc(2), deviceRamp(distinctRamp(7)));
        QCOMPARE(crtc(0), flatDeviceRamp(1000));
    }

    // Thousands of lock-like cycles: the server holds no more resources for
    // our client than before, and the process's heap does not grow.
    void manyCyclesLeaveNothingBehind()
    {
        QVERIFY(server_.setMonitors(2));
        probe_->setOutputProperty(output(0), "_ICC_PROFILE", profileFor(distinctRamp(1)));
        probe_->setRootProperty("_ICC_PROFILE_1", profileFor(distinctRamp(2)));
        const QString profile = path(QStringLiteral("cycle.icc"));
        QVERIFY(writeBytes(profile, profileFor(distinctRamp(3))));
        const QString snapshot = path(QStringLiteral("cycle.gvx"));

        const std::vector<unsigned long> before = probe_->clients();
        X11Backend backend;
        QCOMPARE(countMonitors(backend), 2);
        std::vector<unsigned long> ours;
        for (unsigned long client : probe_->clients())
            if (std::find(before.begin(), before.end(), client) == before.end())
                ours.push_back(client);
        QCOMPARE(ours.size(), std::size_t(1));

        const auto cycles = [&](int count) {
            for (int i = 0; i < count; ++i) {
                const int monitor = i % 2;
                applyProfileToMonitor(backend, monitor, profile);
                applyProfileToMonitor(backend, monitor, QString(), ApplyMode::IfChanged);
                grabRampToFile(backend, monitor, snapshot, {});
                applyRampFile(backend, monitor, snapshot);
                MonitorInfo info;
                backend.describeMonitor(monitor, info);
                openMonitorContext(backend, 5);
                MonitorContextPtr context = openMonitorContext(backend, -1);
                closeMonitorContext(-1, context);
            }
        };
        cycles(50);
        const long resourcesBefore = probe_->clientResources(ours.front());
        const std::size_t heapBefore = mallinfo2().uordblks;
        constexpr int kCycles = 2000;
        cycles(kCycles);
        const long resourcesAfter = probe_->clientResources(ours.front());
        const std::size_t heapAfter = mallinfo2().uordblks;
        qInfo("after %d cycles: server resources of our client %ld -> %ld, heap in use %zu -> %zu bytes",
              kCycles, resourcesBefore, resourcesAfter, heapBefore, heapAfter);
        QVERIFY(resourcesBefore >= 0);
        QCOMPARE(resourcesAfter, resourcesBefore);
        QVERIFY(heapAfter < heapBefore + 64 * 1024);
        // The last cycle ended on monitor 1 with its published profile.
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(2)));
    }
};

GAMVEX_XTEST_MAIN(X11DisplayTest)
#include "tst_x11display.moc"
