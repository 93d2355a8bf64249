/*
 * Works out per-user folders from the environment, falling back to the home folder, and creates
 * them on request. An empty path means no home is known, so callers need to test for that before
 * making folders.
 */
#include "display/userfolders.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ramp/systemerror.h"

namespace {

std::filesystem::path homeFolder()
{
    if (const char *home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    // A user without an entry gives 0 with `found` null, so both are checked.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

void setWhy(std::string *why, std::string text)
{
    if (why)
        *why = std::move(text);
}

}  // namespace

std::filesystem::path userFolder(const char *variable, const std::filesystem::path &fallback)
{
    if (const char *value = std::getenv(variable); value && value[0] == '/')
        return value;
    const std::filesystem::path home = homeFolder();
    return home.empty() ? home : home / fallback;
}

bool makeUserFolders(const std::filesystem::path &folder, std::string *why)
{
    std::filesystem::path partial;
    // For /home/a/icc this tries /, /home, /home/a, then the whole path, parents first. Mode 0700
    // affects only folders made here.
    for (const std::filesystem::path &part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            setWhy(why, "cannot make the folder " + partial.string() + ": " + lastSystemErrorText());
            return false;
        }
    }
    // EEXIST also comes from a plain file or a dangling link, so the final path is checked; stat
    // accepts a link to a folder.
    struct stat status;
    if (::stat(folder.c_str(), &status) != 0) {
        setWhy(why, "cannot use the folder " + folder.string() + ": " + lastSystemErrorText());
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        setWhy(why, "cannot use " + folder.string() + ": it is not a folder");
        return false;
    }
    return true;
}
