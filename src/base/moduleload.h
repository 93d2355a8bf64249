#pragma once

#include <string>

// Gamvex's own modules (the Wayland backend, the desktop's colour, the
// session's events): code whose libraries are loaded only where they are
// used, never by a short gamvexctl command that needs none of them.
//
// The entry `entry` of the module file `file`, or null with `why` when it
// will not load. Installed, a module is where the build put it relative to
// the program; a program inside the build folder (tests, benchmarks) takes
// the one built there. Nothing outside those two places is ever loaded.
// Never closed: a module's code lives on in what it made for as long as the
// process may use it.
void *loadModuleEntry(const std::string &file, const char *entry, std::string &why);

// The folder of the running program's own file, ending in '/'; empty, with
// the reason in `why`, when it cannot be known (no /proc, and the program
// was started by a relative path). Never the working folder, nor a path
// relative to it: whoever chose that folder would choose the code that runs.
std::string ownProgramFolder(std::string &why);
