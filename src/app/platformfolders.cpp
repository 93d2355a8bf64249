#include "app/platformfolders.h"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#else
#include <QFileInfo>
#include <QStandardPaths>
#endif

#ifdef _WIN32

// Neither lookup is checked: one that fails leaves its buffer empty, and a
// file dialog given a folder that does not exist opens at its own default.
QString profileFolder()
{
    wchar_t buffer[MAX_PATH] = {};
    GetWindowsDirectoryW(buffer, MAX_PATH);
    return QString::fromWCharArray(buffer) + QStringLiteral("\\System32\\spool\\drivers\\color");
}

QString documentsFolder()
{
    wchar_t buffer[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, buffer);
    return QString::fromWCharArray(buffer);
}

#else

QString profileFolder()
{
    const QString userFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/icc");
    return QFileInfo(userFolder).isDir() ? userFolder : QStringLiteral("/usr/share/color/icc");
}

QString documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

#endif
