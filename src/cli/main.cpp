// gamvexctl: Gamvex's gamma operations for scripts and for checking what
// Gamvex will load.

#include <QCoreApplication>

#include "cliutil.h"
#include "commands.h"

namespace {

void printUsage(void (*print)(const QString &))
{
    QString text = QStringLiteral(
        "Usage: gamvexctl COMMAND [OPTIONS]\n"
        "\n"
        "Loads the video-card gamma table (vcgt or mLUT) of ICC display profiles, or a\n"
        ".gvx ramp snapshot, into a monitor's hardware gamma ramp; grabs and prints ramps.\n"
        "A FILE ending in .gvx (any case) is a snapshot, anything else an ICC profile.\n"
        "Monitors are numbered from 0, in the order 'gamvexctl list' shows.\n"
        "\n"
        "Commands:\n");
    for (const Command &command : commands())
        text += QStringLiteral("  %1\n      %2\n")
                    .arg(QStringLiteral("%1 %2")
                             .arg(QLatin1String(command.name), QLatin1String(command.synopsis))
                             .trimmed(),
                         QLatin1String(command.summary));
    text += QStringLiteral(
        "\n"
        "Options:\n"
        "  -m, --monitor N|all  the monitor to use, or every monitor\n"
        "  --json               print a ramp as {\"red\":[...],\"green\":[...],\"blue\":[...]}\n"
        "  -h, --help           show this help (after a command: that command's usage)\n"
        "  --version            show the version\n"
        "\n"
        "Exit status:\n"
        "  0   success\n"
        "  2   a file cannot be opened, read or written\n"
        "  3   a file, or a monitor's system profile, holds no usable gamma table\n"
        "      (reset: that monitor keeps its ramp)\n"
        "  4   no X display, or the monitors cannot be enumerated\n"
        "  5   no such monitor\n"
        "  6   the monitor's gamma ramp cannot be read or set\n"
        "  64  usage error");
    print(text);
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("gamvexctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GAMVEX_VERSION));

    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) {
        printError(QStringLiteral("gamvexctl: no command given"));
        printUsage(printError);
        return ExitCode::Usage;
    }
    const QString name = arguments.takeFirst();
    if (name == QLatin1String("-h") || name == QLatin1String("--help") ||
        name == QLatin1String("help")) {
        printUsage(printOut);
        return ExitCode::Ok;
    }
    if (name == QLatin1String("--version")) {
        printOut(QStringLiteral("gamvexctl " GAMVEX_VERSION));
        return ExitCode::Ok;
    }
    for (const Command &command : commands())
        if (name == QLatin1String(command.name))
            return command.run(arguments);
    printError(QStringLiteral("gamvexctl: unknown command '%1'").arg(name));
    printUsage(printError);
    return ExitCode::Usage;
}
