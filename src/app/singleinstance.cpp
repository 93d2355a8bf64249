#include "app/singleinstance.h"

#ifdef _WIN32

SingleInstanceLock::SingleInstanceLock() : segment_(QStringLiteral("GamvexApp")) {}

bool SingleInstanceLock::acquire()
{
    return segment_.create(512, QSharedMemory::ReadWrite);
}

#else

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString SingleInstanceLock::lockFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/gamvex.lock");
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

#endif
