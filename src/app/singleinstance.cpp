#include "singleinstance.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString SingleInstanceLock::lockFilePath()
{
#ifdef _WIN32
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
#else
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
    return folder + QStringLiteral("/gamvex.lock");
}

SingleInstanceLock::SingleInstanceLock() : lock_(lockFilePath())
{
    // Only a dead holder makes the lock stale, never its age: an instance
    // that has run for days still holds it.
    lock_.setStaleLockTime(0);
}

bool SingleInstanceLock::acquire()
{
    QDir().mkpath(QFileInfo(lockFilePath()).absolutePath());
    return lock_.tryLock(0);
}
