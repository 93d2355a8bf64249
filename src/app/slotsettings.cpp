#include "app/slotsettings.h"

#include <QFile>

#include "app/settingsstore.h"

SlotPaths loadSlotPaths()
{
    const QSettings file = openSettingsFile();
    SlotPaths paths;
    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        const QString path =
            file.value(monitorKey(slot), QString::fromLatin1(kMonitorPathKey.defaultText)).toString();
        if (QFile::exists(path))
            paths[static_cast<std::size_t>(slot)] = path;
    }
    return paths;
}

void saveSlotPath(int slot, const QString &path)
{
    QSettings file = openSettingsFile();
    file.setValue(monitorKey(slot), path);
}

void saveWindowState(const SlotPaths &paths, bool lock, bool minimized)
{
    QSettings file = openSettingsFile();
    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        const QString &path = paths[static_cast<std::size_t>(slot)];
        if (!path.isEmpty())
            file.setValue(monitorKey(slot), path);
    }
    writeFlag(file, SettingsFlag::Lock, lock);
    writeFlag(file, SettingsFlag::Minimized, minimized);
}
