#pragma once

#include <filesystem>

#include <QString>

// The one place where the toolkit's text meets the core's paths. The window
// and the dialogs hold paths as QString (what the user chose and sees); the
// core takes std::filesystem::path.

// POSIX: the bytes QFile::encodeName gives, so a name reaches the file
// system exactly as the toolkit itself would pass it. Windows: the wide
// string with native separators, so every character survives.
std::filesystem::path toFilesystemPath(const QString &text);

// The reverse: the text the toolkit would show for that path.
QString pathText(const std::filesystem::path &path);
