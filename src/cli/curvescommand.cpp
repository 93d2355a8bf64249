#include "cli/cliutil.h"
#include "cli/commands.h"
#include "display/gammaops.h"

int runCurves(const QStringList &arguments)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options = parseOptions("curves", arguments, AllowJson, exitCode);
    if (!options)
        return exitCode;
    if (options->files.size() != 1)
        return usageError("curves", QStringLiteral("expects exactly one FILE"));
    const QString &path = options->files.first();
    GammaRamp ramp;
    const int result = loadRampFromFile(path, ramp);
    if (result != 1)
        return reportUnusableFile(path, result);
    printRamp(ramp, options->json);
    return ExitCode::Ok;
}
