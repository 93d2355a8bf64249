/*
 * Runs the plot command: checks the options and the one FILE, loads its ramp and hands it to
 * drawPicture, whose status becomes the command's.
 */
#include "cli/commands.h"
#include "cli/exitcodes.h"
#include "cli/picture.h"
#include "cli/rampinput.h"
#include "cli/usage.h"

int runPlot(const Arguments &arguments, StandardOutput &out)
{
    int exitCode = ExitCode::Ok;
    const std::optional<Options> options = commandOptions("plot", arguments, out, exitCode);
    if (!options)
        return exitCode;
    // The whole command line is checked before the file is read, so a usage error starts no work.
    if (options->files.size() != 1)
        return usageError("plot", "expects exactly one FILE");
    if (!options->output)
        return usageError("plot", "needs -o OUT.png");
    const std::optional<PictureSize> size = pictureSizeOption("plot", *options, exitCode);
    if (!size)
        return exitCode;

    GammaRamp ramp;
    if (const int status = loadRampArgument(argumentPath(options->files.front()), ramp); status != ExitCode::Ok)
        return status;
    return drawPicture(ramp, argumentPath(*options->output), *size);
}
