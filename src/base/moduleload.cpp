#include "base/moduleload.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <unistd.h>

namespace {

std::string folderOf(const std::string &program) { return program.substr(0, program.rfind('/') + 1); }

}  // namespace

std::string ownProgramFolder(std::string &why)
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0)
        return folderOf(std::string(path, static_cast<std::size_t>(length)));
    const int procError = errno;
    // Without /proc (a container or a chroot that does not mount it), the
    // path the kernel was asked to run: it names the program's file only
    // when absolute, since a relative one was taken from a working folder.
    const auto *started = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    char resolved[PATH_MAX];
    if (started && started[0] == '/' && realpath(started, resolved))
        return folderOf(resolved);
    const int startedError = errno;
    why = "cannot find the program's own folder: " +
          (procError == ENOENT ? std::string("/proc is not mounted")
                               : "/proc/self/exe cannot be read (" + std::string(strerror(procError)) + ")") +
          (started && started[0] == '/'
               ? ", and " + std::string(started) + " cannot be followed (" + strerror(startedError) + ")"
               : std::string(", and the program was not started by its full path"));
    return {};
}

namespace {

// Empty, with `why`, when the program's folder is unknown.
std::string modulePath(const std::string &file, std::string &why)
{
    const std::string folder = ownProgramFolder(why);
    if (folder.empty())
        return {};
    const std::string installed = folder + GAMVEX_MODULE_DIR_FROM_BIN + "/" + file;
    if (access(installed.c_str(), F_OK) == 0)
        return installed;
    char buildDir[PATH_MAX];
    if (realpath(GAMVEX_BUILD_DIR, buildDir) && folder.starts_with(std::string(buildDir) + "/"))
        return std::string(GAMVEX_MODULE_BUILD_DIR) + "/" + file;
    return installed;
}

}  // namespace

void *loadModuleEntry(const std::string &file, const char *entry, std::string &why)
{
    const std::string path = modulePath(file, why);
    if (path.empty())
        return nullptr;
    // Bound lazily, as the program itself is: a one-shot command calls a
    // few dozen of the functions the module and its libraries import, and
    // binding every one of them up front was the larger part of its start.
    // The module and the libraries it needs come with the same package.
    void *module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    const char *error = module ? nullptr : dlerror();
    void *symbol = module ? dlsym(module, entry) : nullptr;
    if (!symbol)
        why = error ? std::string(error) : path + ": not a Gamvex module";
    return symbol;
}
