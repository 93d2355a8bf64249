/*
 * Flushes a save before committing it.
 */
#include "ramp/savefile.h"

#include <QSaveFile>

bool commitWhole(QSaveFile &file)
{
    if (!file.flush()) {
        // Makes commit() discard the temporary file.
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}
