// gamvexctl plot, and the picture options of get, run as a program: with no
// display at all, or a dead one, the picture is still drawn with its text.

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "clirunner.h"
#include "filesizelimit.h"
#include "gammafixtures.h"
#include "plotcheck.h"

using namespace fixtures;
using namespace plotcheck;

namespace {

// Runs gamvexctl as a separate process and judges it by its exit code, its two output streams and
// the files it leaves behind. initTestCase fills one temporary folder with the inputs that the
// later tests name, so it must succeed first. Tests that expect a picture, or none, remove the
// output file before the run; tests that expect an old picture to survive write known bytes first
// and compare them afterwards. For that comparison a file that cannot be opened reads as empty
// bytes, which differ from the bytes written before.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class PlotCommandTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString path(const QString &name) const { return dir_.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY(writeBytes(path(QStringLiteral("crossing.icc")), profileFor(crossingRamp())));
        // The upper-case extension is deliberate: the row in plot_data that uses this file also
        // shows that the case of the extension does not matter.
        QVERIFY(writeBytes(path(QStringLiteral("edges.GVX")), snapshotBytes(edgeRamp())));
        QVERIFY(writeBytes(path(QStringLiteral("notable.icc")), profileWithoutTable()));
        QVERIFY(writeBytes(path(QStringLiteral("short.gvx")), snapshotBytes(edgeRamp(), 1538)));
        // A directory with a profile's name; plotErrors uses it once as the input and once as the
        // output path.
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("folder.icc")));
    }

    void plot_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("display");
        QTest::newRow("profile, default size, no display")
            << "crossing.icc" << QStringList{} << QSize(640, 480) << "";
        QTest::newRow("snapshot, --size, no display")
            << "edges.GVX" << QStringList{"--size", "300x200"} << QSize(300, 200) << "";
        QTest::newRow("--size=, dead display asked for by the X platform")
            << "crossing.icc" << QStringList{"--size=1000x250"} << QSize(1000, 250) << ":4711";
    }
    void plot()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, options);
        QFETCH(QSize, size);
        QFETCH(QString, display);
        const QString picturePath = path(QStringLiteral("plot.png"));
        // The rows share one output name, so a picture left by the previous row would otherwise
        // load even if this run wrote nothing.
        QFile::remove(picturePath);
        const CliRun run = runGamvexctl(
            QStringList{QStringLiteral("plot"), path(file), QStringLiteral("-o"), picturePath} + options, display);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QString());

        QImage picture;
        QVERIFY(picture.load(picturePath, "PNG"));
        QCOMPARE(picture.size(), size);
        // The expected ramp follows from the file name alone: a new row whose file does not start
        // with "edges" is checked against the crossing ramp.
        const GammaRamp ramp = file.startsWith(QLatin1String("edges")) ? edgeRamp() : crossingRamp();
        const QString missing = missingCurves(picture, ramp);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY(hasOutputLabels(picture));
    }

    // The exit status of curves for the same file, 64 for a bad command line;
    // a picture already at the output path stays as it was.
    void plotErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("missing file") << QStringList{"missing.icc", "-o", "out.png"} << 2;
        QTest::newRow("folder") << QStringList{"folder.icc", "-o", "out.png"} << 2;
        QTest::newRow("no gamma table") << QStringList{"notable.icc", "-o", "out.png"} << 3;
        QTest::newRow("1538-byte snapshot") << QStringList{"short.gvx", "-o", "out.png"} << 3;
        QTest::newRow("output in a missing folder") << QStringList{"crossing.icc", "-o", "none/out.png"} << 2;
        QTest::newRow("output is a folder") << QStringList{"crossing.icc", "-o", "folder.icc"} << 2;
        QTest::newRow("no -o") << QStringList{"crossing.icc"} << 64;
        QTest::newRow("-o without a file") << QStringList{"crossing.icc", "-o"} << 64;
        QTest::newRow("no FILE") << QStringList{"-o", "out.png"} << 64;
        QTest::newRow("two FILEs") << QStringList{"crossing.icc", "edges.GVX", "-o", "out.png"} << 64;
        QTest::newRow("unknown option") << QStringList{"crossing.icc", "-o", "out.png", "--json"} << 64;
        // These sizes cover numbers out of range, missing or surplus parts and other notations.
        // The height 15 is one less than the 16x16 that plotWriteFailure passes and expects to be
        // accepted.
        for (const char *size : {"0x100", "100x15", "16385x100", "100", "100x", "x100", "axb", "-5x5",
                                 "100x100x3", "1e3x100", ""})
            QTest::newRow(qPrintable(QStringLiteral("size '%1'").arg(QLatin1String(size))))
                << QStringList{"crossing.icc", "-o", "out.png", "--size", size} << 64;
    }
    void plotErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        const QByteArray before("an earlier picture");
        // These bytes are no PNG, so a run that truncates, replaces or removes the file before it
        // fails shows up in the comparison below.
        QVERIFY(writeBytes(path(QStringLiteral("out.png")), before));
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        const CliRun run = runGamvexctl(QStringList{QStringLiteral("plot")} + arguments, QString());
        // The rows use relative names, hence the change of folder. It is undone before the first
        // check, because a failing QCOMPARE returns at once and would leave the later tests in the
        // wrong folder.
        QDir::setCurrent(previous);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out, QString());
        QVERIFY(run.err.startsWith(QLatin1String("gamvexctl")));
        QCOMPARE(contents(path(QStringLiteral("out.png"))), before);
        // A missing output folder is an error; the program must not create it on the way.
        QVERIFY(!QFile::exists(path(QStringLiteral("none"))));
    }

    // A picture that cannot be written whole (here: past the file size limit,
    // so the error shows only when the last buffered bytes go out) is a
    // failure, and the picture that stood there stays.
    void plotWriteFailure()
    {
        const QString picturePath = path(QStringLiteral("limited.png"));
        const QByteArray before("an earlier picture");
        QVERIFY(writeBytes(picturePath, before));
        CliRun run;
        {
            // The limit object lives only in this block, around the run, so the checks after it
            // and the test's own output are not subject to it.
            FileSizeLimit limit(100);
            QVERIFY(limit.active());
            run = runGamvexctl({QStringLiteral("plot"), path(QStringLiteral("crossing.icc")), QStringLiteral("-o"),
                                picturePath, QStringLiteral("--size"), QStringLiteral("16x16")},
                               QString());
        }
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.contains(picturePath), qPrintable(run.err));
        QCOMPARE(contents(picturePath), before);
        // A temporary file that is named after the target and left beside it would match the
        // pattern too, so this also shows that no partial picture remains.
        QCOMPARE(QDir(dir_.path()).entryList({QStringLiteral("limited*")}, QDir::Files),
                 QStringList{QStringLiteral("limited.png")});
    }

    // gamvexctl draws through its helper, found beside it (the build) or in
    // the helper folder of an installed layout; without one it says so and
    // writes nothing.
    void pictureHelper_data()
    {
        QTest::addColumn<QString>("helperFolder");  // under the prefix; empty: no helper
        QTest::addColumn<int>("exitCode");
        QTest::newRow("installed layout") << QStringLiteral(GAMVEX_PLOT_HELPER_DIR) << 0;
        QTest::newRow("beside gamvexctl") << QStringLiteral("bin") << 0;
        QTest::newRow("missing") << QString() << 2;
    }
    void pictureHelper()
    {
        QFETCH(QString, helperFolder);
        QFETCH(int, exitCode);
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        // Copies a program into a folder under the prefix and makes it executable for the owner;
        // false if one step fails. QFile::copy does not overwrite, which is fine because each row
        // has a fresh prefix. For the row with "bin" the folder already exists by the second call,
        // and mkpath accepts that.
        const auto install = [&](const QString &program, const QString &folder) {
            const QString target = prefix.filePath(folder + QLatin1Char('/') + QFileInfo(program).fileName());
            return QDir(prefix.path()).mkpath(folder) && QFile::copy(program, target) &&
                   QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };
        QVERIFY(install(QStringLiteral(GAMVEXCTL_PATH), QStringLiteral("bin")));
        if (!helperFolder.isEmpty())
            QVERIFY(install(QStringLiteral(GAMVEX_PLOT_PATH), helperFolder));

        const QString picturePath = path(QStringLiteral("helper.png"));
        QFile::remove(picturePath);
        // This starts the copy under the prefix, not the built program, so that the search for the
        // helper begins in the layout made above. With the built program the helper beside it
        // could be found and the "missing" row would prove nothing.
        const CliRun run = runCli({{QStringLiteral("plot"), path(QStringLiteral("crossing.icc")), QStringLiteral("-o"),
                                    picturePath, QStringLiteral("--size"), QStringLiteral("64x48")},
                                   QString(),
                                   prefix.filePath(QStringLiteral("bin/gamvexctl")), QString()});
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out, QString());
        if (exitCode == 0) {
            QCOMPARE(run.err, QString());
            QImage picture;
            QVERIFY(picture.load(picturePath, "PNG"));
            QCOMPARE(picture.size(), QSize(64, 48));
        } else {
            // One newline means one message line: the user gets a single reason that names the
            // helper.
            QVERIFY2(run.err.startsWith(QLatin1String("gamvexctl: ")) && run.err.contains(QLatin1String("gamvex-plot")) &&
                         run.err.contains(QLatin1String("missing")) && run.err.count(QLatin1Char('\n')) == 1,
                     qPrintable(run.err));
            QVERIFY(!QFile::exists(picturePath));
        }
    }

    // What get refuses before it looks for a display, and the missing display.
    void getPictureErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("--plot without a file") << QStringList{"-m", "0", "--plot"} << 64;
        QTest::newRow("--plot with --json") << QStringList{"-m", "0", "--plot", "out.png", "--json"} << 64;
        QTest::newRow("--size without --plot") << QStringList{"-m", "0", "--size", "300x200"} << 64;
        QTest::newRow("bad size") << QStringList{"-m", "0", "--plot", "out.png", "--size", "0x0"} << 64;
        // The other rows run without a display as well. That they give 64 and not 4 is what shows
        // that the arguments are checked before a display is looked for.
        QTest::newRow("no display") << QStringList{"-m", "0", "--plot", "out.png"} << 4;
    }
    void getPictureErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        // plotErrors leaves its "earlier picture" under this same name, which would make the last
        // check fail.
        QFile::remove(path(QStringLiteral("out.png")));
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        const CliRun run = runGamvexctl(QStringList{QStringLiteral("get")} + arguments, QString());
        QDir::setCurrent(previous);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out, QString());
        QVERIFY(!run.err.isEmpty());
        QVERIFY(!QFile::exists(path(QStringLiteral("out.png"))));
    }
};

// No GUI application is needed here: the drawing happens in the child process, and QImage reads a
// PNG without a platform plugin.
QTEST_GUILESS_MAIN(PlotCommandTest)
#include "tst_plotcommand.moc"
