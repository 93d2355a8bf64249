/*
 * Loads the gamma ramp from a single file argument and prints it, as JSON when that option is set.
 */
#include "cli/commands.h"
#include "cli/exitcodes.h"
#include "cli/output.h"
#include "cli/rampinput.h"
#include "cli/rampprint.h"
#include "cli/usage.h"

int runCurves(const Arguments &arguments, StandardOutput &out)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options = commandOptions("curves", arguments, out, exitCode);
    // No options means the command ends here, with whatever status commandOptions left in
    // exitCode.
    if (!options)
        return exitCode;
    if (options->files.size() != 1)
        return usageError("curves", "expects exactly one FILE");
    GammaRamp ramp;
    if (const int status = loadRampArgument(argumentPath(options->files.front()), ramp); status != ExitCode::Ok)
        return status;
    printRamp(out, ramp, options->json);
    return ExitCode::Ok;
}
