#pragma once

#include <QString>

#ifdef _WIN32
#include <QSharedMemory>
#else
#include <QLockFile>
#endif

// One running instance per user session.
//
// Linux: a lock file in the user's runtime folder, not a shared-memory
// segment: a System V segment outlives a crashed holder and its key is shared
// by every user of the machine. The lock file names its holder's process, so
// a start after a crash finds it stale and takes it over. When there is no
// usable runtime folder (XDG_RUNTIME_DIR unset and the toolkit's fallback in
// the temporary folder taken by another user), the lock lives in the user's
// own cache folder instead, which no other user can occupy.
//
// Windows: the segment "GamvexApp", which lives in the logon session and
// which the system frees when its last holder ends, however it ends.
class SingleInstanceLock {
public:
    enum class State {
        Held,           // this process is the instance
        HeldByAnother,  // another instance runs
        Unusable,       // the lock itself cannot be taken: see failureReason()
    };

    SingleInstanceLock();
    State acquire();

    // Why the lock could not be taken (State::Unusable), for the user.
    QString failureReason() const { return failureReason_; }

    // The box text for a start that is refused.
    static QString alreadyRunningText();
    QString unusableText() const;

#ifndef _WIN32
    static QString lockFilePath();
#endif

private:
    QString failureReason_;
#ifdef _WIN32
    QSharedMemory segment_;
#else
    QLockFile lock_;
#endif
};
