// Which listed programs run: over a small process table built in a folder
// (command names the kernel cut short, Wine programs, executables found only
// by their link, processes that end mid-walk) and over the real one, with a
// program started and ended by the test.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hangguard.h"
#include "syscallcount.h"
#include "lock/runningprograms.h"

namespace fs = std::filesystem;

using Names = std::vector<std::string>;
Q_DECLARE_METATYPE(Names)

namespace {

// A folder shaped like /proc. Each process gets what the test gives it; a
// part left out reads as the kernel refusing it or the process being gone.
class ProcessTable {
public:
    const fs::path &root() const { return root_; }

    void add(const std::string &number, const std::string &command, const std::string &executable = {},
             const std::string &arguments = {})
    {
        const fs::path folder = root_ / number;
        fs::create_directories(folder);
        if (!command.empty())
            write(folder / "comm", command + "\n");
        if (!executable.empty())
            fs::create_symlink(executable, folder / "exe");  // need not exist, as for a deleted one
        if (!arguments.empty())
            write(folder / "cmdline", arguments);
    }

    // The process renames itself; with `executable`, it runs another program.
    void rename(const std::string &number, const std::string &command, const std::string &executable = {})
    {
        write(root_ / number / "comm", command + "\n");
        if (!executable.empty()) {
            fs::remove(root_ / number / "exe");
            fs::create_symlink(executable, root_ / number / "exe");
        }
    }

    void remove(const std::string &number) { fs::remove_all(root_ / number); }

    // Another process under the same number: a new folder, so a new inode,
    // as the kernel gives it.
    void replace(const std::string &number, const std::string &command)
    {
        add(number + ".new", command);
        remove(number);
        fs::rename(root_ / (number + ".new"), root_ / number);
    }

    // Something that would block a reader that waits: a named pipe where the
    // command name belongs.
    void addPipeAsCommand(const std::string &number)
    {
        fs::create_directories(root_ / number);
        QVERIFY(::mkfifo((root_ / number / "comm").c_str(), 0600) == 0);
    }

private:
    static void write(const fs::path &file, const std::string &bytes)
    {
        QFile out(QString::fromStdString(file.string()));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    QTemporaryDir dir_;
    fs::path root_ = dir_.path().toStdString();
};

QStringList texts(const Names &names)
{
    QStringList list;
    for (const std::string &name : names)
        list << QString::fromStdString(name);
    return list;
}

// argv as /proc/PID/cmdline holds it: each argument ends with a NUL.
std::string arguments(std::initializer_list<std::string> parts)
{
    std::string joined;
    for (const std::string &part : parts)
        joined += part + '\0';
    return joined;
}

// A copy of sleep under a name no other process has, started and ended by
// the test.
class NamedSleeper {
public:
    explicit NamedSleeper(const QString &name) : path_(dir_.filePath(name))
    {
        QVERIFY(QFile::copy("/bin/sleep", path_));
        QVERIFY(QFile::setPermissions(path_, QFile::ReadOwner | QFile::ExeOwner));
    }
    ~NamedSleeper() { stop(); }

    void start()
    {
        process_.start(path_, {"600"});
        QVERIFY2(process_.waitForStarted(), qPrintable(process_.errorString()));
    }
    // Ended and reaped: an unreaped child keeps its entry (and name) in /proc.
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished();
    }

private:
    QTemporaryDir dir_;
    QString path_;
    QProcess process_;
};

}  // namespace

class TestRunningPrograms : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        table.add("100", "mpv", "/usr/bin/mpv", arguments({"mpv", "film.mkv"}));
        table.add("101", "game.exe", "/usr/lib/wine/wine64-preloader", arguments({"C:\\Games\\game.exe"}));
        // A Wine program with a long name: cut to 15 bytes, its Windows path in argv[0].
        table.add("102", "HorizonZeroDawn", "/usr/lib/wine/wine64-preloader",
                  arguments({"Z:\\games\\HorizonZeroDawn.exe", "-nosplash"}));
        // A native one: the executable's name says which program the cut name belongs to.
        table.add("103", "retroarch-night", "/opt/ra/retroarch-nightly", arguments({"ra"}));
        // A script: its command name is the script's, the executable the interpreter.
        table.add("104", "tool.py", "/usr/bin/python3.11", arguments({"python3", "/home/u/bin/tool.py"}));
        // A kernel thread: no executable, no arguments.
        table.add("105", "kworker/0:1");
        // Another user's process: the executable cannot be read.
        table.add("106", "Xorg", {}, arguments({"/usr/lib/xorg/Xorg", ":0"}));
        // A cut name that neither executable nor argv[0] confirms.
        table.add("107", "obs-studio-port", "/usr/bin/bash", arguments({"/bin/bash", "obs-studio-portable.sh"}));
        // A program that renamed its main thread, whose executable was replaced since.
        table.add("108", "Main Thread", "/opt/game/bin/realgame (deleted)");
        // A process that ended between the folder listing and the reads.
        fs::create_directories(table.root() / "109");
        // Not processes, however much they look like one.
        table.add("self", "ghost", "/usr/bin/ghost");
        table.add("12a", "ghost", "/usr/bin/ghost");
        table.addPipeAsCommand("110");
        // A name the kernel did not cut: argv[0] alone does not make it another.
        table.add("112", "Horizon", "/usr/lib/wine/wine64-preloader", arguments({"Z:\\Horizon Forbidden West.exe"}));
        table.add("111", "sleep", "/usr/bin/sleep", arguments({"sleep", "60"}));
    }

    void matches_data()
    {
        QTest::addColumn<Names>("listed");
        QTest::addColumn<Names>("running");
        QTest::newRow("command name") << Names{"mpv"} << Names{"mpv"};
        QTest::newRow("Wine program by its command name") << Names{"game.exe"} << Names{"game.exe"};
        QTest::newRow("cut Wine name confirmed by argv[0]")
            << Names{"HorizonZeroDawn.exe"} << Names{"HorizonZeroDawn.exe"};
        QTest::newRow("cut name confirmed by the executable")
            << Names{"retroarch-nightly"} << Names{"retroarch-nightly"};
        QTest::newRow("cut name, nothing confirms it") << Names{"obs-studio-portable"} << Names{};
        QTest::newRow("cut name, other ending") << Names{"HorizonZeroDawn2.exe"} << Names{};
        QTest::newRow("uncut name, argv[0] names another")
            << Names{"Horizon Forbidden West.exe"} << Names{};
        QTest::newRow("the cut name itself") << Names{"HorizonZeroDawn"} << Names{"HorizonZeroDawn"};
        QTest::newRow("only by the executable") << Names{"python3.11"} << Names{"python3.11"};
        QTest::newRow("executable replaced since it started") << Names{"realgame"} << Names{"realgame"};
        QTest::newRow("executable unreadable, command name found") << Names{"Xorg"} << Names{"Xorg"};
        QTest::newRow("kernel thread") << Names{"kworker/0:1"} << Names{"kworker/0:1"};
        QTest::newRow("argv[0] alone does not count") << Names{"python3"} << Names{};
        QTest::newRow("case counts") << Names{"MPV", "Game.exe"} << Names{};
        QTest::newRow("no extension added") << Names{"game"} << Names{};
        QTest::newRow("part of a name") << Names{"mp", "pv", "wine64"} << Names{};
        QTest::newRow("not a process folder") << Names{"ghost"} << Names{};
        QTest::newRow("the list's order, each once, trimmed")
            << Names{" Xorg\t", "nothing", "mpv", "mpv ", "Xorg"} << Names{"Xorg", "mpv"};
        QTest::newRow("blank entries") << Names{"", "  ", "\t\n"} << Names{};
        QTest::newRow("inner spaces kept") << Names{"Main Thread", "Main  Thread"} << Names{"Main Thread"};
        QTest::newRow("after a pipe and a vanished process") << Names{"sleep"} << Names{"sleep"};
    }
    void matches()
    {
        QFETCH(Names, listed);
        QFETCH(Names, running);
        const HangGuard guard(10, "a named pipe in the process table");
        QCOMPARE(texts(runningListedPrograms(listed, table.root())), texts(running));
    }

    void unreadableTableFindsNothing()
    {
        const Names listed{"mpv"};
        QCOMPARE(texts(runningListedPrograms(listed, table.root() / "missing")), QStringList());
        QCOMPARE(texts(runningListedPrograms(listed, table.root() / "100" / "comm")), QStringList());
    }

    // The watch reads again only part of the table at each check; what it
    // notices, and by when.
    void watchSeesYoungProcessRename()
    {
        ProcessTable changing;
        changing.add("200", "sh", "/usr/bin/dash");
        RunningProgramsWatch watch(changing.root());
        const Names listed{"mpv"};
        QCOMPARE(texts(watch.running(listed)), QStringList());
        changing.rename("200", "mpv");
        QCOMPARE(texts(watch.running(listed)), texts(listed));
    }

    void watchSeesOldProcessRenameInTime()
    {
        ProcessTable changing;
        changing.add("201", "bash", "/usr/bin/bash");
        RunningProgramsWatch watch(changing.root());
        const Names listed{"game.exe"};
        for (std::uint64_t check = 0; check < RunningProgramsWatch::kYoungChecks; ++check)
            QCOMPARE(texts(watch.running(listed)), QStringList());
        changing.rename("201", "game.exe");
        std::uint64_t checks = 1;
        while (watch.running(listed).empty() && checks <= RunningProgramsWatch::kLookAgainEvery)
            ++checks;
        QVERIFY2(checks <= RunningProgramsWatch::kLookAgainEvery, "not found in time");

        // An empty list lets go of the table: the next check reads it afresh.
        changing.rename("201", "bash");
        QCOMPARE(texts(watch.running(listed)), QStringList());
        QCOMPARE(texts(watch.running(Names{})), QStringList());
        changing.rename("201", "game.exe");
        QCOMPARE(texts(watch.running(listed)), texts(listed));
    }

    void watchFollowsListedProgramAtEveryCheck()
    {
        ProcessTable changing;
        changing.add("202", "mpv", "/usr/bin/mpv");
        changing.add("203", "bash", "/usr/bin/bash");
        changing.add("204", "tool.py", "/usr/bin/python3.11");
        RunningProgramsWatch watch(changing.root());
        const Names listed{"mpv", "vlc"};
        for (std::uint64_t check = 0; check < RunningProgramsWatch::kYoungChecks; ++check)
            QCOMPARE(texts(watch.running(listed)), QStringList{"mpv"});

        // Another program run in its place, ended, or another process under
        // an old number: the next check knows.
        changing.rename("202", "sh", "/usr/bin/dash");
        QCOMPARE(texts(watch.running(listed)), QStringList());
        changing.remove("202");
        changing.replace("203", "vlc");
        QCOMPARE(texts(watch.running(listed)), QStringList{"vlc"});
        // A changed list counts at once, also for what only the executable tells.
        QCOMPARE(texts(watch.running(Names{"python3.11", "mpv"})), QStringList{"python3.11"});
    }

    // Past their first checks, known processes are read again one in
    // kLookAgainEvery per check: each once over that many checks, not at
    // every check.
    void watchReadsOnlyWhatMayHaveChanged()
    {
        ProcessTable many;
        constexpr int kProcesses = 64;
        for (int number = 300; number < 300 + kProcesses; ++number)
            many.add(std::to_string(number), "sleep", "/usr/bin/sleep");
        RunningProgramsWatch watch(many.root());
        const Names listed{"mpv"};
        for (std::uint64_t check = 0; check < RunningProgramsWatch::kYoungChecks; ++check)
            QCOMPARE(texts(watch.running(listed)), QStringList());
        // Each count costs a read of its own.
        const long long before = readCallsOfThisProcess();
        for (std::uint64_t check = 0; check < RunningProgramsWatch::kLookAgainEvery; ++check)
            QCOMPARE(texts(watch.running(listed)), QStringList());
        QCOMPARE(readCallsOfThisProcess() - before - 1, static_cast<long long>(kProcesses));
    }

    // What the lock pays at every tick when the list is empty: nothing.
    void blankListReadsNothing()
    {
        const Names blank{"", " "};
        const long long before = readCallsOfThisProcess();
        QCOMPARE(texts(runningListedPrograms(blank)), QStringList());
        QCOMPARE(readCallsOfThisProcess(), before + 1);

        const Names somebody{"no-such-program-here"};
        const long long whenListed = readCallsOfThisProcess();
        QCOMPARE(texts(runningListedPrograms(somebody)), QStringList());
        QVERIFY(readCallsOfThisProcess() > whenListed + 1);
    }

    // The real table: one program under a short name (its command name), one
    // under a name longer than the kernel keeps (its executable's name).
    void realProcessStartedAndEnded()
    {
        const QString tag = QString::number(::getpid());
        const std::string shortName = ("gvxp" + tag).left(15).toStdString();
        const std::string longName = ("gamvex-pause-probe-" + tag).toStdString();
        NamedSleeper shortOne(QString::fromStdString(shortName));
        NamedSleeper longOne(QString::fromStdString(longName));
        const Names listed{shortName, longName};
        RunningProgramsWatch watch;
        QCOMPARE(texts(watch.running(listed)), QStringList());

        shortOne.start();
        longOne.start();
        QCOMPARE(texts(watch.running(listed)), texts(listed));
        QCOMPARE(texts(runningListedPrograms(listed)), texts(listed));

        shortOne.stop();
        QCOMPARE(texts(watch.running(listed)), texts(Names{longName}));
        longOne.stop();
        QCOMPARE(texts(watch.running(listed)), QStringList());
        QCOMPARE(texts(runningListedPrograms(listed)), QStringList());
    }

private:
    ProcessTable table;
};

QTEST_GUILESS_MAIN(TestRunningPrograms)
#include "tst_runningprograms.moc"
