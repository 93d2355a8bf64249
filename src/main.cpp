#include <QApplication>
#include <QMessageBox>

#include <memory>

#ifdef GAMVEX_TEST_HOOKS
#include <QFile>
#endif

#include "app/quitsignals.h"
#include "app/singleinstance.h"
#include "display/displaybackend.h"
#include "ui/appicon.h"
#include "ui/gvxmain.h"

#ifdef GAMVEX_TEST_HOOKS
namespace {

// A Windows program's log goes to the debugger, which under Wine reaches no
// one; tests name a file for it instead. Global: Qt's handler is a plain
// function.
QFile *testLog = nullptr;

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
    static QFile file(path);
    if (!file.open(QIODevice::Append))
        return;
    testLog = &file;
    qInstallMessageHandler(writeTestLog);
}

}  // namespace
#endif

int main(int argc, char *argv[])
{
#ifdef GAMVEX_TEST_HOOKS
    logToTestFile();
#endif
    QApplication app(argc, argv);
    app.setWindowIcon(applicationIcon());

    SingleInstanceLock instance;
    switch (instance.acquire()) {
    case SingleInstanceLock::State::Held:
        break;
    case SingleInstanceLock::State::HeldByAnother:
        QMessageBox::information(nullptr, QStringLiteral("Gamvex"), SingleInstanceLock::alreadyRunningText(),
                                 QMessageBox::Ok);
        return 1;
    case SingleInstanceLock::State::Unusable:
        QMessageBox::critical(nullptr, QStringLiteral("Gamvex"), instance.unusableText(), QMessageBox::Ok);
        return 1;
    }

    const QuitOnSignals quitOnSignals;
    const std::unique_ptr<DisplayBackend> backend = createPlatformBackend();
    int result = 0;
    {
        GvxMain window(*backend);
        // The window has told the user why; there is nothing to show.
        if (!window.monitorsEnumerated())
            return -1;
        window.setVisible(true);
        result = app.exec();
    }
    return result;
}
