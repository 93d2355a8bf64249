#include "ui/appicon.h"


void initGamvexResources()
{
    // The pictures live in a static library; naming the initialiser keeps the
    // linker from dropping them.
    Q_INIT_RESOURCE(gamvex);
}

QIcon applicationIcon()
{
    initGamvexResources();
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/gamvex-%1.png").arg(size), QSize(size, size));
    return icon;
}
