#pragma once

#include <span>

#include "cli/options.h"

class StandardOutput;

// What a gamvexctl command looks like to the dispatcher. Each command lives in
// its own source file and is listed once in commands.cpp; nothing else needs
// to know about it.
struct Command {
    const char *name;
    const char *synopsis;  // arguments after the name, for the usage text
    const char *summary;   // one line for the usage text
    // Arguments after the name; what it prints for scripts goes to `out`.
    // Returns the exit status.
    int (*run)(const Arguments &arguments, StandardOutput &out);
};

std::span<const Command> commands();

// The command called `name`, or nullptr.
const Command *findCommand(std::string_view name);

int runCurves(const Arguments &arguments, StandardOutput &out);
int runPlot(const Arguments &arguments, StandardOutput &out);
int runList(const Arguments &arguments, StandardOutput &out);
int runApply(const Arguments &arguments, StandardOutput &out);
int runReset(const Arguments &arguments, StandardOutput &out);
int runGrab(const Arguments &arguments, StandardOutput &out);
int runGet(const Arguments &arguments, StandardOutput &out);
int runKeep(const Arguments &arguments, StandardOutput &out);
