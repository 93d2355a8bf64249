#pragma once

#include <filesystem>
#include <string>

// The user's folders of the XDG base directory specification.

// `$<variable>` when it is an absolute path (the specification makes a
// relative one count as unset), else `fallback` under the home folder
// ($HOME, else the password database's). Empty when neither is known.
std::filesystem::path userFolder(const char *variable, const std::filesystem::path &fallback);

// Makes the folder and any missing parents, 0700 as the specification asks
// of the folders it names. False with the system's reason when a folder
// cannot be made or the path is no folder.
bool makeUserFolders(const std::filesystem::path &folder, std::string *why);
