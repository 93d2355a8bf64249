#include <QApplication>
#include <QMessageBox>

#include <memory>

#include "app/quitsignals.h"
#include "app/singleinstance.h"
#include "display/displaybackend.h"
#include "ui/appicon.h"
#include "ui/gvxmain.h"

int main(int argc, char *argv[])
{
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
