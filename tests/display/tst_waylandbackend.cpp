// The Wayland backend in this process against the project's test compositor
// (tests/wayland/testcompositor.cpp), steered at the very moments a real
// compositor could surprise it: an output that goes while a control is being
// answered, a compositor that dies or stops answering, outputs that come and
// go while another program holds one.

#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "display/gammaops.h"
#include "display/waylandbackend.h"
#include "hangguard.h"

namespace {

// A test compositor of its own in a runtime folder of its own;
// $WAYLAND_DISPLAY names it while it lives.
class TestCompositor {
public:
    explicit TestCompositor(const QStringList &arguments)
    {
        qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());
        qputenv("WAYLAND_DISPLAY", "wayland-test");
        process_.setProgram(QStringLiteral(TEST_COMPOSITOR));
        process_.setArguments(QStringList{"--socket", "wayland-test", "--record", dir_.path()} + arguments);
        process_.start();
        if (!process_.waitForStarted() || !waitForLog(QStringLiteral("^ready$")))
            qFatal("the test compositor did not start");
    }
    ~TestCompositor()
    {
        if (process_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
            process_.kill();
            process_.waitForFinished();
        }
    }
    TestCompositor(const TestCompositor &) = delete;
    TestCompositor &operator=(const TestCompositor &) = delete;

    // Hands the compositor a line and waits until its log shows `done`.
    void command(const QString &line, const QString &done)
    {
        process_.write((line + '\n').toUtf8());
        process_.waitForBytesWritten();
        QVERIFY2(waitForLog(done), qPrintable("the compositor did not do: " + line + "\n" + log()));
    }

    QString log() const
    {
        QFile file(dir_.filePath("log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    int count(const QString &pattern) const
    {
        const QRegularExpression expression(pattern, QRegularExpression::MultilineOption);
        int n = 0;
        for (auto match = expression.globalMatch(log()); match.hasNext(); match.next())
            ++n;
        return n;
    }

    bool waitForLog(const QString &pattern, int times = 1) const
    {
        QElapsedTimer waited;
        waited.start();
        while (count(pattern) < times) {
            if (waited.elapsed() > 10000)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    // The bytes of the last ramp `output` was given; empty when none.
    QByteArray lastSet(const QString &output) const
    {
        const QRegularExpression set("^set " + output + " (\\d+) ", QRegularExpression::MultilineOption);
        QString number;
        for (auto match = set.globalMatch(log()); match.hasNext();)
            number = match.next().captured(1);
        if (number.isEmpty())
            return {};
        QFile file(dir_.filePath("set-" + number + "-" + output + ".bin"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    qint64 pid() const { return process_.processId(); }

private:
    QTemporaryDir dir_;
    QProcess process_;
};

// A ramp that tells itself from the identity: a falling line.
GammaRamp fallingRamp()
{
    GammaRamp ramp;
    for (int i = 0; i < GammaRamp::kEntries; ++i) {
        const auto level = static_cast<std::uint16_t>(65535 - i * 200);
        ramp.red[static_cast<std::size_t>(i)] = ramp.green[static_cast<std::size_t>(i)] =
            ramp.blue[static_cast<std::size_t>(i)] = level;
    }
    return ramp;
}

// The bytes set_gamma carries for `ramp` at `size` entries.
QByteArray deviceBytes(const GammaRamp &ramp, int size)
{
    const DeviceRamp device = resampleToDevice(ramp, size);
    QByteArray bytes;
    for (const auto *channel : {&device.red, &device.green, &device.blue})
        bytes.append(reinterpret_cast<const char *>(channel->data()),
                     static_cast<qsizetype>(channel->size() * sizeof(std::uint16_t)));
    return bytes;
}

std::vector<MonitorRampRequest> requestsFor(const std::vector<std::string> &identities, const GammaRamp &ramp)
{
    std::vector<MonitorRampRequest> requests;
    for (const std::string &identity : identities)
        requests.push_back(MonitorRampRequest{0, ramp, identity});
    return requests;
}

// Whether the backend hears of outputs coming or going (the compositor's
// events travel on their own).
bool waitForChange(WaylandBackend &backend)
{
    QElapsedTimer waited;
    waited.start();
    while (!backend.processEvents()) {
        if (waited.elapsed() > 10000)
            return false;
        QTest::qWait(20);
    }
    return true;
}

std::string panel(const char *output, int size)
{
    return std::string("Testmaker Panel ") + output + " SN" + std::to_string(size);
}

}  // namespace

class TestWaylandBackend : public QObject {
    Q_OBJECT

private slots:
    // An output that goes while another's control is being answered: every
    // remaining choice still reaches its own output, the one that went is
    // absent, and nothing is written through a position the removal moved.
    void outputRemovedWhileControlAnswered_data()
    {
        QTest::addColumn<QStringList>("outputs");
        QTest::newRow("two outputs") << QStringList{"A:256", "B:1024"};
        QTest::newRow("three outputs") << QStringList{"A:256", "B:1024", "C:4096"};
    }
    void outputRemovedWhileControlAnswered()
    {
        QFETCH(QStringList, outputs);
        TestCompositor compositor(outputs);
        compositor.command("on-control B remove A", "^hook ");
        std::unique_ptr<WaylandBackend> backend = WaylandBackend::connect();
        QVERIFY(backend);
        std::vector<std::string> identities{panel("A", 256), panel("B", 1024)};
        if (outputs.size() == 3)
            identities.push_back(panel("C", 4096));
        const GammaRamp ramp = fallingRamp();
        const auto requests = requestsFor(identities, ramp);
        const std::vector<MonitorResult> results =
            applyRampsToMonitors(*backend, requests, ApplyMode::IfChanged);
        QCOMPARE(results.size(), identities.size());
        QCOMPARE(results[0].outcome, MonitorOutcome::NoContext);
        QCOMPARE(results[1].outcome, MonitorOutcome::Written);
        QCOMPARE(compositor.lastSet("B"), deviceBytes(ramp, 1024));
        if (outputs.size() == 3) {
            QCOMPARE(results[2].outcome, MonitorOutcome::Written);
            QCOMPARE(compositor.lastSet("C"), deviceBytes(ramp, 4096));
        }
        QCOMPARE(compositor.count("^set "), static_cast<int>(identities.size()) - 1);
        QVERIFY(!backend->hindrance().ended);
    }
    // gamvexctl's way, one monitor by index: the output goes while its own
    // control is being answered. The write is refused as gone, and does not
    // land on the output that moved into its place.
    void outputRemovedWhileItsOwnControlAnswered()
    {
        TestCompositor compositor({"A:256", "B:1024"});
        compositor.command("on-control A remove A", "^hook ");
        std::unique_ptr<WaylandBackend> backend = WaylandBackend::connect();
        QVERIFY(backend);
        const MonitorResult result = applyRampToMonitor(*backend, 0, fallingRamp());
        QCOMPARE(result.outcome, MonitorOutcome::NoContext);
        QCOMPARE(result.reason, std::string("it went away"));
        QCOMPARE(compositor.count("^set "), 0);
        QCOMPARE(compositor.count("^control B"), 0);
        QVERIFY(!backend->hindrance().ended);
    }

    // A write whose answer never comes is a failure with the reason, and
    // the connection is given up: never "Written", never a wait without end.
    void lostCompositorIsAFailure_data()
    {
        QTest::addColumn<QString>("hook");
        QTest::addColumn<QString>("reason");
        QTest::newRow("dies when the ramp arrives")
            << "on-set A die" << "the connection to the Wayland compositor was lost";
        QTest::newRow("stops when the ramp arrives")
            << "on-set A stop" << "the Wayland compositor did not answer within 3 seconds";
        QTest::newRow("stops when the control is asked for")
            << "on-control A stop" << "the Wayland compositor did not answer within 3 seconds";
    }
    void lostCompositorIsAFailure()
    {
        QFETCH(QString, hook);
        QFETCH(QString, reason);
        TestCompositor compositor({"A:256"});
        compositor.command(hook, "^hook ");
        std::unique_ptr<WaylandBackend> backend = WaylandBackend::connect();
        QVERIFY(backend);
        const HangGuard guard(20, "a Wayland round trip waited without end");
        const auto requests = requestsFor({panel("A", 256)}, fallingRamp());
        const std::vector<MonitorResult> results =
            applyRampsToMonitors(*backend, requests, ApplyMode::AlwaysWrite);
        QCOMPARE(results.front().outcome, MonitorOutcome::DeviceRefused);
        QCOMPARE(QString::fromStdString(results.front().reason), reason);
        QVERIFY(backend->hindrance().ended);
        QCOMPARE(QString::fromStdString(backend->hindrance().noWrites), reason);
        QCOMPARE(backend->countMonitors(), -1);
        // Nothing more is sent to it, and nothing more waits for it.
        QCOMPARE(applyRampsToMonitors(*backend, requests, ApplyMode::IfChanged).front().outcome,
                 MonitorOutcome::DeviceRefused);
    }

    // A gamma size beyond the backend's is refused with the reason before any
    // table is sent (one of another length would end the connection); the
    // other outputs go on as before.
    void oversizedGammaRefused()
    {
        TestCompositor compositor({"A:1048577", "B:256"});
        std::unique_ptr<WaylandBackend> backend = WaylandBackend::connect();
        QVERIFY(backend);
        const auto requests = requestsFor({panel("A", 1048577), panel("B", 256)}, fallingRamp());
        const std::vector<MonitorResult> results =
            applyRampsToMonitors(*backend, requests, ApplyMode::AlwaysWrite);
        QCOMPARE(results[0].outcome, MonitorOutcome::DeviceRefused);
        QVERIFY2(results[0].reason.find("1048577 entries") != std::string::npos, results[0].reason.c_str());
        QCOMPARE(results[1].outcome, MonitorOutcome::Written);
        QCOMPARE(compositor.count("^bad-length"), 0);
        QVERIFY(!backend->hindrance().ended);
    }
    // Twins of one description are told apart by their connectors, and the
    // one left when the other is unplugged still answers to the identity a
    // choice was kept under, as it does to what earlier versions called it.
    void twinKeepsItsIdentityWhenTheOtherGoes()
    {
        TestCompositor compositor({"L:256:Twin", "R:1024:Twin", "S:256"});
        std::unique_ptr<WaylandBackend> backend = WaylandBackend::connect();
        QVERIFY(backend);
        const std::vector<MonitorInfo> twins = backend->identifyMonitors();
        QCOMPARE(twins.size(), std::size_t{3});
        QCOMPARE(twins[0].identity, std::string("Testmaker Twin@L"));
        QCOMPARE(twins[1].identity, std::string("Testmaker Twin@R"));
        QCOMPARE(twins[2].identity, panel("S", 256));
        QCOMPARE(findMonitor(twins, "R"), 1);  // what an earlier version kept for it
        const std::string stored = twins[1].identity;

        compositor.command("remove L", "^remove L$");
        QVERIFY(waitForChange(*backend));
        const std::vector<MonitorInfo> alone = backend->identifyMonitors();
        QCOMPARE(alone.size(), std::size_t{2});
        QCOMPARE(alone[0].identity, std::string("Testmaker Twin"));
        QCOMPARE(findMonitor(alone, stored), 0);
        QCOMPARE(findMonitor(alone, "R"), 0);
        const GammaRamp ramp = fallingRamp();
        const auto requests = requestsFor({stored}, ramp);
        QCOMPARE(applyRampsToMonitors(*backend, requests, ApplyMode::IfChanged).front().outcome,
                 MonitorOutcome::Written);
        QCOMPARE(compositor.lastSet("R"), deviceBytes(ramp, 1024));
    }
    // A program that holds an output our control lost keeps it while other
    // outputs come and go: the lock asks only for the new ones. On wlroots
    // 0.15 a second request would take the output from its holder; later it
    // would be refused, and is not sent either.
    void hotplugNeverTakesAHeldOutput_data()
    {
        QTest::addColumn<QString>("takeover");
        QTest::newRow("wlroots 0.15") << "0.15";
        QTest::newRow("later wlroots") << "later";
    }
    void hotplugNeverTakesAHeldOutput()
    {
        QFETCH(QString, takeover);
        TestCompositor compositor({"--takeover", takeover, "A:256", "B:256"});
        std::unique_ptr<WaylandBackend> backend = WaylandBackend::connect();
        QVERIFY(backend);
        const GammaRamp ramp = fallingRamp();
        const auto lockPass = [&](const std::vector<std::string> &identities) {
            return applyRampsToMonitors(*backend, requestsFor(identities, ramp), ApplyMode::IfChanged);
        };
        for (const MonitorResult &result : lockPass({panel("A", 256), panel("B", 256)}))
            QCOMPARE(result.outcome, MonitorOutcome::Written);
        compositor.command("fail A", "^failed A .* asked$");
        QTRY_COMPARE(lockPass({panel("A", 256)}).front().outcome, MonitorOutcome::Withheld);

        // Another program takes the output nobody holds now.
        QTemporaryFile snapshot;
        QVERIFY(snapshot.open());
        snapshot.write("GVX");
        snapshot.write(reinterpret_cast<const char *>(&ramp), sizeof ramp);
        snapshot.flush();
        QProcess holder;
        holder.start(QStringLiteral(GAMVEXCTL), {"apply", "-m", "A", "--hold", snapshot.fileName()});
        QVERIFY(holder.waitForStarted());
        const QString holderPid = QString::number(holder.processId());
        QVERIFY2(compositor.waitForLog("^set A .* pid=" + holderPid), qPrintable(compositor.log()));

        const QString ownControls = "^control A pid=" + QString::number(::getpid()) + "$";
        const std::vector<std::string> all{panel("A", 256), panel("B", 256), panel("E", 256)};
        compositor.command("add E:256", "^add E 256$");
        QVERIFY(waitForChange(*backend));
        std::vector<MonitorResult> results = lockPass(all);
        QCOMPARE(results[0].outcome, MonitorOutcome::Withheld);
        QCOMPARE(results[1].outcome, MonitorOutcome::Unchanged);
        QCOMPARE(results[2].outcome, MonitorOutcome::Written);
        compositor.command("remove E", "^remove E$");
        QVERIFY(waitForChange(*backend));
        results = lockPass(all);
        QCOMPARE(results[0].outcome, MonitorOutcome::Withheld);
        QCOMPARE(results[2].outcome, MonitorOutcome::NoContext);

        QCOMPARE(compositor.count(ownControls), 1);
        QCOMPARE(compositor.count("^failed A pid=" + holderPid), 0);
        QCOMPARE(holder.state(), QProcess::Running);
        holder.terminate();
        QVERIFY(holder.waitForFinished());
        QCOMPARE(holder.exitCode(), 0);
    }

    // An output whose control failed: taken by another program, or, on
    // Hyprland, kept for the profile a monitor rule gives it, which the
    // reason then names.
    void withheldOutputOnHyprland_data()
    {
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<bool>("named");
        QTest::newRow("another compositor") << QByteArray() << false;
        QTest::newRow("Hyprland") << QByteArray("v0.55_1765970000_12345") << true;
    }
    void withheldOutputOnHyprland()
    {
        QFETCH(QByteArray, signature);
        QFETCH(bool, named);
        if (signature.isEmpty())
            qunsetenv("HYPRLAND_INSTANCE_SIGNATURE");
        else
            qputenv("HYPRLAND_INSTANCE_SIGNATURE", signature);
        TestCompositor compositor({"A:256"});
        std::unique_ptr<WaylandBackend> backend = WaylandBackend::connect();
        QVERIFY(backend);
        const std::vector<std::string> a{panel("A", 256)};
        QCOMPARE(applyRampsToMonitors(*backend, requestsFor(a, fallingRamp()), ApplyMode::IfChanged)
                     .front().outcome,
                 MonitorOutcome::Written);
        compositor.command("fail A", "^failed A .* asked$");
        MonitorResult result;
        QTRY_VERIFY((result = applyRampsToMonitors(*backend, requestsFor(a, fallingRamp()), ApplyMode::IfChanged)
                                  .front())
                        .outcome == MonitorOutcome::Withheld);
        QVERIFY2(result.reason.starts_with(MonitorContext::kWithheldReason), result.reason.c_str());
        QCOMPARE(result.reason.find("icc=") != std::string::npos, named);
        qunsetenv("HYPRLAND_INSTANCE_SIGNATURE");
    }
};

QTEST_GUILESS_MAIN(TestWaylandBackend)
#include "tst_waylandbackend.moc"
