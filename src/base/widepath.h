#pragma once

#ifdef _WIN32

#include <string>

// The extended-length form of a path ("\\?\C:\...", "\\?\UNC\server\..."):
// the file functions take it past MAX_PATH whatever the system's long-path
// policy, which the manifest's longPathAware only lifts where an
// administrator switched it on. A relative path is made absolute first,
// against the current folder, as the system would. A path already in that
// form, a device path ("\\.\...") and anything the system cannot make a full
// path of are handed on as they are. Every file call in src/ramp goes
// through it, so their callers pass paths as the user gave them.
std::wstring extendedLengthPath(const std::wstring &path);

#endif
