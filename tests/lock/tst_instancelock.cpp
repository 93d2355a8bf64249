// One holder of the monitors per session: the window and the keeper
// exclude each other through a lock file the kernel releases however its
// holder ends, and the one refused learns which holds them or why the lock
// could not be made.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <optional>
#include <pwd.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include "guitestenv.h"
#include "lock/instancelock.h"

namespace {

GuiTestHome *home = nullptr;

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

class InstanceLockTest : public QObject {
    Q_OBJECT
private slots:
    void init() { home->clear(); }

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
    InstanceLockTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instancelock.moc"
