// The lock's wait and logind: the real LockWait, with its session module, on
// a private system bus (a real dbus-daemon) where a stand-in for logind
// (fakelogind.cpp) answers the session look-ups and emits its signals. A
// resume or an unlock of our own session ends the wait with Resume; nothing
// else does; and without a bus, with a bus that does not answer or one that
// went away, the wait works on as before.

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "hangguard.h"
#include "lock/lockwait.h"
#include "scopedenv.h"

namespace {

constexpr char kSessions[] = "/org/freedesktop/login1/session/";

QByteArray wokenName(LockWait::Woken woken)
{
    switch (woken) {
    case LockWait::Woken::Period:
        return "Period";
    case LockWait::Woken::Display:
        return "Display";
    case LockWait::Woken::Resume:
        return "Resume";
    case LockWait::Woken::Deadline:
        return "Deadline";
    case LockWait::Woken::Stop:
        return "Stop";
    }
    return "?";
}

// A dbus-daemon of our own; DBUS_SYSTEM_BUS_ADDRESS names it while it lives.
class PrivateSystemBus {
public:
    explicit PrivateSystemBus(const QString &folder)
        : socket_(folder + QStringLiteral("/system_bus_%1").arg(++count_)),
          address_(QByteArrayLiteral("unix:path=") + socket_.toUtf8()),
          env_("DBUS_SYSTEM_BUS_ADDRESS", address_)
    {
        // Its complaints (a file limit it may not raise) go to its log.
        daemon_.setStandardOutputFile(socket_ + QStringLiteral(".log"));
        daemon_.setStandardErrorFile(socket_ + QStringLiteral(".log"), QIODevice::Append);
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=" GAMVEX_SOURCE_DIR "/tests/support/private-bus.conf"),
                       QStringLiteral("--address=") + QString::fromUtf8(address_), QStringLiteral("--nofork")});
        daemon_.waitForStarted();
        for (int i = 0; i < 100 && !QFile::exists(socket_); ++i)
            QThread::msleep(50);
    }
    ~PrivateSystemBus()
    {
        resume();
        daemon_.kill();
        daemon_.waitForFinished();
    }
    bool running() const { return QFile::exists(socket_) && daemon_.state() == QProcess::Running; }
    void pause() { signal(SIGSTOP); }
    void resume() { signal(SIGCONT); }
    void end()
    {
        daemon_.kill();
        daemon_.waitForFinished();
    }

private:
    void signal(int number)
    {
        if (daemon_.processId() > 0)
            ::kill(static_cast<pid_t>(daemon_.processId()), number);
    }

    static inline int count_ = 0;  // a socket of its own: a killed daemon leaves its file
    QString socket_;
    QByteArray address_;
    ScopedEnv env_;
    QProcess daemon_;
};

// The stand-in for logind, driven line by line.
class FakeLogind {
public:
    explicit FakeLogind(const QStringList &arguments)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(FAKELOGIND), arguments);
        ready_ = process_.waitForStarted() && waitForLine("ready", 10000);
    }
    ~FakeLogind()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(2000))
            process_.kill();
        process_.waitForFinished();
    }
    bool ready() const { return ready_; }

    // Whether `line` has come by now (reads what is there, waits for nothing).
    bool said(const QByteArray &line)
    {
        read(0);
        return lines_.contains(line);
    }
    bool waitForLine(const QByteArray &line, int milliseconds)
    {
        QDeadlineTimer deadline(milliseconds);
        while (!lines_.contains(line) && !deadline.hasExpired())
            read(50);
        return lines_.contains(line);
    }
    // Emits; true once the signal has left.
    bool command(const QByteArray &line)
    {
        lines_.removeAll("done");
        process_.write(line + '\n');
        return waitForLine("done", 10000);
    }

private:
    void read(int milliseconds)
    {
        process_.waitForReadyRead(milliseconds);
        while (process_.canReadLine())
            lines_.append(process_.readLine().trimmed());
    }

    QProcess process_;
    QList<QByteArray> lines_;
    bool ready_ = false;
};

// The wait in short steps, each of which lets the watcher handle the bus,
// until the stand-in says `line` (a look-up it answered). False with any
// other wake than a step's end.
bool waitUntilSaid(LockWait &wait, FakeLogind &logind, const QByteArray &line)
{
    for (int i = 0; i < 200; ++i) {
        if (logind.said(line))
            return true;
        if (const LockWait::Woken woken = wait.wait(50); woken != LockWait::Woken::Deadline) {
            qWarning("woken by %s while waiting for '%s'", wokenName(woken).constData(), line.constData());
            return false;
        }
    }
    return false;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

class LogindWaitTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QByteArray ownLookup() const { return "called GetSessionByPID " + QByteArray::number(::getpid()); }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // Each row: how the stand-in answers, the look-up the watcher must
    // make, the signal sent, and whether it ends the wait. After each, a
    // resume shows the watcher still listening and leaves nothing behind.
    void logindSignals_data()
    {
        QTest::addColumn<QStringList>("logindArguments");
        QTest::addColumn<QByteArray>("sessionId");  // $XDG_SESSION_ID; null: unset
        QTest::addColumn<QByteArray>("lookup");     // the stand-in's line for the last look-up
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<bool>("wakes");

        const QString ours = QString::fromLatin1(kSessions) + QStringLiteral("_31");
        const QStringList byPid{QStringLiteral("--by-pid"), ours};
        const QByteArray pidLookup = ownLookup();
        const QByteArray unlockOurs = "unlock " + ours.toUtf8();
        QTest::newRow("our session unlocked") << byPid << QByteArray() << pidLookup << unlockOurs << true;
        QTest::newRow("another session unlocked")
            << byPid << QByteArray() << pidLookup << QByteArray("unlock ") + kSessions + "_32" << false;
        QTest::newRow("going to sleep") << byPid << QByteArray() << pidLookup << QByteArray("sleep true") << false;
        QTest::newRow("back from sleep") << byPid << QByteArray() << pidLookup << QByteArray("sleep false") << true;
        QTest::newRow("our unlock from another peer")
            << byPid << QByteArray() << pidLookup << "impostor " + unlockOurs << false;
        QTest::newRow("a resume from another peer")
            << byPid << QByteArray() << pidLookup << QByteArray("impostor sleep false") << false;

        // A process in no session of its own (a user service) finds it by
        // $XDG_SESSION_ID, else by logind's "auto".
        const QString c7 = QString::fromLatin1(kSessions) + QStringLiteral("c7");
        const QStringList byId{QStringLiteral("--session"), QStringLiteral("c7=") + c7};
        QTest::newRow("session by XDG_SESSION_ID unlocked")
            << byId << QByteArray("c7") << QByteArray("called GetSession c7") << "unlock " + c7.toUtf8() << true;
        const QStringList byAuto{QStringLiteral("--session"), QStringLiteral("auto=") + ours};
        QTest::newRow("session by auto unlocked")
            << byAuto << QByteArray() << QByteArray("called GetSession auto") << unlockOurs << true;
        QTest::newRow("XDG_SESSION_ID unknown, auto unlocked")
            << byAuto << QByteArray("c9") << QByteArray("called GetSession auto") << unlockOurs << true;
        QTest::newRow("no session of ours: an unlock")
            << QStringList() << QByteArray() << QByteArray("called GetSession auto") << unlockOurs << false;
    }
    void logindSignals()
    {
        QFETCH(QStringList, logindArguments);
        QFETCH(QByteArray, sessionId);
        QFETCH(QByteArray, lookup);
        QFETCH(QByteArray, signal);
        QFETCH(bool, wakes);

        const ScopedEnv session("XDG_SESSION_ID", sessionId);
        PrivateSystemBus bus(dir_.path());
        QVERIFY(bus.running());
        FakeLogind logind(logindArguments);
        QVERIFY(logind.ready());
        LockWait wait(-1);
        QVERIFY(wait.failure().empty());
        QVERIFY2(waitUntilSaid(wait, logind, lookup), lookup.constData());
        // Its answer precedes the signal on the bus.
        QVERIFY(logind.command(signal));
        QCOMPARE(wokenName(wait.wait(wakes ? 10000 : 500)), QByteArray(wakes ? "Resume" : "Deadline"));

        QVERIFY(logind.command("sleep false"));
        QCOMPARE(wokenName(wait.wait(10000)), QByteArray("Resume"));
        QCOMPARE(wokenName(wait.wait(200)), QByteArray("Deadline"));
    }

    // A resume and an unlock that come together, and a period that runs out
    // with them: one Resume, then the period goes on.
    void wakesTogether()
    {
        PrivateSystemBus bus(dir_.path());
        QVERIFY(bus.running());
        const QString ours = QString::fromLatin1(kSessions) + QStringLiteral("_4");
        FakeLogind logind({QStringLiteral("--by-pid"), ours});
        QVERIFY(logind.ready());
        LockWait wait(-1);
        QVERIFY(waitUntilSaid(wait, logind, ownLookup()));
        QVERIFY(logind.command("sleep false"));
        QVERIFY(logind.command("unlock " + ours.toUtf8()));
        QThread::msleep(300);
        wait.setPeriod(100);
        QThread::msleep(150);
        QCOMPARE(wokenName(wait.wait(10000)), QByteArray("Resume"));
        QCOMPARE(wokenName(wait.wait(10000)), QByteArray("Period"));
    }

    // No bus at all, or one without logind: the period and the stop work.
    void withoutLogind_data()
    {
        QTest::addColumn<bool>("bus");
        QTest::newRow("no system bus") << false;
        QTest::newRow("a bus without logind") << true;
    }
    void withoutLogind()
    {
        QFETCH(bool, bus);
        const ScopedEnv nowhere("DBUS_SYSTEM_BUS_ADDRESS", QByteArray("unix:path=") + dir_.filePath("none").toUtf8());
        std::unique_ptr<PrivateSystemBus> daemon;
        if (bus) {
            daemon = std::make_unique<PrivateSystemBus>(dir_.path());
            QVERIFY(daemon->running());
        }
        const HangGuard guard(30, "the wait without logind");
        LockWait wait(-1);
        QVERIFY(wait.failure().empty());
        wait.setPeriod(100);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(wokenName(wait.wait(10000)), QByteArray("Period"));
        wait.stop();
        QCOMPARE(wokenName(wait.wait(10000)), QByteArray("Stop"));
    }

    // A bus daemon that does not answer (stopped) when the lock starts: the
    // wait is made and works without it, takes up logind's signals once it
    // answers, and goes without waiting for it, whether it ever answered
    // or not.
    void stoppedBus()
    {
        PrivateSystemBus bus(dir_.path());
        QVERIFY(bus.running());
        const QString ours = QString::fromLatin1(kSessions) + QStringLiteral("_8");
        FakeLogind logind({QStringLiteral("--by-pid"), ours});
        QVERIFY(logind.ready());
        bus.pause();
        {
            const HangGuard guard(20, "a wait made and ended while the bus daemon never answered");
            LockWait unanswered(-1);
            unanswered.setPeriod(100);
            QCOMPARE(wokenName(unanswered.wait(10000)), QByteArray("Period"));
        }
        std::unique_ptr<LockWait> wait;
        {
            const HangGuard guard(20, "the wait with a stopped bus daemon");
            wait = std::make_unique<LockWait>(-1);
            QVERIFY(wait->failure().empty());
            wait->setPeriod(100);
            QCOMPARE(wokenName(wait->wait(10000)), QByteArray("Period"));
            QCOMPARE(wokenName(wait->wait(10000)), QByteArray("Period"));
        }
        wait->setPeriod(0);
        bus.resume();
        QVERIFY(waitUntilSaid(*wait, logind, ownLookup()));
        QVERIFY(logind.command("unlock " + ours.toUtf8()));
        QCOMPARE(wokenName(wait->wait(10000)), QByteArray("Resume"));

        bus.pause();
        const HangGuard guard(20, "the end of the wait with a stopped bus daemon");
        wait.reset();
    }

    // The bus goes away under the wait: its connection goes, the wait
    // neither wakes for it nor spins on its descriptor.
    void busGone()
    {
        auto bus = std::make_unique<PrivateSystemBus>(dir_.path());
        QVERIFY(bus->running());
        const QString ours = QString::fromLatin1(kSessions) + QStringLiteral("_9");
        FakeLogind logind({QStringLiteral("--by-pid"), ours});
        QVERIFY(logind.ready());
        LockWait wait(-1);
        QVERIFY(waitUntilSaid(wait, logind, ownLookup()));
        bus->end();
        const HangGuard guard(30, "the wait after the bus went");
        wait.setPeriod(100);
        const double cpuBefore = cpuSeconds();
        for (int i = 0; i < 5; ++i)
            QCOMPARE(wokenName(wait.wait(10000)), QByteArray("Period"));
        // Half a second of waiting; a descriptor polled after its hang-up
        // would have taken all of it.
        const double cpu = cpuSeconds() - cpuBefore;
        QVERIFY2(cpu < 0.25, qPrintable(QStringLiteral("%1 s of CPU in 5 periods").arg(cpu)));
    }
};

// Skipped (77) where no dbus-daemon runs, unless everything must run.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        if (qgetenv("GAMVEX_SKIP_IS_FAILURE") == "1") {
            std::fprintf(stderr, "FAIL: GAMVEX_SKIP_IS_FAILURE=1 but dbus-daemon is missing\n");
            return 1;
        }
        std::fprintf(stderr, "SKIP: missing dbus-daemon (package dbus)\n");
        return 77;
    }
    LogindWaitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lockwait_logind.moc"
