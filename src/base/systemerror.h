#pragma once

#include <string>

// The operating system's own words for an error code, as a user reads them
// ("No such file or directory"), in UTF-8. On POSIX the code is an errno
// value; on Windows it is a GetLastError() value.
std::string systemErrorText(unsigned long code);

// The same for the error the last failed call left (errno / GetLastError()).
std::string lastSystemErrorText();
