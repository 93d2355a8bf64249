// gamvexctl get --plot on a real X server: the picture shows the ramp the
// monitor holds, set beside gamvexctl through Xlib.

#include <QTemporaryDir>
#include <QTest>

#include "clirunner.h"
#include "gammafixtures.h"
#include "plotcheck.h"
#include "xprobe.h"
#include "xtestserver.h"

using namespace fixtures;
using namespace plotcheck;

// Starts an X server with two monitors, gives each its own ramp through Xlib, and checks that
// gamvexctl draws the ramp of the monitor it is asked for. The server must run before the probe
// connects, and the probe is dropped before the server stops. The tests only read the ramps, so
// they do not depend on each other's order.
class PlotCommandX11Test : public QObject {
    Q_OBJECT

private:
    XTestServer server_;
    std::unique_ptr<XProbe> probe_;
    QTemporaryDir dir_;
    QString path(const QString &name) const { return dir_.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY2(server_.start(2), "scripts/xserver.sh could not start a server");
        probe_ = std::make_unique<XProbe>();
        QVERIFY(probe_->connected());
        QVERIFY(probe_->writeGamma("DUMMY0", deviceRamp(edgeRamp())));
        QVERIFY(probe_->writeGamma("DUMMY1", deviceRamp(crossingRamp())));
    }
    void cleanupTestCase()
    {
        probe_.reset();
        server_.stop();
    }

    void monitorRamp()
    {
        const QString picturePath = path(QStringLiteral("monitor1.png"));
        const CliRun run = runGamvexctl({QStringLiteral("get"), QStringLiteral("-m"), QStringLiteral("1"),
                                         QStringLiteral("--plot"), picturePath, QStringLiteral("--size"),
                                         QStringLiteral("500x300")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QString());
        QImage picture;
        QVERIFY(picture.load(picturePath, "PNG"));
        QCOMPARE(picture.size(), QSize(500, 300));
        // Monitor 0 holds the edge ramp and monitor 1 the crossing one, so a picture of the wrong
        // monitor does not match here.
        const QString missing = missingCurves(picture, crossingRamp());
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        const QString stray = strayCurveColour(picture, crossingRamp());
        QVERIFY2(stray.isEmpty(), qPrintable(stray));
    }

    void noSuchMonitor()
    {
        const QString picturePath = path(QStringLiteral("monitor2.png"));
        // Monitors count from 0, so with two of them 2 is the first number that does not exist.
        QCOMPARE(runGamvexctl({QStringLiteral("get"), QStringLiteral("-m"), QStringLiteral("2"), QStringLiteral("--plot"),
                               picturePath})
                     .exitCode,
                 5);
        QVERIFY(!QFile::exists(picturePath));
    }
};

GAMVEX_XTEST_MAIN(PlotCommandX11Test)
#include "tst_plotcommand_x11.moc"
