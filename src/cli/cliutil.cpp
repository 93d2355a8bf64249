/*
 * The shared groundwork of the command line tool: reading options, choosing monitors, printing
 * ramps and reporting failures. A command usually parses its options, turns the monitor option
 * into a choice, connects to the display and resolves that choice against the monitor count.
 * Helpers that can fail print their own message, set `exitCode` and return an empty optional, so
 * the caller only has to return that status. Ramps and help go to stdout, errors to stderr, which
 * keeps piped output free of messages.
 */
#include "cli/cliutil.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <QFile>
#include <QFileInfo>

#include "cli/commands.h"
#include "ramp/rampfile.h"

void printOut(const QString &text)
{
    // The converted bytes are a temporary that lives until the end of this statement, long enough
    // for fputs.
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
}

void printError(const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
}

int fail(int code, const QString &text)
{
    printError(QStringLiteral("gamvexctl: ") + text);
    return code;
}

int rampRefused(int monitorIndex)
{
    return fail(ExitCode::DeviceRefused, QStringLiteral("monitor %1: its gamma ramp cannot be set").arg(monitorIndex));
}

void printCommandHelp(const char *command)
{
    for (const Command &c : commands())
        if (qstrcmp(c.name, command) == 0)
            printOut(QStringLiteral("Usage: gamvexctl %1 %2\n%3")
                         .arg(QLatin1String(c.name), QLatin1String(c.synopsis),
                              QLatin1String(c.summary))
                         .trimmed());
}

int usageError(const char *command, const QString &text)
{
    printError(QStringLiteral("gamvexctl %1: %2").arg(QLatin1String(command), text));
    // An unknown command name prints no synopsis. An empty synopsis, as `list` has, leaves a blank
    // at the end, which trimmed removes.
    for (const Command &c : commands())
        if (qstrcmp(c.name, command) == 0)
            printError(QStringLiteral("Usage: gamvexctl %1 %2")
                           .arg(QLatin1String(c.name), QLatin1String(c.synopsis))
                           .trimmed());
    printError(QStringLiteral("Try 'gamvexctl --help' for more information."));
    return ExitCode::Usage;
}

std::optional<Options> parseOptions(const char *command, const QStringList &arguments,
                                    int allowed, int &exitCode)
{
    Options options;
    // Only remembered while parsing, so a usage error later on the line wins: "--help --bogus"
    // reports the unknown option.
    bool help = false;
    // The options that take a value, as "-o VALUE", "--output VALUE" or "--output=VALUE".
    struct ValueOption {
        int flag;
        const char *shortName;
        const char *longName;
        const char *valueName;
        // A pointer to member: one piece of code below can fill whichever field the matching row
        // names.
        std::optional<QString> Options::*target;
    };
    static constexpr std::array valueOptions{
        ValueOption{AllowMonitor, "-m", "--monitor", "a monitor", &Options::monitor},
        ValueOption{AllowOutput, "-o", "--output", "a file", &Options::output},
        ValueOption{AllowPlot, nullptr, "--plot", "a file", &Options::plot},
        ValueOption{AllowSize, nullptr, "--size", "a size", &Options::size},
    };
    bool onlyFiles = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // A lone "-" counts as a file name, and so does an empty argument. After "--" this holds
        // for everything, even "--json".
        if (onlyFiles || argument == QLatin1String("-") || !argument.startsWith(QLatin1Char('-'))) {
            options.files << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            onlyFiles = true;
            continue;
        }
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            help = true;
            continue;
        }
        if ((allowed & AllowJson) && argument == QLatin1String("--json")) {
            options.json = true;
            continue;
        }
        // A row matches only if the command allows its flag; otherwise the option is reported as
        // unknown. The "=" form exists for long names alone, so "-o=x" is unknown too.
        const auto option = std::find_if(valueOptions.begin(), valueOptions.end(), [&](const ValueOption &o) {
            return (allowed & o.flag) &&
                   ((o.shortName && argument == QLatin1String(o.shortName)) ||
                    argument == QLatin1String(o.longName) ||
                    argument.startsWith(QLatin1String(o.longName) + QLatin1Char('=')));
        });
        if (option == valueOptions.end()) {
            exitCode = usageError(command, QStringLiteral("unknown option %1").arg(argument));
            return std::nullopt;
        }
        // Split at the first "=": "--output=a=b" gives "a=b", and "--output=" gives an empty value
        // that still counts as set. A repeated option overwrites the earlier value.
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            options.*(option->target) = argument.mid(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like: "-o --json" writes to a file
            // named "--json". The increment keeps it from being parsed again.
            options.*(option->target) = arguments[++i];
        } else {
            exitCode = usageError(command, QStringLiteral("%1 needs %2").arg(argument, QLatin1String(option->valueName)));
            return std::nullopt;
        }
    }
    // Empty with status Ok: the caller returns at once, as it does after an error.
    if (help) {
        printCommandHelp(command);
        exitCode = ExitCode::Ok;
        return std::nullopt;
    }
    return options;
}

std::optional<MonitorChoice> parseMonitor(const QString &text, bool allowAll)
{
    if (allowAll && text == QLatin1String("all"))
        return MonitorChoice{true, 0};
    bool ok = false;
    const int index = text.toInt(&ok);
    // toInt would read "+1" as 1, so the sign is refused separately.
    if (!ok || index < 0 || text.startsWith(QLatin1Char('+')))
        return std::nullopt;
    return MonitorChoice{false, index};
}

void printRamp(const GammaRamp &ramp, bool json)
{
    if (!json) {
        // Collected into one string and written once; each line already ends in a newline, so
        // printOut, which adds another, is not used.
        QString lines;
        for (int i = 0; i < GammaRamp::kEntries; ++i) {
            const auto k = static_cast<std::size_t>(i);
            lines += QStringLiteral("%1 %2 %3\n").arg(ramp.red[k]).arg(ramp.green[k]).arg(ramp.blue[k]);
        }
        std::fputs(lines.toLatin1().constData(), stdout);
        return;
    }
    // The names are fixed words and the values decimal digits, so nothing needs JSON escaping.
    const auto channel = [](const char *name, const std::array<std::uint16_t, GammaRamp::kEntries> &values) {
        QStringList numbers;
        for (std::uint16_t v : values)
            numbers << QString::number(v);
        return QStringLiteral("\"%1\":[%2]").arg(QLatin1String(name), numbers.join(QLatin1Char(',')));
    };
    printOut(QStringLiteral("{%1,%2,%3}")
                 .arg(channel("red", ramp.red), channel("green", ramp.green), channel("blue", ramp.blue)));
}

Monitors connectMonitors()
{
    Monitors display{createPlatformBackend(), -1};
    // A negative count is the failure signal. Zero monitors is no error here, and the backend is
    // handed back in both cases.
    display.count = display.backend->countMonitors();
    if (display.count < 0)
        fail(ExitCode::NoDisplay,
             QStringLiteral("cannot enumerate monitors (no X display at \"%1\", or no RandR 1.2)")
                 .arg(QString::fromLocal8Bit(qgetenv("DISPLAY"))));
    return display;
}

int reportUnusableFile(const QString &path, int loadResult)
{
    // Folders are asked about first, so they get the same message whichever load result came in.
    const QFileInfo info(path);
    if (info.isDir())
        return fail(ExitCode::FileError, QStringLiteral("%1: cannot read: is a folder").arg(path));
    if (loadResult < 0) {
        QString reason;
        if (info.exists() && !info.isFile()) {
            // Not opened to ask: opening a named pipe waits for a writer.
            reason = QStringLiteral("not a regular file");
        } else {
            QFile file(path);
            // Opened again only to learn the system's reason. If it opens now, the earlier failure
            // is put down to reading.
            reason = file.open(QIODevice::ReadOnly) ? QStringLiteral("read error") : file.errorString();
        }
        return fail(ExitCode::FileError, QStringLiteral("%1: cannot read: %2").arg(path, reason));
    }
    // Reached when the file could be read but held no table; the ending decides which of the two
    // messages fits.
    if (path.endsWith(QLatin1String(".gvx"), Qt::CaseInsensitive))
        return fail(ExitCode::NoGammaTable,
                    QStringLiteral("%1: not a ramp snapshot (%2 bytes, a snapshot has %3)")
                        .arg(path)
                        .arg(QFileInfo(path).size())
                        .arg(kRampFileSize));
    return fail(ExitCode::NoGammaTable,
                QStringLiteral("%1: no usable gamma table (no readable vcgt or mLUT tag)").arg(path));
}

std::optional<std::vector<int>> chosenMonitors(const MonitorChoice &choice, int count,
                                               int &exitCode)
{
    std::vector<int> indices;
    // With a count of 0 this gives an empty list, not a failure.
    if (choice.all) {
        for (int i = 0; i < count; ++i)
            indices.push_back(i);
        return indices;
    }
    // Only the upper bound is tested, since parseMonitor has already refused negative numbers.
    // With 2 monitors, index 2 is the first one refused.
    if (choice.index >= count) {
        exitCode = fail(ExitCode::NoSuchMonitor,
                        QStringLiteral("no monitor %1 (monitors: %2)").arg(choice.index).arg(count));
        return std::nullopt;
    }
    indices.push_back(choice.index);
    return indices;
}

std::optional<MonitorChoice> monitorOption(const char *command, const Options &options,
                                           bool allowAll, const char *fallback, int &exitCode)
{
    if (!options.monitor && !fallback) {
        exitCode = usageError(command, QStringLiteral("needs -m N"));
        return std::nullopt;
    }
    // The fallback is converted even when -m was given. A null one gives a null QString, which is
    // then not used.
    const QString text = options.monitor.value_or(QString::fromLatin1(fallback));
    std::optional<MonitorChoice> choice = parseMonitor(text, allowAll);
    // The empty choice is returned as it is; `exitCode` tells the caller what to exit with.
    if (!choice)
        exitCode = usageError(command, QStringLiteral("bad monitor '%1' (expected %2)")
                                           .arg(text, allowAll ? QStringLiteral("an index or 'all'")
                                                               : QStringLiteral("an index")));
    return choice;
}
