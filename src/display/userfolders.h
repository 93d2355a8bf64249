#pragma once

#include <filesystem>
#include <string>

// The user's folders as freedesktop.org's base directories name them
// ($XDG_DATA_HOME, $XDG_STATE_HOME, ...).

// `$<variable>` when it is an absolute path (a relative one counts as
// unset, as every desktop reads these), else `fallback` under the home folder
// ($HOME, else the password database's). Empty when neither is known.
std::filesystem::path userFolder(const char *variable, const std::filesystem::path &fallback);

// Makes the folder and any missing parents, 0700: these folders hold what
// is the user's alone. False with the system's reason when a folder
// cannot be made or the path is no folder.
bool makeUserFolders(const std::filesystem::path &folder, std::string *why);
