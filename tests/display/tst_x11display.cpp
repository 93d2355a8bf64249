// The X11 backend and the gamma operations on a real X server (Xorg with the
// dummy driver): what they do is checked through a separate Xlib connection.

#include <malloc.h>
#include <poll.h>
#include <signal.h>

#include <fstream>

#include <xcb/xcb.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include "gammafixtures.h"
#include "display/gammaops.h"
#include "display/x11backend.h"
#include "display/x11iccprofile.h"
#include "edidbuilder.h"
#include "xcrtc.h"

#include "ramp/rampload.h"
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
// (GAMVEX_SKIP_IS_FAILURE=1, as in CI) their absence is a failure.
bool haveRealProfiles()
{
    return QFileInfo::exists(realProfile("argyll_small_dell2412m.icm"));
}

// A figure of this process's memory, in kB, from /proc/self/status.
long long statusKilobytes(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(std::string(key).size()));
    return -1;
}

// How far the resident size rose above where it stood while `operation` ran
// (in kB): a property downloaded from the X server has to pass through
// memory, so this shows whether one was.
template <typename Operation>
long long peakGrowthKb(Operation operation)
{
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    const long long before = statusKilobytes("VmRSS:");
    operation();
    return statusKilobytes("VmHWM:") - before;
}

}  // namespace

#define REQUIRE_REAL_PROFILES()                                                                    \
    do {                                                                                           \
        if (!haveRealProfiles()) {                                                                 \
            if (qgetenv("GAMVEX_SKIP_IS_FAILURE") == "1")                                          \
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
        [&] { QCOMPARE(loadRampFromFile(fsPath(file), ramp), 1); }();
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
        for (int k = 0; k < 3; ++k) {
            probe_->deleteOutputProperty(output(k), "_ICC_PROFILE");
            probe_->deleteOutputProperty(output(k), "EDID");
        }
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
        QCOMPARE(backend.countMonitors(), monitors);
        // The server has 16 outputs whatever number is active: they are all
        // asked about at once, after the list of them.
        QCOMPARE(backend.roundTrips(), std::uint64_t(2));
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
            MonitorContextPtr context = backend.openMonitorContext(k);
            QVERIFY(context);
            QCOMPARE(context->gammaSize(), 256);
        }
        MonitorInfo info;
        QVERIFY(!backend.describeMonitor(monitors, info));
        QVERIFY(!backend.openMonitorContext(monitors));
        QVERIFY(!backend.openMonitorContext(-2));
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
        MonitorContextPtr context = backend.openMonitorContext(-1);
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
        QCOMPARE(applyFile(backend, 1, file), ApplyResult::Written);
        QCOMPARE(crtc(1), deviceRamp(expected));
        QCOMPARE(crtc(0), flatDeviceRamp(1000));
        GammaRamp readBack;
        QVERIFY(readMonitorRamp(backend, 1, readBack).succeeded());
        QCOMPARE(readBack, expected);
        QCOMPARE(applyFile(backend, 1, file, ApplyMode::IfChanged), ApplyResult::Unchanged);
    }

    void snapshotFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("applied");
        QTest::newRow(".gvx") << "a.gvx" << 1539 << true;
        QTest::newRow(".GVX") << "b.GVX" << 1539 << true;
        QTest::newRow(".gVx") << "c.gVx" << 1539 << true;
        // A snapshot is known by its content too, whatever its name.
        QTest::newRow(".gvx.icc") << "d.gvx.icc" << 1539 << true;
        QTest::newRow("1538 bytes") << "e.gvx" << 1538 << false;
        QTest::newRow("1540 bytes") << "f.gvx" << 1540 << false;
        QTest::newRow("1540 bytes, .gvx.icc") << "g.gvx.icc" << 1540 << false;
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
        QCOMPARE(applyFile(backend, 2, file) == ApplyResult::Written, applied);
        QCOMPARE(crtc(2), applied ? deviceRamp(distinctRamp(5)) : flatDeviceRamp(1002));
        QCOMPARE(crtc(1), flatDeviceRamp(1001));
    }

    void grabThenApply()
    {
        const DeviceRamp original = deviceRamp(distinctRamp(6));
        QVERIFY(probe_->writeGamma(output(1), original));
        X11Backend backend;
        const QString file = path(QStringLiteral("grabbed.gvx"));
        const MonitorResult grabbed = grabRampToFile(backend, 1, fsPath(file));
        QVERIFY(grabbed.succeeded());
        QVERIFY(grabbed.reason.empty());
        QCOMPARE(crtc(1), original);
        QFile grabbedFile(file);
        QVERIFY(grabbedFile.open(QIODevice::ReadOnly));
        QCOMPARE(grabbedFile.readAll(), snapshotBytes(distinctRamp(6)));

        QVERIFY(probe_->writeGamma(output(1), flatDeviceRamp(5)));
        QCOMPARE(applyFile(backend, 1, file), ApplyResult::Written);
        QCOMPARE(crtc(1), original);
        QVERIFY(probe_->writeGamma(output(1), flatDeviceRamp(5)));
        QVERIFY(applySnapshotFile(backend, 1, file));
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
                applyFile(backend, k, QString());
        };
        resetAll();
        QCOMPARE(crtc(0), deviceRamp(distinctRamp(2)));
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(3)));
        QCOMPARE(crtc(2), linearDeviceRamp());  // no profile of its own: the linear ramp

        probe_->deleteOutputProperty(output(1), "_ICC_PROFILE");
        resetAll();
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(1)));

        // A published profile without a gamma table gives the linear ramp.
        probe_->setRootProperty("_ICC_PROFILE", profileWithoutTable());
        resetAll();
        QCOMPARE(crtc(1), linearDeviceRamp());
        MonitorInfo info;
        QVERIFY(backend.describeMonitor(1, info) && info.hasSystemProfile);
        QVERIFY(backend.describeMonitor(2, info) && !info.hasSystemProfile);
    }

    // A profile published as colour managers do (root window and output);
    // "Reset" loads it, and a monitor without one gets the linear ramp.
    void resetLoadsInstalledProfile()
    {
        REQUIRE_REAL_PROFILES();
        const QString first = realProfile("argyll_small_dell2412m.icm");
        const QString second = realProfile("xrite_i1profiler_surface_go.icc");
        QVERIFY(rampOf(first) != rampOf(second));
        // The root window's profiles are numbered in the RandR monitor
        // list's order, primary first: with DUMMY1 primary, _ICC_PROFILE_1
        // is DUMMY0's and _ICC_PROFILE_2 is DUMMY2's.
        QVERIFY(server_.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--primary")}));
        for (const auto &[number, profile] : {std::pair{1, first}, std::pair{2, second}}) {
            QFile file(profile);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            QVERIFY(probe_->publishSystemProfile(number, std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
        }

        X11Backend backend;
        for (bool outputPropertiesGone : {false, true}) {
            if (outputPropertiesGone) {
                probe_->deleteOutputProperty(output(0), "_ICC_PROFILE");
                probe_->deleteOutputProperty(output(2), "_ICC_PROFILE");
            }
            markAll(3);
            for (int k = 0; k < backend.countMonitors(); ++k)
                applyFile(backend, k, QString());
            QCOMPARE(crtc(0), deviceRamp(rampOf(first)));
            QCOMPARE(crtc(1), linearDeviceRamp());
            QCOMPARE(crtc(2), deviceRamp(rampOf(second)));
        }
    }

    // A monitor detached while the program runs: the change is notified,
    // lookups follow the new order, the old highest index is gone.
    void detachedMonitor()
    {
        X11Backend backend;
        QCOMPARE(backend.countMonitors(), 3);
        const int descriptor = backend.eventSource().descriptor;
        QVERIFY(descriptor >= 0);
        backend.processEvents();
        QVERIFY(server_.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--off")}));
        pollfd readable{descriptor, POLLIN, 0};
        QVERIFY(poll(&readable, 1, 10000) == 1);
        QVERIFY(backend.processEvents());
        QVERIFY(!backend.processEvents());

        QCOMPARE(backend.countMonitors(), 2);
        MonitorInfo info;
        QVERIFY(backend.describeMonitor(1, info));
        QCOMPARE(info.name, output(2));
        QVERIFY(!backend.openMonitorContext(2));
        const QString gone = path(QStringLiteral("gone.gvx"));
        const MonitorResult grabbed = grabRampToFile(backend, 2, fsPath(gone));
        QVERIFY(!grabbed.succeeded());
        QCOMPARE(grabFailureMessage(grabbed, 2, gone.toStdString()),
                 std::string("Couldn't grab current gamma ramp for monitor 2"));
        QVERIFY(!QFile::exists(path(QStringLiteral("gone.gvx"))));

        markAll(1);
        QVERIFY(probe_->writeGamma(output(2), flatDeviceRamp(1002)));
        const QString profile = path(QStringLiteral("detached.icc"));
        QVERIFY(writeBytes(profile, profileFor(distinctRamp(7))));
        QCOMPARE(applyFile(backend, 1, profile), ApplyResult::Written);
        QCOMPARE(crtc(2), deviceRamp(distinctRamp(7)));
        QCOMPARE(crtc(0), flatDeviceRamp(1000));
    }

    // Any client can publish anything as _ICC_PROFILE. Only 8-bit data of at
    // most 64 MiB is ever downloaded; the length and format are asked for
    // first. The listing only asks whether one is there.
    void publishedProfileLimits_data()
    {
        QTest::addColumn<int>("kind");  // see below
        QTest::addColumn<bool>("loads");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("reason");
        QTest::newRow("valid, on the output") << 0 << true << true << "";
        QTest::newRow("32-bit data on the output") << 1 << false << false << "32-bit data, not a profile";
        QTest::newRow("32-bit data on the root") << 2 << false << false << "32-bit data, not a profile";
        // Sizes in whole MiB, rounded up, as on Windows.
        QTest::newRow("65 MiB and a byte on the root") << 3 << false << false << "is 66 MiB, more than the 64 MiB";
        QTest::newRow("32-bit output, valid root") << 4 << true << true << "";
    }
    void publishedProfileLimits()
    {
        QFETCH(int, kind);
        QFETCH(bool, loads);
        QFETCH(bool, listed);
        QFETCH(QString, reason);
        const icctest::Bytes valid = profileFor(distinctRamp(3));
        const std::vector<long> items(64, 0x01020304);
        if (kind == 0)
            probe_->setOutputProperty(output(0), "_ICC_PROFILE", valid);
        if (kind == 1 || kind == 4)
            probe_->setOutputProperty32(output(0), "_ICC_PROFILE", items);
        if (kind == 2)
            probe_->setRootProperty32("_ICC_PROFILE", items);
        if (kind == 3) {
            icctest::Bytes huge = valid;
            huge.resize(65u * 1024 * 1024 + 1, 0);
            probe_->setRootProperty("_ICC_PROFILE", huge);
        }
        if (kind == 4)
            probe_->setRootProperty("_ICC_PROFILE", valid);
        markAll(1);
        X11Backend backend;
        QCOMPARE(backend.countMonitors(), 3);
        MonitorInfo info;
        const long long listingKb = peakGrowthKb([&] { QVERIFY(backend.describeMonitor(0, info)); });
        QCOMPARE(info.hasSystemProfile, listed);

        MonitorResult result;
        const long long resetKb = peakGrowthKb([&] { result = applyProfileToMonitor(backend, 0, {}); });
        qInfo("memory peak rose %lld kB while listing, %lld kB while resetting", listingKb, resetKb);
        QVERIFY(listingKb < 8 * 1024);
        // A refused property is no profile: Reset loads the linear ramp and
        // says why.
        QCOMPARE(result.outcome, MonitorOutcome::Written);
        QCOMPARE(crtc(0), loads ? deviceRamp(distinctRamp(3)) : linearDeviceRamp());
        if (!loads) {
            QVERIFY2(QString::fromStdString(result.reason).contains(reason), result.reason.c_str());
            QVERIFY2(result.reason.ends_with("; the linear ramp was loaded"), result.reason.c_str());
            // Refused from its header alone.
            QVERIFY(resetKb < 8 * 1024);
        }
    }

    // Just under the limit a large property is read whole by Reset, while
    // the listing still downloads nothing of it.
    void listingDownloadsNothing()
    {
        icctest::Bytes large = profileFor(distinctRamp(3));
        large.resize(40u * 1024 * 1024, 0);
        QVERIFY(server_.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--primary")}));
        probe_->setRootProperty("_ICC_PROFILE", large);  // the primary's
        X11Backend backend;
        MonitorInfo info;
        QVERIFY(backend.describeMonitor(0, info));
        const long long listingKb = peakGrowthKb([&] { QVERIFY(backend.describeMonitor(1, info)); });
        QVERIFY(info.hasSystemProfile);
        markAll(3);
        MonitorResult result;
        const long long resetKb = peakGrowthKb([&] { result = applyProfileToMonitor(backend, 1, {}); });
        qInfo("40 MiB published: memory peak rose %lld kB while listing, %lld kB while resetting",
              listingKb, resetKb);
        QVERIFY2(result.succeeded(), result.reason.c_str());
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(3)));
        QVERIFY(listingKb < 8 * 1024);
        QVERIFY(resetKb >= 40 * 1024);
    }

    // Requests the server answers with an error (an output and a window
    // that do not exist): the profile lookup says there is none, with a
    // reason, and the connection goes on answering; the backend on the same
    // server is not disturbed either.
    void serverErrors()
    {
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        const auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
        QVERIFY(!xcb_connection_has_error(connection));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcrtc::DisplayPtr display = xcrtc::openDisplay();
        const xcrtc::OutputCrtc real = xcrtc::findOutput(display.get(), output(0));
        QVERIFY(real.output != 0);
        probe_->setRootProperty("_ICC_PROFILE", profileFor(distinctRamp(4)));

        const xcb_randr_output_t bogusOutput = xcb_generate_id(connection);
        const xcb_window_t bogusWindow = xcb_generate_id(connection);
        struct Case {
            x11::ProfileLocation where;
            bool found;
        };
        const Case cases[] = {
            {{root, bogusOutput, true, 0}, false},   // the output property query fails
            {{bogusWindow, static_cast<xcb_randr_output_t>(real.output), false, 0}, false},
            {{root, static_cast<xcb_randr_output_t>(real.output), false, 0}, true},
        };
        x11::ServerLink link(connection);
        for (const Case &c : cases) {
            std::string why;
            const std::vector<std::uint8_t> bytes =
                x11::publishedProfile(link, c.where, x11::PublishedProfileQuery::Bytes, &why);
            QCOMPARE(!bytes.empty(), c.found);
            if (!c.found)
                QVERIFY(!why.empty());
            QVERIFY(!xcb_connection_has_error(connection));
        }
        // No error was left to come in later as an event: after a round
        // trip, everything the server sent is here.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            const bool isError = event->response_type == 0;
            std::free(event);
            QVERIFY(!isError);
        }

        X11Backend backend;
        QCOMPARE(backend.countMonitors(), 3);
        QVERIFY(applyProfileToMonitor(backend, 0, {}).succeeded());
        QCOMPARE(crtc(0), deviceRamp(distinctRamp(4)));
    }

    // The lock's pass: one round trip for all monitors together when nothing
    // changed (the check that the remembered enumeration still holds rides on
    // it), one more however many changed (every write goes out with its
    // read-back); a display change is noticed.
    void lockPassRoundTrips()
    {
        QVERIFY(server_.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY2"), QStringLiteral("--primary")}));
        X11Backend backend;
        std::vector<MonitorRampRequest> requests;
        for (int k = 0; k < 3; ++k)
            requests.push_back({k, distinctRamp(20 + k), {}});
        const auto pass = [&](std::span<const MonitorRampRequest> wanted) {
            const std::uint64_t before = backend.roundTrips();
            std::vector<MonitorResult> results = applyRampsToMonitors(backend, wanted, ApplyMode::IfChanged);
            return std::pair{results, backend.roundTrips() - before};
        };
        const auto outcomes = [](const std::vector<MonitorResult> &results) {
            QList<int> list;
            for (const MonitorResult &result : results)
                list << int(result.outcome);
            return list;
        };
        constexpr int W = int(MonitorOutcome::Written), U = int(MonitorOutcome::Unchanged),
                      N = int(MonitorOutcome::NoContext);
        auto [first, firstTrips] = pass(requests);
        QCOMPARE(outcomes(first), (QList<int>{W, W, W}));
        for (int k = 0; k < 3; ++k)
            QCOMPARE(crtc(k), deviceRamp(distinctRamp(20 + k)));

        auto [quiet, quietTrips] = pass(requests);
        QCOMPARE(outcomes(quiet), (QList<int>{U, U, U}));
        QCOMPARE(quietTrips, std::uint64_t(1));

        QVERIFY(probe_->writeGamma(output(1), flatDeviceRamp(1)));
        auto [one, oneTrips] = pass(requests);
        QCOMPARE(outcomes(one), (QList<int>{U, W, U}));
        QCOMPARE(oneTrips, std::uint64_t(2));
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(21)));

        QVERIFY(probe_->writeGamma(output(0), flatDeviceRamp(1)));
        QVERIFY(probe_->writeGamma(output(2), flatDeviceRamp(1)));
        auto [two, twoTrips] = pass(requests);
        QCOMPARE(outcomes(two), (QList<int>{W, U, W}));
        QCOMPARE(twoTrips, std::uint64_t(2));
        QCOMPARE(crtc(0), deviceRamp(distinctRamp(20)));
        QCOMPARE(crtc(2), deviceRamp(distinctRamp(22)));

        // -1 is the primary (DUMMY2) in a pass as well.
        const std::vector<MonitorRampRequest> primary{{-1, distinctRamp(30), {}}};
        auto [whole, wholeTrips] = pass(primary);
        QCOMPARE(outcomes(whole), QList<int>{W});
        QCOMPARE(wholeTrips, std::uint64_t(2));
        QCOMPARE(crtc(2), deviceRamp(distinctRamp(30)));
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(21)));
        // Nothing of the write is left over for the next pass.
        auto [after, afterTrips] = pass(primary);
        QCOMPARE(outcomes(after), QList<int>{U});
        QCOMPARE(afterTrips, std::uint64_t(1));

        // The user's own Apply reads nothing first: the check of the
        // enumeration, then the write with its read-back.
        const std::uint64_t beforeApply = backend.roundTrips();
        for (const MonitorResult &result : applyRampsToMonitors(backend, primary, ApplyMode::AlwaysWrite))
            QCOMPARE(result.outcome, MonitorOutcome::Written);
        QCOMPARE(backend.roundTrips() - beforeApply, std::uint64_t(2));

        // A monitor switched off between two passes: the next pass sees the
        // new set-up even before anyone drained the events.
        QVERIFY(server_.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--off")}));
        auto [changed, changedTrips] = pass(requests);
        QCOMPARE(outcomes(changed), (QList<int>{U, W, N}));  // DUMMY2 is monitor 1 now
        QVERIFY(changedTrips > 1);
        QCOMPARE(crtc(2), deviceRamp(distinctRamp(21)));
        QVERIFY(backend.processEvents());
        const std::vector<MonitorRampRequest> two2{requests[0], requests[1]};
        pass(two2);
        auto [settled, settledTrips] = pass(two2);
        QCOMPARE(outcomes(settled), (QList<int>{U, U}));
        QCOMPARE(settledTrips, std::uint64_t(1));
        qInfo("round trips per lock pass over 3 monitors: %llu unchanged, %llu with one "
              "changed, %llu with two changed",
              static_cast<unsigned long long>(quietTrips), static_cast<unsigned long long>(oneTrips),
              static_cast<unsigned long long>(twoTrips));
    }

    // Monitors are known by the EDID their output publishes (twins without
    // serials by connector, a monitor without EDID by connector alone); a
    // pass by identity follows them when one before them goes away and when
    // it comes back.
    void monitorsFollowedByIdentity()
    {
        const std::vector<std::uint8_t> dell = edidBlock("DEL", 0xa0b4, 0x1234, {{0xfc, "DELL U2412M"}});
        const std::vector<std::uint8_t> twin = edidBlock("ACR", 0x0001, 0, {{0xfc, "ACER X"}});
        probe_->setOutputProperty(output(0), "EDID", dell);
        probe_->setOutputProperty(output(1), "EDID", twin);
        probe_->setOutputProperty(output(2), "EDID", twin);
        X11Backend backend;
        std::vector<MonitorInfo> monitors = backend.identifyMonitors();
        QCOMPARE(monitors.size(), std::size_t(3));
        QCOMPARE(monitors[0].identity, std::string("DEL-A0B4-00001234"));
        QCOMPARE(monitors[0].model, std::string("DELL U2412M"));
        QCOMPARE(monitors[1].identity, "ACR-0001@" + output(1));
        QCOMPARE(monitors[2].identity, "ACR-0001@" + output(2));
        QCOMPARE(monitors[2].width, 1024);
        MonitorInfo described;
        QVERIFY(backend.describeMonitor(0, described));
        QCOMPARE(described.identity, monitors[0].identity);
        QCOMPARE(described.displayName(), std::string("DELL U2412M"));

        std::vector<MonitorRampRequest> requests;
        for (int k = 0; k < 3; ++k)
            requests.push_back({k, distinctRamp(40 + k), monitors[std::size_t(k)].identity});
        for (const MonitorResult &result : applyRampsToMonitors(backend, requests, ApplyMode::IfChanged))
            QCOMPARE(result.outcome, MonitorOutcome::Written);

        // The first one goes: the others keep their own ramps at their new
        // indices, and nothing is written to them.
        QVERIFY(server_.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY0"), QStringLiteral("--off")}));
        const std::vector<MonitorResult> away = applyRampsToMonitors(backend, requests, ApplyMode::IfChanged);
        QCOMPARE(away[0].outcome, MonitorOutcome::NoContext);
        QCOMPARE(away[1].outcome, MonitorOutcome::Unchanged);
        QCOMPARE(away[2].outcome, MonitorOutcome::Unchanged);
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(41)));
        QCOMPARE(crtc(2), deviceRamp(distinctRamp(42)));
        QCOMPARE(backend.identifyMonitors().front().identity, "ACR-0001@" + output(1));

        // Back, with whatever its CRTC held meanwhile: it gets its own again.
        QVERIFY(server_.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY0"), QStringLiteral("--auto"),
                                QStringLiteral("--pos"), QStringLiteral("0x0")}));
        QVERIFY(probe_->writeGamma(output(0), flatDeviceRamp(7)));
        const std::vector<MonitorResult> back = applyRampsToMonitors(backend, requests, ApplyMode::IfChanged);
        QCOMPARE(back[0].outcome, MonitorOutcome::Written);
        QCOMPARE(crtc(0), deviceRamp(distinctRamp(40)));
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(41)));
    }

    // Two units of one model whose EDIDs carry the same serial: each is a
    // monitor of its own, known as "<serial identity>@<its connector>"; a
    // stored identity reaches its own unit, one stored while the model was
    // alone reaches the first twin, and with one twin gone the other keeps
    // its choice.
    void twinsWithOneSerial()
    {
        const std::vector<std::uint8_t> twin = edidBlock("GVX", 0x1001, 4242, {{0xfc, "TWIN"}});
        probe_->setOutputProperty(output(0), "EDID", edidBlock("DEL", 0xa0b4, 0x1234, {{0xfc, "DELL U2412M"}}));
        probe_->setOutputProperty(output(1), "EDID", twin);
        const std::string alone = X11Backend().identifyMonitors().at(1).identity;
        QCOMPARE(alone, std::string("GVX-1001-00001092"));  // 4242 in hex: no connector while alone

        probe_->setOutputProperty(output(2), "EDID", twin);
        X11Backend backend;
        const std::vector<MonitorInfo> monitors = backend.identifyMonitors();
        QCOMPARE(monitors.size(), std::size_t(3));
        QCOMPARE(monitors[1].identity, alone + "@" + output(1));
        QCOMPARE(monitors[2].identity, alone + "@" + output(2));
        QCOMPARE(monitors[1].model, std::string("TWIN"));
        QCOMPARE(findMonitor(monitors, monitors[1].identity), 1);
        QCOMPARE(findMonitor(monitors, monitors[2].identity), 2);
        QCOMPARE(findMonitor(monitors, alone), 1);

        // A pass by identity: the indices given are wrong on purpose.
        const std::vector<MonitorRampRequest> byIdentity{{1, distinctRamp(70), monitors[2].identity},
                                                         {2, distinctRamp(71), monitors[1].identity}};
        for (const MonitorResult &result : applyRampsToMonitors(backend, byIdentity, ApplyMode::IfChanged))
            QCOMPARE(result.outcome, MonitorOutcome::Written);
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(71)));
        QCOMPARE(crtc(2), deviceRamp(distinctRamp(70)));
        const std::vector<MonitorRampRequest> plain{{2, distinctRamp(72), alone}};
        QCOMPARE(applyRampsToMonitors(backend, plain, ApplyMode::IfChanged).front().outcome, MonitorOutcome::Written);
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(72)));
        QCOMPARE(crtc(2), deviceRamp(distinctRamp(70)));

        // The first twin goes: the second is plain again and keeps its own.
        QVERIFY(server_.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--off")}));
        QVERIFY(probe_->writeGamma(output(2), flatDeviceRamp(3)));
        const std::vector<MonitorResult> oneGone = applyRampsToMonitors(backend, byIdentity, ApplyMode::IfChanged);
        QCOMPARE(oneGone[0].outcome, MonitorOutcome::Written);
        QCOMPARE(oneGone[1].outcome, MonitorOutcome::NoContext);
        QCOMPARE(backend.identifyMonitors().at(1).identity, alone);
        QCOMPARE(crtc(2), deviceRamp(distinctRamp(70)));
    }

    // The server stops answering in the middle of a session (SIGSTOP): the
    // pass that finds it so fails with the reason after the deadline; the
    // next ones fail at once, without asking, until the server goes on;
    // then the lock works again on the same connection.
    void stoppedServer()
    {
        QVERIFY(server_.pid() > 0);
        X11Backend backend;
        const auto requests = [](int first) {
            return std::vector<MonitorRampRequest>{{0, distinctRamp(first), {}}, {1, distinctRamp(first + 1), {}}};
        };
        for (const MonitorResult &result : applyRampsToMonitors(backend, requests(60), ApplyMode::IfChanged))
            QCOMPARE(result.outcome, MonitorOutcome::Written);

        QCOMPARE(::kill(pid_t(server_.pid()), SIGSTOP), 0);
        auto resume = qScopeGuard([this] { ::kill(pid_t(server_.pid()), SIGCONT); });
        for (const bool askedBefore : {false, true}) {
            const std::uint64_t before = backend.roundTrips();
            for (const MonitorResult &result : applyRampsToMonitors(backend, requests(62), ApplyMode::IfChanged)) {
                QCOMPARE(result.outcome, MonitorOutcome::DeviceRefused);
                QCOMPARE(result.reason, std::string(x11::kNoAnswer));
            }
            if (askedBefore)
                QCOMPARE(backend.roundTrips(), before);
        }
        QCOMPARE(backend.countMonitors(), 3);  // as the server last showed them
        QCOMPARE(backend.hindrance().noAnswer, std::string(x11::kNoAnswer));
        QVERIFY(!backend.hindrance().ended);
        resume.dismiss();
        QCOMPARE(::kill(pid_t(server_.pid()), SIGCONT), 0);

        const auto allWritten = [&] {
            for (const MonitorResult &result : applyRampsToMonitors(backend, requests(64), ApplyMode::AlwaysWrite))
                if (result.outcome != MonitorOutcome::Written)
                    return false;
            return true;
        };
        QTRY_VERIFY(allWritten());
        QCOMPARE(backend.hindrance().noAnswer, std::string());
        QCOMPARE(crtc(0), deviceRamp(distinctRamp(64)));
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(65)));
    }

    // A short command's backend asks the server only what the command needs:
    // no word of changes, the list of outputs with the version (so counting
    // costs the one round trip that asks about them), no second look at the
    // enumeration, EDIDs only once an identity is wanted, and then
    // identities as a resident backend gives them (twins told apart by their
    // connectors).
    void oneShotAsksOnlyWhatItNeeds()
    {
        const std::vector<std::uint8_t> twin = edidBlock("GVX", 0x1001, 4242, {{0xfc, "TWIN"}});
        probe_->setOutputProperty(output(1), "EDID", twin);
        probe_->setOutputProperty(output(2), "EDID", twin);
        const std::vector<MonitorInfo> resident = X11Backend().identifyMonitors();
        QCOMPARE(resident.size(), std::size_t(3));
        QCOMPARE(resident[2].identity, "GVX-1001-00001092@" + output(2));

        X11Backend backend(BackendUse::OneShot);
        QCOMPARE(backend.eventSource().descriptor, -1);
        QCOMPARE(backend.countMonitors(), 3);
        QCOMPARE(backend.roundTrips(), std::uint64_t(1));
        MonitorContextPtr context = backend.openMonitorContext(1);
        QVERIFY(context);
        QCOMPARE(backend.roundTrips(), std::uint64_t(1));
        QCOMPARE(context->writeVerified(deviceRamp(distinctRamp(80))).outcome, MonitorOutcome::Written);
        QCOMPARE(backend.roundTrips(), std::uint64_t(2));
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(80)));

        const std::vector<MonitorInfo> named = backend.namedMonitors();
        QCOMPARE(named.size(), std::size_t(3));
        QCOMPARE(named[2].connectors, std::vector<std::string>{output(2)});
        QVERIFY(named[2].identity.empty());
        QCOMPARE(backend.roundTrips(), std::uint64_t(2));

        const std::vector<MonitorInfo> identified = backend.identifyMonitors();
        QCOMPARE(backend.roundTrips(), std::uint64_t(3));
        QCOMPARE(identified.size(), resident.size());
        for (std::size_t k = 0; k < resident.size(); ++k) {
            QCOMPARE(identified[k].identity, resident[k].identity);
            QCOMPARE(identified[k].formerIdentity, resident[k].formerIdentity);
            QCOMPARE(identified[k].model, resident[k].model);
        }
        MonitorInfo described;
        QVERIFY(backend.describeMonitor(2, described));
        QCOMPARE(described.identity, resident[2].identity);
        QCOMPARE(backend.identifyMonitors().size(), std::size_t(3));
        QCOMPARE(backend.roundTrips(), std::uint64_t(4));  // the description's own; the EDIDs once

        // A pass by identity on a fresh one: the EDIDs are read for it.
        X11Backend fresh(BackendUse::OneShot);
        const std::vector<MonitorRampRequest> byIdentity{{1, distinctRamp(81), resident[2].identity}};
        QCOMPARE(applyRampsToMonitors(fresh, byIdentity, ApplyMode::AlwaysWrite).front().outcome,
                 MonitorOutcome::Written);
        QCOMPARE(crtc(2), deviceRamp(distinctRamp(81)));
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(80)));
    }

    // A server stopped before the connection is made never greets it: the
    // backend gives up at the deadline and says why, leaves the signal its
    // watchdog borrowed as it found it, and a later backend connects.
    void stoppedBeforeConnecting()
    {
        QVERIFY(server_.pid() > 0);
        struct sigaction before {};
        QCOMPARE(sigaction(SIGRTMIN + 6, nullptr, &before), 0);
        QCOMPARE(::kill(pid_t(server_.pid()), SIGSTOP), 0);
        auto resume = qScopeGuard([this] { ::kill(pid_t(server_.pid()), SIGCONT); });
        {
            X11Backend backend;
            QCOMPARE(backend.countMonitors(), -1);
            QCOMPARE(backend.hindrance().noAnswer, std::string(x11::kNoAnswer));
        }
        resume.dismiss();
        QCOMPARE(::kill(pid_t(server_.pid()), SIGCONT), 0);
        struct sigaction after {};
        QCOMPARE(sigaction(SIGRTMIN + 6, nullptr, &after), 0);
        QVERIFY(after.sa_handler == before.sa_handler);

        X11Backend backend;
        QCOMPARE(backend.countMonitors(), 3);
        QCOMPARE(backend.hindrance().noAnswer, std::string());
    }

    // "Same as" on this driver gives each output a CRTC of its own (it
    // cannot clone through one): two monitors with a ramp each, one write
    // to each CRTC per pass.
    void sameAsPairKeepsTwoRamps()
    {
        QVERIFY(server_.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--same-as"),
                                QStringLiteral("DUMMY0")}));
        X11Backend backend;
        QCOMPARE(backend.countMonitors(), 3);
        QVERIFY(probe_->crtcOf(output(0)) != probe_->crtcOf(output(1)));
        const std::vector<MonitorRampRequest> requests{{0, distinctRamp(50), {}}, {1, distinctRamp(51), {}}};
        for (const MonitorResult &result : applyRampsToMonitors(backend, requests, ApplyMode::IfChanged))
            QCOMPARE(result.outcome, MonitorOutcome::Written);
        QCOMPARE(crtc(0), deviceRamp(distinctRamp(50)));
        QCOMPARE(crtc(1), deviceRamp(distinctRamp(51)));
        for (const MonitorResult &result : applyRampsToMonitors(backend, requests, ApplyMode::IfChanged))
            QCOMPARE(result.outcome, MonitorOutcome::Unchanged);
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
        QCOMPARE(backend.countMonitors(), 2);
        std::vector<unsigned long> ours;
        for (unsigned long client : probe_->clients())
            if (std::find(before.begin(), before.end(), client) == before.end())
                ours.push_back(client);
        QCOMPARE(ours.size(), std::size_t(1));

        const std::vector<MonitorRampRequest> lockRequests{{0, distinctRamp(4), {}}, {1, distinctRamp(5), {}}};
        const auto cycles = [&](int count) {
            for (int i = 0; i < count; ++i) {
                const int monitor = i % 2;
                applyRampsToMonitors(backend, lockRequests, ApplyMode::IfChanged);
                applyFile(backend, monitor, profile);
                applyFile(backend, monitor, QString(), ApplyMode::IfChanged);
                grabRampToFile(backend, monitor, fsPath(snapshot));
                applySnapshotFile(backend, monitor, snapshot);
                MonitorInfo info;
                backend.describeMonitor(monitor, info);
                backend.openMonitorContext(5);
                MonitorContextPtr context = backend.openMonitorContext(-1);
                context.reset();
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
