#include <QApplication>
#include <QMessageBox>

#include <memory>

#include "ui/appicon.h"
#include "display/displaybackend.h"
#include "ui/gvxmain.h"
#include "app/quitsignals.h"
#include "app/singleinstance.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setWindowIcon(applicationIcon());

    SingleInstanceLock instance;
    if (!instance.acquire()) {
        QMessageBox::information(
            nullptr, QStringLiteral("Gamvex"),
            QStringLiteral("Gamvex is already running.\nPlease have a look at your taskbar or systray."),
            QMessageBox::Ok);
        return 1;
    }

    const QuitOnSignals quitOnSignals;
    const std::unique_ptr<DisplayBackend> backend = createPlatformBackend();
    int result = 0;
    {
        GvxMain window(*backend);
        window.setVisible(true);
        result = app.exec();
    }
    return result;
}
