/*
 * Finds a module's file relative to the running executable, opens it and returns its entry
 * symbol's address, or null with the reason in `why`.
 */
#include "display/moduleload.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

std::string ownFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    const std::string exe(path, static_cast<std::size_t>(length));
    // The slash stays: /usr/bin/gamvex gives /usr/bin/.
    return exe.substr(0, exe.rfind('/') + 1);
}

std::string modulePath(const std::string &file)
{
    const std::string folder = ownFolder();
    const std::string installed = folder + GAMVEX_MODULE_DIR_FROM_BIN + "/" + file;
    if (access(installed.c_str(), F_OK) == 0)
        return installed;
    char buildDir[PATH_MAX];
    // Only an executable under the build folder gets the build tree's module; the added slash
    // keeps /src/build2 from matching /src/build. Otherwise the installed path is returned, so
    // dlopen's error names it.
    if (realpath(GAMVEX_BUILD_DIR, buildDir) && folder.starts_with(std::string(buildDir) + "/"))
        return std::string(GAMVEX_MODULE_BUILD_DIR) + "/" + file;
    return installed;
}

}  // namespace

void *loadModuleEntry(const std::string &file, const char *entry, std::string &why)
{
    const std::string path = modulePath(file);
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char *error = module ? nullptr : dlerror();
    void *symbol = module ? dlsym(module, entry) : nullptr;
    if (!symbol)
        why = error ? std::string(error) : path + ": not a Gamvex module";
    return symbol;
}
