// Autostart desktop entry and the orderly quit on signals: the parts of the
// shell that meet the rest of the desktop.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <csignal>

#include "guitestenv.h"
#include "app/quitsignals.h"
#include "app/settingsstore.h"

namespace {

// Set by main() before qExec() runs the first slot, so the tests use it without a null check.
GuiTestHome *home = nullptr;

// An empty array stands both for an empty file and for one that cannot be opened; a caller that
// must tell the two apart checks QFile::exists() as well.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Checks the Exec quoting on plain strings first, then by launching a real entry, then through the
// file that updateAutostartEntry() writes and removes. The signal tests run a real event loop in
// this same process, so a signal that QuitOnSignals failed to catch would end the whole test
// program and not just one row.
class TestAppShell : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before every test function and every data row, so no slot may count on
    // files left by the one before.
    void init() { home->clear(); }

    void execArgumentQuoting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/gamvex" << "\"/usr/bin/gamvex\"";
        QTest::newRow("space") << "/opt/my apps/gamvex" << "\"/opt/my apps/gamvex\"";
        // Two layers of escaping meet here: quoting the argument turns " into \", and the string
        // value of a desktop entry then doubles the backslash, so the file holds \\" for one
        // quote.
        QTest::newRow("double quote") << "/a\"b/gamvex" << "\"/a\\\\\"b/gamvex\"";
        QTest::newRow("dollar") << "/a$HOME/gamvex" << "\"/a\\\\$HOME/gamvex\"";
        QTest::newRow("backquote") << "/a`id`/gamvex" << "\"/a\\\\`id\\\\`/gamvex\"";
        // A percent sign starts a field code in Exec, such as %f for a file, so a literal one is
        // doubled; no backslash is involved.
        QTest::newRow("percent") << "/100%f/gamvex" << "\"/100%%f/gamvex\"";
        // One backslash becomes four: quoting makes it two, and the string value doubles each of
        // those.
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
            // The inner block closes the script before it is launched: that flushes it, and Linux
            // refuses to execute a file that is still open for writing.
            QFile script(program);
            QVERIFY(script.open(QIODevice::WriteOnly));
            // The script reports its own path and its argument count. The marker's path comes
            // through the environment, because an argument would spoil the count of 0 expected
            // below.
            script.write("#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > \"$GAMVEX_TEST_MARKER\"\n");
        }
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const QString entryPath = home->root() + "/entry.desktop";
        {
            QFile entry(entryPath);
            QVERIFY(entry.open(QIODevice::WriteOnly));
            entry.write(autostartDesktopEntry(program).toUtf8());
        }
        // The validator is optional: without it the launch below still checks the entry.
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
        // The folder's name holds `touch pwned` with a relative file name, so a shell that
        // expanded it in this working directory would leave the file where the last check looks.
        launch.setWorkingDirectory(home->root());
        launch.start(gio, {"launch", entryPath});
        QVERIFY(launch.waitForFinished());
        // gio may finish before the program it launched has run, hence the retrying checks. The
        // content is retried too, since the shell creates the marker before printf fills it.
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
        // Byte equality shows that the whole file was replaced: no line of the stale entry is left
        // over or appended to.
        QCOMPARE(readAll(home->autostartPath()), entry);

        QVERIFY(updateAutostartEntry(false));
        QVERIFY(!QFile::exists(home->autostartPath()));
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
        // The zero timer fires only once exec() is running. Raised earlier, the signal could ask
        // for a quit before there was a loop to leave.
        QTimer::singleShot(0, [&] {
            loopRan = true;
            ::raise(signal);
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        bool timedOut = false;
        // Exit code 2 keeps a loop ended by the watchdog apart from an orderly quit, for which
        // exec() returns 0.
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
        // With a null new action sigaction() only reads the current handler. The QuitOnSignals
        // above is already destroyed at the end of its own block.
        QCOMPARE(::sigaction(SIGTERM, nullptr, &current), 0);
        QVERIFY(current.sa_handler == SIG_DFL);
    }
};

int main(int argc, char **argv)
{
    // Declared first and so destroyed last, after the application and the test object that use it.
    GuiTestHome testHome;
    home = &testHome;
    QCoreApplication app(argc, argv);
    TestAppShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appshell.moc"
