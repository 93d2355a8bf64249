// Planted where Gamvex must never look for its modules: being loaded is
// enough to be caught, so the constructor, which runs before any entry is
// looked up, appends the path it was loaded by to $MODULETRAP_MARKER.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

int anchor;

__attribute__((constructor)) void leaveMarker()
{
    const char *marker = std::getenv("MODULETRAP_MARKER");
    if (!marker)
        return;
    Dl_info self{};
    std::string line = dladdr(&anchor, &self) && self.dli_fname ? self.dli_fname : "(unknown path)";
    line += '\n';
    const int fd = open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, line.data(), line.size()) < 0) {
        // The marker's existence alone already tells.
    }
    close(fd);
}

}  // namespace
