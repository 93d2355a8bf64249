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
// a start after a crash finds it stale and takes it over.
//
// Windows: the segment "GamvexApp", which lives in the logon session and
// which the system frees when its last holder ends, however it ends.
class SingleInstanceLock {
public:
    SingleInstanceLock();
    // True when this process now holds the lock.
    bool acquire();
#ifndef _WIN32
    static QString lockFilePath();
#endif

private:
#ifdef _WIN32
    QSharedMemory segment_;
#else
    QLockFile lock_;
#endif
};
