#pragma once

#include <optional>
#include <string>

#include "cli/options.h"

class StandardOutput;

// The whole usage text (gamvexctl --help), without a final newline.
std::string usageText();

// A command's usage and summary (gamvexctl COMMAND --help), without a final
// newline.
std::string commandHelp(const char *command);

// A usage error: the message, the command's synopsis and where to read more,
// on stderr. Returns ExitCode::Usage.
int usageError(const char *command, const std::string &text);

// A command's options, or none when the command has nothing more to do: a
// usage error (told, `exitCode` 64) or -h/--help (its usage on `out`,
// `exitCode` 0).
std::optional<Options> commandOptions(const char *command, const Arguments &arguments, StandardOutput &out,
                                      int &exitCode);
