#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// A desktop's own command, run without a shell: its arguments go to it as
// they are, whatever they hold. What it prints is kept (up to 1 MiB on each
// stream); a command still running at the deadline is killed with every
// process it started, so a caller never waits longer than it said.
struct CommandRun {
    enum class Status {
        Exited,      // `exitCode` is set
        Signalled,   // ended by signal `exitCode`
        TimedOut,    // killed at the deadline
        NotStarted,  // `error` says why
    };
    Status status = Status::NotStarted;
    int exitCode = 0;
    std::string output;  // what it wrote to its standard output
    std::string errors;  // and to its standard error
    std::string error;   // why it could not be started

    bool succeeded() const { return status == Status::Exited && exitCode == 0; }
};

CommandRun runCommand(const std::filesystem::path &program, const std::vector<std::string> &arguments,
                      std::chrono::milliseconds timeout);

// The executable file of that name in a folder of PATH (a relative or empty
// entry counts as unset, as a program run from anywhere must not depend on
// its working folder); empty when there is none.
std::filesystem::path findInPath(const std::string &name);
