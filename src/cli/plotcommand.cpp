#include <QRegularExpression>
#include <QSaveFile>

#include "cli/cliutil.h"
#include "cli/commands.h"
#include "plot/curveplot.h"
#include "display/gammaops.h"
#include "ramp/savefile.h"

namespace {
constexpr QSize kDefaultPlotSize(640, 480);
constexpr int kMinPlotSide = 16;
constexpr int kMaxPlotSide = 16384;
}  // namespace

std::optional<QSize> parsePlotSize(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})[xX](\\d{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    const auto fits = [](int side) { return side >= kMinPlotSide && side <= kMaxPlotSide; };
    if (!fits(size.width()) || !fits(size.height()))
        return std::nullopt;
    return size;
}

std::optional<QSize> plotSizeOption(const char *command, const Options &options, int &exitCode)
{
    if (!options.size)
        return kDefaultPlotSize;
    std::optional<QSize> size = parsePlotSize(*options.size);
    if (!size)
        exitCode = usageError(command, QStringLiteral("bad size '%1' (expected WxH, each %2 to %3)")
                                           .arg(*options.size)
                                           .arg(kMinPlotSide)
                                           .arg(kMaxPlotSide));
    return size;
}

int writeCurvePlot(const GammaRamp &ramp, const QString &path, QSize size)
{
    const QImage picture = renderCurvePlot(ramp, size);
    if (picture.isNull())
        return fail(ExitCode::FileError,
                    QStringLiteral("%1: cannot write: no memory for a %2x%3 picture")
                        .arg(path)
                        .arg(size.width())
                        .arg(size.height()));
    // Written aside and renamed, so a failed write leaves no half picture.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(ExitCode::FileError, QStringLiteral("%1: cannot write: %2").arg(path, file.errorString()));
    if (!picture.save(&file, "PNG") || !commitWhole(file))
        return fail(ExitCode::FileError, QStringLiteral("%1: cannot write: %2").arg(path, file.errorString()));
    return ExitCode::Ok;
}

bool drawsPicture(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return false;
    if (arguments.first() == QLatin1String("plot"))
        return true;
    return arguments.first() == QLatin1String("get") &&
           std::any_of(arguments.begin() + 1, arguments.end(), [](const QString &argument) {
               return argument == QLatin1String("--plot") || argument.startsWith(QLatin1String("--plot="));
           });
}

int runPlot(const QStringList &arguments)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options =
        parseOptions("plot", arguments, AllowOutput | AllowSize, exitCode);
    if (!options)
        return exitCode;
    if (options->files.size() != 1)
        return usageError("plot", QStringLiteral("expects exactly one FILE"));
    if (!options->output)
        return usageError("plot", QStringLiteral("needs -o OUT.png"));
    const std::optional<QSize> size = plotSizeOption("plot", *options, exitCode);
    if (!size)
        return exitCode;

    const QString &path = options->files.first();
    GammaRamp ramp;
    const int result = loadRampFromFile(path, ramp);
    if (result != 1)
        return reportUnusableFile(path, result);
    return writeCurvePlot(ramp, *options->output, *size);
}
