// gamvexctl: Gamvex's gamma operations for scripts and for checking what
// Gamvex will load. It needs no Qt: it starts as fast as a shell script
// expects, and drawing a picture is left to a helper program.

#include "cli/commands.h"
#include "cli/exitcodes.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/usage.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

int run(const Arguments &commandLine, StandardOutput &out)
{
    if (commandLine.empty()) {
        printError("gamvexctl: no command given");
        printError(usageText());
        return ExitCode::Usage;
    }
    const std::string &name = commandLine.front();
    if (isHelpOption(name) || name == "help") {
        out.line(usageText());
        return ExitCode::Ok;
    }
    if (isVersionOption(name)) {
        out.line("gamvexctl " GAMVEX_VERSION);
        return ExitCode::Ok;
    }
    const Command *command = findCommand(name);
    if (!command) {
        printError("gamvexctl: unknown command '" + name + "'");
        printError(usageText());
        return ExitCode::Usage;
    }
    return command->run(Arguments(commandLine.begin() + 1, commandLine.end()), out);
}

#ifdef _WIN32
// Arguments as UTF-8: the wide command line holds every file name, the
// narrow argv only those of the current code page.
Arguments commandLineArguments()
{
    Arguments arguments;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        if (size > 1)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), size, nullptr, nullptr);
        arguments.push_back(std::move(argument));
    }
    LocalFree(wide);
    return arguments;
}
#endif

}  // namespace

int main(int argc, char *argv[])
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    const Arguments arguments = commandLineArguments();
#else
    // File names are bytes; they pass through as they are.
    const Arguments arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
    StandardOutput out;
    const int status = run(arguments, out);
    return out.finish(status);
}
