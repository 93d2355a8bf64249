#pragma once

// A real X server (Xorg with the dummy driver, scripts/xserver.sh) for one
// test program: started in initTestCase, stopped in cleanupTestCase, so test
// programs can run in parallel on their own displays.

#include <cstdio>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

class XTestServer {
public:
    XTestServer() = default;
    XTestServer(const XTestServer &) = delete;
    XTestServer &operator=(const XTestServer &) = delete;
    ~XTestServer() { stop(); }

    static QString script() { return QStringLiteral(GAMVEX_SOURCE_DIR "/scripts/xserver.sh"); }

    static bool available() { return run(script(), {QStringLiteral("check")}) == 0; }

    // Runs a program to its end with its output discarded; its exit status.
    static int run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }

    // Starts a server with `monitors` outputs and points $DISPLAY at it.
    bool start(int monitors)
    {
        QProcess process;
        process.start(script(), {QStringLiteral("start"), QString::number(monitors)});
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            qWarning("xserver.sh start failed: %s", process.readAllStandardError().constData());
            return false;
        }
        const QString printed = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("DISPLAY=(:\\d+)")).match(printed);
        if (!match.hasMatch())
            return false;
        display_ = match.captured(1);
        pid_ = QRegularExpression(QStringLiteral("PID=(\\d+)")).match(printed).captured(1).toLongLong();
        qputenv("DISPLAY", display_.toLocal8Bit());
        return true;
    }

    // Exactly DUMMY0..DUMMY{count-1} active, side by side.
    bool setMonitors(int count)
    {
        return run(script(), {QStringLiteral("monitors"), display_, QString::number(count)}) == 0;
    }

    // Runs xrandr against this server, then the full probe that makes the
    // dummy driver report newly enabled outputs as connected.
    bool xrandr(const QStringList &arguments)
    {
        return run(QStringLiteral("xrandr"), arguments) == 0 &&
               run(QStringLiteral("xrandr"), {QStringLiteral("-q")}) == 0;
    }

    void stop()
    {
        if (display_.isEmpty())
            return;
        run(script(), {QStringLiteral("stop"), display_});
        display_.clear();
    }

    const QString &display() const { return display_; }
    // The server's process, for tests that stop it; 0 when unknown.
    qint64 pid() const { return pid_; }

private:
    QString display_;
    qint64 pid_ = 0;
};

// main() of an X server test: exits 77 (skipped) when no server can be
// started here, or fails when the environment demands a real server.
#define GAMVEX_XTEST_MAIN(TestClass)                                                               \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        QCoreApplication app(argc, argv);                                                          \
        if (!XTestServer::available()) {                                                           \
            if (qgetenv("GAMVEX_SKIP_IS_FAILURE") == "1") {                                        \
                std::fprintf(stderr, "FAIL: GAMVEX_SKIP_IS_FAILURE=1 but no X server can be "      \
                                     "started here (needs root, Xorg and the dummy driver)\n");    \
                return 1;                                                                          \
            }                                                                                      \
            std::fprintf(stderr, "SKIP: no X server can be started here (needs root, Xorg and "    \
                                 "xserver-xorg-video-dummy)\n");                                   \
            return 77;                                                                             \
        }                                                                                          \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
