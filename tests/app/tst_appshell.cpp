// Autostart desktop entry, single-instance lock and the orderly quit on
// signals: the parts of the shell that meet the rest of the desktop.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <optional>
#include <pwd.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include "guitestenv.h"
#include "app/quitsignals.h"
#include "app/settingsstore.h"
#include "lock/instancelock.h"

namespace {

GuiTestHome *home = nullptr;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A child process of this same test binary that takes the lock, says so on
// stdout and then waits to be killed. When it cannot take the lock it prints
// why (the state, then the text its box would show) and ends.
class LockHolder {
public:
    explicit LockHolder(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                        const QString &as = QStringLiteral("window"))
    {
        process_.setProcessEnvironment(environment);
        process_.start(QCoreApplication::applicationFilePath(), {"--hold-lock", as});
        while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
        }
        answer_ = process_.readLine().trimmed();
        if (!holds()) {
            process_.waitForFinished(10000);
            answer_ += '\n' + process_.readAll().trimmed();
        }
    }
    ~LockHolder()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    bool holds() const { return answer_.startsWith("locked "); }
    QByteArray answer() const { return answer_; }
    QString lockPath() const { return holds() ? QFile::decodeName(answer_.mid(7)) : QString(); }
    void kill()
    {
        ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
        process_.waitForFinished();
    }

private:
    QProcess process_;
    QByteArray answer_;
};

// What a start sees with XDG_RUNTIME_DIR unset while the toolkit's fallback
// for it, "runtime-<user>" in the temporary folder, belongs to another user.
// Empty when this process may not give a folder away.
std::optional<QProcessEnvironment> runtimeFolderTaken()
{
    const QString tmp = home->root() + "/tmp";
    const passwd *user = ::getpwuid(::geteuid());
    if (!user)
        return std::nullopt;
    const QString taken = tmp + "/runtime-" + QString::fromLocal8Bit(user->pw_name);
    QDir().mkpath(taken);
    constexpr uid_t kNobody = 65534;
    if (::chown(QFile::encodeName(taken).constData(), kNobody, kNobody) != 0)
        return std::nullopt;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("XDG_RUNTIME_DIR");
    environment.insert("TMPDIR", tmp);
    return environment;
}

QString lockFilePath()
{
    return QString::fromStdString(InstanceLock::location());
}

// Holds the lock as the window, or as the keeper (`--hold-lock keeper`), and
// says what became of it: "locked PATH", "another window|keeper",
// "unusable\nREASON".
int holdLock(InstanceLock::Holder self)
{
    InstanceLock lock(self);
    switch (lock.acquire()) {
    case InstanceLock::State::Held:
        std::printf("locked %s\n", qPrintable(lockFilePath()));
        std::fflush(stdout);
        for (;;)
            ::pause();
    case InstanceLock::State::HeldByAnother:
        std::printf("another\n%s\n", lock.holderOfOther() == InstanceLock::Holder::Keeper ? "keeper" : "window");
        return 1;
    case InstanceLock::State::Unusable:
        std::printf("unusable\n%s\n", lock.failure().c_str());
        return 1;
    }
    return 2;
}

}  // namespace

class TestAppShell : public QObject {
    Q_OBJECT
private slots:
    void init() { home->clear(); }

    void execArgumentQuoting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/gamvex" << "\"/usr/bin/gamvex\"";
        QTest::newRow("space") << "/opt/my apps/gamvex" << "\"/opt/my apps/gamvex\"";
        QTest::newRow("double quote") << "/a\"b/gamvex" << "\"/a\\\\\"b/gamvex\"";
        QTest::newRow("dollar") << "/a$HOME/gamvex" << "\"/a\\\\$HOME/gamvex\"";
        QTest::newRow("backquote") << "/a`id`/gamvex" << "\"/a\\\\`id\\\\`/gamvex\"";
        QTest::newRow("percent") << "/100%f/gamvex" << "\"/100%%f/gamvex\"";
        QTest::newRow("backslash") << "/a\\b/gamvex" << "\"/a\\\\\\\\b/gamvex\"";
        QTest::newRow("single quote") << "/it's/gamvex" << "\"/it's/gamvex\"";
    }
    void execArgumentQuoting()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(desktopExecArgument(path), exec);
    }

    // The entry, handed to a real desktop launcher, starts exactly the program
    // at an awkward path and nothing else.
    void entryStartsExactlyThatProgram()
    {
        const QString gio = QStandardPaths::findExecutable("gio");
        if (gio.isEmpty())
            QSKIP("gio (libglib2.0-bin) is not installed");
        // No "%" here: glib tests that the program exists before it undoes
        // the "%%" escape, so it refuses such an entry (the escape itself is
        // checked in execArgumentQuoting).
        const QString folder = home->root() + "/odd \"dir\" $HOME `touch pwned` \\x; it's (1) & <2> | ~#*?";
        QVERIFY(QDir().mkpath(folder));
        const QString program = folder + "/fake gamvex";
        const QString marker = home->root() + "/started";
        {
            QFile script(program);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > \"$GAMVEX_TEST_MARKER\"\n");
        }
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const QString entryPath = home->root() + "/entry.desktop";
        {
            QFile entry(entryPath);
            QVERIFY(entry.open(QIODevice::WriteOnly));
            entry.write(autostartDesktopEntry(program).toUtf8());
        }
        const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
        if (!validator.isEmpty()) {
            QProcess validate;
            validate.start(validator, {entryPath});
            QVERIFY(validate.waitForFinished());
            QVERIFY2(validate.exitCode() == 0, validate.readAll().constData());
        }

        QProcess launch;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GAMVEX_TEST_MARKER", marker);
        launch.setProcessEnvironment(env);
        launch.setWorkingDirectory(home->root());
        launch.start(gio, {"launch", entryPath});
        QVERIFY(launch.waitForFinished());
        QTRY_VERIFY(QFile::exists(marker));
        QTRY_COMPARE(QString::fromUtf8(readAll(marker)), program + "|0");
        QVERIFY(!QFile::exists(home->root() + "/pwned"));
    }

    void autostartEntryFollowsTheDialog()
    {
        QVERIFY(updateAutostartEntry(false));  // nothing there: nothing happens
        QVERIFY(!QFile::exists(home->autostartPath()));

        QVERIFY(updateAutostartEntry(true));
        const QByteArray entry = readAll(home->autostartPath());
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nType=Application\n"));
        QVERIFY(entry.contains("\nName=Gamvex\n"));
        QVERIFY(entry.contains("\nIcon=gamvex\n"));
        QVERIFY(entry.contains("\nExec=" + desktopExecArgument(QCoreApplication::applicationFilePath()).toUtf8() + "\n"));

        // A stale entry (the program moved) is overwritten, not kept.
        {
            QFile stale(home->autostartPath());
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("[Desktop Entry]\nExec=/old/place/gamvex\n");
        }
        QVERIFY(updateAutostartEntry(true));
        QCOMPARE(readAll(home->autostartPath()), entry);

        QVERIFY(updateAutostartEntry(false));
        QVERIFY(!QFile::exists(home->autostartPath()));
    }

    void lockFileIsPerUserRuntime()
    {
        QCOMPARE(lockFilePath(), home->root() + "/runtime/gamvex.lock");
    }

    void secondLockInSameProcessRefused()
    {
        std::optional<InstanceLock> first(std::in_place, InstanceLock::Holder::Window);
        QCOMPARE(first->acquire(), InstanceLock::State::Held);
        InstanceLock second(InstanceLock::Holder::Window);
        QCOMPARE(second.acquire(), InstanceLock::State::HeldByAnother);
        first.reset();
        QCOMPARE(second.acquire(), InstanceLock::State::Held);
    }

    void liveHolderBlocksEvenWhenLockIsOld()
    {
        LockHolder holder;
        QVERIFY(holder.holds());
        InstanceLock lock(InstanceLock::Holder::Window);
        QCOMPARE(lock.acquire(), InstanceLock::State::HeldByAnother);
        // An instance that has run for days still holds the lock.
        const QByteArray path = QFile::encodeName(lockFilePath());
        struct utimbuf old {};
        old.actime = old.modtime = ::time(nullptr) - 3 * 24 * 3600;
        QCOMPARE(::utime(path.constData(), &old), 0);
        QCOMPARE(lock.acquire(), InstanceLock::State::HeldByAnother);
    }

    // The window and the keeper exclude each other, and the one refused
    // learns which holds the monitors (its message names it).
    void holderIsToldApart_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<int>("starting");
        QTest::addColumn<QByteArray>("told");
        QTest::newRow("keeper holds, window starts") << "keeper" << int(InstanceLock::Holder::Window) << QByteArray("keeper");
        QTest::newRow("window holds, keeper starts") << "window" << int(InstanceLock::Holder::Keeper) << QByteArray("window");
        QTest::newRow("keeper holds, keeper starts") << "keeper" << int(InstanceLock::Holder::Keeper) << QByteArray("keeper");
    }
    void holderIsToldApart()
    {
        QFETCH(QString, holder);
        QFETCH(int, starting);
        QFETCH(QByteArray, told);
        LockHolder first(QProcessEnvironment::systemEnvironment(), holder);
        QVERIFY2(first.holds(), first.answer().constData());
        InstanceLock lock(static_cast<InstanceLock::Holder>(starting));
        QCOMPARE(lock.acquire(), InstanceLock::State::HeldByAnother);
        QCOMPARE(QByteArray(lock.holderOfOther() == InstanceLock::Holder::Keeper ? "keeper" : "window"), told);
        first.kill();
        QCOMPARE(lock.acquire(), InstanceLock::State::Held);
    }

    void startAfterHolderWasKilled()
    {
        LockHolder holder;
        QVERIFY(holder.holds());
        holder.kill();
        QVERIFY(QFile::exists(lockFilePath()));  // left behind by the crash
        InstanceLock lock(InstanceLock::Holder::Window);
        QCOMPARE(lock.acquire(), InstanceLock::State::Held);
    }

    // The runtime folder is unusable: the lock moves to the user's cache
    // folder, where it still keeps a second start out.
    void runtimeFolderTakenByAnotherUser()
    {
        const std::optional<QProcessEnvironment> environment = runtimeFolderTaken();
        if (!environment)
            QSKIP("only root can give a folder to another user");
        LockHolder first(*environment);
        QVERIFY2(first.holds(), first.answer().constData());
        QCOMPARE(first.lockPath(), home->cachePath() + "/gamvex/gamvex.lock");
        LockHolder second(*environment);
        QCOMPARE(second.answer(), QByteArray("another\nwindow"));
    }

    // A lock that cannot be made at all is not taken for another instance:
    // the box says why instead.
    void unusableLockIsToldApart()
    {
        std::optional<QProcessEnvironment> environment = runtimeFolderTaken();
        if (!environment)
            QSKIP("only root can give a folder to another user");
        const QString notAFolder = home->root() + "/not a folder";
        {
            QFile file(notAFolder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        environment->insert("XDG_CACHE_HOME", notAFolder + "/cache");
        LockHolder holder(*environment);
        QVERIFY(!holder.holds());
        const QList<QByteArray> lines = holder.answer().split('\n');
        QCOMPARE(lines.value(0), QByteArray("unusable"));
        const QString text = QString::fromUtf8(holder.answer().mid(lines[0].size() + 1));
        QVERIFY2(!text.contains("already running"), qPrintable(text));
        QVERIFY2(text.contains(notAFolder + "/cache/gamvex"), qPrintable(text));
    }

    void signalsQuitTheEventLoop_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void signalsQuitTheEventLoop()
    {
        QFETCH(int, signal);
        QuitOnSignals quitOnSignals;
        bool loopRan = false;
        QTimer::singleShot(0, [&] {
            loopRan = true;
            ::raise(signal);
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        bool timedOut = false;
        connect(&watchdog, &QTimer::timeout, [&] {
            timedOut = true;
            QCoreApplication::exit(2);
        });
        watchdog.start(10000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(loopRan);
        QVERIFY(!timedOut);
    }

    void handlersRestoredAfterwards()
    {
        { QuitOnSignals quitOnSignals; }
        struct sigaction current {};
        QCOMPARE(::sigaction(SIGTERM, nullptr, &current), 0);
        QVERIFY(current.sa_handler == SIG_DFL);
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--hold-lock") == 0) {
        // The child inherits the parent's runtime folder through the environment.
        QCoreApplication app(argc, argv);
        return holdLock(qstrcmp(argv[2], "keeper") == 0 ? InstanceLock::Holder::Keeper : InstanceLock::Holder::Window);
    }
    GuiTestHome testHome;
    home = &testHome;
    QCoreApplication app(argc, argv);
    TestAppShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appshell.moc"
