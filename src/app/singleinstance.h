#pragma once

#include <QLockFile>
#include <QString>

// One running instance per user. A lock file in the user's runtime folder,
// not a shared-memory segment: a segment outlives a crashed holder and its key
// is shared by every user of the machine. The lock file names its holder's
// process, so a start after a crash finds it stale and takes it over.
class SingleInstanceLock {
public:
    SingleInstanceLock();
    // True when this process now holds the lock.
    bool acquire();
    static QString lockFilePath();

private:
    QLockFile lock_;
};
