#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The command line after the program name (and, for a command, after its
// name): bytes as the shell passed them on POSIX, UTF-8 on Windows.
using Arguments = std::vector<std::string>;

// What a command's options said. Parsing stops at "--"; "-" and anything
// not starting with "-" is a FILE.
struct Options {
    std::optional<std::string> monitor;  // -m / --monitor
    std::optional<std::string> output;   // -o / --output
    std::optional<std::string> plot;     // --plot
    std::optional<std::string> size;     // --size
    std::optional<std::string> temperature;  // --temperature
    bool json = false;
    bool hold = false;
    bool help = false;
    std::vector<std::string> files;
};

// Parses a command's arguments against the option table. An option the
// command does not take, or one without its value, gives no result and
// `error` says which.
std::optional<Options> parseOptions(const char *command, const Arguments &arguments, std::string &error);

// The "Options:" part of the usage text, one entry per option of the table.
std::string optionsHelp();

// Whether `argument` is the help option (-h, --help), or the version option.
bool isHelpOption(std::string_view argument);
bool isVersionOption(std::string_view argument);

// The path a FILE argument names.
std::filesystem::path argumentPath(const std::string &argument);
