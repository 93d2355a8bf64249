// gamvexctl without a display: the curves command, usage, help, and the
// status every monitor command gives when no X server can be reached.

#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "gammafixtures.h"
#include "clirunner.h"

using namespace fixtures;

// Runs the gamvexctl program as a child process and judges it as a script would, by exit status,
// standard output and standard error. initTestCase() fills one temporary folder with good and bad
// input files, and the later slots refer to them by name. Most slots are driven by tables: the
// _data() method gives the rows and its namesake runs once for each. The statuses expected here
// are 0 for success, 2 and 3 for files, 4 for no display, 7 for unwritable output and 64 for wrong
// usage.
class GamvexctlTest : public QObject {
    Q_OBJECT

private:
    // Shared by the slots and removed with its contents when the test object is destroyed.
    QTemporaryDir dir_;
    QString path(const QString &name) const { return dir_.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // The seeds 1 and 2 are repeated in curves_data(), which rebuilds the expected ramps from
        // them; change them in both places.
        QVERIFY(writeBytes(path(QStringLiteral("calibration.icc")), profileFor(distinctRamp(1))));
        QVERIFY(writeBytes(path(QStringLiteral("grabbed.GVX")), snapshotBytes(distinctRamp(2))));
        QVERIFY(writeBytes(path(QStringLiteral("notable.icc")), profileWithoutTable()));
        // The size given here must appear in the error message that curvesErrors() expects for
        // this file.
        QVERIFY(writeBytes(path(QStringLiteral("short.gvx")), snapshotBytes(distinctRamp(2), 1538)));
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("folder.icc")));
        // Named pipes that no one writes to: opening one for reading waits.
        for (const char *name : {"pipe.icc", "pipe.gvx"})
            QCOMPARE(::mkfifo(QFile::encodeName(path(QLatin1String(name))).constData(), 0644), 0);
    }

    void curves_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("seed");
        QTest::newRow("profile") << "calibration.icc" << 1;
        // The extension must be matched without regard to case: taken for a profile, this snapshot
        // would not give its curves.
        QTest::newRow("snapshot, capital extension") << "grabbed.GVX" << 2;
    }
    void curves()
    {
        QFETCH(QString, file);
        QFETCH(int, seed);
        const CliRun text = runGamvexctl({QStringLiteral("curves"), path(file)});
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(text.out, rampLines(distinctRamp(seed)));
        QCOMPARE(text.err, QString());

        const CliRun json = runGamvexctl({QStringLiteral("curves"), QStringLiteral("--json"), path(file)});
        QCOMPARE(json.exitCode, 0);
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // QJsonObject::keys() is sorted, hence blue, green, red. Comparing the whole list also
        // rejects a key too many.
        QCOMPARE(object.keys(), (QStringList{QStringLiteral("blue"), QStringLiteral("green"), QStringLiteral("red")}));
        const GammaRamp ramp = distinctRamp(seed);
        // Each pair holds a pointer to its channel in ramp, so ramp must outlive the loop.
        for (const auto &[name, channel] : {std::pair{"red", &ramp.red}, std::pair{"green", &ramp.green},
                                            std::pair{"blue", &ramp.blue}}) {
            const QJsonArray values = object.value(QLatin1String(name)).toArray();
            QCOMPARE(values.size(), 256);
            // toInt() gives 0 for a value that is no whole number, so a curve point written as a
            // string fails wherever the ramp is not 0.
            for (int i = 0; i < 256; ++i)
                QCOMPARE(values[i].toInt(), int((*channel)[static_cast<std::size_t>(i)]));
        }
    }

    // One line on stderr naming the file and the reason; nothing on stdout.
    void curvesErrors_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("reason");
        // Status 2 is for a path that cannot be read as a regular file, 3 for a file that was read
        // but whose content is of no use.
        QTest::newRow("missing") << "missing.icc" << 2 << "No such file";
        QTest::newRow("missing snapshot") << "missing.gvx" << 2 << "No such file";
        QTest::newRow("folder") << "folder.icc" << 2 << "folder";
        QTest::newRow("no gamma table") << "notable.icc" << 3 << "no usable gamma table";
        QTest::newRow("1538-byte snapshot") << "short.gvx" << 3 << "1538 bytes";
        // A plain blocking open would wait here for a writer that never comes, so the program has
        // to find out the file's type without getting stuck. Both extensions are tried, as a
        // profile and as a snapshot.
        QTest::newRow("named pipe") << "pipe.icc" << 2 << "not a regular file";
        QTest::newRow("named pipe as snapshot") << "pipe.gvx" << 2 << "not a regular file";
    }
    void curvesErrors()
    {
        QFETCH(QString, file);
        QFETCH(int, exitCode);
        QFETCH(QString, reason);
        const CliRun run = runGamvexctl({QStringLiteral("curves"), path(file)});
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(run.err.contains(path(file)) && run.err.contains(reason), qPrintable(run.err));
    }

    // The files named in these rows are not created by this test. Status 64 instead of 2 therefore
    // shows that the command line is judged before a file is opened.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("unknown command") << QStringList{"frobnicate"};
        QTest::newRow("curves without file") << QStringList{"curves"};
        QTest::newRow("curves with two files") << QStringList{"curves", "a.icc", "b.icc"};
        QTest::newRow("unknown option") << QStringList{"curves", "--bogus", "a.icc"};
        QTest::newRow("curves takes no monitor") << QStringList{"curves", "-m", "0", "a.icc"};
        QTest::newRow("-m without value") << QStringList{"apply", "a.icc", "-m"};
        // The value begins with a valid index; a parser that stopped at the first non-digit would
        // take it for monitor 1.
        QTest::newRow("bad monitor") << QStringList{"apply", "-m", "1x", "a.icc"};
        QTest::newRow("connector with a space") << QStringList{"apply", "-m", "DP 1", "a.icc"};
        // The value looks like an option itself, but it must end as a usage error either way.
        QTest::newRow("negative monitor") << QStringList{"apply", "-m", "-1", "a.icc"};
        QTest::newRow("apply without file") << QStringList{"apply", "-m", "0"};
        QTest::newRow("grab without -m") << QStringList{"grab", "a.gvx"};
        // "all" is a choice for apply and reset only; grab and get, in the next row, work on a
        // single monitor, as their help lines say.
        QTest::newRow("grab all") << QStringList{"grab", "-m", "all", "a.gvx"};
        QTest::newRow("get all") << QStringList{"get", "-m", "all"};
        QTest::newRow("list with argument") << QStringList{"list", "extra"};
        QTest::newRow("reset with file") << QStringList{"reset", "a.icc"};
    }
    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        const CliRun run = runGamvexctl(arguments);
        QCOMPARE(run.exitCode, 64);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.contains(QLatin1String("Usage")), qPrintable(run.err));
    }

    void helpAndVersion()
    {
        const CliRun help = runGamvexctl({QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        // These are pieces of the help text, spaces included, so a change of its wording or
        // alignment has to be made here as well.
        for (const char *word : {"curves FILE", "list", "apply [-m N|all] FILE", "reset [-m N|all]",
                                 "grab -m N FILE.gvx", "get -m N [--json]", "Exit status", "64",
                                 "  7   standard output cannot be written"})
            QVERIFY2(help.out.contains(QLatin1String(word)), word);
        const CliRun version = runGamvexctl({QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        // The whole line is compared, so this must change together with the program's version.
        QCOMPARE(version.out, QStringLiteral("gamvexctl 0.4\n"));
        const CliRun commandHelp = runGamvexctl({QStringLiteral("grab"), QStringLiteral("--help")});
        QCOMPARE(commandHelp.exitCode, 0);
        QVERIFY(commandHelp.out.startsWith(QLatin1String("Usage: gamvexctl grab -m N FILE.gvx")));
    }

    // What a script reads must not get lost unnoticed: output that cannot be
    // written (here: a full disk) is a failure of its own, said on stderr.
    void unwritableOutput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("curves") << QStringList{"curves", "calibration.icc"};
        QTest::newRow("curves --json") << QStringList{"curves", "--json", "grabbed.GVX"};
        QTest::newRow("help") << QStringList{"--help"};
        QTest::newRow("version") << QStringList{"--version"};
        QTest::newRow("a command's help") << QStringList{"grab", "--help"};
    }
    void unwritableOutput()
    {
        QFETCH(QStringList, arguments);
        // A dot marks a file name: "calibration.icc" becomes its path in the temporary folder,
        // while "--json" and "grab" stay as they are. A new argument with a dot that is not a file
        // would be rewritten too.
        for (QString &argument : arguments)
            if (argument.contains(QLatin1Char('.')))
                argument = path(argument);
        // The last field is where standard output goes. On Linux each write to /dev/full fails
        // with "No space left on device", the reason expected on standard error below.
        const CliRun run = runCli({arguments, std::nullopt, QStringLiteral(GAMVEXCTL_PATH), QStringLiteral("/dev/full")});
        // Even the one short line of --version must give 7. Such output may sit in a buffer until
        // the end, so the program has to flush it and check the result before it chooses its
        // status.
        QCOMPARE(run.exitCode, 7);
        QCOMPARE(run.err, QStringLiteral("gamvexctl: cannot write to standard output: No space left on device\n"));

        // A command that fails on its own keeps its status.
        const CliRun failed = runCli({{QStringLiteral("curves"), path(QStringLiteral("missing.icc"))},
                                      std::nullopt, QStringLiteral(GAMVEXCTL_PATH), QStringLiteral("/dev/full")});
        // The missing file is found before there is anything to print, so its status 2 must not be
        // replaced by 7.
        QCOMPARE(failed.exitCode, 2);
    }

    void noDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("display");
        QTest::newRow("list") << QStringList{"list"} << "";
        QTest::newRow("apply") << QStringList{"apply", "calibration.icc"} << "";
        QTest::newRow("reset") << QStringList{"reset"} << "";
        // ":4711" is a well-formed display name with a number at which no X server is expected to
        // listen, so connecting fails.
        QTest::newRow("grab") << QStringList{"grab", "-m", "0", "out.gvx"} << ":4711";
        QTest::newRow("get") << QStringList{"get", "-m", "0"} << ":4711";
    }
    void noDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, display);
        for (QString &argument : arguments)
            if (argument.contains(QLatin1Char('.')))
                argument = path(argument);
        const CliRun run = runGamvexctl(arguments, display);
        // calibration.icc exists and is valid, so for apply the display is the only thing that can
        // fail.
        QCOMPARE(run.exitCode, 4);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
        // Matters for the grab row: a failed grab must not leave an empty or partial snapshot
        // behind.
        QVERIFY(!QFile::exists(path(QStringLiteral("out.gvx"))));
    }
};

// The guiless main creates a QCoreApplication, so the test itself runs without a display too.
QTEST_GUILESS_MAIN(GamvexctlTest)
#include "tst_gamvexctl.moc"
