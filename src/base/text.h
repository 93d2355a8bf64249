#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Small text helpers every room uses the same way.

// A path in a message or a stored line: the file system's own bytes on
// POSIX, UTF-8 on Windows. (The window's QString for a path is the toolkit's
// own, app/pathtext.h.)
std::string pathInText(const std::filesystem::path &path);

// `text` without the ASCII blanks (space, tab, line and page breaks) at
// either end.
std::string_view trimmed(std::string_view text);

// The reason, for a caller that asked for one (`why` may be null).
void setWhy(std::string *why, std::string text);

// Text from outside the program (a reason a system gave, a program's or a
// monitor's name) is shown on one line of at most this many characters, by
// the core's lines and the window's alike.
inline constexpr int kOutsideTextLimit = 200;
