// gamvex-plot OUT.png WIDTH HEIGHT, the ramp as the 1539 bytes of a .gvx
// snapshot on standard input: draws the ramp's curves into a PNG picture for
// gamvexctl, which checked everything else already. Its messages are
// gamvexctl's, since that is the program the user ran.

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <QBuffer>
#include <QGuiApplication>

#include "plot/curveplot.h"
#include "base/atomicfile.h"
#include "ramp/rampfile.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

constexpr int kUsage = 64;
constexpr int kFileError = 2;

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
        std::fputs(qPrintable(qFormatLogMessage(type, context, message) + QLatin1Char('\n')), stderr);
}

int fail(int code, const std::string &text)
{
    std::fputs(("gamvexctl: " + text + '\n').c_str(), stderr);
    return code;
}

bool parseSide(std::string_view text, int &side)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), side);
    return error == std::errc() && end == text.data() + text.size() && side > 0;
}

// The output path as given, and as gamvexctl shows it.
struct OutputPath {
    std::filesystem::path path;
    std::string text;
};

OutputPath outputPath([[maybe_unused]] char *argument)
{
#ifdef _WIN32
    // The wide command line holds every file name; argv only those of the
    // current code page.
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    OutputPath output;
    if (wide && count > 1) {
        output.path = std::filesystem::path(wide[1]);
        const std::u8string text = output.path.u8string();
        output.text.assign(text.begin(), text.end());
    }
    LocalFree(wide);
    return output;
#else
    return {std::filesystem::path(argument), argument};
#endif
}

}  // namespace

int main(int argc, char *argv[])
{
    int width = 0, height = 0;
    if (argc != 4 || !parseSide(argv[2], width) || !parseSide(argv[3], height)) {
        std::fputs("gamvex-plot draws pictures for gamvexctl; run 'gamvexctl plot' instead\n", stderr);
        return kUsage;
    }
    const OutputPath output = outputPath(argv[1]);

#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    unsigned char bytes[kRampFileSize + 1];
    const std::size_t size = std::fread(bytes, 1, sizeof bytes, stdin);
    GammaRamp ramp;
    if (!decodeRampFile(bytes, size, ramp)) {
        std::fputs("gamvex-plot: expected a ramp snapshot on standard input\n", stderr);
        return kUsage;
    }

    // Text in a picture needs the fonts a QGuiApplication brings; drawing
    // into an image needs no screen, and the offscreen platform starts with a
    // dead $DISPLAY or none at all. Qt sees no arguments: it would take an
    // output path such as "-reverse" for one of its own options.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    previousMessageHandler = qInstallMessageHandler(dropRuntimeFolderWarning);
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QGuiApplication application(qtArgc, qtArgv);
    qInstallMessageHandler(previousMessageHandler);

    const QImage picture = renderCurvePlot(ramp, QSize(width, height));
    if (picture.isNull())
        return fail(kFileError, output.text + ": cannot write: no memory for a " + std::to_string(width) + 'x' +
                                    std::to_string(height) + " picture");
    // Encoded whole first, then written aside and renamed: a failed write
    // leaves no half picture and the earlier one in place.
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    if (!picture.save(&png, "PNG"))
        return fail(kFileError, output.text + ": cannot write: the PNG encoder failed");
    std::string error;
    if (!writeFileAtomically(output.path, png.data().constData(), static_cast<std::size_t>(png.data().size()),
                             &error))
        return fail(kFileError, output.text + ": cannot write: " + error);
    return 0;
}
