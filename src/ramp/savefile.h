#pragma once

class QSaveFile;

// Ends an atomic write that was opened and written: renames the new file over
// the target only when every byte reached it, else discards it and leaves the
// target as it was. QSaveFile::commit() alone does not see an error that
// shows when Qt's buffer is flushed (disk full, file size limit): Qt 6.4 then
// renames the cut-short file over the target and reports success.
bool commitWhole(QSaveFile &file);
