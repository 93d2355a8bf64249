/*
 * Converts between QString and std::filesystem::path, each function undoing the other's separator
 * change and encoding: wide strings on Windows, QFile's file name encoding elsewhere.
 */
#include "app/pathtext.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <string>

std::filesystem::path toFilesystemPath(const QString &text)
{
#ifdef _WIN32
    return std::filesystem::path(QDir::toNativeSeparators(text).toStdWString());
#else
    const QByteArray bytes = QFile::encodeName(text);
    return std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
#endif
}

QString pathText(const std::filesystem::path &path)
{
#ifdef _WIN32
    return QDir::fromNativeSeparators(QString::fromStdWString(path.native()));
#else
    // The stored bytes, unconverted, so that decodeName() mirrors the encodeName() above.
    const std::string &bytes = path.native();
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
#endif
}
