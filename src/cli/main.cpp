// gamvexctl: Gamvex's gamma operations for scripts and for checking what
// Gamvex will load.

#include <memory>

#include <QCoreApplication>
#include <QGuiApplication>

#include "cli/cliutil.h"
#include "cli/commands.h"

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
        "  -o, --output OUT.png the picture plot writes\n"
        "  --plot OUT.png       get: draw the ramp into this picture instead of printing it\n"
        "  --size WxH           the picture's size in pixels (16 to 16384 each; default 640x480)\n"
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

// The message handler in force before the picture path filtered it; a
// message handler is a plain function, so this has to be global.
QtMessageHandler previousMessageHandler = nullptr;

// The offscreen platform looks up a runtime folder it never uses; without a
// login session (cron, CI, su) Qt would warn about it on every picture.
void dropRuntimeFolderWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
        return;
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
    else
        printError(qFormatLogMessage(type, context, message));
}

}  // namespace

int main(int argc, char *argv[])
{
    QStringList commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine << QString::fromLocal8Bit(argv[i]);
    std::unique_ptr<QCoreApplication> app;
    if (drawsPicture(commandLine)) {
        // Text in a picture needs the fonts a QGuiApplication brings; drawing
        // into an image needs no screen, and the offscreen platform starts
        // with a dead $DISPLAY or none at all.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        previousMessageHandler = qInstallMessageHandler(dropRuntimeFolderWarning);
        app = std::make_unique<QGuiApplication>(argc, argv);
        qInstallMessageHandler(previousMessageHandler);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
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
