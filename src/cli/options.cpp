/*
 * Parses a command's arguments into an Options record and renders the option list of the usage
 * text, both from one table. A row names the member of Options it fills through a pointer to
 * member, so parseOptions needs no branch per option. It walks the arguments once, finds the row
 * that the command takes and the argument names, and stores a flag, a value or a FILE. Nothing is
 * kept between calls, and a failure reaches the caller as text in `error`, without being printed
 * here.
 */
#include "cli/options.h"

#include <algorithm>
#include <array>


namespace {

// One option: the parser and the usage text both come from this table, so
// they cannot disagree.
struct OptionSpec {
    const char *shortName;  // or nullptr
    const char *longName;
    const char *valueName;  // in the usage text; nullptr for an option without a value
    const char *valueNoun;  // in "-m needs a monitor"
    const char *help;
    // The commands that take it, separated by spaces; "*" every command, ""
    // none (it stands in place of a command).
    const char *commands;
    // A row sets at most one of these two. The parser tests `flag` first and otherwise writes
    // through `value`, so a row that some command takes needs one of them. --version has neither,
    // which works because its empty `commands` matches no command.
    std::optional<std::string> Options::*value;
    bool Options::*flag;
};

constexpr std::array kOptions{
    OptionSpec{"-m", "--monitor", "N|all", "a monitor", "the monitor to use (index or connector), or every monitor",
               "apply reset grab get keep", &Options::monitor, nullptr},
    OptionSpec{nullptr, "--json", nullptr, nullptr,
               "print a ramp as {\"red\":[...],\"green\":[...],\"blue\":[...]}", "curves get", nullptr,
               &Options::json},
    OptionSpec{nullptr, "--hold", nullptr, nullptr,
               "keep the ramp until interrupted (Wayland: it lasts only while gamvexctl runs)", "apply",
               nullptr, &Options::hold},
    OptionSpec{nullptr, "--temperature", "K", "a temperature",
               "apply: compose the ramp with a colour temperature in kelvin (1000 to 25000;\n"
               "                       6500 leaves it as it is); without FILE, the temperature alone",
               "apply", &Options::temperature, nullptr},
    OptionSpec{"-o", "--output", "OUT.png", "a file", "the picture plot writes", "plot", &Options::output,
               nullptr},
    OptionSpec{nullptr, "--plot", "OUT.png", "a file",
               "get: draw the ramp into this picture instead of printing it", "get", &Options::plot, nullptr},
    OptionSpec{nullptr, "--size", "WxH", "a size",
               "the picture's size in pixels (16 to 16384 each; default 640x480)", "plot get",
               &Options::size, nullptr},
    OptionSpec{"-h", "--help", nullptr, nullptr, "show this help (after a command: that command's usage)",
               "*", nullptr, &Options::help},
    OptionSpec{nullptr, "--version", nullptr, nullptr, "show the version", "", nullptr, nullptr},
};

// Where the help texts start in the "Options:" list.
constexpr std::size_t kHelpColumn = 23;

// Compares whole words: in "plot get" the loop looks at positions 0 to 4 ("plot"), then 5 to 8
// ("get"), so "ge" does not match.
bool takes(const OptionSpec &option, std::string_view command)
{
    const std::string_view commands = option.commands;
    if (commands == "*")
        return true;
    for (std::size_t start = 0; start < commands.size();) {
        std::size_t end = commands.find(' ', start);
        if (end == std::string_view::npos)
            end = commands.size();
        if (commands.substr(start, end - start) == command)
            return true;
        start = end + 1;
    }
    return false;
}

bool named(const OptionSpec &option, std::string_view argument)
{
    // The null test has to come first: comparing a string_view with a null pointer is undefined.
    return (option.shortName && argument == option.shortName) || argument == option.longName;
}

// "--output=OUT.png": the option's value is in the argument.
bool namedWithValue(const OptionSpec &option, std::string_view argument)
{
    // The length test guards the index that follows. "--output=" passes (9 characters against 8)
    // and gives an empty value, while "--json=1" is refused, since that row has no `value`.
    const std::string_view name = option.longName;
    return option.value && argument.size() > name.size() && argument.starts_with(name) &&
           argument[name.size()] == '=';
}

const OptionSpec &specWithLongName(std::string_view name)
{
    for (const OptionSpec &option : kOptions)
        if (name == option.longName)
            return option;
    return kOptions.front();  // not reached: the names asked for are in the table
}

}  // namespace

std::optional<Options> parseOptions(const char *command, const Arguments &arguments, std::string &error)
{
    Options options;
    bool onlyFiles = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        // An empty argument counts as a FILE too, as it does not start with "-".
        if (onlyFiles || argument == "-" || !argument.starts_with('-')) {
            options.files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            onlyFiles = true;
            continue;
        }
        const OptionSpec *option = nullptr;
        // The loop runs on after a match, which is harmless while the names in the table are
        // distinct.
        for (const OptionSpec &candidate : kOptions)
            if (takes(candidate, command) && (named(candidate, argument) || namedWithValue(candidate, argument)))
                option = &candidate;
        if (!option) {
            error = "unknown option " + argument;
            return std::nullopt;
        }
        if (option->flag) {
            options.*(option->flag) = true;
            continue;
        }
        // No option name contains "=", so finding one means the "--name=value" form. The first one
        // splits: "--output=a=b.png" gives "a=b.png".
        const std::size_t equals = argument.find('=');
        if (equals != std::string::npos) {
            options.*(option->value) = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like: "-o --size" stores "--size" as
            // the file. Advancing `i` keeps it from being parsed again. A repeated option
            // overwrites the earlier value.
            options.*(option->value) = arguments[++i];
        } else {
            error = argument + " needs " + option->valueNoun;
            return std::nullopt;
        }
    }
    return options;
}

std::string optionsHelp()
{
    std::string text;
    for (const OptionSpec &option : kOptions) {
        std::string names = "  ";
        if (option.shortName)
            names = names + option.shortName + ", ";
        names += option.longName;
        if (option.valueName)
            names = names + ' ' + option.valueName;
        // Pads to the help column but leaves at least one space: "  -o, --output OUT.png" is 22
        // characters and gets one, and a longer name would push its help text to the right.
        names.resize(std::max(names.size() + 1, kHelpColumn), ' ');
        text += names + option.help + '\n';
    }
    return text;
}

bool isHelpOption(std::string_view argument) { return named(specWithLongName("--help"), argument); }

bool isVersionOption(std::string_view argument) { return named(specWithLongName("--version"), argument); }

std::filesystem::path argumentPath(const std::string &argument)
{
#ifdef _WIN32
    // A path built from plain char would be read in the system's narrow encoding; char8_t marks
    // the bytes as UTF-8.
    return std::filesystem::path(std::u8string(argument.begin(), argument.end()));
#else
    return std::filesystem::path(argument);
#endif
}
