// Running a desktop's command: its arguments as they are, what it says, how
// it ended, and a deadline that ends it and whatever it started. The
// commands here are small shell scripts (the runner itself never uses a
// shell).

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "base/commandrun.h"
#include "hangguard.h"

using namespace std::chrono_literals;

namespace {

const std::filesystem::path kShell = "/bin/sh";

// Whether a process is still there and not a zombie left to a parent that
// does not reap (a container's first process may not).
bool running(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A signal mask of /proc/<pid>/status ("SigBlk:\t0000000000004000").
unsigned long long signalSet(const std::string &status, const std::string &name)
{
    const std::size_t at = status.find("\n" + name + ":\t");
    return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + name.size() + 3, 16), nullptr, 16);
}

unsigned long long signalBit(int signal) { return 1ull << (signal - 1); }

bool endsSoon(pid_t pid)
{
    for (int i = 0; i < 500 && running(pid); ++i)
        std::this_thread::sleep_for(10ms);
    return !running(pid);
}

}  // namespace

class CommandRunTest : public QObject {
    Q_OBJECT

private slots:
    // Arguments arrive whole, whatever they hold; both streams are kept;
    // the exit status and a signal are told apart.
    void endings()
    {
        const std::vector<std::string> odd{"two words", "a.b..c.", "$HOME", "'\"", "*", ""};
        CommandRun run = runCommand(kShell, {"-c", "for a; do printf '[%s]' \"$a\"; done; echo oops >&2; exit 3",
                                             "sh", odd[0], odd[1], odd[2], odd[3], odd[4], odd[5]},
                                    10s);
        QCOMPARE(run.status, CommandRun::Status::Exited);
        QCOMPARE(run.exitCode, 3);
        QCOMPARE(QString::fromStdString(run.output), QString("[two words][a.b..c.][$HOME]['\"][*][]"));
        QCOMPARE(QString::fromStdString(run.errors), QString("oops\n"));
        QVERIFY(!run.succeeded());

        run = runCommand(kShell, {"-c", "kill -TERM $$"}, 10s);
        QCOMPARE(run.status, CommandRun::Status::Signalled);
        QCOMPARE(run.exitCode, SIGTERM);

        run = runCommand("/nonexistent/kscreen-doctor", {}, 10s);
        QCOMPARE(run.status, CommandRun::Status::NotStarted);
        QCOMPARE(QString::fromStdString(run.error), QString("No such file or directory"));

        // Standard input is empty, not the caller's.
        run = runCommand(kShell, {"-c", "cat; echo done"}, 10s);
        QVERIFY(run.succeeded());
        QCOMPARE(QString::fromStdString(run.output), QString("done\n"));
    }

    // At the deadline the command and what it started are killed.
    void deadline()
    {
        const HangGuard guard(60, "a command past its deadline");
        const CommandRun run = runCommand(kShell, {"-c", "sleep 100 & echo $!; wait"}, 500ms);
        QCOMPARE(run.status, CommandRun::Status::TimedOut);
        const pid_t helper = static_cast<pid_t>(std::stol(run.output));
        QVERIFY(endsSoon(helper));
    }

    // A helper that keeps the command's output open after the command ended
    // does not hold the caller until the deadline.
    void helperKeepsOutputOpen()
    {
        const HangGuard guard(60, "a command whose helper holds its output");
        const CommandRun run = runCommand(kShell, {"-c", "sleep 100 & echo $!"}, 30s);
        QCOMPARE(run.status, CommandRun::Status::Exited);
        const pid_t helper = static_cast<pid_t>(std::stol(run.output));
        ::kill(helper, SIGKILL);
        QVERIFY(endsSoon(helper));
    }

    // Signals the caller blocks (the keeper blocks SIGTERM for its own
    // handling) or ignores (SIGPIPE) are neither in the command.
    void callersSignals()
    {
        sigset_t blocked, former;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &blocked, &former);
        const auto formerPipe = std::signal(SIGPIPE, SIG_IGN);
        const CommandRun run = runCommand("/bin/cat", {"/proc/self/status"}, 10s);
        std::signal(SIGPIPE, formerPipe);
        pthread_sigmask(SIG_SETMASK, &former, nullptr);
        QVERIFY(run.succeeded());
        QVERIFY(!(signalSet(run.output, "SigBlk") & signalBit(SIGTERM)));
        QVERIFY(!(signalSet(run.output, "SigIgn") & signalBit(SIGPIPE)));
    }

    // PATH: absolute folders only, executable regular files only.
    void search()
    {
        QTemporaryDir dir;
        const std::filesystem::path root = dir.path().toStdString();
        for (const char *folder : {"plain", "folder", "good"})
            std::filesystem::create_directories(root / folder);
        std::ofstream(root / "plain" / "tool") << "#!/bin/sh\n";
        std::filesystem::create_directories(root / "folder" / "tool");
        std::ofstream(root / "good" / "tool") << "#!/bin/sh\n";
        ::chmod((root / "good" / "tool").c_str(), 0755);
        const QByteArray formerPath = qgetenv("PATH");
        QVERIFY(::chdir(root.c_str()) == 0);

        const std::string path = "good:" + (root / "plain").string() + ":" + (root / "folder").string() +
                                 "::" + (root / "good").string();
        qputenv("PATH", QByteArray::fromStdString(path));
        QCOMPARE(findInPath("tool"), root / "good" / "tool");
        qputenv("PATH", QByteArray::fromStdString((root / "plain").string() + ":good"));
        QCOMPARE(findInPath("tool"), std::filesystem::path());
        qputenv("PATH", formerPath);
        QVERIFY(::chdir("/") == 0);
    }
};

QTEST_GUILESS_MAIN(CommandRunTest)
#include "tst_commandrun.moc"
