#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#ifndef _WIN32
#include <filesystem>
#endif

// Which of the programs a user listed run at this moment.
//
// A listed name is a program's file name as the user typed it, in UTF-8,
// without a folder ("mpv", "game.exe"). Whitespace around it is ignored;
// blank entries are skipped. The answer holds the listed names (trimmed)
// that run, each once, in the list's order; nothing found, or no process
// table readable, gives an empty list. An empty list costs nothing at all.
//
// Linux: a process is a listed program when its command name (/proc/PID/comm)
// or the file name of its executable (/proc/PID/exe) equals the listed name,
// byte for byte, case included. A Wine program's command name is its Windows
// file name ("game.exe"). The kernel keeps only the first 15 bytes of a
// command name, so a longer listed name matches a command name that is its
// first 15 bytes only when the executable's file name or the file name in
// the program's first argument (after the last '/' or '\', which Wine
// programs show) confirms it. Processes of other users whose executable
// cannot be read are still found by their command name.
//
// Windows: a process is a listed program when its executable's file name
// equals the listed name ignoring case, or equals it followed by ".exe"
// ("Game" finds GAME.EXE).

// Asked again and again (the lock asks whenever a pass is about to write:
// a ramp changed behind its back, a step of the night light, a display
// change; while it gives way, at each of its short periods), this remembers
// the process table between checks and opens again only what may have
// changed. On Linux every check lists the table's folder, so an ended
// process is gone from the next answer, and a process not seen before (a
// new number, or a number reused by another process, which has another
// inode) is looked at in the check that first sees it. A process already
// known keeps its name unless it runs another program (a launcher that
// replaces itself by the game) or renames itself; both change its command
// name, which nothing in the listing shows, so a known process is looked at
// again (its command name read, its executable only when that name changed)
// - at every check during its first kYoungChecks checks: a launcher replaces
//   itself soon after it starts, and since checks come only when a write is
//   due, these checks span however long the lock ran without writing;
// - at every check while it is a listed program, so its end or change is
//   seen at once;
// - otherwise at one check in kLookAgainEvery, spread over the table, so a
//   process that becomes a listed program long after it started is found
//   within kLookAgainEvery checks.
// The executable's link, which a kernel thread lacks and another user's
// process refuses, is read only when the command name read is a new one.
class RunningProgramsWatch {
public:
    static constexpr std::uint64_t kYoungChecks = 20;
    static constexpr std::uint64_t kLookAgainEvery = 16;

#ifdef _WIN32
    RunningProgramsWatch();
#else
    // `procRoot`: the process table, or for tests a folder shaped like /proc
    // (numbered folders with comm, exe and cmdline in them).
    explicit RunningProgramsWatch(std::filesystem::path procRoot = "/proc");
#endif
    ~RunningProgramsWatch();
    RunningProgramsWatch(RunningProgramsWatch &&) noexcept;
    RunningProgramsWatch &operator=(RunningProgramsWatch &&) noexcept;

    // An empty list also lets go of what was remembered.
    std::vector<std::string> running(std::span<const std::string> listed);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One look at the whole table, remembering nothing.
std::vector<std::string> runningListedPrograms(std::span<const std::string> listed);
#ifndef _WIN32
std::vector<std::string> runningListedPrograms(std::span<const std::string> listed,
                                               const std::filesystem::path &procRoot);
#endif
