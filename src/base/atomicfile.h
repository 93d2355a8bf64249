#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// Writes a whole file atomically: the bytes go to a new file beside the
// target, are flushed to the disk, and only then renamed over the target. On
// any failure the result is false, `error` (when given) says why in words a
// user can read, and a file that stood at `path` before is untouched.
bool writeFileAtomically(const std::filesystem::path &path, const void *data, std::size_t size,
                         std::string *error = nullptr);
