#include "app/singleinstance.h"

QString SingleInstanceLock::alreadyRunningText()
{
    return QStringLiteral("Gamvex is already running.\nPlease have a look at your taskbar or systray.");
}

QString SingleInstanceLock::unusableText() const
{
    return QStringLiteral("Gamvex cannot start: it cannot make sure that it runs only once.\n") +
           failureReason_;
}

#ifdef _WIN32

SingleInstanceLock::SingleInstanceLock() : segment_(QStringLiteral("GamvexApp")) {}

SingleInstanceLock::State SingleInstanceLock::acquire()
{
    if (segment_.create(512, QSharedMemory::ReadWrite))
        return State::Held;
    if (segment_.error() == QSharedMemory::AlreadyExists)
        return State::HeldByAnother;
    failureReason_ = QStringLiteral("The shared memory segment \"GamvexApp\" cannot be made: ") +
                     segment_.errorString();
    return State::Unusable;
}

#else

#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

#include "app/pathtext.h"

QString SingleInstanceLock::lockFilePath()
{
    // The toolkit answers with an empty text when neither XDG_RUNTIME_DIR
    // nor its own fallback (a folder in the temporary folder named after the
    // user) is a folder of this user's with mode 0700.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                 QStringLiteral("/gamvex");
    return folder + QStringLiteral("/gamvex.lock");
}

SingleInstanceLock::SingleInstanceLock() : lock_(lockFilePath())
{
    // Only a dead holder makes the lock stale, never its age: an instance
    // that has run for days still holds it.
    lock_.setStaleLockTime(0);
}

SingleInstanceLock::State SingleInstanceLock::acquire()
{
    const QString path = lock_.fileName();
    const QString folder = QFileInfo(path).absolutePath();
    std::error_code status;
    std::filesystem::create_directories(toFilesystemPath(folder), status);
    if (status) {
        failureReason_ = QStringLiteral("The folder %1 cannot be made: %2.")
                             .arg(folder, QString::fromStdString(status.message()));
        return State::Unusable;
    }
    if (lock_.tryLock(0))
        return State::Held;
    switch (lock_.error()) {
    case QLockFile::LockFailedError:
        return State::HeldByAnother;
    case QLockFile::PermissionError:
        failureReason_ =
            QStringLiteral("The lock file %1 cannot be made: writing there is not allowed.").arg(path);
        return State::Unusable;
    default:
        failureReason_ = QStringLiteral("The lock file %1 cannot be made.").arg(path);
        return State::Unusable;
    }
}

#endif
