/*
 * Starts the window program: it takes the instance lock, creates the display backend, shows the
 * main window and runs Qt's event loop until it quits. The lock comes before the backend, so a
 * second copy leaves without creating one. Exit code 1 means the lock was not obtained, -1 that
 * the monitors could not be enumerated; otherwise the event loop's result is returned.
 */
#include <QApplication>
#include <QMessageBox>

#include <memory>

#ifdef GAMVEX_TEST_HOOKS
#include <QFile>
#endif

#include "app/quitsignals.h"
#include "display/displaybackend.h"
#include "ui/appicon.h"
#include "ui/gvxmain.h"
#include "lock/instancelock.h"

#ifdef GAMVEX_TEST_HOOKS
namespace {

// A Windows program's log goes to the debugger, which under Wine reaches no
// one; tests name a file for it instead. Global: Qt's handler is a plain
// function.
QFile *testLog = nullptr;

// Flushes after each message, so a test can read the log while the program runs.
void writeTestLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    testLog->write(message.toUtf8() + '\n');
    testLog->flush();
}

void logToTestFile()
{
    const QString path = qEnvironmentVariable("GAMVEX_TEST_LOG");
    if (path.isEmpty())
        return;
    // Static, because the handler writes to it long after this function returns.
    static QFile file(path);
    if (!file.open(QIODevice::Append))
        return;
    // Set before the handler is installed, which uses the pointer without a null check.
    testLog = &file;
    qInstallMessageHandler(writeTestLog);
}

}  // namespace
#endif

namespace {

QString keeperRunningText()
{
#ifdef _WIN32
    const QString stop = QStringLiteral("end gamvexctl keep");
#else
    const QString stop = QStringLiteral("stop it (Ctrl+C, or systemctl --user stop gamvex-keep.service)");
#endif
    return QStringLiteral("gamvexctl keep is holding the monitors' calibration.\n"
                          "Only one of the two may hold it: ") + stop + QStringLiteral(" to use the window.");
}

}  // namespace

int main(int argc, char *argv[])
{
#ifdef GAMVEX_TEST_HOOKS
    // Comes before QApplication, so messages from its construction reach the file too.
    logToTestFile();
#endif
    QApplication app(argc, argv);
    app.setWindowIcon(applicationIcon());

    // One holder of the monitors: this window or `gamvexctl keep`.
    InstanceLock instance(InstanceLock::Holder::Window);
    // Needs the QApplication above, as both refusals open a message box.
    switch (instance.acquire()) {
    case InstanceLock::State::Held:
        break;
    case InstanceLock::State::HeldByAnother:
        QMessageBox::information(nullptr, QStringLiteral("Gamvex"),
                                 instance.holderOfOther() == InstanceLock::Holder::Keeper
                                     ? keeperRunningText()
                                     : QStringLiteral("Gamvex is already running.\nPlease have a look at your "
                                                      "taskbar or systray."),
                                 QMessageBox::Ok);
        return 1;
    case InstanceLock::State::Unusable:
        QMessageBox::critical(nullptr, QStringLiteral("Gamvex"),
                              QStringLiteral("Gamvex cannot start: it cannot make sure that it runs only once.\n") +
                                  QString::fromStdString(instance.failure()),
                              QMessageBox::Ok);
        return 1;
    }

    const QuitOnSignals quitOnSignals;
    const std::unique_ptr<DisplayBackend> backend = createPlatformBackend();
    int result = 0;
    {
        // The inner block destroys the window before the backend it was built on, also on the
        // early return.
        GvxMain window(*backend);
        // The window has told the user why; there is nothing to show.
        if (!window.monitorsEnumerated())
            return -1;
        window.setVisible(true);
        result = app.exec();
    }
    return result;
}
