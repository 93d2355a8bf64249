#pragma once

#include <string>

// The whole usage text (gamvexctl --help), without a final newline.
std::string usageText();

// A command's usage and summary (gamvexctl COMMAND --help), without a final
// newline.
std::string commandHelp(const char *command);

// A usage error: the message, the command's synopsis and where to read more,
// on stderr. Returns ExitCode::Usage.
int usageError(const char *command, const std::string &text);
